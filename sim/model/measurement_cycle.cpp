/*
 * Follows the master's register writes through a small state machine to tell when start-up and
 * each measurement cycle are complete. write() sorts by command byte: the marker starts a cycle
 * from whatever phase holds, and a normal command passes its data to store() one register at a
 * time. store() compares each value with the current phase and is where start-up and cycles are
 * counted.
 */
#include "measurement_cycle.h"

#include "tsl2591_registers.h"

namespace sim {

using namespace tsl2591_registers;

bool is_cycle_marker(uint8_t command)
{
    return is_command(command) && transaction(command) == TRANSACTION_SPECIAL &&
           addr_sf(command) == SF_CLEAR_ALL;
}

void CycleCounter::write(uint8_t command, const uint8_t *data, size_t n)
{
    if (is_cycle_marker(command)) {
        // A new cycle begins; one left unfinished is not counted.
        phase_ = Phase::Marked;
        return;
    }
    if (!is_command(command) || transaction(command) != TRANSACTION_NORMAL)
        return;
    // The register pointer auto-increments over the data, as the sensor's does.
    uint8_t reg = addr_sf(command);
    for (size_t i = 0; i < n; ++i, reg = (reg + 1) & ADDR_SF_MASK)
        store(reg, data[i]);
}

void CycleCounter::store(uint8_t reg, uint8_t value)
{
    const bool power_down = reg == ENABLE && !(value & PON);
    switch (phase_) {
    case Phase::StartUp:
        if (reg == PERSIST)
            phase_ = Phase::Persisted;
        break;
    case Phase::Persisted:
        if (power_down) {
            // A marker seen before this point leaves the start-up phases for good, so started_
            // then stays false and complete() never holds.
            started_ = true;
            phase_ = Phase::Between;
        }
        break;
    case Phase::Between:
        break;
    case Phase::Marked:
        if (reg >= AILTL && reg <= NPAIHTH)
            phase_ = Phase::Windowed;
        break;
    case Phase::Windowed:
        if (power_down) {
            ++cycles_;
            phase_ = Phase::Between;
        }
        break;
    }
}

} // namespace sim
