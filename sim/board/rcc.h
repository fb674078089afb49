// Reset and clock control: the clock tree, the ready flags in virtual time,
// the peripheral clock enables and resets.
#pragma once

#include "peripheral.h"

#include <functional>

namespace board {

class Rcc : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40021000;
    static constexpr uint32_t kHsiHz = 8'000'000;
    static constexpr uint32_t kHseHz = 8'000'000; // the board's crystal
    // Start-up times: a typical 8 MHz crystal, the PLL's lock time, the HSI.
    static constexpr Ps kHseStartup = 2 * kPsPerMs;
    static constexpr Ps kPllLock = 200 * kPsPerUs;
    static constexpr Ps kHsiStartup = 2 * kPsPerUs;

    enum Bus { AHB, APB1, APB2 };

    Rcc(Clock &clock, Diagnostics &diag);
    void set_hse_fail(bool fail) { hse_fail_ = fail; }
    // Called with the new HCLK whenever the clock tree changes.
    std::function<void()> on_clock_change;
    std::function<void(Bus, uint32_t mask)> on_peripheral_reset;

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    bool polled(uint32_t off) const override { return off == 0x00 || off == 0x04; }
    Ps next_event() const override;

    void update(); // ready flags and the clock switch up to now
    bool enabled(Bus bus, uint32_t bit) const;
    uint32_t sysclk_hz() const;
    uint32_t hclk_hz() const;
    uint32_t pclk1_hz() const;
    uint32_t pclk2_hz() const;
    uint32_t pll_hz() const;
    // "HSI", "HSE" or "PLL": the source SWS reports.
    const char *sysclk_source() const;
    uint32_t cr() const { return cr_; }
    uint32_t cfgr() const { return cfgr_; }

private:
    bool hse_ready_at(Ps t) const;
    Ps hse_ready_time() const;
    Ps pll_ready_time() const;
    Ps source_ready_time(uint32_t sw) const;
    void apply_switch(uint32_t sws);

    Clock &clock_;
    Diagnostics &diag_;
    bool hse_fail_ = false;
    uint32_t cr_, cfgr_, cir_, apb2rstr_, apb1rstr_, ahbenr_, apb2enr_, apb1enr_, bdcr_, csr_;
    Ps hse_on_at_ = kNever;
    Ps pll_on_at_ = kNever;
    Ps sw_written_at_ = 0;
};

} // namespace board
