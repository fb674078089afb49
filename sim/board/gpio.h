// A general-purpose I/O port: pin configuration, output and input data.
#pragma once

#include "peripheral.h"

#include <functional>

namespace board {

class Gpio : public Peripheral {
public:
    static constexpr uint32_t kBaseA = 0x40010800;
    static constexpr uint32_t kStride = 0x400;

    // What the board drives onto a pin from outside: -1 nothing (floating),
    // 0 low, 1 high (including a pull-up on the board).
    std::function<int(unsigned pin)> external;
    // After a write that may change what the port drives onto its pins.
    std::function<void()> on_output_change;
    // After the firmware read IDR, with the value it read.
    std::function<void(uint32_t idr)> on_input_read;

    explicit Gpio(char port);
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;

    char port() const { return port_; }
    // The 4-bit CNF:MODE field of a pin.
    unsigned config(unsigned pin) const;
    bool is_input(unsigned pin) const { return (config(pin) & 3) == 0; }
    bool is_af_output(unsigned pin) const;
    bool is_open_drain(unsigned pin) const;
    unsigned level(unsigned pin) const;
    // The port itself pulls the pin low: a general-purpose output at 0.
    bool pulls_low(unsigned pin) const;
    uint32_t crl() const { return crl_; }
    uint32_t crh() const { return crh_; }
    uint32_t odr() const { return odr_; }
    static std::string describe(unsigned config);

private:
    char port_;
    uint32_t crl_, crh_, odr_, lckr_;
};

} // namespace board
