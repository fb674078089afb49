// The mock bus: what the test device layer (mock_dev.cpp) does
// with every call the driver makes.
//
// Traffic is written the way a bus analyser lists it, one transaction a line:
//
//   INIT 29            DEV_I2C_Init(0x29)
//   W A0 93            I2C_Write_Byte(0xA0, 0x93)
//   R A1 1 -> 13       I2C_Read_Byte(0xA1), which returned 0x13
//   R B4 2 -> 34 12    I2C_Read_Word(0xB4), which returned 0x1234 (low byte first)
//   D 100              DEV_Delay_ms(100)
//   INT -> 1           the INT-line read, which returned 1
//
// Addresses, commands and bytes are hexadecimal; lengths, delays and line
// levels decimal. In an expected listing a read without "-> ..." matches
// whatever came back (the mock then answers with zeros). '#' starts a
// comment, and ';' separates transactions like a line break.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mockbus {

struct Transaction {
    enum class Kind : uint8_t { Init, Write, Read, Delay, Int };
    Kind kind{};
    uint32_t arg = 0;          // Init: address; Write, Read: command byte; Delay: ms
    uint8_t value = 0;         // Write: data byte
    uint8_t length = 0;        // Read: bytes transferred
    std::vector<uint8_t> data; // Read: bytes returned
    int level = 0;             // Int: level returned
    bool any_result = false;   // expected Read or Int without "->"
};

std::string format(const Transaction &t);
// Throws std::invalid_argument on a line it cannot read.
std::vector<Transaction> parse(std::string_view listing);
bool matches(const Transaction &expected, const Transaction &actual);

// Both listings in two columns, the first difference marked; success only
// when they have the same length and every pair matches.
testing::AssertionResult same_traffic(const std::vector<Transaction> &expected,
                                      const std::vector<Transaction> &actual);

// What sits on the far side of the test device layer.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void init(uint8_t add) = 0;
    virtual void write(uint8_t cmd, uint8_t value) = 0;
    // A failed read gives zeros, as the device layers promise the driver.
    virtual std::vector<uint8_t> read(uint8_t cmd, uint8_t length) = 0;
    virtual void delay(uint32_t ms) = 0;
    virtual int int_line() = 0;
};

// The peer the device layer talks to; with none, writes vanish and reads
// give zeros. MockBus and the model bus (driver_on_model.h) attach themselves.
void attach(Peer *peer);

// Every call the device layer has seen since the last take_traffic(), in order.
const std::vector<Transaction> &traffic();
std::vector<Transaction> take_traffic();

// The expected-transaction mock, in the manner of embedded-hal's: calls are
// answered from the expected list position by position, and done() checks
// the whole traffic against the list, failing on any mismatch and on
// leftovers either side. Attached to the device layer while it lives.
class MockBus final : public Peer {
public:
    MockBus();
    ~MockBus() override;
    MockBus(const MockBus &) = delete;
    MockBus &operator=(const MockBus &) = delete;

    void expect(std::string_view listing);
    // Compares and starts afresh: both the expectations and the traffic are
    // cleared, so a test can check one phase after another.
    testing::AssertionResult done();

    void init(uint8_t add) override;
    void write(uint8_t cmd, uint8_t value) override;
    std::vector<uint8_t> read(uint8_t cmd, uint8_t length) override;
    void delay(uint32_t ms) override;
    int int_line() override;

private:
    const Transaction *next(Transaction::Kind kind);
    std::vector<Transaction> expected_;
    size_t cursor_ = 0;
};

// Captures what is written to standard output (file descriptor 1) between
// construction and finish(), byte for byte.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    std::string finish();

private:
    int saved_ = -1;
    int file_ = -1;
};

// Runs f and returns what it printed.
template <class F>
std::string console_of(F &&f)
{
    StdoutCapture capture;
    f();
    return capture.finish();
}

} // namespace mockbus
