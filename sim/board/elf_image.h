// A 32-bit little-endian ARM ELF executable, read the way a flash programmer
// would: the bytes of every loadable segment at its load (physical) address,
// plus the symbol table so the bench can find functions and variables by name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct ElfSegment {
    uint32_t paddr = 0; // load address: where the bytes live in flash
    uint32_t vaddr = 0; // run address (differs for initialised data)
    uint32_t memsz = 0;
    std::vector<uint8_t> bytes; // p_filesz bytes
};

struct ElfSymbol {
    uint32_t value = 0;
    uint32_t size = 0;
    bool function = false;
};

class ElfImage {
public:
    // Returns false and fills *error (one line, naming the file and the
    // problem) if the file cannot be read or is not a well-formed ARM ELF32
    // executable. Never trusts a size or offset the file gives.
    bool load(const std::string &path, std::string *error);
    // The same for bytes in memory; `origin` names them in errors.
    bool parse(const uint8_t *data, size_t size, const std::string &origin, std::string *error);

    // Larger files are refused unread. No image for a 128 KiB part comes
    // near, but a host executable given by mistake (sanitized, with debug
    // information) should still be named for what it is.
    static constexpr size_t kMaxFileSize = 256u << 20;

    uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment> &segments() const { return segments_; }

    // Address of a symbol (for functions without the Thumb bit). A C++
    // function is also found by its name without namespace or arguments
    // when that is unambiguous enough: the first overload wins.
    std::optional<uint32_t> symbol(const std::string &name) const;
    std::optional<ElfSymbol> symbol_info(const std::string &name) const;
    // Name of the function symbol that covers an address, or "".
    std::string function_at(uint32_t addr) const;

private:
    uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::map<std::string, ElfSymbol> symbols_;
    std::map<std::string, ElfSymbol> demangled_; // C++ functions by plain name
};

} // namespace board
