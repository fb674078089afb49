// Virtual time of the board. The core is taken to execute one instruction
// per HCLK cycle; time is the sum of cycles at the HCLK in force when they ran.
#pragma once

#include <cstdint>

namespace board {

using Ps = uint64_t; // picoseconds
constexpr Ps kNever = UINT64_MAX;
constexpr Ps kPsPerUs = 1'000'000;
constexpr Ps kPsPerMs = 1'000'000'000;
constexpr Ps kPsPerS = 1'000'000'000'000;

class Clock {
public:
    uint64_t cycles() const { return cycles_; }
    uint32_t hz() const { return hz_; }

    Ps now() const
    {
        return seg_ps_ + Ps((unsigned __int128)(cycles_ - seg_cycles_) * kPsPerS / hz_);
    }

    void add_cycles(uint64_t n) { cycles_ += n; }

    // A change of HCLK: cycles from here on last 1/hz each.
    void set_hz(uint32_t hz)
    {
        if (hz == hz_ || hz == 0)
            return;
        seg_ps_ = now();
        seg_cycles_ = cycles_;
        hz_ = hz;
    }

    // The first cycle count at which now() reaches t (at the present HCLK).
    uint64_t cycle_at(Ps t) const
    {
        if (t == kNever)
            return UINT64_MAX;
        if (t <= seg_ps_)
            return seg_cycles_;
        const unsigned __int128 d = (unsigned __int128)(t - seg_ps_) * hz_;
        const unsigned __int128 c = seg_cycles_ + (d + kPsPerS - 1) / kPsPerS;
        return c > UINT64_MAX ? UINT64_MAX : uint64_t(c);
    }

    // Moves time forward to t, as idle cycles; never backwards.
    void skip_to(Ps t)
    {
        const uint64_t c = cycle_at(t);
        if (c != UINT64_MAX && c > cycles_)
            cycles_ = c;
    }

private:
    uint64_t cycles_ = 0;
    uint64_t seg_cycles_ = 0;
    Ps seg_ps_ = 0;
    uint32_t hz_ = 8'000'000; // HSI after reset
};

} // namespace board
