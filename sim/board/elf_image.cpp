#include "elf_image.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>

namespace board {

namespace {

// The few ELF32 constants the loader needs.
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfData2Lsb = 1;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmArm = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttFunc = 2;

uint16_t u16(const std::vector<uint8_t> &f, size_t at)
{
    return uint16_t(f[at] | f[at + 1] << 8);
}

uint32_t u32(const std::vector<uint8_t> &f, size_t at)
{
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

} // namespace

bool ElfImage::load(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    auto fail = [&](const std::string &why) {
        *error = path + ": " + why;
        return false;
    };
    if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0)
        return fail("not an ELF file");
    if (f[4] != kElfClass32 || f[5] != kElfData2Lsb)
        return fail("not a 32-bit little-endian ELF file");
    if (u16(f, 16) != kEtExec || u16(f, 18) != kEmArm)
        return fail("not an ARM executable");

    entry_ = u32(f, 24);
    const uint32_t phoff = u32(f, 28), shoff = u32(f, 32);
    const uint16_t phentsize = u16(f, 42), phnum = u16(f, 44);
    const uint16_t shentsize = u16(f, 46), shnum = u16(f, 48);

    segments_.clear();
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t ph = size_t(phoff) + size_t(i) * phentsize;
        if (ph + 32 > f.size())
            return fail("program header table truncated");
        if (u32(f, ph) != kPtLoad)
            continue;
        const uint32_t offset = u32(f, ph + 4), filesz = u32(f, ph + 16);
        if (size_t(offset) + filesz > f.size())
            return fail("segment runs past the end of the file");
        ElfSegment s;
        s.vaddr = u32(f, ph + 8);
        s.paddr = u32(f, ph + 12);
        s.memsz = u32(f, ph + 20);
        s.bytes.assign(f.begin() + offset, f.begin() + offset + filesz);
        segments_.push_back(std::move(s));
    }

    symbols_.clear();
    demangled_.clear();
    for (unsigned i = 0; i < shnum; ++i) {
        const size_t sh = size_t(shoff) + size_t(i) * shentsize;
        if (sh + 40 > f.size())
            return fail("section header table truncated");
        if (u32(f, sh + 4) != kShtSymtab)
            continue;
        const uint32_t off = u32(f, sh + 16), size = u32(f, sh + 20), link = u32(f, sh + 24);
        const uint32_t entsize = u32(f, sh + 36) ? u32(f, sh + 36) : 16;
        const size_t strsh = size_t(shoff) + size_t(link) * shentsize;
        if (strsh + 40 > f.size())
            return fail("string table header truncated");
        const uint32_t stroff = u32(f, strsh + 16), strsize = u32(f, strsh + 20);
        if (size_t(off) + size > f.size() || size_t(stroff) + strsize > f.size())
            return fail("symbol table truncated");
        for (uint32_t at = off; at + 16 <= off + size; at += entsize) {
            const uint32_t name = u32(f, at);
            if (name == 0 || name >= strsize)
                continue;
            const char *s = reinterpret_cast<const char *>(&f[stroff + name]);
            const std::string n(s, strnlen(s, strsize - name));
            ElfSymbol sym;
            sym.value = u32(f, at + 4);
            sym.size = u32(f, at + 8);
            sym.function = (f[at + 12] & 0xF) == kSttFunc;
            if (sym.function)
                sym.value &= ~1u; // the Thumb bit is not part of the address
            // A global definition wins over a local one of the same name.
            const bool global = (f[at + 12] >> 4) != 0;
            if (global || !symbols_.count(n))
                symbols_[n] = sym;
            // C++ functions are also found by their plain name,
            // "DEV_Delay_ms" for DEV_Delay_ms(unsigned long).
            if (sym.function && n.rfind("_Z", 0) == 0) {
                int status = 0;
                char *d = abi::__cxa_demangle(n.c_str(), nullptr, nullptr, &status);
                if (status == 0 && d) {
                    std::string plain(d);
                    plain = plain.substr(0, plain.find('('));
                    if (!plain.empty() && !symbols_.count(plain))
                        demangled_[plain] = sym;
                }
                std::free(d);
            }
        }
    }
    return true;
}

std::optional<uint32_t> ElfImage::symbol(const std::string &name) const
{
    auto s = symbol_info(name);
    if (!s)
        return std::nullopt;
    return s->value;
}

std::optional<ElfSymbol> ElfImage::symbol_info(const std::string &name) const
{
    auto it = symbols_.find(name);
    if (it != symbols_.end())
        return it->second;
    it = demangled_.find(name);
    if (it != demangled_.end())
        return it->second;
    return std::nullopt;
}

std::string ElfImage::function_at(uint32_t addr) const
{
    std::string best;
    uint32_t best_start = 0;
    for (const auto &[name, s] : symbols_) {
        if (!s.function || addr < s.value || addr >= s.value + (s.size ? s.size : 2))
            continue;
        if (best.empty() || s.value >= best_start) {
            best = name;
            best_start = s.value;
        }
    }
    return best;
}

} // namespace board
