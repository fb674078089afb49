// A small, well-formed ARM ELF32 executable built in memory: one loadable
// segment, a symbol table with one function. Tests corrupt it field by
// field; the fuzzer starts from it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace tiny_elf {

// Where the fields a test corrupts live in the file.
enum : size_t {
    kType = 16, kMachine = 18, kPhoff = 28, kShoff = 32, kPhentsize = 42, kPhnum = 44, kShentsize = 46,
    kShnum = 48,
    kPh = 52,                                        // the one program header
    kPhOffset = kPh + 4, kPhVaddr = kPh + 8, kPhPaddr = kPh + 12, kPhFilesz = kPh + 16, kPhMemsz = kPh + 20,
    kCode = kPh + 32,                                // 8 bytes: initial SP, reset vector
    kSym = kCode + 8,                                // two symbols (null, Reset_Handler)
    kStr = kSym + 32,                                // the string table
    kSh = kStr + 16,                                 // section headers: null, symtab, strtab
    kSymtabSh = kSh + 40,
    kSymtabEntsize = kSymtabSh + 36, kSymtabLink = kSymtabSh + 24, kSymtabSize = kSymtabSh + 20,
    kStrtabSh = kSh + 80, kStrtabOffset = kStrtabSh + 16,
    kSize = kSh + 120,
};

inline void put16(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

inline void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[at + i] = uint8_t(v >> (8 * i));
}

// Flash at 0x08000000: SP 0x20005000, reset at 0x08000009 (Thumb), where
// the code is "b ." (0xE7FE).
inline std::vector<uint8_t> image()
{
    std::vector<uint8_t> f(kSize, 0);
    std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
    put16(f, kType, 2);     // ET_EXEC
    put16(f, kMachine, 40); // EM_ARM
    put32(f, 20, 1);
    put32(f, 24, 0x08000009);
    put32(f, kPhoff, kPh);
    put32(f, kShoff, kSh);
    put16(f, 40, 52);
    put16(f, kPhentsize, 32);
    put16(f, kPhnum, 1);
    put16(f, kShentsize, 40);
    put16(f, kShnum, 3);
    put32(f, kPh, 1); // PT_LOAD
    put32(f, kPhOffset, kCode);
    put32(f, kPhVaddr, 0x08000000);
    put32(f, kPhPaddr, 0x08000000);
    put32(f, kPhFilesz, 8 + 2);
    put32(f, kPhMemsz, 8 + 2);
    put32(f, kCode, 0x20005000);
    put32(f, kCode + 4, 0x08000009);
    // The two code bytes overlap the symbol table's null entry: its name
    // then lies outside the string table and the loader skips it.
    put16(f, kCode + 8, 0xE7FE);
    put32(f, kSym + 16, 1);          // name: "Reset_Handler"
    put32(f, kSym + 20, 0x08000009); // value
    put32(f, kSym + 24, 2);          // size
    f[kSym + 28] = 0x12;             // STB_GLOBAL, STT_FUNC
    std::memcpy(&f[kStr + 1], "Reset_Handler", 13);
    put32(f, kSymtabSh + 4, 2); // SHT_SYMTAB
    put32(f, kSymtabSh + 16, kSym);
    put32(f, kSymtabSize, 32);
    put32(f, kSymtabLink, 2);
    put32(f, kSymtabEntsize, 16);
    put32(f, kStrtabSh + 4, 3); // SHT_STRTAB
    put32(f, kStrtabOffset, kStr);
    put32(f, kStrtabSh + 20, 16);
    return f;
}

} // namespace tiny_elf
