// luxmon-reference: what luxmon prints for a scenario, computed from the
// same driver and sensor model in virtual time, with no Linux underneath.
//
// Timing: either luxmon's own (each DEV_Delay_ms exactly its argument, each
// transfer its bytes at 100 kHz, console output free), or replayed: with
// --times FILE the n-th bus transfer happens at the n-th time in FILE (in
// microseconds, one per line, e.g. the board bench's trace), so the sensor
// is read at the same instants as on another bench.
#include "DEV_Config.h"
#include "TSL2591.h"
#include "bus_listing.h"
#include "tsl2591_model.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kByteUs = 90; // 9 bits at 100 kHz
constexpr uint64_t kStartStopUs = 10;

std::unique_ptr<sim::Tsl2591> sensor;
uint64_t now_us = 0;
std::vector<double> times;
size_t next_transfer = 0;
FILE *trace = nullptr;

void at_transfer(unsigned bytes)
{
    if (next_transfer < times.size())
        now_us = uint64_t(times[next_transfer]);
    else if (!times.empty())
        std::fprintf(stderr, "luxmon-reference: more transfers than times\n");
    ++next_transfer;
    (void)bytes;
}

void after_transfer(unsigned bytes)
{
    if (times.empty())
        now_us += kStartStopUs + bytes * kByteUs;
}

} // namespace

void DEV_I2C_Init(UBYTE) {}

void I2C_Write_Byte(UBYTE Cmd, UBYTE value)
{
    at_transfer(3);
    std::string line = "W";
    if (!sensor->start(DEV_SENSOR_BUS_ADDRESS, false)) {
        line += " NACK";
    } else {
        for (UBYTE byte : {Cmd, value}) {
            const bool ack = sensor->write(byte);
            line += " " + sim::listing::hex(byte);
            if (!ack) {
                line += " NACK";
                break;
            }
        }
    }
    sensor->stop();
    if (trace)
        std::fprintf(trace, "%s\n", line.c_str());
    after_transfer(3);
}

static int read_bytes(UBYTE Cmd, unsigned n)
{
    at_transfer(3 + n);
    int value = 0;
    if (!sensor->start(DEV_SENSOR_BUS_ADDRESS, false) || !sensor->write(Cmd)) {
        if (trace)
            std::fprintf(trace, "W NACK\n");
        sensor->stop();
        after_transfer(3 + n);
        return 0; // a failed read gives 0
    }
    if (!sensor->start(DEV_SENSOR_BUS_ADDRESS, true)) {
        if (trace)
            std::fprintf(trace, "R %s NACK\n", sim::listing::hex(Cmd).c_str());
        sensor->stop();
        after_transfer(3 + n);
        return 0;
    }
    uint8_t data[2] = {};
    for (unsigned i = 0; i < n; ++i) {
        data[i] = sensor->read();
        value |= data[i] << (8 * i);
    }
    if (trace)
        std::fprintf(trace, "%s\n", sim::listing::read(Cmd, data, n).c_str());
    sensor->stop();
    after_transfer(3 + n);
    return value;
}

int I2C_Read_Byte(UBYTE Cmd) { return read_bytes(Cmd, 1); }
int I2C_Read_Word(UBYTE Cmd) { return read_bytes(Cmd, 2); }

void DEV_Delay_ms(UDOUBLE xms)
{
    if (times.empty())
        now_us += uint64_t(xms) * 1000;
}

UBYTE DEV_Sensor_INT_Read(void)
{
    // Replayed: the line is read just before the channel reads that follow.
    if (!times.empty() && next_transfer < times.size())
        now_us = uint64_t(times[next_transfer]);
    return sensor->int_high() ? 1 : 0;
}

int main(int argc, char **argv)
{
    std::string scenario_name = "steady", times_path, trace_path;
    unsigned long cycles = 10, start_us = 0;
    bool no_sensor = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "luxmon-reference: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return std::string(argv[++i]);
        };
        if (a == "--scenario")
            scenario_name = value();
        else if (a == "--cycles")
            cycles = std::stoul(value());
        else if (a == "--times")
            times_path = value();
        else if (a == "--trace")
            trace_path = value();
        else if (a == "--start-us")
            start_us = std::stoul(value());
        else if (a == "--no-sensor")
            no_sensor = true;
        else {
            std::fprintf(stderr,
                         "usage: luxmon-reference [--scenario S] [--cycles N] [--times FILE]\n"
                         "                        [--trace FILE] [--start-us T] [--no-sensor]\n");
            return 2;
        }
    }
    if (!times_path.empty()) {
        std::ifstream in(times_path);
        double t;
        while (in >> t)
            times.push_back(t);
        if (times.empty()) {
            std::fprintf(stderr, "luxmon-reference: no times in %s\n", times_path.c_str());
            return 2;
        }
    }
    sim::Scenario scenario;
    std::string error;
    if (!scenario.load(scenario_name, &error)) {
        std::fprintf(stderr, "luxmon-reference: %s\n", error.c_str());
        return 2;
    }
    now_us = start_us;
    sensor = std::make_unique<sim::Tsl2591>(std::move(scenario), [] { return now_us; });
    if (no_sensor)
        sensor->force_present(false);
    if (!trace_path.empty() && !(trace = std::fopen(trace_path.c_str(), "w"))) {
        std::fprintf(stderr, "luxmon-reference: cannot write %s\n", trace_path.c_str());
        return 2;
    }

    // luxmon's loop from TSL2591_Init on; its empty line "\r" goes out
    // through puts and reaches the console as CR LF.
    TSL2591_Init();
    for (unsigned long c = 0; c < cycles; ++c) {
        const UWORD lux = TSL2591_Read_Lux();
        std::printf("Lux = %d\r\n", lux);
        TSL2591_SET_LuxInterrupt(50, 200);
        std::printf("\r\n");
    }
    std::fflush(stdout);
    if (trace)
        std::fclose(trace);
    std::fprintf(stderr, "luxmon-reference: %.3f s virtual\n", now_us / 1e6);
    return 0;
}
