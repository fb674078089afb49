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

TEST(I2cBackendObject, CProgramDrivesTheBusOnTheBench)
{
    e2e::Outcome r = e2e::run_luxmon({});
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ID 0x50\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.trace, (std::vector<std::string>{"O /dev/i2c-1 d1", "S d1 29", "W B2",
                                                 "R B2 1 -> 50", "W A4 34", "C d1",
                                                 "EXIT open none"}));
}
