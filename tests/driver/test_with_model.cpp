// The driver on the sensor model, in virtual time, in the programs' calling
// order: Init once, then Read_Lux and SET_LuxInterrupt(50, 200) per cycle.
#include "mock_driver.h"
#include "driver_on_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace drivertest;
using namespace drivertest::listing;
using mockbus::scenario;

// A sensor straight out of reset answers ID 0x50 and control 0x00.
const std::string kInitOnModel = init_line() +
                                 "R B2 1 -> 50\nW A0 93\nR A1 1 -> 00\nW A1 10\nR A1 1 -> 10\n"
                                 "W A1 11\nW AC 01\nW A0 00\n";

// A cycle without saturation followed by the window, readings left open.
const std::string kPlainCycle = "W A0 93\nD 100\nD 100\nD 100\nINT\nR B4 2\nR B6 2\n" + kClear +
                                "R B6 2\nW A0 93\nW A4 00\nW A5 00\nW A6 00\nW A7 00\n"
                                "W A8 00\nW A9 00\nW AA FF\nW AB FF\nW A0 00\n";

// Same shape with the window bytes left as the model run produced them.
std::vector<mockbus::Transaction> shape(std::vector<mockbus::Transaction> t)
{
    for (auto &x : t)
        if (x.kind == mockbus::Transaction::Kind::Write && x.arg >= 0xA4 && x.arg <= 0xA7)
            x.value = 0;
    return t;
}

TEST(DriverOnModel, SteadyLight120LuxReads120)
{
    mockbus::DriverOnModel d(scenario("0 lux 120"));
    mockbus::ModelBus &bus = d.bus();
    EXPECT_EQ(d.init(), "ID = 0x50 \r\n");
    EXPECT_TRUE(mockbus::same_traffic(mockbus::parse(kInitOnModel), mockbus::take_traffic()));
    EXPECT_EQ(bus.sensor().peek(0x01), 0x11);

    // The window at power-up is 0..0, so the first integration is outside
    // it and pulls INT low; the second one falls inside the window the
    // first cycle wrote.
    const mockbus::ModelCycle first = d.cycle();
    EXPECT_NEAR(first.lux, 120, 1);
    EXPECT_EQ(first.console, "INT 1\r\n");
    EXPECT_TRUE(mockbus::same_traffic(mockbus::parse(kPlainCycle), shape(first.traffic)));

    const mockbus::ModelCycle second = d.cycle();
    EXPECT_NEAR(second.lux, 120, 1);
    EXPECT_EQ(second.console, "INT 0\r\n");
    EXPECT_TRUE(mockbus::same_traffic(mockbus::parse(kPlainCycle), shape(second.traffic)));

    // The window around the reading, from channel 1 as the sensor holds it.
    const int ch1 = bus.sensor().peek(0x16) | bus.sensor().peek(0x17) << 8;
    const int low = bus.sensor().peek(0x04) | bus.sensor().peek(0x05) << 8;
    const int high = bus.sensor().peek(0x06) | bus.sensor().peek(0x07) << 8;
    EXPECT_EQ(low, 328 + 2 * ch1 + 1);
    EXPECT_EQ(high, 1312 + 2 * ch1 - 1);
    EXPECT_EQ(bus.sensor().peek(0x00), 0x00) << "powered down between cycles";
}

TEST(DriverOnModel, SaturationStepsDownIntegratesAgainThenOverflows)
{
    // Far above what 25x at 200 ms can hold, and still above 1x full scale.
    mockbus::DriverOnModel d(scenario("0 lux 300000"));
    mockbus::ModelBus &bus = d.bus();
    d.init();

    // Both channels full at 25x: down to 1x and a fresh integration there,
    // whose channel 0 is full as well: the gain read finds 0x00, and the
    // cycle ends with the message and 0. At 1x channel 1 reads
    // 0.1 * 78740 / 0.8 = 9842 (0x2672).
    const mockbus::ModelCycle first = d.cycle();
    EXPECT_EQ(first.console, "INT 1\r\nNumerical overflow!/r/n");
    EXPECT_EQ(first.lux, 0u);
    EXPECT_EQ(TSL2591_Gain, 0x00);
    EXPECT_EQ(bus.sensor().peek(0x01), 0x01);
    const std::string stepped = "W A0 93\nD 100\nD 100\nD 100\nINT\nR B4 2 -> FF FF\nR B6 2 -> FF FF\n" +
                                kPowerDown + "R A1 1 -> 11\nR A1 1 -> 11\nW A1 01\n" + remeasure(3, 0xFFFF, 0x2672) +
                                "R A1 1 -> 01\n" + kInterruptClear +
                                // The window from channel 1 at 1x: 13 + 19684 + 1 and 52 + 19684 - 1.
                                "R B6 2 -> 72 26\n" + thresholds(19698, 19735);
    EXPECT_TRUE(mockbus::same_traffic(mockbus::parse(stepped), first.traffic));

    // At 1x channel 0 is still full, now above that window's top: INT.
    const mockbus::ModelCycle second = d.cycle();
    EXPECT_EQ(second.console, "INT 1\r\nNumerical overflow!/r/n");
    EXPECT_EQ(second.lux, 0u);
    EXPECT_EQ(TSL2591_Gain, 0x00);
    const std::string overflow = "W A0 93\nD 100\nD 100\nD 100\nINT\nR B4 2 -> FF FF\nR B6 2\n" + kPowerDown +
                                 "R A1 1 -> 01\n" + kInterruptClear + "R B6 2\n" + thresholds(0, 0);
    EXPECT_TRUE(mockbus::same_traffic(mockbus::parse(overflow), shape(second.traffic)));
}

// Automatic gain over the sensor's whole range. Each light (a step at a
// random instant of the cycle that follows) is held for three cycles: after
// the one it lands in, every reading is within max(1.5 lux, 1 %), the third
// cycle changes no gain (a steady light never flips it), and its INT, from
// the window the second wrote, says whether the light is outside 50..200
// lux, at whatever gain is in force. The lights: the edges where the gain
// changes at an infrared share of 0.1, then random ones, spread evenly over
// the decades from 0.2 to 88,000 lux, at random infrared shares.
TEST(DriverOnModel, AutoGainReadsRightFromStarlightToSun)
{
    struct Step {
        double lux, ir;
    };
    std::vector<Step> steps;
    for (double edge : {10.1, 20.2, 233.3, 467.3, 3995.0, 7990.0})
        for (double side : {0.995, 1.005})
            steps.push_back({edge * side, 0.1});
    std::mt19937 rng(20);
    std::uniform_real_distribution<double> decade(std::log10(0.2), std::log10(88000.0)), ir(0.0, 0.3);
    for (int i = 0; i < 200; ++i) {
        const double lux = std::pow(10.0, decade(rng));
        steps.push_back({lux, ir(rng)});
    }
    steps.push_back({88000, 0.1});
    steps.push_back({0.2, 0.1});

    mockbus::DriverOnModel d(scenario("0 lux 120"));
    TSL2591_Auto_Gain = 1;
    d.init();
    d.cycle();
    std::uniform_int_distribution<unsigned> within_ms(0, 300);
    std::set<UBYTE> gains;
    char text[128];
    Step before{120, 0.1};
    for (const Step &step : steps) {
        std::snprintf(text, sizeof text, "0 lux %.6g ir %.3f\n%llu lux %.6g ir %.3f\n", before.lux, before.ir,
                      (unsigned long long)(d.bus().now_us() / 1000 + within_ms(rng)), step.lux, step.ir);
        SCOPED_TRACE(text);
        d.sensor().set_scenario(scenario(text));
        before = step;
        d.cycle(); // the light changes during this one
        const double tolerance = std::max(1.5, 0.01 * step.lux);
        const mockbus::ModelCycle settled = d.cycle();
        EXPECT_NEAR(double(settled.lux), step.lux, tolerance);
        const mockbus::ModelCycle steady = d.cycle();
        EXPECT_NEAR(double(steady.lux), step.lux, tolerance);
        EXPECT_EQ(std::count_if(steady.traffic.begin(), steady.traffic.end(),
                                [](const mockbus::Transaction &t) {
                                    return t.kind == mockbus::Transaction::Kind::Write && t.arg == 0xA1;
                                }),
                  0)
            << "gain changed in steady light, now " << int(TSL2591_Gain);
        // Off the window's edges by more than a count at any gain in use.
        if (std::abs(step.lux - 50) > 1 && std::abs(step.lux - 200) > 2) {
            EXPECT_EQ(steady.int_high, step.lux > 50 && step.lux < 200) << "at gain " << int(TSL2591_Gain);
        }
        gains.insert(TSL2591_Gain);
    }
    EXPECT_EQ(gains, (std::set<UBYTE>{0x00, 0x10, 0x20, 0x30}));
}

// Saturation at every gain with automatic gain: the cycle comes down to a
// gain that holds the light, writes its window there, and the next cycle's
// INT reports the bright light. Raw full counts, beyond any gain, report
// overflow and still raise INT.
TEST(DriverOnModel, AutoGainIntAfterSaturationAtEachGain)
{
    struct Case {
        const char *light;
        UBYTE gain;           // where the first cycle starts
        UBYTE settles;        // the gain that holds it
        bool overflow;
    };
    const Case cases[] = {{"0 lux 100", 0x30, 0x20, false},     {"0 lux 1000", 0x20, 0x10, false},
                          {"0 lux 20000", 0x10, 0x00, false},   {"0 lux 88000", 0x30, 0x00, false},
                          {"0 counts 65535 65535", 0x10, 0x00, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.light);
        mockbus::DriverOnModel d(scenario(c.light));
        TSL2591_Auto_Gain = 1;
        TSL2591_Start_Gain = c.gain;
        d.init();
        const mockbus::ModelCycle first = d.cycle();
        EXPECT_TRUE(first.stepped_down);
        EXPECT_EQ(first.overflow, c.overflow);
        EXPECT_EQ(TSL2591_Gain, c.settles);
        const mockbus::ModelCycle second = d.cycle();
        EXPECT_EQ(second.overflow, c.overflow);
        // 100 lux is inside the window, the others are above it.
        EXPECT_EQ(second.int_high, std::string(c.light) == "0 lux 100");
    }
}

TEST(DriverOnModel, AbsentSensorReadsAsZero)
{
    mockbus::DriverOnModel d(scenario("0 absent"));
    mockbus::ModelBus &bus = d.bus();
    EXPECT_EQ(d.init(), "ID = 0x0 \r\n");
    EXPECT_EQ(TSL2591_Gain, 0x10);
    EXPECT_EQ(TSL2591_Time, 1);

    const mockbus::ModelCycle c = d.cycle();
    EXPECT_EQ(c.lux, 0);
    // Never powered up, the sensor never pulls INT low.
    EXPECT_EQ(c.console, "INT 0\r\n");
    EXPECT_EQ(bus.sensor().peek(0x00), 0x00) << "no write reached it";
}

// What a listener hears is the bus listing of the very calls the device
// layer recorded, and each NACK in the analyser's form.
TEST(ModelBus, ListsEveryTransactionAsTheDeviceLayerSawIt)
{
    struct Case {
        const char *scenario;
        const char *written;  // the line of a write
        const char *read;     // the line of a read
    };
    const Case cases[] = {{"0 lux 120", nullptr, nullptr}, {"0 absent", "W NACK", "W NACK"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        mockbus::DriverOnModel d(scenario(c.scenario));
        std::vector<std::string> heard;
        d.bus().listen([&](const mockbus::ModelTransaction &t) {
            EXPECT_FALSE(t.replay_missed);
            heard.push_back(t.line);
        });
        d.init();
        std::vector<mockbus::Transaction> traffic = mockbus::take_traffic();
        const mockbus::ModelCycle cycle = d.cycle();
        traffic.insert(traffic.end(), cycle.traffic.begin(), cycle.traffic.end());
        std::vector<std::string> expected;
        for (const mockbus::Transaction &t : traffic) {
            if (t.kind == mockbus::Transaction::Kind::Write)
                expected.push_back(c.written ? c.written : mockbus::format(t));
            else if (t.kind == mockbus::Transaction::Kind::Read)
                expected.push_back(c.read ? c.read : mockbus::format(t));
        }
        EXPECT_GT(expected.size(), 20u);
        EXPECT_EQ(heard, expected);
    }
}

// The programs' own timing: a delay lasts its argument, a transfer its
// START and STOP (10 us) and 9 clocks a byte at 100 kHz, address included.
TEST(ModelBus, OwnTimingCountsEveryByteAndDelay)
{
    const uint64_t read_word_us = form().firmware
                                      ? 10 + 90 * 5      // address, command, address, 2 bytes
                                      : 2 * 10 + 90 * 5; // the command a write of its own
    mockbus::ModelBus bus(scenario("0 lux 120"), 1000);
    bus.init(form().bus_address);
    bus.write(0xA0, 0x93);
    EXPECT_EQ(bus.now_us(), 1000u + 10 + 90 * 3);
    bus.delay(100);
    EXPECT_EQ(bus.now_us(), 1000u + 280 + 100000);
    bus.int_line();
    bus.read(0xB4, 2);
    EXPECT_EQ(bus.now_us(), 1000u + 280 + 100000 + read_word_us);
}

// Replayed, the n-th transaction runs at the n-th time whatever came between,
// the INT line is read at the time of the transaction after it, and once the
// list runs out the clock stays.
TEST(ModelBus, ReplayRunsEachTransactionAtItsTime)
{
    mockbus::ModelBus bus(scenario("0 lux 120"));
    bus.init(form().bus_address);
    bus.replay({5000, 7000});
    std::vector<std::pair<uint64_t, bool>> heard;
    bus.listen([&](const mockbus::ModelTransaction &t) { heard.emplace_back(bus.now_us(), t.replay_missed); });
    bus.write(0xA0, 0x93);
    bus.delay(100);
    EXPECT_EQ(bus.now_us(), 5000u);
    bus.int_line();
    EXPECT_EQ(bus.now_us(), 7000u);
    bus.read(0xB4, 2);
    bus.write(0xA0, 0x00);
    bus.int_line();
    EXPECT_EQ(heard, (std::vector<std::pair<uint64_t, bool>>{{5000, false}, {7000, false}, {7000, true}}));
    EXPECT_EQ(bus.now_us(), 7000u);
}

} // namespace
