// The flash interface.
#include "flash_if.h"

#include <cstdio>

namespace board {

namespace {
// PRFTBS is a status bit: write() derives it from PRFTBE and ignores what the firmware puts there.
constexpr uint32_t ACR_LATENCY_Msk = 7, ACR_HLFCYA = 1u << 3, ACR_PRFTBE = 1u << 4, ACR_PRFTBS = 1u << 5;
} // namespace

FlashIf::FlashIf(Diagnostics &diag, const Rcc &rcc) : Peripheral("FLASH"), diag_(diag), rcc_(rcc)
{
    // The registers have no initialisers of their own, so this call is what gives them defined
    // values.
    reset();
}

void FlashIf::reset()
{
    acr_ = ACR_PRFTBE | ACR_PRFTBS; // the prefetch buffer is on from reset
    sr_ = 0;
    cr_ = 0x80; // LOCK
    ar_ = 0;
}

uint32_t FlashIf::read(uint32_t off)
{
    switch (off) {
    case 0x00: return acr_;
    case 0x0C: return sr_;
    case 0x10: return cr_;
    case 0x14: return ar_;
    case 0x1C: return 0x03FFFFFC; // OBR: no read protection, default user bytes
    case 0x20: return 0xFFFFFFFF; // WRPR: nothing write-protected
    default: return 0;
    }
}

void FlashIf::write(uint32_t off, uint32_t v)
{
    if (off == 0x00) {
        const uint32_t old = acr_;
        // Writing 0x12 stores 0x32: latency 2, PRFTBE, and PRFTBS mirrored from it. Writing 0x22
        // stores 0x02, as PRFTBS cannot be set alone.
        acr_ = (v & (ACR_LATENCY_Msk | ACR_HLFCYA | ACR_PRFTBE)) | ((v & ACR_PRFTBE) ? ACR_PRFTBS : 0);
        // The XOR limits the check to writes that flip PRFTBE. The clocks are those at the moment
        // of the write, so the order of clock and prefetch set-up matters. The new value is
        // already stored and stays after a warning.
        if (((old ^ acr_) & ACR_PRFTBE) &&
            (rcc_.sysclk_hz() >= 24'000'000 || rcc_.hclk_hz() != rcc_.sysclk_hz()))
            diag_.warn("FLASH: prefetch buffer switched with SYSCLK >= 24 MHz or an AHB prescaler");
        if ((acr_ & ACR_LATENCY_Msk) > 2)
            diag_.warn("FLASH: reserved LATENCY value");
        return;
    }
    if (off == 0x0C) {
        sr_ &= ~(v & 0x34); // EOP, WRPRTERR, PGERR are write-1-to-clear
        return;
    }
    // Every other offset ends here with nothing stored, so CR and AR keep their reset values.
    diag_.warn("FLASH: programming registers are not modelled (write to offset " + hex32(off) + ")");
}

std::vector<RegLine> FlashIf::dump() const
{
    char note[64];
    std::snprintf(note, sizeof note, "LATENCY=%u PRFTBE=%d", latency(), prefetch() ? 1 : 0);
    return {{"FLASH.ACR", acr_, note}, {"FLASH.SR", sr_, ""}, {"FLASH.CR", cr_, ""}};
}

} // namespace board
