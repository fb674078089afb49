#include "driver_on_model.h"

#include "transcript.h"

#include <gtest/gtest.h>

#include <utility>

namespace bench {

ModelBus::ModelBus(sim::Scenario scenario) : sensor_(std::move(scenario), [this] { return now_us_; })
{
    take_traffic();
    attach(this);
}

ModelBus::~ModelBus() { attach(nullptr); }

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
    bytes(3);
    bool ack = sensor_.start(addr7_, false);
    ack = ack && sensor_.write(cmd);
    ack = ack && sensor_.write(value);
    sensor_.stop();
    (void)ack; // a failed write leaves no trace
}

std::vector<uint8_t> ModelBus::read(uint8_t cmd, uint8_t length)
{
    bytes(2);
    bool ack = sensor_.start(addr7_, false) && sensor_.write(cmd);
#ifndef DRIVERTEST_FIRMWARE
    sensor_.stop(); // i2c-dev: the command goes in a write of its own
#endif
    bytes(1u + length);
    ack = sensor_.start(addr7_, true) && ack;
    std::vector<uint8_t> data;
    for (uint8_t i = 0; i < length; ++i)
        data.push_back(sensor_.read());
    sensor_.stop();
    if (!ack)
        return std::vector<uint8_t>(length, 0);
    return data;
}

void ModelBus::delay(uint32_t ms) { now_us_ += uint64_t(ms) * 1000; }

int ModelBus::int_line() { return sensor_.int_high() ? 1 : 0; }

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

DriverOnModel::DriverOnModel(sim::Scenario scenario) : bus_(std::move(scenario))
{
    TSL2591_Gain = 0;
    TSL2591_Time = 0;
}

std::string DriverOnModel::init()
{
    return console_of([] { TSL2591_Init(); });
}

ModelCycle DriverOnModel::cycle(UWORD low, UWORD high)
{
    ModelCycle c;
    c.started_us = bus_.now_us();
    const UBYTE gain = TSL2591_Gain;
    take_traffic();
    c.console = console_of([&] {
        c.lux = TSL2591_Read_Lux();
        TSL2591_SET_LuxInterrupt(low, high);
    });
    c.traffic = take_traffic();
    c.int_high = c.console.rfind("INT 0\r\n", 0) == 0;
    c.overflow = c.console.find(transcript::kOverflow) != std::string::npos;
    c.stepped_down = TSL2591_Gain < gain;
    return c;
}

} // namespace bench
