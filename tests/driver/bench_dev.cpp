// The test device layer: the operations the driver calls, each recorded and
// handed to the attached peer.
#include "DEV_Config.h"
#include "bench_bus.h"

#include <utility>

namespace bench {

namespace {

// Not owned. While it is null, reads and the INT level give 0, and the other calls are only
// recorded.
Peer *peer = nullptr;
std::vector<Transaction> recorded;

Transaction make(Transaction::Kind kind, uint32_t arg)
{
    Transaction t;
    t.kind = kind;
    t.arg = arg;
    return t;
}

// The peer answers before the read is recorded, since the record includes the answer. Resizing
// pads a short answer with zeros and cuts a long one, so callers may index up to length - 1.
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

// Refers to the live list, which later device calls extend and take_traffic() empties.
const std::vector<Transaction> &traffic() { return recorded; }

std::vector<Transaction> take_traffic() { return std::exchange(recorded, {}); }

} // namespace bench

using bench::Transaction;

void DEV_I2C_Init(UBYTE Add)
{
    bench::recorded.push_back(bench::make(Transaction::Kind::Init, Add));
    if (bench::peer)
        bench::peer->init(Add);
}

void I2C_Write_Byte(UBYTE Cmd, UBYTE value)
{
    Transaction t = bench::make(Transaction::Kind::Write, Cmd);
    t.value = value;
    bench::recorded.push_back(t);
    if (bench::peer)
        bench::peer->write(Cmd, value);
}

int I2C_Read_Byte(UBYTE Cmd)
{
    return bench::read(Cmd, 1)[0];
}

int I2C_Read_Word(UBYTE Cmd)
{
    const std::vector<uint8_t> b = bench::read(Cmd, 2);
    // The low byte comes first: 34 12 on the bus gives 0x1234.
    return b[0] | (b[1] << 8);
}

void DEV_Delay_ms(UDOUBLE xms)
{
    bench::recorded.push_back(bench::make(Transaction::Kind::Delay, xms));
    if (bench::peer)
        bench::peer->delay(xms);
}

UBYTE DEV_Sensor_INT_Read(void)
{
    Transaction t = bench::make(Transaction::Kind::Int, 0);
    // The level is asked for at the moment of the call, so a peer can make it depend on its own
    // clock.
    t.level = bench::peer ? bench::peer->int_line() : 0;
    bench::recorded.push_back(t);
    return UBYTE(t.level);
}
