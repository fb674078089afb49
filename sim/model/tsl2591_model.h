// A simulated TSL2591: the register file, the command byte, integration
// timing, thresholds with persistence, and the INT pin, driven by a light
// scenario over time. The one sensor model behind every bench.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// What falls on the sensor at one instant.
struct Light {
    double lux = 0.0;      // illuminance
    double ir_share = 0.1; // channel 1 / channel 0, below 0.5
    bool raw = false;      // when set, ch0/ch1 are latched as given (clipped to
                           // full scale) whatever the gain and time
    uint16_t ch0 = 0;
    uint16_t ch1 = 0;
    bool present = true;   // false: the sensor does not answer on the bus
};

// Light as a function of time since the bench started: piecewise constant
// steps, built in or read from a text file.
//
// File format, one step per line, '#' starts a comment:
//   <t_ms> lux <L> [ir <share>]
//   <t_ms> counts <ch0> <ch1>
//   <t_ms> absent
//   <t_ms> present
// A step holds from its time until the next step's time. A line
//   loop <period_ms>
// repeats the whole list with that period.
class Scenario {
public:
    // spec: a built-in name ("demo", "window", "dark", "saturate", "steady",
    // "random:<seed>") or the path of a scenario file. Returns false and
    // fills *error on a bad name, file or line.
    bool load(std::string_view spec, std::string *error);
    Light at(uint64_t t_us) const;

    static std::vector<std::string> builtin_names();

    struct Step {
        uint64_t t_us;
        Light light;
    };
    std::vector<Step> steps;
    uint64_t loop_us = 0; // 0: the last step holds for ever
};

class Tsl2591 {
public:
    static constexpr uint8_t kAddress = 0x29; // 7-bit
    static constexpr uint8_t kId = 0x50;

    // now_us: the bench's clock in microseconds (real or virtual time).
    Tsl2591(Scenario scenario, std::function<uint64_t()> now_us);

    // The bus, as the slave sees it. One transaction is start(), then
    // write() or read() bytes, then stop(). Each returns the slave's ACK:
    // false when the sensor is absent or the address is not its own.
    bool start(uint8_t addr7, bool read);
    bool write(uint8_t byte);
    uint8_t read(); // auto-increments the register pointer
    void stop();

    // The INT pin: open drain, active low. True while released (high).
    bool int_high();

    // For benches and tests: registers as they stand now, after bringing
    // the integration state up to the current time.
    uint8_t peek(uint8_t reg);
    bool present();

    // Forces presence regardless of the scenario (fault injection);
    // reset_presence() hands it back to the scenario.
    void force_present(bool present);
    void reset_presence();

    // Number of completed integrations since construction.
    uint64_t integrations() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

} // namespace sim
