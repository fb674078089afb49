// A virtual clock and bus-level helpers around the sensor model, the way a
// bench drives it.
#pragma once

#include "tsl2591_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace simtest {

inline sim::Scenario scenario(std::string_view text)
{
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(s.parse(text, "test", &error)) << error;
    return s;
}

constexpr uint64_t ms(uint64_t v) { return v * 1000; }

struct Bench {
    uint64_t t = 0; // virtual time, us
    sim::Tsl2591 dev;

    explicit Bench(sim::Scenario s) : dev(std::move(s), [this] { return t; }) {}
    explicit Bench(std::string_view text) : Bench(scenario(text)) {}

    // One write transaction; true when every byte was ACKed.
    bool write(std::initializer_list<uint8_t> bytes, uint8_t addr = sim::Tsl2591::kAddress)
    {
        bool ack = dev.start(addr, false);
        for (uint8_t b : bytes)
            ack = dev.write(b) && ack;
        dev.stop();
        return ack;
    }

    void set(uint8_t reg, uint8_t value) { ASSERT_TRUE(write({uint8_t(0xA0 | reg), value})); }

    // A read transaction of n bytes from the current pointer.
    std::vector<uint8_t> read(size_t n)
    {
        std::vector<uint8_t> out;
        dev.start(sim::Tsl2591::kAddress, true);
        for (size_t i = 0; i < n; ++i)
            out.push_back(dev.read());
        dev.stop();
        return out;
    }

    // The driver's access: command byte in one write, then a read.
    std::vector<uint8_t> read_cmd(uint8_t cmd, size_t n)
    {
        write({cmd});
        return read(n);
    }

    uint16_t word(uint8_t cmd)
    {
        const auto b = read_cmd(cmd, 2);
        return uint16_t(b[0] | (b[1] << 8));
    }

    uint16_t ch0() { return word(0xB4); }
    uint16_t ch1() { return word(0xB6); }
    uint8_t status() { return dev.peek(0x13); }
};

// The driver's conversion: counts to lux, truncated toward zero, never below 0.
inline int driver_lux(uint16_t ch0, uint16_t ch1, unsigned atime_ms, double again)
{
    const double cpl = (atime_ms * again) / 762.0;
    const int lux = int((int32_t(ch0) - 2 * int32_t(ch1)) / cpl);
    return lux > 0 ? lux : 0;
}

} // namespace simtest
