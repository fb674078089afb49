// The Cortex-M3 system control space: SysTick, the NVIC's registers and the
// SCB. Exception entry and return are done by the board (unicorn has no NVIC).
#include "scs.h"

#include <cstdio>

namespace board {

namespace {
// SYST_CSR
constexpr uint32_t ENABLE = 1u << 0, TICKINT = 1u << 1, CLKSOURCE = 1u << 2, COUNTFLAG = 1u << 16;
// The reload register holds 24 bits, so the longest period is 0xFFFFFF + 1 = 16,777,216 counting
// ticks.
constexpr uint32_t RELOAD_Msk = 0x00FFFFFF;
// STM32F1: the external reference is HCLK/8; TENMS for 1 ms at 9 MHz.
constexpr uint32_t kCalib = 9000;
constexpr uint32_t kCpuid = 0x411FC231; // Cortex-M3 r1p1
// ICSR
constexpr uint32_t PENDSTCLR = 1u << 25, PENDSTSET = 1u << 26, PENDSVCLR = 1u << 27,
                   PENDSVSET = 1u << 28, NMIPENDSET = 1u << 31;
constexpr uint32_t kVectKey = 0x05FA;
} // namespace

// Most register fields have no initialiser in the class, so reset() must run here before anything
// reads them.
Scs::Scs(Clock &clock, Diagnostics &diag) : Peripheral("SCS"), clock_(clock), diag_(diag)
{
    reset();
}

// Returns the registers to their power-on values. The callbacks and underflows_ are left alone, so
// the underflow total keeps running across a reset. A zero base_ticks_ does no harm while the
// timer is off, because the write to SYST_CSR that enables it takes a new base.
void Scs::reset()
{
    syst_csr_ = 0;
    syst_rvr_ = 0;
    base_ticks_ = 0;
    base_val_ = 0;
    events_seen_ = 0;
    countflag_ = false;
    pending_.fill(false);
    iser_[0] = iser_[1] = 0;
    for (auto &p : ipr_)
        p = 0;
    vtor_ = 0;
    aircr_ = 0;
    scr_ = 0;
    ccr_ = 0; // r1p1: STKALIGN is 0 after reset
    shpr_[0] = shpr_[1] = shpr_[2] = 0;
    shcsr_ = cfsr_ = hfsr_ = 0;
}

// Ticks are counted from the clock's cycle 0, not from when the timer was enabled, so callers
// subtract base_ticks_. The unit depends on CLKSOURCE: cycle 8000 is tick 8000 or tick 1000.
uint64_t Scs::count_clock() const
{
    return (syst_csr_ & CLKSOURCE) ? clock_.cycles() : clock_.cycles() / 8;
}

// Underflows (counts from 1 to 0) within n counting-clock ticks of the base.
uint64_t Scs::events_up_to(uint64_t n) const
{
    // The first underflow comes after base_val_ ticks, later ones every reload + 1. With base_val_
    // 3 and reload 9 they fall at n = 3, 13, 23. Starting from 0 is not itself an underflow, so
    // with base_val_ 0 the first is at n = 10. A zero reload allows no further ones.
    const uint64_t v = base_val_, period = uint64_t(syst_rvr_) + 1;
    uint64_t e = (v > 0 && n >= v) ? 1 : 0;
    if (n > v && syst_rvr_ != 0)
        e += (n - v) / period;
    return e;
}

uint32_t Scs::current_value() const
{
    if (!(syst_csr_ & ENABLE))
        return base_val_;
    // The counter is computed from elapsed time rather than stepped. With base_val_ 3 and reload
    // 9, n = 3 gives 0, n = 4 gives the reloaded 9, and n = 13 gives 0 again.
    const uint64_t n = count_clock() - base_ticks_, v = base_val_;
    if (n <= v)
        return uint32_t(v - n);
    if (syst_rvr_ == 0)
        return 0;
    return uint32_t(syst_rvr_ - ((n - v - 1) % (uint64_t(syst_rvr_) + 1)));
}

// Makes the present moment the new origin of the countdown, so that a setting can change without
// disturbing what has already elapsed. The order matters: update() books underflows against the
// old base before events_seen_ is cleared, and current_value() still needs the old base_ticks_.
void Scs::rebase()
{
    update();
    base_val_ = current_value();
    base_ticks_ = count_clock();
    events_seen_ = 0;
}

bool Scs::systick_running() const
{
    return (syst_csr_ & ENABLE) && (syst_csr_ & TICKINT);
}

void Scs::update()
{
    if (!(syst_csr_ & ENABLE))
        return;
    const uint64_t e = events_up_to(count_clock() - base_ticks_);
    if (e > events_seen_) {
        // Several underflows may have passed since the last call. The total counts them all, but
        // the exception is pended just once, as a pending bit cannot queue.
        underflows_ += e - events_seen_;
        events_seen_ = e;
        countflag_ = true;
        if (syst_csr_ & TICKINT)
            pending_[SysTick] = true;
    }
}

uint64_t Scs::next_tick_cycle() const
{
    if (!systick_running())
        return UINT64_MAX;
    const uint64_t v = base_val_, period = uint64_t(syst_rvr_) + 1;
    // Inverse of events_up_to(). It relies on events_seen_ being current: without a preceding
    // update() the result can be a cycle already past.
    const uint64_t j = events_seen_ + 1; // the next underflow, counted from 1
    uint64_t n;
    if (v > 0)
        n = j == 1 ? v : (syst_rvr_ == 0 ? UINT64_MAX : v + (j - 1) * period);
    else
        n = syst_rvr_ == 0 ? UINT64_MAX : j * period;
    if (n == UINT64_MAX)
        return UINT64_MAX;
    const uint64_t ticks = base_ticks_ + n;
    // Tick t of the divided clock begins at cycle 8t, the first cycle for which count_clock()
    // returns t.
    return (syst_csr_ & CLKSOURCE) ? ticks : ticks * 8;
}

bool Scs::enabled(unsigned n) const
{
    // System exceptions have no enable bit in ISER and count as enabled here. For interrupts n
    // must stay below 80, since iser_ has two words and the index is not checked.
    if (n < 16)
        return true;
    const unsigned irq = n - 16;
    return iser_[irq / 32] & (1u << (irq % 32));
}

// Lower numbers are more urgent. Interrupt priorities are packed four to a word: exception 22 is
// interrupt 6, found in ipr_[1], byte 2.
int Scs::priority(unsigned n) const
{
    auto byte = [](uint32_t w, unsigned i) { return int((w >> (8 * i)) & 0xFF); };
    switch (n) {
    case 1: return -3;
    case NMI: return -2;
    case HardFault: return -1;
    case MemManage: return byte(shpr_[0], 0);
    case BusFault: return byte(shpr_[0], 1);
    case UsageFault: return byte(shpr_[0], 2);
    case SVCall: return byte(shpr_[1], 3);
    case DebugMon: return byte(shpr_[2], 0);
    case PendSV: return byte(shpr_[2], 2);
    case SysTick: return byte(shpr_[2], 3);
    default:
        if (n >= 16 && n < kExceptions)
            return byte(ipr_[(n - 16) / 4], (n - 16) % 4);
        // One past the largest 8-bit priority, so an unassigned number ranks below every
        // configurable one.
        return 256;
    }
}

int Scs::group_priority(int prio) const
{
    // The fixed negative priorities and the 256 marker must bypass the mask: 256 would otherwise
    // become 0, the most urgent configurable level.
    if (prio < 0 || prio > 255)
        return prio;
    // Drops the subpriority bits. With PRIGROUP 5 the mask is 0xC0, so 0xB0 becomes 0x80; with
    // PRIGROUP 7 every configurable priority becomes 0.
    const unsigned prigroup = (aircr_ >> 8) & 7;
    return prio & int(~((2u << prigroup) - 1) & 0xFF);
}

uint32_t Scs::read(uint32_t off)
{
    update();
    if (off >= 0x100 && off < 0x108)
        return iser_[(off - 0x100) / 4];
    if (off >= 0x180 && off < 0x188)
        return iser_[(off - 0x180) / 4];
    if ((off >= 0x200 && off < 0x208) || (off >= 0x280 && off < 0x288)) {
        // Folds the set-pending and clear-pending banks together, as both read back the same
        // state: 0x204 and 0x284 both give word 1.
        const unsigned word = ((off - 0x200) % 0x80) / 4;
        uint32_t v = 0;
        for (unsigned b = 0; b < 32; ++b) {
            const unsigned n = 16 + word * 32 + b;
            if (n < kExceptions && pending_[n])
                v |= 1u << b;
        }
        return v;
    }
    if (off >= 0x400 && off < 0x400 + 4 * 16)
        return ipr_[(off - 0x400) / 4];
    switch (off) {
    case 0x004: return 1; // ICTR: 33 to 64 interrupt lines
    case 0x010: {
        uint32_t v = syst_csr_;
        if (countflag_)
            v |= COUNTFLAG;
        countflag_ = false; // cleared by reading
        return v;
    }
    case 0x014: return syst_rvr_;
    case 0x018: return current_value();
    case 0x01C: return kCalib;
    case 0xD00: return kCpuid;
    case 0xD04: {
        uint32_t v = 0;
        if (pending_[SysTick])
            v |= PENDSTSET;
        if (pending_[PendSV])
            v |= PENDSVSET;
        if (pending_[NMI])
            v |= NMIPENDSET;
        return v;
    }
    case 0xD08: return vtor_;
    case 0xD0C: return (0xFA05u << 16) | (aircr_ & 0x700);
    case 0xD10: return scr_;
    case 0xD14: return ccr_;
    case 0xD18: return shpr_[0];
    case 0xD1C: return shpr_[1];
    case 0xD20: return shpr_[2];
    case 0xD24: return shcsr_;
    case 0xD28: return cfsr_;
    case 0xD2C: return hfsr_;
    default: return 0;
    }
}

void Scs::write(uint32_t off, uint32_t v)
{
    // Underflows up to now are booked under the old settings, so a write that clears a pending
    // SysTick also clears one that had only just fallen due.
    update();
    auto changed = [this] {
        if (on_change)
            on_change();
    };
    if (off >= 0x100 && off < 0x108) {
        // The second word has 43 - 32 = 11 implemented interrupt lines, hence 0x7FF.
        iser_[(off - 0x100) / 4] |= v & (off == 0x104 ? 0x7FF : ~0u);
        changed();
        return;
    }
    if (off >= 0x180 && off < 0x188) {
        iser_[(off - 0x180) / 4] &= ~v;
        return;
    }
    if ((off >= 0x200 && off < 0x208) || (off >= 0x280 && off < 0x288)) {
        const bool set = off < 0x280;
        const unsigned word = ((off - 0x200) % 0x80) / 4;
        for (unsigned b = 0; b < 32; ++b) {
            const unsigned n = 16 + word * 32 + b;
            if (n < kExceptions && (v & (1u << b)))
                pending_[n] = set;
        }
        changed();
        return;
    }
    if (off >= 0x400 && off < 0x400 + 4 * 16) {
        ipr_[(off - 0x400) / 4] = v & 0xF0F0F0F0; // four priority bits per interrupt
        changed();
        return;
    }
    switch (off) {
    case 0x010: {
        rebase();
        syst_csr_ = v & (ENABLE | TICKINT | CLKSOURCE);
        // CLKSOURCE may have changed the tick unit, so the base taken by rebase() is no longer
        // valid. Keeping tick 8000 after switching to HCLK/8, where now is tick 1000, would make
        // the unsigned difference wrap.
        base_ticks_ = count_clock();
        changed();
        return;
    }
    case 0x014:
        // The current count is kept and runs down to 0 first; the new reload value applies from
        // the next wrap.
        rebase();
        syst_rvr_ = v & RELOAD_Msk;
        changed();
        return;
    case 0x018: // any write clears the counter and COUNTFLAG
        rebase();
        // Must follow rebase(), which sets base_val_ to the running count. The next underflow is
        // then a full reload + 1 ticks away, and a SysTick already pending stays pending.
        base_val_ = 0;
        countflag_ = false;
        changed();
        return;
    case 0xD04:
        if (v & PENDSTSET)
            pending_[SysTick] = true;
        // Clear is tested after set, so a write with both bits leaves the exception not pending.
        if (v & PENDSTCLR)
            pending_[SysTick] = false;
        if (v & PENDSVSET)
            pending_[PendSV] = true;
        if (v & PENDSVCLR)
            pending_[PendSV] = false;
        if (v & NMIPENDSET)
            pending_[NMI] = true;
        changed();
        return;
    case 0xD08: vtor_ = v & 0x3FFFFF80; return;
    case 0xD0C:
        if ((v >> 16) != kVectKey) {
            diag_.warn("SCB: AIRCR written without VECTKEY (ignored)");
            return;
        }
        aircr_ = v & 0x700;
        // Either reset bit raises the same request, and neither is stored in aircr_.
        if ((v & (1u << 2)) || (v & 1u)) {
            if (on_reset_request)
                on_reset_request();
        }
        changed();
        return;
    case 0xD10: scr_ = v & 0x16; return;
    case 0xD14: ccr_ = v & 0x31B; changed(); return; // the traps take effect at the next block
    // The masks on the three SHPR words keep the upper four bits of each implemented priority
    // byte, matching the interrupt priorities.
    case 0xD18: shpr_[0] = v & 0x00F0F0F0; changed(); return;
    case 0xD1C: shpr_[1] = v & 0xF0000000; changed(); return;
    case 0xD20: shpr_[2] = v & 0xF0F000F0; changed(); return;
    case 0xD24: shcsr_ = v & 0x00070000; return;
    // Fault status bits are cleared by writing 1 to them; zeros leave them as they are.
    case 0xD28: cfsr_ &= ~v; return;
    case 0xD2C: hfsr_ &= ~v; return;
    case 0xF00:
        // The low nine bits select the interrupt to pend; numbers from 43 up are ignored, which
        // keeps the index inside pending_.
        if ((v & 0x1FF) < kIrqs)
            pending_[16 + (v & 0x1FF)] = true;
        changed();
        return;
    default: return;
    }
}

std::vector<RegLine> Scs::dump() const
{
    auto self = const_cast<Scs *>(this);
    // Computed without update() or read(), so taking a dump neither pends SysTick nor clears
    // COUNTFLAG.
    const uint32_t val = self->current_value();
    char note[64];
    std::snprintf(note, sizeof note, "period %u %s cycles", syst_rvr_ + 1,
                  (syst_csr_ & CLKSOURCE) ? "HCLK" : "HCLK/8");
    return {{"SysTick.CTRL", syst_csr_, ""},
            {"SysTick.LOAD", syst_rvr_, note},
            {"SysTick.VAL", val, ""},
            {"SCB.VTOR", vtor_, ""},
            {"SCB.AIRCR", (0xFA05u << 16) | aircr_, "PRIGROUP=" + std::to_string((aircr_ >> 8) & 7)},
            {"SCB.CCR", ccr_, ""},
            {"SCB.SHPR2", shpr_[1], ""},
            {"SCB.SHPR3", shpr_[2], "SysTick priority " + std::to_string(shpr_[2] >> 24)},
            {"SCB.SHCSR", shcsr_, ""},
            {"SCB.CFSR", cfsr_, ""},
            {"SCB.HFSR", hfsr_, ""},
            {"NVIC.ISER0", iser_[0], ""},
            {"NVIC.ISER1", iser_[1], ""}};
}

} // namespace board
