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
//
// Light and presence are independent: lux/counts steps change only the
// light, absent/present steps change only the presence, each keeping the
// other as the step before left it. The ir share defaults to 0.1 and must lie
// in [0, 0.5); counts are 0..65535. Step times must not decrease, and a loop
// period must be longer than the last step's time. Before the first step the
// light is 0 lux with the sensor present; in a later loop period the last
// step holds until the first step's time comes round again.
//
// Built-ins (times from the bench's start; luxmon's cycle is ~300 ms):
//   demo      120, 20, 120, 500, 120 lux for 2 s each, then 300000 lux for
//             2 s (saturates at 25x and at 1x), 120 lux for 3 s, dark for
//             5 s; loops every 20 s
//   window    120, 20, 120, 500 lux for 1.5 s each; loops every 6 s
//   day       a day in 33 s, 1.5 s a step: 0.2 lux at night, a dawn rising
//             to 40000 lux, clouds and 80000 lux at noon, dusk down to
//             0.8 lux; loops back to night
//   dark      0 lux for ever
//   steady    120 lux for ever
//   saturate  counts 65535 on both channels for ever
//   random:<seed>  64 pseudo-random steps of 0.5-3 s from the seed: inside,
//             below and above the 50-200 lux window, dark, saturating bursts,
//             and the sensor absent (one step at a time, never the first) and
//             back; loops over its total length
class Scenario {
public:
    // name: a built-in name ("demo", "window", "day", "dark", "saturate",
    // "steady", "random:<seed>") or the path of a scenario file. Returns
    // false and fills *error on a bad name, file or line.
    bool load(std::string_view name, std::string *error);
    Light at(uint64_t t_us) const;

    // The built-in names, "random:<seed>" written as such.
    static std::vector<std::string> builtin_names();
    // Whether load takes the name for a file's path.
    static bool names_file(std::string_view name);

    // Parses scenario text in the file format; `origin` names it in errors.
    bool parse(std::string_view text, std::string_view origin, std::string *error);

    struct Step {
        uint64_t t_us;
        Light light;
    };
    std::vector<Step> steps;
    uint64_t loop_us = 0; // 0: the last step holds for ever
};

// The sensor. Copies share one device. Every call is atomic with respect to
// the others, so a bench may sample int_high() from another thread.
//
// Model choices:
// - The counts of an integration come from the light at its end.
// - Gain and time are taken at the start of each integration: a CONTROL
//   write during one applies from the next.
// - "Absent" cuts the sensor from the bus only: it keeps its registers, goes
//   on integrating, and drives its INT pin as before.
// - Extra bytes after a special function in the same write are ACKed and
//   ignored; the register pointer stays where it was.
// - A first byte without the command bit is ACKed and ignored, along with
//   the rest of that write.
// - A read transaction sees the channel registers as they stood at its
//   first channel byte, so a multi-byte read never tears across the end of
//   an integration.
// - The persistence count survives power-down and interrupt clears; only an
//   in-window result or a reset zeroes it.
// - SAI: after an integration that leaves the INT pin asserted, the ADC
//   sleeps until an interrupt-clear special function; it then starts a new
//   integration.
class Tsl2591 {
public:
    static constexpr uint8_t kAddress = 0x29; // 7-bit
    static constexpr uint8_t kId = 0x50;
    static constexpr uint8_t kPid = 0x00;

    // now_us: the bench's clock in microseconds (real or virtual time).
    Tsl2591(Scenario scenario, std::function<uint64_t()> now_us);

    // The bus, as the slave sees it. One transaction is start(), then
    // write() or read() bytes, then stop(). Each returns the slave's ACK:
    // false when the sensor is absent or the address is not its own.
    bool start(uint8_t addr7, bool read);
    bool write(uint8_t byte);
    uint8_t read(); // auto-increments the register pointer; 0xFF when not addressed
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

    // Replaces the light from now on (the clock is not restarted).
    void set_scenario(Scenario scenario);

    // Number of completed integrations since construction.
    uint64_t integrations() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

} // namespace sim
