// The image loader against corrupt input: each broken field is named in a
// one-line error, and the board refuses what it cannot place in its memory.
#include "board.h"
#include "elf_image.h"
#include "tiny_elf.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns an empty string when the bytes are accepted, so callers read "empty" as "not refused".
// Each refusal that passes through here is also checked to be a single line.
std::string parse_error(const Bytes &f)
{
    board::ElfImage e;
    std::string error;
    if (e.parse(f.data(), f.size(), "x.elf", &error))
        return "";
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    return error;
}

TEST(ElfImage, TheTinyImageParses)
{
    board::ElfImage e;
    const Bytes f = tiny_elf::image();
    std::string error;
    ASSERT_TRUE(e.parse(f.data(), f.size(), "tiny", &error)) << error;
    ASSERT_EQ(e.segments().size(), 1u);
    EXPECT_EQ(e.segments()[0].paddr, 0x08000000u);
    // Two vector table words take 8 bytes, and the 2 bytes left are the code at 0x08000008.
    EXPECT_EQ(e.segments()[0].bytes.size(), 10u);
    EXPECT_EQ(e.symbol("Reset_Handler"), 0x08000008u);
    // An odd address, as a Thumb code pointer has: the lookup has to find the function that starts
    // one byte lower.
    EXPECT_EQ(e.function_at(0x08000009), "Reset_Handler");
}

struct Corruption {
    const char *name;
    std::function<void(Bytes &)> apply;
    // Only a part of the message, unlike the command line's table: the test searches for it and
    // checks the file name prefix separately.
    const char *error;
};

class ElfCorrupt : public ::testing::TestWithParam<Corruption> {};

TEST_P(ElfCorrupt, IsRefusedNamingTheProblem)
{
    Bytes f = tiny_elf::image();
    // Each row damages its own fresh copy, so one corruption never hides behind another.
    GetParam().apply(f);
    const std::string error = parse_error(f);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << "got: " << error;
    EXPECT_EQ(error.rfind("x.elf: ", 0), 0u) << error;
}

using namespace tiny_elf;
// The offsets near 0xFFFFFFFF test the bounds arithmetic as well as the bounds. A 32-byte program
// header at 0xFFFFFFF0 ends at 0x10 if the sum is kept in 32 bits, and would then seem to lie
// inside the file. MemszBelowFilesz sets 2 bytes of memory against the 10 in the file. A string
// table out of range is reported under the symbol table's message, hence the same text in the last
// two rows.
INSTANTIATE_TEST_SUITE_P(
    Fields, ElfCorrupt,
    ::testing::Values(
        Corruption{"NoMagic", [](Bytes &f) { f[1] = 'X'; }, "not an ELF file"},
        Corruption{"HeaderCut", [](Bytes &f) { f.resize(40); }, "ELF header truncated"},
        Corruption{"Class64", [](Bytes &f) { f[4] = 2; }, "32-bit little-endian"},
        Corruption{"BigEndian", [](Bytes &f) { f[5] = 2; }, "32-bit little-endian"},
        Corruption{"Relocatable", [](Bytes &f) { put16(f, kType, 1); }, "not an executable"},
        Corruption{"X86", [](Bytes &f) { put16(f, kMachine, 3); }, "not an ARM image (machine 3)"},
        Corruption{"PhentsizeSmall", [](Bytes &f) { put16(f, kPhentsize, 8); }, "program header entries of 8"},
        Corruption{"ShentsizeZero", [](Bytes &f) { put16(f, kShentsize, 0); }, "section header entries of 0"},
        Corruption{"PhoffPastEnd", [](Bytes &f) { put32(f, kPhoff, 0xFFFFFFF0); }, "program header table truncated"},
        Corruption{"PhnumHuge", [](Bytes &f) { put16(f, kPhnum, 0xFFFF); }, "program header table truncated"},
        Corruption{"ShoffWraps", [](Bytes &f) { put32(f, kShoff, 0xFFFFFFFF); }, "section header table truncated"},
        Corruption{"SegmentPastEnd", [](Bytes &f) { put32(f, kPhFilesz, 0xFFFFFFFF); }, "past the end of the file"},
        Corruption{"MemszBelowFilesz", [](Bytes &f) { put32(f, kPhMemsz, 2); }, "more bytes in the file than in memory"},
        Corruption{"SymentsizeOne", [](Bytes &f) { put32(f, kSymtabEntsize, 1); }, "symbol entries of 1"},
        Corruption{"StrtabLinkOut", [](Bytes &f) { put32(f, kSymtabLink, 7); }, "names no string table"},
        Corruption{"SymtabPastEnd", [](Bytes &f) { put32(f, kSymtabSize, 0x10000); }, "symbol table truncated"},
        Corruption{"StrtabPastEnd", [](Bytes &f) { put32(f, kStrtabOffset, 0xFFFFFF00); }, "symbol table truncated"}),
    [](const auto &info) { return std::string(info.param.name); });

// An entry size that wrapped a 32-bit cursor walked the table backwards and
// then off the file; it reads one symbol and stops.
TEST(ElfImage, AnEntrySizeThatWrapsReadsOneSymbol)
{
    Bytes f = tiny_elf::image();
    // SymentsizeOne shows that an entry size too small for a symbol is refused; one that is far
    // too large is accepted.
    put32(f, kSymtabEntsize, 0xFFFFFFFF);
    board::ElfImage e;
    std::string error;
    EXPECT_TRUE(e.parse(f.data(), f.size(), "x", &error)) << error;
}

// Holds only while the image's last byte belongs to something parse() bounds-checks: padding added
// to the end of tiny_elf::image() would make the longest cuts parse. The cut at 0 also passes an
// empty vector, whose data() may be null.
TEST(ElfImage, EveryTruncationIsRefused)
{
    const Bytes whole = tiny_elf::image();
    for (size_t n = 0; n < whole.size(); ++n) {
        const Bytes f(whole.begin(), whole.begin() + long(n));
        EXPECT_FALSE(parse_error(f).empty()) << "cut at " << n;
    }
}

// ---- the board: files that are not images, segments it cannot place

std::string write_file(const std::string &name, const Bytes &f)
{
    // The name alone tells the files apart, so two rows that may run at the same time must not
    // share one.
    const auto path = std::filesystem::temp_directory_path() / ("elf_image_test." + name);
    FILE *out = std::fopen(path.c_str(), "wb");
    // A gtest ASSERT needs a function returning void, so this only records the failure and the
    // test on out below keeps the null pointer from being used.
    EXPECT_NE(out, nullptr);
    if (out) {
        // An empty vector writes nothing, but fopen() has already created the file, which is the
        // zero-length file the Empty row needs.
        if (!f.empty())
            std::fwrite(f.data(), 1, f.size(), out);
        std::fclose(out);
    }
    return path;
}

struct BadImage {
    const char *name;
    // A function rather than a string, so the file is written when its test runs and not while the
    // table is being built.
    std::function<std::string()> path;
    const char *error;
};

class BoardRefuses : public ::testing::TestWithParam<BadImage> {};

TEST_P(BoardRefuses, WithOneLineNamingTheProblem)
{
    const std::string path = GetParam().path();
    board::Board b;
    std::string error;
    EXPECT_FALSE(b.load(path, {}, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

Bytes patched(const std::function<void(Bytes &)> &change)
{
    Bytes f = tiny_elf::image();
    change(f);
    return f;
}

// The virtual address is where a segment runs and may be in flash or RAM; the physical address is
// where it is loaded and must be in flash. RamEndCrossed starts inside RAM, but 0x20004FFC plus 10
// bytes is 0x20005006, past the end of the 20 KiB at 0x20005000, so checking the start is not
// enough. FlashEndWraps ends at 6 in 32-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Files, BoardRefuses,
    ::testing::Values(
        BadImage{"Directory", [] { return std::filesystem::temp_directory_path().string(); },
                 "a directory, not an image"},
        BadImage{"Empty", [] { return write_file("empty", {}); }, "empty file"},
        BadImage{"Text", [] { return write_file("text", Bytes{'h', 'e', 'l', 'l', 'o'}); }, "not an ELF file"},
        BadImage{"Missing", [] { return std::string("/nonexistent/Solvane.elf"); }, "cannot open"},
        BadImage{"NoSegment", [] { return write_file("noseg", patched([](Bytes &f) { put32(f, kPh, 0); })); },
                 "no loadable segment"},
        BadImage{"RunsOutsideMemory",
                 [] { return write_file("outside", patched([](Bytes &f) { put32(f, kPhVaddr, 0x30000000); })); },
                 "a segment of 10 bytes at 0x30000000 lies outside flash and RAM"},
        BadImage{"RamEndCrossed",
                 [] { return write_file("ramend", patched([](Bytes &f) { put32(f, kPhVaddr, 0x20004FFC); })); },
                 "lies outside flash and RAM"},
        BadImage{"LoadedIntoRam",
                 [] { return write_file("inram", patched([](Bytes &f) { put32(f, kPhPaddr, 0x20000000); })); },
                 "bytes outside flash at 0x20000000"},
        BadImage{"FlashEndWraps",
                 [] { return write_file("wrap", patched([](Bytes &f) { put32(f, kPhPaddr, 0xFFFFFFFC); })); },
                 "bytes outside flash at 0xFFFFFFFC"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoardLoad, TheTinyImageRuns)
{
    board::Board b;
    std::string error;
    ASSERT_TRUE(b.load(write_file("tiny", tiny_elf::image()), {}, &error)) << error;
    EXPECT_EQ(b.run(board::kPsPerMs), board::StopReason::TimeLimit) << b.fault();
    // After a millisecond the core is still at the first instruction of Reset_Handler, so the
    // image loops in place. Bit 0 is masked because it may carry the Thumb state.
    EXPECT_EQ(b.reg(UC_ARM_REG_PC) & ~1u, 0x08000008u);
}

} // namespace
