// The system control space of the Cortex-M3 (r1p1, as in the STM32F103):
// SysTick, NVIC and SCB.
#pragma once

#include "peripheral.h"

#include <array>
#include <functional>

namespace board {

class Scs : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr unsigned kIrqs = 43;
    static constexpr unsigned kExceptions = 16 + kIrqs;
    enum : unsigned { NMI = 2, HardFault = 3, MemManage = 4, BusFault = 5, UsageFault = 6,
                      SVCall = 11, DebugMon = 12, PendSV = 14, SysTick = 15 };

    explicit Scs(Clock &clock, Diagnostics &diag);
    std::function<void()> on_change; // something the run loop must look at
    std::function<void()> on_reset_request;

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;

    // SysTick.
    void update(); // pends SysTick for underflows up to now
    uint64_t next_tick_cycle() const; // cycle of the next underflow, or UINT64_MAX
    bool systick_running() const;
    uint32_t syst_csr() const { return syst_csr_; }
    uint32_t syst_rvr() const { return syst_rvr_; }

    // Exceptions.
    bool pending(unsigned n) const { return pending_[n]; }
    void set_pending(unsigned n) { pending_[n] = true; }
    void clear_pending(unsigned n) { pending_[n] = false; }
    bool enabled(unsigned n) const;
    int priority(unsigned n) const; // -3..255
    int group_priority(int prio) const;
    uint32_t vtor() const { return vtor_; }
    bool stkalign() const { return ccr_ & (1u << 9); }
    bool unalign_trap() const { return ccr_ & (1u << 3); }
    bool div0_trap() const { return ccr_ & (1u << 4); }
    bool usage_fault_enabled() const { return shcsr_ & (1u << 18); }
    // CFSR's UsageFault status bits; escalated: HFSR.FORCED too.
    static constexpr uint32_t kUfsrUnaligned = 1u << 24, kUfsrDivByZero = 1u << 25;
    void record_usage_fault(uint32_t ufsr_bit, bool escalated)
    {
        cfsr_ |= ufsr_bit;
        if (escalated)
            hfsr_ |= 1u << 30;
    }
    uint32_t aircr() const { return aircr_; }
    uint32_t shpr(unsigned i) const { return shpr_[i]; }
    uint64_t systick_underflows() const { return underflows_; }

private:
    uint64_t count_clock() const; // SysTick counting-clock ticks so far
    uint64_t events_up_to(uint64_t ticks) const;
    uint32_t current_value() const;
    void rebase();

    Clock &clock_;
    Diagnostics &diag_;
    uint32_t syst_csr_, syst_rvr_;
    uint64_t base_ticks_;  // counting-clock tick of the last rebase
    uint32_t base_val_;    // counter value at that tick
    uint64_t events_seen_; // underflows already accounted for since rebase
    uint64_t underflows_ = 0;
    bool countflag_;
    std::array<bool, kExceptions> pending_{};
    uint32_t iser_[2], ipr_[16];
    uint32_t vtor_, aircr_, scr_, ccr_, shpr_[3], shcsr_, cfsr_, hfsr_;
};

} // namespace board
