// The real driver on the sensor model, in virtual time: the one adapter
// between the two. The driver tests' device layer hands every call to
// ModelBus, which puts it on the model's bus; DriverOnModel runs the
// programs' calls (TSL2591_Init once, then per cycle TSL2591_Read_Lux and
// TSL2591_SET_LuxInterrupt) and reports each cycle as the programs see it.
#pragma once

#include "TSL2591.h"
#include "mock_bus.h"
#include "tsl2591_model.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mockbus {

// One bus transaction of a device-layer call, as a logic analyser on the
// firmware's bus lists it: "W A0 93", "R B4 2 -> 34 12", and for a NACK
// "W NACK" (address or command byte of a read), "W A0 NACK" (a data byte),
// "R B4 NACK" (the read address).
struct ModelTransaction {
    std::string line;
    bool replay_missed = false; // replaying, and the list of times had run out
};

// The sensor model behind the device layer. The bus address is taken in the
// build's form and the reads framed as the platform's device layer frames
// them (Linux: a write transfer, then a read transfer, whatever the first
// gave; firmware: a repeated START, nothing more after a NACK). The sensor
// sees each transfer at its start. Attached while it lives.
//
// Time is the programs' own unless replayed: a delay lasts its argument, a
// transfer its START, STOP and bytes at 100 kHz.
class ModelBus final : public Peer {
public:
    explicit ModelBus(sim::Scenario scenario, uint64_t start_us = 0);
    ~ModelBus() override;
    ModelBus(const ModelBus &) = delete;
    ModelBus &operator=(const ModelBus &) = delete;

    uint64_t now_us() const { return now_us_; }
    sim::Tsl2591 &sensor() { return sensor_; }

    // Another bench's instants: the n-th transaction begins at times_us[n],
    // and the INT line is read at the next one's, as it is just before the
    // channel reads; delays and transfers take no time of their own. Past
    // the end of the list the clock stays where it is; an empty list gives
    // the programs' own timing back.
    void replay(std::vector<uint64_t> times_us);
    // Called after every transaction.
    void listen(std::function<void(const ModelTransaction &)> listener);

    void init(uint8_t add) override;
    void write(uint8_t cmd, uint8_t value) override;
    std::vector<uint8_t> read(uint8_t cmd, uint8_t length) override;
    void delay(uint32_t ms) override;
    int int_line() override;

private:
    bool begin();
    void transferred(unsigned bytes);
    void end(std::string line, bool replay_missed);
    uint64_t now_us_;
    sim::Tsl2591 sensor_;
    uint8_t addr7_ = 0;
    std::vector<uint64_t> times_us_;
    size_t next_ = 0;
    std::function<void(const ModelTransaction &)> listener_;
};

// A scenario from its text; a test failure if it does not parse.
sim::Scenario scenario(std::string_view text);
// A built-in scenario by name; a test failure if there is none.
sim::Scenario builtin(std::string_view name);

// One measurement cycle as the programs run it.
struct ModelCycle {
    uint64_t started_us = 0;  // the virtual time the cycle began (its power-up write)
    bool int_high = false;    // the INT line as the driver read it: high prints "INT 0"
    UDOUBLE lux = 0;           // the word, or with automatic gain the wide reading
    bool stepped_down = false; // the gain was lowered in this cycle
    bool overflow = false;     // saturated at 1x: the overflow report
    std::string console;       // what the driver printed
    std::vector<Transaction> traffic;
};

class DriverOnModel {
public:
    // A fresh driver (its cache and settings as at program start) on a fresh
    // model.
    explicit DriverOnModel(sim::Scenario scenario, uint64_t start_us = 0);

    // TSL2591_Init; returns what it printed. Its traffic is left in traffic().
    std::string init();
    // TSL2591_Read_Lux (TSL2591_Read_Lux_Wide with automatic gain), then
    // TSL2591_SET_LuxInterrupt(low, high), as the programs' loop does.
    ModelCycle cycle(UWORD low = 50, UWORD high = 200);

    ModelBus &bus() { return bus_; }
    sim::Tsl2591 &sensor() { return bus_.sensor(); }

private:
    ModelBus bus_;
};

} // namespace mockbus
