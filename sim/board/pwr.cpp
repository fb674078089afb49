/*
 * Stores writes through a mask: the low nine bits of CR, and bit 8 alone of CSR.
 */
#include "pwr.h"

namespace board {

uint32_t Pwr::read(uint32_t off)
{
    return off == 0x00 ? cr_ : off == 0x04 ? csr_ : 0;
}

void Pwr::write(uint32_t off, uint32_t v)
{
    if (off == 0x00)
        cr_ = v & 0x1FF;
    else if (off == 0x04)
        csr_ = (csr_ & ~(1u << 8)) | (v & (1u << 8));
}

std::vector<RegLine> Pwr::dump() const
{
    return {{"PWR.CR", cr_, ""}, {"PWR.CSR", csr_, ""}};
}

} // namespace board
