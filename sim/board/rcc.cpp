// Reset and clock control.
#include "rcc.h"

#include <algorithm>
#include <cstdio>

namespace board {

namespace {

std::string mhz(uint32_t hz)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g MHz", hz / 1e6);
    return b;
}

// RCC_CR
constexpr uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSITRIM_Msk = 0x1Fu << 3;
constexpr uint32_t HSEON = 1u << 16, HSERDY = 1u << 17, HSEBYP = 1u << 18, CSSON = 1u << 19;
constexpr uint32_t PLLON = 1u << 24, PLLRDY = 1u << 25;
constexpr uint32_t kHsiCal = 0x5A; // factory calibration byte of this part
// RCC_CFGR
constexpr uint32_t SW_Msk = 3u << 0, SWS_Pos = 2, SWS_Msk = 3u << 2;
constexpr uint32_t HPRE_Pos = 4, PPRE1_Pos = 8, PPRE2_Pos = 11;
constexpr uint32_t PLLSRC = 1u << 16, PLLXTPRE = 1u << 17, PLLMUL_Pos = 18, PLLMUL_Msk = 0xFu << 18;
constexpr uint32_t PLL_CONFIG_Msk = PLLSRC | PLLXTPRE | PLLMUL_Msk;
// SWS is left out because it reports the clock in use: it moves through apply_switch, not through
// a write by the firmware.
constexpr uint32_t CFGR_WRITABLE = 0x07FFFFF3u & ~SWS_Msk;
constexpr uint32_t SW_HSI = 0, SW_HSE = 1, SW_PLL = 2;

// Codes below 8 leave the clock undivided. The rest need a table because the steps skip 32: code
// 11 divides by 16, code 12 by 64.
constexpr unsigned ahb_divider(uint32_t hpre)
{
    constexpr unsigned div[8] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : div[hpre - 8];
}
static_assert(ahb_divider(0) == 1 && ahb_divider(8) == 2 && ahb_divider(12) == 64);

// Codes below 4 leave the clock undivided; from there each step doubles, so code 5 gives 1 << 2, a
// division by 4.
constexpr unsigned apb_divider(uint32_t ppre)
{
    return ppre < 4 ? 1 : 1u << (ppre - 3);
}
static_assert(apb_divider(3) == 1 && apb_divider(4) == 2 && apb_divider(7) == 16);

} // namespace

Rcc::Rcc(Clock &clock, Diagnostics &diag) : Peripheral("RCC"), clock_(clock), diag_(diag)
{
    reset();
}

// Back to running from HSI, with SW and SWS both 0 and the other oscillators off. hse_fail_ is not
// touched, so a crystal that never starts stays that way after a reset.
void Rcc::reset()
{
    cr_ = HSION | HSIRDY | (16u << 3) | (kHsiCal << 8);
    cfgr_ = 0;
    cir_ = 0;
    apb2rstr_ = apb1rstr_ = 0;
    ahbenr_ = 0x14; // SRAM and FLITF clocks run from reset
    apb2enr_ = apb1enr_ = 0;
    bdcr_ = 0;
    csr_ = 0x0C000000; // PINRSTF, PORRSTF
    hse_on_at_ = pll_on_at_ = kNever;
    sw_written_at_ = 0;
}

// Worked out from the time of switching on, so no timer has to run. kNever stands for an
// oscillator that is off or fails.
Ps Rcc::hse_ready_time() const
{
    if (!(cr_ & HSEON) || hse_fail_ || hse_on_at_ == kNever)
        return kNever;
    return hse_on_at_ + kHseStartup;
}

bool Rcc::hse_ready_at(Ps t) const
{
    const Ps r = hse_ready_time();
    return r != kNever && t >= r;
}

Ps Rcc::pll_ready_time() const
{
    if (!(cr_ & PLLON) || pll_on_at_ == kNever)
        return kNever;
    // The PLL locks only once its input clock runs.
    const Ps input = (cfgr_ & PLLSRC) ? hse_ready_time() : Ps(0);
    if (input == kNever)
        return kNever;
    // The later of the two counts: a PLL switched on at 1 ms whose HSE input is ready at 3 ms
    // locks at 3 ms + kPllLock.
    return std::max(pll_on_at_, input) + kPllLock;
}

// 0 means usable at once; kNever marks a source that is off, or the reserved code, and keeps
// update() from switching to it.
Ps Rcc::source_ready_time(uint32_t sw) const
{
    switch (sw) {
    case SW_HSI: return (cr_ & HSION) ? 0 : kNever;
    case SW_HSE: return hse_ready_time();
    case SW_PLL: return pll_ready_time();
    default: return kNever;
    }
}

// SWS changes before the callback runs, so the frequencies asked for in it are already the new
// ones.
void Rcc::apply_switch(uint32_t sws)
{
    cfgr_ = (cfgr_ & ~SWS_Msk) | (sws << SWS_Pos);
    if (on_clock_change)
        on_clock_change();
}

// Completes a requested switch once its source is ready. If SW is set to the PLL before it has
// locked, SWS keeps showing the old source until the first update() after the lock; read() and
// write() both begin with one.
void Rcc::update()
{
    const uint32_t sw = cfgr_ & SW_Msk;
    const uint32_t sws = (cfgr_ & SWS_Msk) >> SWS_Pos;
    if (sw != sws) {
        const Ps ready = source_ready_time(sw);
        if (ready != kNever && clock_.now() >= ready)
            apply_switch(sw);
    }
}

// Only times still ahead count. A waiting clock switch needs no entry of its own, since it waits
// for one of these two.
Ps Rcc::next_event() const
{
    const Ps now = clock_.now();
    Ps next = kNever;
    for (Ps t : {hse_ready_time(), pll_ready_time()})
        if (t != kNever && t > now)
            next = std::min(next, t);
    return next;
}

uint32_t Rcc::read(uint32_t off)
{
    update();
    const Ps now = clock_.now();
    switch (off) {
    case 0x00: {
        // The ready bits are worked out afresh at each read; the copies in cr_ are not kept
        // current and must be masked off.
        uint32_t v = cr_ & ~(HSIRDY | HSERDY | PLLRDY);
        if (cr_ & HSION)
            v |= HSIRDY;
        if (hse_ready_at(now))
            v |= HSERDY;
        const Ps pll = pll_ready_time();
        if (pll != kNever && now >= pll)
            v |= PLLRDY;
        return v;
    }
    case 0x04: return cfgr_;
    case 0x08: return cir_;
    case 0x0C: return apb2rstr_;
    case 0x10: return apb1rstr_;
    case 0x14: return ahbenr_;
    case 0x18: return apb2enr_;
    case 0x1C: return apb1enr_;
    case 0x20: return bdcr_;
    case 0x24: return csr_;
    default: return 0;
    }
}

void Rcc::write(uint32_t off, uint32_t v)
{
    // Completes a switch that has come due, so that the checks below see the clock really in use.
    update();
    const Ps now = clock_.now();
    const uint32_t sws = (cfgr_ & SWS_Msk) >> SWS_Pos;
    // The PLL counts as the system clock from the moment SW asks for it, even while SWS still
    // names the old source.
    const bool pll_is_sys = sws == SW_PLL || (cfgr_ & SW_Msk) == SW_PLL;
    switch (off) {
    case 0x00: {
        uint32_t next = (cr_ & ~(HSION | HSITRIM_Msk | HSEON | HSEBYP | CSSON | PLLON)) |
                        (v & (HSION | HSITRIM_Msk | HSEON | CSSON | PLLON));
        // HSEBYP can be written only while the oscillator is off.
        next |= (cr_ & HSEON) ? (cr_ & HSEBYP) : (v & HSEBYP);
        // HSI is also held on while it feeds a running PLL, whether or not that PLL is the system
        // clock. HSE, below, is held through the PLL only if it is.
        const bool hsi_needed = sws == SW_HSI || (cfgr_ & SW_Msk) == SW_HSI ||
                                ((cr_ & PLLON) && !(cfgr_ & PLLSRC));
        if (!(next & HSION) && hsi_needed)
            next |= HSION; // the chip keeps the clock it runs on
        const bool hse_needed = sws == SW_HSE || (cfgr_ & SW_Msk) == SW_HSE ||
                                ((cr_ & PLLON) && (cfgr_ & PLLSRC) && pll_is_sys);
        if (!(next & HSEON) && (cr_ & HSEON) && hse_needed)
            next |= HSEON;
        if (!(next & PLLON) && (cr_ & PLLON) && pll_is_sys)
            next |= PLLON;
        // Only the step from 0 to 1 starts the clock on the start-up time. Firmware that rewrites
        // CR with HSEON still set, to change another bit, must not push the ready time back.
        if ((next & HSEON) && !(cr_ & HSEON))
            hse_on_at_ = now;
        if (!(next & HSEON))
            hse_on_at_ = kNever;
        if ((next & PLLON) && !(cr_ & PLLON))
            pll_on_at_ = now;
        if (!(next & PLLON))
            pll_on_at_ = kNever;
        cr_ = next;
        break;
    }
    case 0x04: {
        uint32_t next = (cfgr_ & ~CFGR_WRITABLE) | (v & CFGR_WRITABLE);
        // Only the PLL fields fall back to their old values; SW and the bus dividers in the same
        // write still take effect.
        if ((cr_ & PLLON) && ((next ^ cfgr_) & PLL_CONFIG_Msk)) {
            diag_.warn("RCC: PLL source/multiplier written while the PLL is on (ignored)");
            next = (next & ~PLL_CONFIG_Msk) | (cfgr_ & PLL_CONFIG_Msk);
        }
        if ((next & SW_Msk) == 3) {
            diag_.warn("RCC: reserved SW value 3 written");
            next = (next & ~SW_Msk) | (cfgr_ & SW_Msk);
        }
        // The mask covers bits 4 to 13: HPRE, PPRE1 and PPRE2.
        const bool dividers_changed = ((next ^ cfgr_) & 0x3FF0u) != 0;
        cfgr_ = next;
        sw_written_at_ = now;
        if (dividers_changed && on_clock_change)
            on_clock_change();
        // A source that is already ready is taken over within this same write. If the dividers
        // changed too, on_clock_change then runs twice, once for each.
        update();
        break;
    }
    case 0x08: cir_ = v & 0x00001F00; break; // ready interrupt enables; flags never raised
    case 0x0C: {
        // Only bits that go from 0 to 1 cause a reset: with 0x1 stored, a write of 0x3 gives 0x2.
        // Holding or clearing a bit resets nothing.
        const uint32_t rising = v & ~apb2rstr_;
        apb2rstr_ = v;
        if (rising && on_peripheral_reset)
            on_peripheral_reset(APB2, rising);
        break;
    }
    case 0x10: {
        const uint32_t rising = v & ~apb1rstr_;
        apb1rstr_ = v;
        if (rising && on_peripheral_reset)
            on_peripheral_reset(APB1, rising);
        break;
    }
    case 0x14: ahbenr_ = v & 0x557; break;
    case 0x18: apb2enr_ = v & 0xFFFD; break;
    case 0x1C: apb1enr_ = v & 0x3AFEC9FF; break;
    case 0x20: bdcr_ = v & 0x00018307; break;
    case 0x24:
        // Bit 0 is the only one stored from the write. Bit 24 is acted on but not kept: it clears
        // the top byte.
        csr_ = (csr_ & ~1u) | (v & 1u);
        if (v & (1u << 24))
            csr_ &= 0x00FFFFFF; // RMVF clears the reset flags
        break;
    default: diag_.warn("RCC: write to reserved offset " + hex32(off)); break;
    }
}

bool Rcc::enabled(Bus bus, uint32_t bit) const
{
    switch (bus) {
    case AHB: return ahbenr_ & bit;
    case APB1: return apb1enr_ & bit;
    case APB2: return apb2enr_ & bit;
    }
    return false;
}

// With an 8 MHz crystal undivided, a PLLMUL code of 7 gives 8 * 9 = 72 MHz. Code 15 would make 17
// and is held at 16. HSI always enters halved.
uint32_t Rcc::pll_hz() const
{
    const uint32_t in = (cfgr_ & PLLSRC) ? kHseHz / ((cfgr_ & PLLXTPRE) ? 2 : 1) : kHsiHz / 2;
    const uint32_t mul = std::min<uint32_t>(((cfgr_ & PLLMUL_Msk) >> PLLMUL_Pos) + 2, 16);
    return in * mul;
}

// Follows SWS, the source in use, not SW, the one asked for, so the frequency holds until the
// switch has happened.
uint32_t Rcc::sysclk_hz() const
{
    switch ((cfgr_ & SWS_Msk) >> SWS_Pos) {
    case SW_HSE: return kHseHz;
    case SW_PLL: return pll_hz();
    default: return kHsiHz;
    }
}

const char *Rcc::sysclk_source() const
{
    switch ((cfgr_ & SWS_Msk) >> SWS_Pos) {
    case SW_HSE: return "HSE";
    case SW_PLL: return "PLL";
    default: return "HSI";
    }
}

uint32_t Rcc::hclk_hz() const
{
    return sysclk_hz() / ahb_divider((cfgr_ >> HPRE_Pos) & 0xF);
}

// Divides HCLK, not SYSCLK, so HPRE slows the APB buses too: an HCLK of 72 MHz with a PPRE1 of 4
// gives 36 MHz.
uint32_t Rcc::pclk1_hz() const
{
    return hclk_hz() / apb_divider((cfgr_ >> PPRE1_Pos) & 7);
}

uint32_t Rcc::pclk2_hz() const
{
    return hclk_hz() / apb_divider((cfgr_ >> PPRE2_Pos) & 7);
}

std::vector<RegLine> Rcc::dump() const
{
    // read() is not const because it may complete a clock switch that is due. CR is read first,
    // and a braced list is evaluated in order, so the CFGR line and the frequencies below already
    // show the result.
    auto self = const_cast<Rcc *>(this);
    std::vector<RegLine> out = {
        {"RCC.CR", self->read(0x00), ""},
        {"RCC.CFGR", cfgr_, std::string("SYSCLK from ") + sysclk_source()},
        {"RCC.CIR", cir_, ""},
        {"RCC.APB2RSTR", apb2rstr_, ""},
        {"RCC.APB1RSTR", apb1rstr_, ""},
        {"RCC.AHBENR", ahbenr_, ""},
        {"RCC.APB2ENR", apb2enr_, ""},
        {"RCC.APB1ENR", apb1enr_, ""},
        {"RCC.BDCR", bdcr_, ""},
        {"RCC.CSR", csr_, ""},
    };
    out.push_back({"clock.SYSCLK", sysclk_hz(), mhz(sysclk_hz()) + " " + sysclk_source()});
    out.push_back({"clock.HCLK", hclk_hz(), mhz(hclk_hz())});
    out.push_back({"clock.PCLK1", pclk1_hz(), mhz(pclk1_hz())});
    out.push_back({"clock.PCLK2", pclk2_hz(), mhz(pclk2_hz())});
    return out;
}

} // namespace board
