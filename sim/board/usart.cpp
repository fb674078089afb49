// USART2, transmit side: TXE and TC follow the shift register in virtual
// time at the baud rate BRR and PCLK1 give. Nothing is ever received.
#include "usart.h"

#include <cmath>
#include <cstdio>

namespace board {

namespace {
// USART_SR
constexpr uint32_t TC = 1u << 6, TXE = 1u << 7;
// USART_CR1
constexpr uint32_t TE = 1u << 3, PCE = 1u << 10, M = 1u << 12, UE = 1u << 13;
// Bits 4 to 8 of CR1, the interrupt enables; setting one of them only draws a warning in write().
constexpr uint32_t CR1_IRQS = 0x1F0;
// USART_CR2
constexpr uint32_t STOP_Pos = 12;
} // namespace

Usart::Usart(Clock &clock, Rcc &rcc, Diagnostics &diag)
    : Peripheral("USART2"), clock_(clock), rcc_(rcc), diag_(diag)
{
    // The state fields have no initialisers of their own, so this call gives them their first
    // values.
    reset();
}

void Usart::reset()
{
    cr1_ = cr2_ = cr3_ = brr_ = gtpr_ = 0;
    // An idle transmitter reports both flags set, so firmware that waits for TXE before its first
    // byte does not hang.
    txe_ = tc_ = true;
    sr_saw_tc_ = false;
    shifting_ = false;
    shift_byte_ = -1;
    shift_end_ = kNever;
    tdr_full_ = false;
    tdr_ = 0;
}

// BRR divides PCLK1 directly: 36 MHz with BRR = 312 gives about 115385 baud. A zero BRR yields 0
// instead of a division by zero.
double Usart::baud() const
{
    return brr_ ? double(rcc_.pclk1_hz()) / brr_ : 0.0;
}

Ps Usart::frame() const
{
    const uint32_t pclk = rcc_.pclk1_hz();
    if (brr_ == 0 || pclk == 0)
        return kNever;
    // In half bits: start, data, stop bits (1, 0.5, 2 or 1.5).
    static constexpr unsigned stop_halves[4] = {2, 1, 4, 3};
    // Counting half bits keeps the 0.5 and 1.5 stop settings in integers. 8N1 is 2 + 16 + 2 = 20
    // halves; with BRR = 312 at 36 MHz that is 86666666 ps.
    const unsigned halves = 2 + ((cr1_ & M) ? 18 : 16) + stop_halves[(cr2_ >> STOP_Pos) & 3];
    return Ps((unsigned __int128)halves * brr_ * kPsPerS / (2ull * pclk));
}

void Usart::start_shift(Ps t, int byte)
{
    const Ps f = frame();
    shifting_ = true;
    shift_byte_ = byte;
    // The end is fixed when the frame starts, so a later change of BRR or clock does not move it.
    // kNever is kept apart because adding t to it would wrap.
    shift_end_ = f == kNever ? kNever : t + f;
}

Ps Usart::next_event() const
{
    return shifting_ ? shift_end_ : kNever;
}

// Catches up with virtual time, so read() and write() call it before they look at or change any
// state.
void Usart::update()
{
    const Ps now = clock_.now();
    while (shifting_ && shift_end_ != kNever && shift_end_ <= now) {
        const Ps t = shift_end_;
        const int byte = shift_byte_;
        shifting_ = false;
        if (byte >= 0) {
            if ((cr1_ & (M | PCE)) || ((cr2_ >> STOP_Pos) & 3))
                diag_.warn("USART2: frame format is not 8N1");
            const double b = baud();
            // The tolerance is 2.5 %, or 2880 baud either side of 115200.
            if (std::fabs(b - kConsoleBaud) > 0.025 * kConsoleBaud) {
                char m[96];
                std::snprintf(m, sizeof m, "USART2: %.0f baud, the console expects %u", b,
                              kConsoleBaud);
                diag_.warn(m);
            }
            // A character that is not routed is dropped with a warning, yet its frame still takes
            // its time and moves the flags.
            if (routed && !routed())
                diag_.warn("USART2: TX is not on PA2 as an alternate-function output");
            else if (on_char)
                on_char(uint8_t((cr1_ & PCE) && !(cr1_ & M) ? byte & 0x7F : byte), t);
        }
        if (tdr_full_) {
            tdr_full_ = false;
            txe_ = true;
            // The waiting byte starts at t, the end of the previous frame, not at now, so
            // characters stay back to back however late update() runs.
            start_shift(t, tdr_);
        } else if (byte >= 0) {
            tc_ = true;
        }
    }
}

uint32_t Usart::read(uint32_t off)
{
    update();
    switch (off) {
    case 0x00: {
        const uint32_t v = (txe_ ? TXE : 0) | (tc_ ? TC : 0);
        // First half of the TC clearing sequence: an SR read that sees TC, then a DR write.
        if (tc_)
            sr_saw_tc_ = true;
        return v;
    }
    case 0x04: return 0; // nothing is ever received
    case 0x08: return brr_;
    case 0x0C: return cr1_;
    case 0x10: return cr2_;
    case 0x14: return cr3_;
    case 0x18: return gtpr_;
    default: return 0;
    }
}

void Usart::write(uint32_t off, uint32_t v)
{
    update();
    const Ps now = clock_.now();
    switch (off) {
    case 0x00:
        if (!(v & TC))
            tc_ = false; // rc_w0
        return;
    case 0x04: {
        if (!(cr1_ & UE)) {
            diag_.warn("USART2: DR written while UE=0");
            return;
        }
        if (sr_saw_tc_) {
            tc_ = false;
            sr_saw_tc_ = false;
        }
        const uint8_t b = uint8_t(v);
        // An idle shift register takes the byte at once and TXE stays set. Otherwise the byte
        // waits in tdr_; one written with TE=0 leaves after the idle frame that enabling TE
        // starts.
        if (!shifting_ && (cr1_ & TE)) {
            txe_ = true;
            start_shift(now, b);
        } else {
            if (tdr_full_)
                diag_.warn("USART2: DR written while TXE=0 (character lost)");
            tdr_ = b;
            tdr_full_ = true;
            txe_ = false;
        }
        return;
    }
    case 0x08: brr_ = v & 0xFFFF; return;
    case 0x0C: {
        const uint32_t old = cr1_;
        cr1_ = v & 0x3FFF;
        if (cr1_ & CR1_IRQS)
            diag_.warn("USART2: interrupts are not modelled");
        // The transmitter runs only with UE and TE both set, so the idle frame is sent on the
        // write that completes the pair.
        const bool was = (old & UE) && (old & TE), is = (cr1_ & UE) && (cr1_ & TE);
        if (is && !was && !shifting_)
            start_shift(now, -1); // enabling the transmitter sends an idle frame first
        return;
    }
    case 0x10: cr2_ = v & 0x7F7F; return;
    case 0x14: cr3_ = v & 0x7FF; return;
    case 0x18: gtpr_ = v & 0xFFFF; return;
    default: return;
    }
}

std::vector<RegLine> Usart::dump() const
{
    char note[48];
    std::snprintf(note, sizeof note, "%.1f baud", baud());
    // Built from the flags directly, since a call to read() would count as the firmware's SR read
    // and arm the TC clear.
    const uint32_t sr = (txe_ ? TXE : 0) | (tc_ ? TC : 0);
    return {{"USART2.SR", sr, ""},
            {"USART2.BRR", brr_, note},
            {"USART2.CR1", cr1_, ""},
            {"USART2.CR2", cr2_, ""},
            {"USART2.CR3", cr3_, ""}};
}

} // namespace board
