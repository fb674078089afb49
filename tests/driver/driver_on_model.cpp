/*
 * Runs the driver against the simulated sensor and records what each cycle printed, sent and
 * returned. ModelBus attaches itself as the mock bus, turns each driver call into sensor bus steps
 * and reports it as one listing line. Its clock either advances by the estimated length of
 * transfers and delays or, after replay(), follows a given list of times. DriverOnModel resets the
 * driver's globals, then init() and cycle() call the driver while its console output is captured.
 */
#include "driver_on_model.h"

#include "bus_listing.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <utility>

namespace mockbus {

namespace {

constexpr uint64_t kByteUs = 90;      // 9 clocks a byte at 100 kHz
constexpr uint64_t kStartStopUs = 10; // a START and a STOP

} // namespace

// The sensor asks for the time through a lambda that holds `this`, so the object must stay at its
// address. Traffic left from before is taken and discarded.
ModelBus::ModelBus(sim::Scenario scenario, uint64_t start_us)
    : now_us_(start_us), sensor_(std::move(scenario), [this] { return now_us_; })
{
    take_traffic();
    attach(this);
}

ModelBus::~ModelBus() { attach(nullptr); }

void ModelBus::replay(std::vector<uint64_t> times_us)
{
    times_us_ = std::move(times_us);
    next_ = 0;
}

void ModelBus::listen(std::function<void(const ModelTransaction &)> listener)
{
    listener_ = std::move(listener);
}

// With no replay times the clock is left alone. Past the end of the list the clock stays where it
// was and the transaction is reported as missed.
bool ModelBus::begin()
{
    if (times_us_.empty())
        return false;
    const bool missed = next_ >= times_us_.size();
    if (!missed)
        now_us_ = times_us_[next_];
    ++next_;
    return missed;
}

void ModelBus::transferred(unsigned bytes)
{
    // A register write has three bytes with its address: 10 + 3 * 90 = 280 us.
    if (times_us_.empty())
        now_us_ += kStartStopUs + bytes * kByteUs;
}

void ModelBus::end(std::string line, bool replay_missed)
{
    if (listener_)
        listener_(ModelTransaction{std::move(line), replay_missed});
}

void ModelBus::init(uint8_t add)
{
#ifdef DRIVERTEST_FIRMWARE
    addr7_ = uint8_t(add >> 1);
#else
    addr7_ = add;
#endif
}

void ModelBus::write(uint8_t cmd, uint8_t value)
{
    const bool missed = begin();
    std::string line = "W";
    if (!sensor_.start(addr7_, false)) {
        line += " NACK";
    } else {
        for (uint8_t byte : {cmd, value}) {
            line += " " + sim::listing::hex(byte);
            if (!sensor_.write(byte)) {
                line += " NACK";
                break;
            }
        }
    }
    sensor_.stop();
    // The full length is charged even when the sensor refused an earlier byte.
    transferred(3);
    end(std::move(line), missed);
}

std::vector<uint8_t> ModelBus::read(uint8_t cmd, uint8_t length)
{
    const bool missed = begin();
    const bool commanded = sensor_.start(addr7_, false) && sensor_.write(cmd);
#ifdef DRIVERTEST_FIRMWARE
    // Two address bytes and the command, plus the data. No stop comes before the second start, as
    // this form reads in one transaction.
    const unsigned bytes = 3u + length;
    if (!commanded) {
        sensor_.stop();
        transferred(bytes);
        end("W NACK", missed);
        return std::vector<uint8_t>(length, 0);
    }
#else
    // i2c-dev: the command goes in a write of its own, and the read
    // follows whatever that gave.
    sensor_.stop();
    transferred(2);
    const unsigned bytes = 1u + length;
#endif
    const bool addressed = sensor_.start(addr7_, true);
    std::vector<uint8_t> data;
    // After a refusal no byte is read, and the caller gets `length` zeros instead.
    for (uint8_t i = 0; addressed && i < length; ++i)
        data.push_back(sensor_.read());
    sensor_.stop();
    transferred(bytes);
    end(!commanded   ? std::string("W NACK")
        : !addressed ? "R " + sim::listing::hex(cmd) + " NACK"
                     : sim::listing::read(cmd, data.data(), length),
        missed);
    if (!commanded || !addressed)
        return std::vector<uint8_t>(length, 0);
    return data;
}

void ModelBus::delay(uint32_t ms)
{
    if (times_us_.empty())
        now_us_ += uint64_t(ms) * 1000;
}

int ModelBus::int_line()
{
    // Looks at the next replay time without using it up, so the transaction that follows still
    // gets it.
    if (next_ < times_us_.size())
        now_us_ = times_us_[next_];
    return sensor_.int_high() ? 1 : 0;
}

sim::Scenario scenario(std::string_view text)
{
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(s.parse(text, "test", &error)) << error;
    return s;
}

sim::Scenario builtin(std::string_view name)
{
    sim::Scenario s;
    std::string error;
    EXPECT_TRUE(s.load(name, &error)) << error;
    return s;
}

DriverOnModel::DriverOnModel(sim::Scenario scenario, uint64_t start_us)
    : bus_(std::move(scenario), start_us)
{
    // The driver keeps its settings in globals; without this reset a test would inherit the gain
    // of the one before.
    TSL2591_Gain = 0;
    TSL2591_Time = 0;
    TSL2591_Start_Gain = TSL2591_GAIN_25X;
    TSL2591_Auto_Gain = 0;
}

std::string DriverOnModel::init()
{
    return console_of([] { TSL2591_Init(); });
}

ModelCycle DriverOnModel::cycle(UWORD low, UWORD high)
{
    ModelCycle c;
    c.started_us = bus_.now_us();
    // Taken before the driver runs, because stepped_down compares it with the gain left
    // afterwards.
    const UBYTE gain = TSL2591_Gain;
    take_traffic();
    c.console = console_of([&] {
        c.lux = TSL2591_Auto_Gain ? TSL2591_Read_Lux_Wide() : TSL2591_Read_Lux();
        TSL2591_SET_LuxInterrupt(low, high);
    });
    c.traffic = take_traffic();
    c.int_high = c.console.rfind("INT 0\r\n", 0) == 0;
    c.overflow = c.console.find(transcript::kOverflow) != std::string::npos;
    c.stepped_down = TSL2591_Gain < gain;
    return c;
}

} // namespace mockbus
