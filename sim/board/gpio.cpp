// General-purpose I/O ports.
#include "gpio.h"

#include <cstdio>

namespace board {

namespace {
constexpr uint32_t kAllFloating = 0x44444444; // every pin a floating input
} // namespace

Gpio::Gpio(char port) : Peripheral(std::string("GPIO") + port), port_(port)
{
    reset();
}

void Gpio::reset()
{
    crl_ = crh_ = kAllFloating;
    odr_ = 0;
    lckr_ = 0;
    // Still empty when the constructor calls reset(), and calling an empty std::function throws.
    // Later resets notify the board once all registers are set.
    if (on_output_change)
        on_output_change();
}

unsigned Gpio::config(unsigned pin) const
{
    const uint32_t cr = pin < 8 ? crl_ : crh_;
    // Pin 10 is in CRH at bit (10 & 7) * 4 = 8. The pin must be 0 to 15: a larger one would alias
    // onto CRH.
    return (cr >> ((pin & 7) * 4)) & 0xF;
}

bool Gpio::is_af_output(unsigned pin) const
{
    const unsigned c = config(pin);
    return (c & 3) != 0 && (c & 8) != 0;
}

bool Gpio::is_open_drain(unsigned pin) const
{
    const unsigned c = config(pin);
    // Bit 2 means open drain for general-purpose and alternate-function outputs alike, so 0x7 and
    // 0xF both match.
    return (c & 3) != 0 && (c & 4) != 0;
}

unsigned Gpio::level(unsigned pin) const
{
    const unsigned c = config(pin), mode = c & 3, cnf = c >> 2;
    const int ext = external ? external(pin) : -1;
    const unsigned out = (odr_ >> pin) & 1;
    if (mode == 0) {
        if (cnf == 0)
            return 0; // analog: the Schmitt trigger is off and IDR reads 0
        // An outside driver wins over the internal pull, which decides only when nothing drives
        // the pin.
        if (ext >= 0)
            return unsigned(ext);
        if (cnf == 2)
            return out; // internal pull-up or pull-down, chosen by ODR
        return 0;       // a floating input with nothing on it
    }
    if (cnf & 2) // alternate function: the peripheral drives, the bus idles high
        return ext >= 0 ? unsigned(ext) : 0;
    if (cnf == 0)
        return out; // push-pull
    // A 0 in ODR pulls the pin low whatever is outside; a 1 releases it, and the level is then the
    // board's.
    return out == 0 ? 0 : ext >= 0 ? unsigned(ext) : 0; // open drain
}

uint32_t Gpio::read(uint32_t off)
{
    switch (off) {
    case 0x00: return crl_;
    case 0x04: return crh_;
    case 0x08: {
        uint32_t idr = 0;
        // Each level must be 0 or 1, so external() may return nothing above 1, or it would spill
        // into the next pins' bits.
        for (unsigned pin = 0; pin < 16; ++pin)
            idr |= level(pin) << pin;
        // Called after all pins are sampled: a level changed by the callback shows only in the
        // next read.
        if (on_input_read)
            on_input_read(idr);
        return idr;
    }
    case 0x0C: return odr_;
    case 0x18: return lckr_;
    default: return 0; // BSRR and BRR are write-only
    }
}

void Gpio::write(uint32_t off, uint32_t v)
{
    switch (off) {
    case 0x00: crl_ = v; break;
    case 0x04: crh_ = v; break;
    case 0x0C: odr_ = v & 0xFFFF; break;
    // With ODR at 0x0001, writing 0x00030002 first clears bits 0 and 1, then sets bit 1, giving
    // 0x0002.
    case 0x10: odr_ = (odr_ & ~(v >> 16)) | (v & 0xFFFF); break; // set wins over reset
    case 0x14: odr_ &= ~(v & 0xFFFF); break;
    // Returns instead of breaking because this register does not affect the pins, so there is no
    // change to announce.
    case 0x18: lckr_ = v & 0x1FFFF; return;
    default: return;
    }
    // Runs even if the write left the value as it was, so the handler must tolerate repeats.
    if (on_output_change)
        on_output_change();
}

bool Gpio::pulls_low(unsigned pin) const
{
    const unsigned c = config(pin);
    // Alternate-function outputs are excluded because ODR does not drive them.
    return (c & 3) != 0 && (c & 8) == 0 && !((odr_ >> pin) & 1);
}

std::string Gpio::describe(unsigned config)
{
    // The argument must fit in 4 bits, as cnf indexes four-entry tables. 0x7 splits into mode 3
    // and cnf 1: "open-drain output 50 MHz".
    const unsigned mode = config & 3, cnf = config >> 2;
    static const char *const in[4] = {"analog", "floating input", "pull-up/down input", "reserved input"};
    static const char *const out[4] = {"push-pull output", "open-drain output", "AF push-pull",
                                       "AF open-drain"};
    static const char *const speed[4] = {"", " 10 MHz", " 2 MHz", " 50 MHz"};
    if (mode == 0)
        return in[cnf];
    return std::string(out[cnf]) + speed[mode];
}

std::vector<RegLine> Gpio::dump() const
{
    auto self = const_cast<Gpio *>(this);
    const std::string p = name();
    std::vector<RegLine> out = {
        {p + ".CRL", crl_, ""},
        {p + ".CRH", crh_, ""},
        {p + ".IDR", self->read(0x08), ""},
        {p + ".ODR", odr_, ""},
    };
    for (unsigned pin = 0; pin < 16; ++pin) {
        if (config(pin) == 0x4)
            continue; // reset state: listed only when changed
        char n[16];
        std::snprintf(n, sizeof n, "pin.P%c%u", port_, pin);
        out.push_back({n, config(pin), describe(config(pin))});
    }
    return out;
}

} // namespace board
