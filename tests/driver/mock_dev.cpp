// The test device layer: the operations the driver calls, each recorded and
// handed to the attached peer.
#include "DEV_Config.h"
#include "mock_bus.h"
#include "mock_driver.h"

#include <cstdio>
#include <utility>

namespace mockbus {

namespace {

// Borrowed, not owned: whoever attaches a peer must detach it before it dies. Recording does not
// depend on it, so calls are logged even when this is null.
Peer *peer = nullptr;
std::vector<Transaction> recorded;

Transaction make(Transaction::Kind kind, uint32_t arg)
{
    Transaction t;
    t.kind = kind;
    t.arg = arg;
    return t;
}

// Recorded after the peer answers, because the entry includes the returned bytes. The resize pads
// or cuts the answer to length, which lets the callers index [0] and [1] whatever the peer gave.
std::vector<uint8_t> read(UBYTE cmd, uint8_t length)
{
    Transaction t = make(Transaction::Kind::Read, cmd);
    t.length = length;
    t.data = peer ? peer->read(cmd, length) : std::vector<uint8_t>(length, 0);
    t.data.resize(length, 0);
    recorded.push_back(t);
    return t.data;
}

} // namespace

void attach(Peer *p) { peer = p; }

const std::vector<Transaction> &traffic() { return recorded; }

// Leaves an empty log behind, so the next call recorded becomes transaction 0.
std::vector<Transaction> take_traffic() { return std::exchange(recorded, {}); }

} // namespace mockbus

namespace drivertest {

const Form &form()
{
    // Written out rather than taken from DEV_Config.h: the tests check that
    // the driver hands DEV_I2C_Init what each program's device layer expects.
#ifdef DRIVERTEST_FIRMWARE
    static constexpr Form kForm{0x52, true};
#else
    static constexpr Form kForm{0x29, false};
#endif
    return kForm;
}

std::string init_line()
{
    char line[16];
    std::snprintf(line, sizeof line, "INIT %02X\n", unsigned(form().bus_address));
    return line;
}

} // namespace drivertest

using mockbus::Transaction;

// The entry is logged before the peer is called, so it is already in traffic() when init() runs.
void DEV_I2C_Init(UBYTE Add)
{
    mockbus::recorded.push_back(mockbus::make(Transaction::Kind::Init, Add));
    if (mockbus::peer)
        mockbus::peer->init(Add);
}

void I2C_Write_Byte(UBYTE Cmd, UBYTE value)
{
    Transaction t = mockbus::make(Transaction::Kind::Write, Cmd);
    t.value = value;
    mockbus::recorded.push_back(t);
    if (mockbus::peer)
        mockbus::peer->write(Cmd, value);
}

int I2C_Read_Byte(UBYTE Cmd)
{
    return mockbus::read(Cmd, 1)[0];
}

int I2C_Read_Word(UBYTE Cmd)
{
    const std::vector<uint8_t> b = mockbus::read(Cmd, 2);
    // The low byte arrives first: {0x34, 0x12} becomes 0x34 | 0x1200 = 0x1234.
    return b[0] | (b[1] << 8);
}

void DEV_Delay_ms(UDOUBLE xms)
{
    mockbus::recorded.push_back(mockbus::make(Transaction::Kind::Delay, xms));
    if (mockbus::peer)
        mockbus::peer->delay(xms);
}

UBYTE DEV_Sensor_INT_Read(void)
{
    Transaction t = mockbus::make(Transaction::Kind::Int, 0);
    // The log keeps the peer's full int, while the driver receives just its low 8 bits. With no
    // peer the line reads 0.
    t.level = mockbus::peer ? mockbus::peer->int_line() : 0;
    mockbus::recorded.push_back(t);
    return UBYTE(t.level);
}
