/*
 * Turns a 32-bit ARM executable into loadable segments and symbol tables, then answers lookups by
 * name and by address. load reads a regular file whole into a buffer and hands it to parse, which
 * checks the header, copies the segments and then walks the symbol tables. The lookups use only
 * the maps that parse fills. When parse fails it drops the segments and symbols gathered so far,
 * so a partly read image is not left behind.
 */
#include "elf_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Minimum entry sizes, not strides: parse steps by the size the file gives, so longer entries are
// accepted and their extra bytes ignored.
constexpr size_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;
constexpr size_t kMaxDemangled = 1024;

// Little-endian fields of the file; every offset is checked against the
// bounds by the caller before it is read.
struct Bytes {
    const uint8_t *p;
    size_t n;
    uint16_t u16(uint64_t at) const { return uint16_t(p[at] | p[at + 1] << 8); }
    uint32_t u32(uint64_t at) const
    {
        // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 does
        // not fit a signed int.
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
    }
};

} // namespace

bool ElfImage::load(const std::string &path, std::string *error)
{
    // Read with plain POSIX calls: a directory or a read error must be an
    // error message, not an exception out of a stream buffer. Opened without
    // blocking: a FIFO would wait for a writer before fstat could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Stays empty while all goes well. Failures only set it, so every path after the open reaches
    // the one close below.
    std::string why;
    std::vector<uint8_t> f;
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot stat: ") + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        why = "a directory, not an image";
    else if (!S_ISREG(st.st_mode))
        why = "not an image file (a device or pipe)";
    else if (st.st_size == 0)
        why = "empty file";
    else if (uint64_t(st.st_size) > kMaxFileSize)
        why = "too large for an image (" + std::to_string(st.st_size) + " bytes)";
    if (why.empty()) {
        f.resize(size_t(st.st_size));
        size_t got = 0;
        // read may deliver less than asked, so each pass continues at got. A return of 0 before
        // the buffer is full means the file is now shorter than fstat reported.
        while (got < f.size()) {
            const ssize_t n = ::read(fd, f.data() + got, f.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                why = n < 0 ? std::string("read error: ") + std::strerror(errno) : "file shrank while read";
                break;
            }
            got += size_t(n);
        }
    }
    ::close(fd);
    if (!why.empty()) {
        *error = path + ": " + why;
        return false;
    }
    return parse(f.data(), f.size(), path, error);
}

bool ElfImage::parse(const uint8_t *data, size_t size, const std::string &origin, std::string *error)
{
    // Drop the results of an earlier parse, so that symbols of two images never mix.
    entry_ = 0;
    segments_.clear();
    symbols_.clear();
    demangled_.clear();
    const Bytes f{data, size};
    auto fail = [&](const std::string &why) {
        segments_.clear();
        symbols_.clear();
        demangled_.clear();
        *error = origin + ": " + why;
        return false;
    };
    // The size test comes first so that memcmp has its four bytes. The inner test only picks the
    // message: 20 bytes that start with the magic give "ELF header truncated".
    if (size < kEhdrSize || std::memcmp(data, "\x7f" "ELF", 4) != 0)
        return fail(size < 4 || std::memcmp(data, "\x7f" "ELF", 4) != 0 ? "not an ELF file"
                                                                        : "ELF header truncated");
    // Checked before any multi-byte field is read, since Bytes decodes little-endian only.
    if (data[4] != kElfClass32 || data[5] != kElfData2Lsb)
        return fail("not a 32-bit little-endian ELF file");
    if (f.u16(16) != kEtExec)
        return fail("not an executable (ELF type " + std::to_string(f.u16(16)) + ")");
    if (f.u16(18) != kEmArm)
        return fail("not an ARM image (machine " + std::to_string(f.u16(18)) + ")");

    entry_ = f.u32(24);
    // Held in 64 bits so the bounds sums cannot wrap: an offset of 0xFFFFFFF0 plus 32 gives
    // 0x100000010 and is refused, where 32 bits would give 0x10 and pass.
    const uint64_t phoff = f.u32(28), shoff = f.u32(32);
    const uint64_t phentsize = f.u16(42), phnum = f.u16(44);
    const uint64_t shentsize = f.u16(46), shnum = f.u16(48);
    if (phnum && phentsize < kPhdrSize)
        return fail("program header entries of " + std::to_string(phentsize) + " bytes");
    if (shnum && shentsize < kShdrSize)
        return fail("section header entries of " + std::to_string(shentsize) + " bytes");
    if (phoff + phnum * phentsize > size)
        return fail("program header table truncated");
    if (shoff + shnum * shentsize > size)
        return fail("section header table truncated");

    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + i * phentsize;
        if (f.u32(ph) != kPtLoad)
            continue;
        const uint64_t offset = f.u32(ph + 4), filesz = f.u32(ph + 16);
        if (offset + filesz > size)
            return fail("segment runs past the end of the file");
        ElfSegment s;
        s.vaddr = f.u32(ph + 8);
        s.paddr = f.u32(ph + 12);
        s.memsz = f.u32(ph + 20);
        // More memory than file bytes is normal, for data that starts as zero: filesz 0x100 with
        // memsz 0x180 leaves 0x80 bytes that are not in bytes.
        if (s.memsz < filesz)
            return fail("segment with more bytes in the file than in memory");
        s.bytes.assign(data + offset, data + offset + filesz);
        segments_.push_back(std::move(s));
    }

    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + i * shentsize;
        if (f.u32(sh + 4) != kShtSymtab)
            continue;
        const uint64_t off = f.u32(sh + 16), tabsize = f.u32(sh + 20), link = f.u32(sh + 24);
        // An entry size of 0 is taken as 16. With the check below, the symbol loop therefore
        // always advances.
        const uint64_t entsize = f.u32(sh + 36) ? f.u32(sh + 36) : kSymSize;
        if (entsize < kSymSize)
            return fail("symbol entries of " + std::to_string(entsize) + " bytes");
        // link is a section index and must lie inside the table before its header is read.
        if (link >= shnum)
            return fail("symbol table names no string table");
        const uint64_t strsh = shoff + link * shentsize;
        const uint64_t stroff = f.u32(strsh + 16), strsize = f.u32(strsh + 20);
        if (off + tabsize > size || stroff + strsize > size)
            return fail("symbol table truncated");
        // A partial entry at the end is ignored: 40 bytes of 16-byte entries give two symbols.
        for (uint64_t at = off; at + kSymSize <= off + tabsize; at += entsize) {
            const uint64_t name = f.u32(at);
            if (name == 0 || name >= strsize)
                continue;
            const char *s = reinterpret_cast<const char *>(data + stroff + name);
            // The name ends at its NUL or at the end of the string table, whichever comes first.
            const std::string n(s, strnlen(s, size_t(strsize - name)));
            ElfSymbol sym;
            sym.value = f.u32(at + 4);
            sym.size = f.u32(at + 8);
            const uint8_t info = data[at + 12];
            // The low four bits hold the type and the high four the binding: 0x12 is a global
            // function.
            sym.function = (info & 0xF) == kSttFunc;
            if (sym.function)
                sym.value &= ~1u; // the Thumb bit is not part of the address
            // A global definition wins over a local one of the same name.
            const bool global = (info >> 4) != 0;
            if (global || !symbols_.count(n))
                symbols_[n] = sym;
            // C++ functions are also found by their plain name,
            // "DEV_Delay_ms" for DEV_Delay_ms(unsigned long). Long names are
            // left alone: the demangler recurses on what it reads.
            if (sym.function && n.rfind("_Z", 0) == 0 && n.size() <= kMaxDemangled) {
                int status = 0;
                // With no buffer passed in, the demangler allocates the result with malloc, hence
                // the free below, which also accepts null.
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
    // Exact symbol names take precedence over demangled ones.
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
        // The range excludes its end. A symbol of size 0 counts as 2 bytes, one Thumb halfword,
        // and the 64-bit sum keeps a range at the top of memory from wrapping.
        if (!s.function || addr < s.value || uint64_t(addr) >= uint64_t(s.value) + (s.size ? s.size : 2))
            continue;
        // Where ranges overlap, the symbol that starts closest below the address wins; for equal
        // starts, the last in name order.
        if (best.empty() || s.value >= best_start) {
            best = name;
            best_start = s.value;
        }
    }
    return best;
}

} // namespace board
