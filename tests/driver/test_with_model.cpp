// The driver on the sensor model, in virtual time, in the programs' calling
// order: Init once, then Read_Lux and SET_LuxInterrupt(50, 200) per cycle.
#include "mock_driver.h"
#include "driver_on_model.h"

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
