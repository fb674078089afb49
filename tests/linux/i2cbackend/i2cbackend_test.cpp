// i2cbackend.o as it ships: what it needs from a program that links it,
// what it gives, and a plain C program driving the bus with it on the bench.
#include "dev_hardware_i2c.h"
#include "child.h"
#include "run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Symbol {
    char type = 0;     // nm's letter: U undefined, T text, B bss, ...
    std::string size;  // hexadecimal, empty for undefined symbols
};

// The object's symbol table as nm prints it in the POSIX format.
std::map<std::string, Symbol> symbols()
{
    std::map<std::string, Symbol> table;
    const testkit::Ended nm = testkit::run({{NM_PROGRAM, "-P", I2CBACKEND_OBJECT}});
    EXPECT_TRUE(nm.exited && nm.status == 0) << NM_PROGRAM << ": " << nm.err;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, value;
        Symbol s;
        fields >> name >> s.type >> value >> s.size;
        table[name] = s;
    }
    return table;
}

bool is_global_definition(char type)
{
    return type >= 'A' && type <= 'Z' && type != 'U';
}

} // namespace

TEST(I2cBackendObject, NeedsOnlyTheCLibrary)
{
    // What the back-end calls, the table the linker makes for
    // position-independent code, and the C library's stack protector (its
    // guard is a global on some targets).
    const std::set<std::string> allowed = {"open",  "close", "ioctl", "read",
                                           "write", "perror", "puts", "exit",
                                           "_GLOBAL_OFFSET_TABLE_", "__stack_chk_fail",
                                           "__stack_chk_guard"};
    const std::vector<std::string> cxx_runtime = {"__gxx_personality", "__cxa_", "_Unwind_",
                                                  "_Znw", "_Zna", "_Zdl", "_Zda"};
    auto table = symbols();
    ASSERT_FALSE(table.empty());
    for (const auto &[name, s] : table) {
        if (s.type == 'U') {
            EXPECT_TRUE(allowed.count(name)) << "needs " << name;
        }
        for (const std::string &prefix : cxx_runtime)
            EXPECT_EQ(name.find(prefix), std::string::npos) << "C++ runtime: " << name;
    }
}

TEST(I2cBackendObject, GivesTheFiveOperationsAndTheRecordWithCLinkage)
{
    auto table = symbols();
    std::map<std::string, char> given;
    for (const auto &[name, s] : table)
        if (is_global_definition(s.type))
            given[name] = s.type;
    // Unmangled names: C linkage. The record is zero-filled storage that the
    // program's image holds.
    EXPECT_EQ(given, (std::map<std::string, char>{{"DEV_HARDWARE_I2C_begin", 'T'},
                                                  {"DEV_HARDWARE_I2C_end", 'T'},
                                                  {"DEV_HARDWARE_I2C_read", 'T'},
                                                  {"DEV_HARDWARE_I2C_setSlaveAddress", 'T'},
                                                  {"DEV_HARDWARE_I2C_write", 'T'},
                                                  {"hardware_i2c", 'B'}}));
    ASSERT_TRUE(table.count("hardware_i2c"));
    EXPECT_EQ(std::stoul(table["hardware_i2c"].size, nullptr, 16), sizeof(HARDWARE_I2C));
}

// The shipped example: its result on a working bus, and what it makes of
// each failure the header describes. begin and setSlaveAddress end it
// themselves; a failed transfer it sees only through errno.
struct ClientRun {
    const char *name;
    std::vector<std::string> bench;
    int status;
    std::string out, err;
    std::vector<std::string> trace;
};

void PrintTo(const ClientRun &c, std::ostream *os)
{
    *os << c.name;
}

class I2cBackendClient : public ::testing::TestWithParam<ClientRun> {};

TEST_P(I2cBackendClient, CProgramDrivesTheBusOnTheBench)
{
    const ClientRun &c = GetParam();
    e2e::Outcome r = e2e::run_luxmon({c.bench});
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, I2cBackendClient,
    ::testing::Values(
        ClientRun{"Working", {}, 0, "ID 0x50\n", "",
                  {"O /dev/i2c-1 d1", "S d1 29", "W B2", "R B2 1 -> 50", "W A4 34", "C d1",
                   "EXIT open none"}},
        ClientRun{"NoBusDevice", {"--fault", "nodev"}, 1, "Failed to open i2c device\r\n",
                  "Failed to open i2c device.\n: No such file or directory\n",
                  {"O /dev/i2c-1 ENOENT", "EXIT open none"}},
        ClientRun{"AddressRefused", {"--fault", "bind-busy"}, 1, "Failed to access bus.\n", "",
                  {"O /dev/i2c-1 d1", "S d1 29 EBUSY", "EXIT open d1"}},
        // The index goes out, its data read fails: the buffer keeps its 0.
        ClientRun{"ReadFails", {"--fault", "eio@2"}, 2, "",
                  "client: reading the ID register: Input/output error\n",
                  {"O /dev/i2c-1 d1", "S d1 29", "W B2", "R B2 1 FAULT EIO", "C d1",
                   "EXIT open none"}},
        // The index is refused, so the read that follows succeeds but gives
        // another register's value: errno still tells.
        ClientRun{"IndexRefused", {"--fault", "enxio@1"}, 2, "",
                  "client: reading the ID register: No such device or address\n",
                  {"O /dev/i2c-1 d1", "S d1 29", "W B2 FAULT ENXIO", "R B2 1 -> 00", "C d1",
                   "EXIT open none"}},
        ClientRun{"WriteFails", {"--fault", "eio@3"}, 2, "",
                  "client: writing the low threshold: Input/output error\n",
                  {"O /dev/i2c-1 d1", "S d1 29", "W B2", "R B2 1 -> 50", "W A4 34 FAULT EIO",
                   "C d1", "EXIT open none"}}),
    [](const auto &info) { return std::string(info.param.name); });
