// The simulated TSL2591: register file, command byte, ADC cycle and
// interrupts. Time is the bench's; the ADC is brought up to date lazily at
// every access, however many integrations have passed since the last one.
#include "tsl2591_model.h"

#include "tsl2591_registers.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <mutex>

namespace sim {

namespace {

using namespace tsl2591_registers;

constexpr double kAgain[4] = {1.0, 25.0, 428.0, 9876.0};
constexpr double kLuxDivisor = 762.0;
constexpr uint16_t kFullScale100ms = 36863; // the 100 ms ADC stops short of 16 bits
constexpr uint16_t kFullScale = 65535;

constexpr uint16_t full_scale(uint8_t control)
{
    return (control & ATIME_MASK) == 0 ? kFullScale100ms : kFullScale;
}

// Consecutive out-of-window results needed to raise AINT for PERSIST 1..15.
constexpr unsigned persist_needed(uint8_t persist)
{
    return persist <= 3 ? persist : (persist - 3u) * 5u;
}
static_assert(persist_needed(1) == 1 && persist_needed(3) == 3 && persist_needed(4) == 5 &&
              persist_needed(5) == 10 && persist_needed(15) == 60);

struct Counts {
    uint16_t ch0;
    uint16_t ch1;
};

// Channel counts for the light over one integration at the given CONTROL.
// Channel 0 is the smallest count that converts back to at least the
// scenario's lux with counts-per-lux arithmetic (Cpl = atime_ms * again /
// 762), so an integer lux reads back exactly whenever Cpl exceeds 1.
Counts counts_for(const Light &l, uint8_t control)
{
    const uint16_t fs = full_scale(control);
    if (l.raw)
        return {std::min(l.ch0, fs), std::min(l.ch1, fs)};

    const double lux = std::isfinite(l.lux) ? std::max(l.lux, 0.0) : 0.0;
    if (lux == 0.0)
        return {0, 0};
    const double r = std::isfinite(l.ir_share) ? std::clamp(l.ir_share, 0.0, 0.49) : 0.1;
    const double atime_ms = double(atime_us(control)) / 1000.0;
    const double cpl = (atime_ms * kAgain[(control & AGAIN_MASK) >> AGAIN_SHIFT]) / kLuxDivisor;
    const double visible = lux * cpl; // ch0 - 2*ch1, the part the conversion keeps
    if (visible > fs) // clipped whatever the ir share; keeps the arithmetic small
        return {fs, uint16_t(std::min(r * visible / (1.0 - 2.0 * r), double(fs)))};

    // The margin keeps an exact product clear of the conversion's rounding.
    const double n = std::floor(visible + 1e-6) + 1.0;
    const double ch1 = std::round(r * visible / (1.0 - 2.0 * r));
    const double ch0 = n + 2.0 * ch1;
    return {uint16_t(std::min(ch0, double(fs))), uint16_t(std::min(ch1, double(fs)))};
}

} // namespace

struct Tsl2591::State {
    std::mutex m;
    Scenario scenario;
    std::function<uint64_t()> clock;
    uint64_t now = 0;

    // Register file.
    uint8_t enable = 0;
    uint8_t control = 0;
    uint8_t thresholds[8] = {}; // AILTL .. NPAIHTH
    uint8_t persist = 0;
    uint8_t status = 0;
    uint16_t c0 = 0;
    uint16_t c1 = 0;

    // ADC.
    bool running = false;  // PON and AEN
    bool sleeping = false; // halted by SAI
    uint64_t cycle_start = 0;
    uint8_t cycle_control = 0; // CONTROL as the current integration took it
    unsigned outside_run = 0;  // consecutive results outside the ALS window
    uint64_t integrations = 0;

    // Bus.
    enum class Phase { Idle, Nacked, Command, Data, Ignore, Read };
    Phase phase = Phase::Idle;
    uint8_t pointer = 0;
    bool snapped = false; // channel registers captured for this read
    uint16_t snap_c0 = 0;
    uint16_t snap_c1 = 0;

    int forced_presence = -1;

    uint64_t clock_now()
    {
        const uint64_t t = clock ? clock() : 0;
        now = std::max(now, t); // a clock that steps back does not undo history
        return now;
    }

    uint16_t threshold(size_t i) const
    {
        return uint16_t(thresholds[2 * i] | (thresholds[2 * i + 1] << 8));
    }

    bool int_asserted() const
    {
        return ((status & AINT) && (enable & AIEN)) || ((status & NPINTR) && (enable & NPIEN));
    }

    void begin_integration(uint64_t t)
    {
        running = true;
        sleeping = false;
        cycle_start = t;
        cycle_control = control;
    }

    void end_integration(uint64_t t)
    {
        const Counts c = counts_for(scenario.at(t), cycle_control);
        c0 = c.ch0;
        c1 = c.ch1;
        status |= AVALID;
        ++integrations;

        const uint16_t low = threshold(0), high = threshold(1);
        if (persist == 0) {
            status |= AINT;
        } else {
            const bool outside = c0 < low || c0 > high;
            outside_run = outside ? std::min(outside_run + 1, 255u) : 0;
            if (outside_run >= persist_needed(persist))
                status |= AINT;
        }
        const uint16_t np_low = threshold(2), np_high = threshold(3);
        if (c0 < np_low || c0 > np_high)
            status |= NPINTR;

        if ((enable & SAI) && int_asserted())
            sleeping = true;
    }

    void advance()
    {
        const uint64_t t = clock_now();
        while (running && !sleeping) {
            const uint64_t end = cycle_start + atime_us(cycle_control);
            if (t < end)
                break;
            end_integration(end);
            if (!sleeping)
                begin_integration(end);
        }
    }

    void power_on_reset()
    {
        enable = control = persist = status = 0;
        std::fill(std::begin(thresholds), std::end(thresholds), uint8_t(0));
        c0 = c1 = 0;
        running = sleeping = false;
        outside_run = 0;
        snapped = false;
    }

    void write_enable(uint8_t v)
    {
        const uint8_t old = enable;
        enable = v & ENABLE_WRITABLE;
        if (!(old & AEN) && (enable & AEN))
            status &= uint8_t(~AVALID);
        const bool on = (enable & PON) && (enable & AEN);
        if (!on)
            running = sleeping = false; // a partial integration is lost
        else if (!running)
            begin_integration(now);
    }

    void write_reg(uint8_t reg, uint8_t v)
    {
        if (reg == ENABLE) {
            write_enable(v);
        } else if (reg == CONTROL) {
            if (v & SRESET)
                power_on_reset();
            else
                control = v & CONTROL_WRITABLE;
        } else if (reg >= AILTL && reg <= NPAIHTH) {
            thresholds[reg - AILTL] = v;
        } else if (reg == PERSIST) {
            persist = v & PERSIST_MASK;
        }
        // Everything else is read-only or reserved.
    }

    uint8_t read_reg(uint8_t reg, uint16_t ch0, uint16_t ch1) const
    {
        switch (reg) {
        case ENABLE: return enable;
        case CONTROL: return control;
        case PERSIST: return persist;
        case PID: return kPid;
        case ID: return kId;
        case STATUS: return status;
        case C0DATAL: return uint8_t(ch0);
        case C0DATAH: return uint8_t(ch0 >> 8);
        case C1DATAL: return uint8_t(ch1);
        case C1DATAH: return uint8_t(ch1 >> 8);
        default:
            if (reg >= AILTL && reg <= NPAIHTH)
                return thresholds[reg - AILTL];
            return 0;
        }
    }

    void special_function(uint8_t sf)
    {
        switch (sf) {
        case SF_FORCE_INT: status |= AINT; return;
        case SF_CLEAR_ALS: status &= uint8_t(~AINT); break;
        case SF_CLEAR_ALL: status &= uint8_t(~(AINT | NPINTR)); break;
        case SF_CLEAR_NP: status &= uint8_t(~NPINTR); break;
        default: return; // reserved functions do nothing
        }
        if (sleeping)
            begin_integration(now);
    }

    bool present_now()
    {
        if (forced_presence >= 0)
            return forced_presence != 0;
        return scenario.at(now).present;
    }
};

Tsl2591::Tsl2591(Scenario scenario, std::function<uint64_t()> now_us)
    : s_(std::make_shared<State>())
{
    s_->scenario = std::move(scenario);
    s_->clock = std::move(now_us); // not called yet: the bench may still be starting
}

bool Tsl2591::start(uint8_t addr7, bool read)
{
    std::lock_guard lock(s_->m);
    s_->advance();
    s_->snapped = false;
    if (addr7 != kAddress || !s_->present_now()) {
        s_->phase = State::Phase::Nacked;
        return false;
    }
    s_->phase = read ? State::Phase::Read : State::Phase::Command;
    return true;
}

bool Tsl2591::write(uint8_t byte)
{
    std::lock_guard lock(s_->m);
    State &s = *s_;
    s.advance();
    using P = State::Phase;
    if (s.phase == P::Idle || s.phase == P::Nacked || s.phase == P::Read)
        return false;
    if (!s.present_now()) { // the bus was cut mid-transfer
        s.phase = P::Nacked;
        return false;
    }
    switch (s.phase) {
    case P::Command: {
        s.phase = P::Ignore;
        if (!is_command(byte))
            break;
        if (transaction(byte) == TRANSACTION_NORMAL) {
            s.pointer = addr_sf(byte);
            s.phase = P::Data;
        } else if (transaction(byte) == TRANSACTION_SPECIAL) {
            s.special_function(addr_sf(byte));
        }
        break;
    }
    case P::Data:
        s.write_reg(s.pointer, byte);
        s.pointer = (s.pointer + 1) & ADDR_SF_MASK;
        break;
    default:
        break;
    }
    return true;
}

uint8_t Tsl2591::read()
{
    std::lock_guard lock(s_->m);
    State &s = *s_;
    s.advance();
    if (s.phase != State::Phase::Read)
        return 0xFF; // nobody drives SDA: the pull-up reads as ones
    if (!s.present_now()) {
        s.phase = State::Phase::Nacked;
        return 0xFF;
    }
    const uint8_t reg = s.pointer;
    if (reg >= C0DATAL && reg <= C1DATAH && !s.snapped) {
        s.snapped = true;
        s.snap_c0 = s.c0;
        s.snap_c1 = s.c1;
    }
    const uint8_t v = s.snapped ? s.read_reg(reg, s.snap_c0, s.snap_c1) : s.read_reg(reg, s.c0, s.c1);
    s.pointer = (s.pointer + 1) & ADDR_SF_MASK;
    return v;
}

void Tsl2591::stop()
{
    std::lock_guard lock(s_->m);
    s_->advance();
    s_->phase = State::Phase::Idle;
    s_->snapped = false;
}

bool Tsl2591::int_high()
{
    std::lock_guard lock(s_->m);
    s_->advance();
    return !s_->int_asserted();
}

uint8_t Tsl2591::peek(uint8_t reg)
{
    std::lock_guard lock(s_->m);
    s_->advance();
    return reg <= ADDR_SF_MASK ? s_->read_reg(reg, s_->c0, s_->c1) : 0;
}

bool Tsl2591::present()
{
    std::lock_guard lock(s_->m);
    s_->advance();
    return s_->present_now();
}

void Tsl2591::force_present(bool present)
{
    std::lock_guard lock(s_->m);
    s_->forced_presence = present ? 1 : 0;
}

void Tsl2591::reset_presence()
{
    std::lock_guard lock(s_->m);
    s_->forced_presence = -1;
}

void Tsl2591::set_scenario(Scenario scenario)
{
    std::lock_guard lock(s_->m);
    s_->advance(); // integrations already over keep the light they had
    s_->scenario = std::move(scenario);
}

uint64_t Tsl2591::integrations() const
{
    std::lock_guard lock(s_->m);
    s_->advance();
    return s_->integrations;
}

} // namespace sim
