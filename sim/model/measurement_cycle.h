// The measurement cycle as the benches count it, from the writes the master
// means to make on the sensor's bus (acknowledged or not, so cycles go on
// counting while the sensor is off the bus).
//
// The programs clear the sensor's interrupts exactly once per cycle: that
// command marks a cycle. A cycle is complete at the first power-down after
// the window (the threshold registers) was written in it; start-up is
// complete at the first power-down after the persistence write, if that
// comes before any cycle's mark.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// True when a write's first byte is the interrupt-clear special function
// (clear ALS and no-persist), the command that marks a measurement cycle.
bool is_cycle_marker(uint8_t command);

class CycleCounter {
public:
    // One write: its command byte, then the data bytes after it.
    void write(uint8_t command, const uint8_t *data, size_t n);
    void write(uint8_t command, uint8_t value) { write(command, &value, 1); }

    bool started() const { return started_; } // start-up complete
    uint64_t cycles() const { return cycles_; } // cycles complete
    // Start-up and at least n cycles after it are complete.
    bool complete(uint64_t n) const { return started_ && cycles_ >= n; }

private:
    enum class Phase { StartUp, Persisted, Between, Marked, Windowed };
    void store(uint8_t reg, uint8_t value);

    Phase phase_ = Phase::StartUp;
    bool started_ = false;
    uint64_t cycles_ = 0;
};

} // namespace sim
