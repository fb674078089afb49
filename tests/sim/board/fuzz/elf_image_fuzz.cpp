// libFuzzer target for the board bench's image loader: whatever the bytes,
// parse() returns, and what it accepted is safe to query.
#include "elf_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    board::ElfImage e;
    std::string error;
    if (!e.parse(data, size, "fuzz", &error))
        return error.empty() ? __builtin_trap(), 0 : 0;
    for (const auto &s : e.segments())
        (void)e.function_at(s.vaddr);
    (void)e.symbol("Reset_Handler");
    (void)e.symbol_info("main");
    return 0;
}
