// The Cortex-M3 bit-band aliases: each word of 0x22000000-0x23FFFFFF stands
// for one bit of SRAM (from 0x20000000), each word of 0x42000000-0x43FFFFFF
// for one bit of the peripherals (from 0x40000000). A read gives the bit
// (0 or 1); a write sets it from bit 0 of the value, the rest of the word
// kept: for a peripheral the core reads the register and writes it back
// whole, side effects and all, and so does the bench.
#include "board.h"

#include <unicorn/unicorn.h>

namespace board {

namespace {

// Alias offset to the bit it stands for.
struct Bit {
    uint32_t byte; // offset of the byte in its region
    unsigned bit;  // within that byte
};

Bit bit_of(uint64_t alias_off)
{
    return {uint32_t(alias_off / 32), unsigned(alias_off / 4 % 8)};
}

std::string which(uint32_t base, Bit b)
{
    return "bit " + std::to_string(b.bit + 8 * (b.byte & 3)) + " of " + hex32(base + (b.byte & ~3u));
}

} // namespace

uint64_t Board::bitband_read(bool periph, uint64_t off)
{
    const Bit b = bit_of(off);
    if (!periph)
        return (ram_[b.byte] >> b.bit) & 1u;
    Window *w = window_at(kPeriphBase + b.byte);
    if (!w) {
        set_fault("unmodelled peripheral: read of " + hex32(uint32_t(kPeriphAlias + off)) + " (bit-band alias of " +
                      which(kPeriphBase, b) + ")",
                  reg(UC_ARM_REG_PC));
        return 0;
    }
    const uint32_t word = kPeriphBase + (b.byte & ~3u) - w->base;
    return (mmio_read(*w, word, 4) >> (b.bit + 8 * (b.byte & 3))) & 1u;
}

void Board::bitband_write(bool periph, uint64_t off, uint64_t value)
{
    const Bit b = bit_of(off);
    const bool one = value & 1;
    if (!periph) {
        ram_[b.byte] = uint8_t((ram_[b.byte] & ~(1u << b.bit)) | (one ? 1u << b.bit : 0));
        return;
    }
    Window *w = window_at(kPeriphBase + b.byte);
    if (!w) {
        set_fault("unmodelled peripheral: write to " + hex32(uint32_t(kPeriphAlias + off)) + " (bit-band alias of " +
                      which(kPeriphBase, b) + ")",
                  reg(UC_ARM_REG_PC));
        return;
    }
    const uint32_t word = kPeriphBase + (b.byte & ~3u) - w->base;
    const uint32_t mask = 1u << (b.bit + 8 * (b.byte & 3));
    const uint32_t v = uint32_t(mmio_read(*w, word, 4));
    mmio_write(*w, word, 4, one ? v | mask : v & ~mask);
}

Board::Window *Board::window_at(uint32_t addr)
{
    for (auto &w : windows_)
        if (addr >= w->base && addr < w->base + w->size)
            return w.get();
    return nullptr;
}

} // namespace board
