/*
 * Keeps each distinct warning once, in order of first appearance, and formats words as eight-digit
 * hex.
 */
#include "peripheral.h"

#include <cstdio>

namespace board {

void Diagnostics::warn(const std::string &message)
{
    if (seen_.insert(message).second)
        list_.push_back(message);
}

std::string hex32(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

} // namespace board
