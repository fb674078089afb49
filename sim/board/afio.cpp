// The alternate-function I/O block.
#include "afio.h"

#include <string>

namespace board {

namespace {
// Keeps bits 0 to 20. The SWJ code in bits 24 to 26 is cut off here and survives only as swj_.
constexpr uint32_t MAPR_WRITABLE = 0x001FFFFF;
} // namespace

Afio::Afio() : Peripheral("AFIO")
{
    // The register fields have no initialisers, so this call gives them their first values.
    reset();
}

void Afio::reset()
{
    evcr_ = mapr_ = mapr2_ = 0;
    for (auto &e : exticr_)
        e = 0;
    swj_ = Swj::Full;
}

uint32_t Afio::read(uint32_t off)
{
    switch (off) {
    case 0x00: return evcr_;
    case 0x04: return mapr_; // SWJ_CFG is write-only and reads back as 0
    // Offset 0x10, for example, gives index (0x10 - 0x08) / 4 = 2.
    case 0x08: case 0x0C: case 0x10: case 0x14: return exticr_[(off - 0x08) / 4];
    case 0x1C: return mapr2_;
    default: return 0;
    }
}

void Afio::write(uint32_t off, uint32_t v)
{
    switch (off) {
    case 0x00: evcr_ = v & 0xFF; break;
    case 0x04:
        // Since the SWJ code reads back as 0, a read-modify-write of MAPR writes code 0 and turns
        // the full debug port on again. Writing 0x02000002 stores 2 (I2C1_REMAP) and selects
        // SwdOnly.
        mapr_ = v & MAPR_WRITABLE;
        // Codes other than these four leave the debug port as it is.
        switch ((v >> MAPR_SWJ_CFG_Pos) & 7) {
        case 0: swj_ = Swj::Full; break;
        case 1: swj_ = Swj::NoNjtrst; break;
        case 2: swj_ = Swj::SwdOnly; break;
        case 4: swj_ = Swj::Off; break;
        default: break;
        }
        // Runs after both mapr_ and swj_ are updated, so the callback sees the new state. It runs
        // even if nothing changed.
        if (on_remap)
            on_remap();
        break;
    case 0x08: case 0x0C: case 0x10: case 0x14: exticr_[(off - 0x08) / 4] = v & 0xFFFF; break;
    case 0x1C: mapr2_ = v & 0x7E0; break;
    default: break;
    }
}

const char *Afio::describe(Swj swj)
{
    switch (swj) {
    case Swj::Full: return "JTAG and SWD on";
    case Swj::NoNjtrst: return "JTAG (no NJTRST) and SWD on";
    case Swj::SwdOnly: return "SWD on, JTAG off";
    case Swj::Off: return "debug port off";
    }
    return "";
}

// SwdOnly frees A15, B3 and B4, while A13 and A14 stay claimed until Off.
bool Afio::debug_claims(char port, unsigned pin) const
{
    const bool sw = swj_ != Swj::Off && port == 'A' && (pin == 13 || pin == 14);
    const bool jtag = (swj_ == Swj::Full || swj_ == Swj::NoNjtrst) &&
                      ((port == 'A' && pin == 15) || (port == 'B' && pin == 3));
    const bool njtrst = swj_ == Swj::Full && port == 'B' && pin == 4;
    return sw || jtag || njtrst;
}

std::vector<RegLine> Afio::dump() const
{
    std::string note;
    if (mapr_ & MAPR_I2C1_REMAP)
        note += "I2C1_REMAP ";
    if (mapr_ & MAPR_USART2_REMAP)
        note += "USART2_REMAP ";
    // AFIO.SWJ shows the enum's position, not the written code: Off appears as 3 although code 4
    // selects it.
    return {{"AFIO.EVCR", evcr_, ""},
            {"AFIO.MAPR", mapr_, note},
            {"AFIO.SWJ", uint32_t(swj_), describe(swj_)},
            {"AFIO.MAPR2", mapr2_, ""}};
}

} // namespace board
