/*
 * Serves a fixed ID word and one masked control register; other offsets read 0 and ignore writes.
 */
#include "dbgmcu.h"

namespace board {

uint32_t Dbgmcu::read(uint32_t off)
{
    return off == 0x00 ? kIdcode : off == 0x04 ? cr_ : 0;
}

void Dbgmcu::write(uint32_t off, uint32_t v)
{
    if (off == 0x04)
        cr_ = v & 0x0001FF27;
}

std::vector<RegLine> Dbgmcu::dump() const
{
    return {{"DBGMCU.IDCODE", kIdcode, ""}, {"DBGMCU.CR", cr_, ""}};
}

} // namespace board
