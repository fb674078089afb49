// Writes the tiny image as the fuzzer's first seed.
#include "tiny_elf.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const auto f = tiny_elf::image();
    FILE *out = std::fopen(argv[1], "wb");
    if (!out)
        return 1;
    const bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
