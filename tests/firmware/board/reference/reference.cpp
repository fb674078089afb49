// luxmon-reference: what luxmon prints for a scenario (with --gain-auto,
// what luxmon --gain auto prints), computed from the
// same driver and sensor model in virtual time, with no Linux underneath.
// The driver runs on the driver tests' model bus in the firmware's framing,
// so that its trace lists the bus as the board bench's does.
//
// Timing: either luxmon's own (each DEV_Delay_ms exactly its argument, each
// transfer its bytes at 100 kHz, console output free), or replayed: with
// --times FILE the n-th bus transfer happens at the n-th time in FILE (in
// microseconds, one per line, e.g. the board bench's trace), so the sensor
// is read at the same instants as on another bench.
#include "driver_on_model.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::string scenario_name = "steady", times_path, trace_path;
    unsigned long cycles = 10, start_us = 0;
    bool no_sensor = false, auto_gain = false;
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
        else if (a == "--gain-auto")
            auto_gain = true;
        else {
            std::fprintf(stderr,
                         "usage: luxmon-reference [--scenario S] [--cycles N] [--times FILE]\n"
                         "                        [--trace FILE] [--start-us T] [--no-sensor]\n"
                         "                        [--gain-auto]\n");
            return 2;
        }
    }
    std::vector<uint64_t> times;
    if (!times_path.empty()) {
        std::ifstream in(times_path);
        double t;
        while (in >> t)
            times.push_back(uint64_t(t));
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
    mockbus::DriverOnModel luxmon(std::move(scenario), start_us);
    TSL2591_Auto_Gain = auto_gain ? 1 : 0; // luxmon --gain auto
    if (no_sensor)
        luxmon.sensor().force_present(false);
    FILE *trace = nullptr;
    if (!trace_path.empty() && !(trace = std::fopen(trace_path.c_str(), "w"))) {
        std::fprintf(stderr, "luxmon-reference: cannot write %s\n", trace_path.c_str());
        return 2;
    }
    luxmon.bus().replay(std::move(times));
    luxmon.bus().listen([trace](const mockbus::ModelTransaction &t) {
        if (t.replay_missed)
            std::fprintf(stderr, "luxmon-reference: more transfers than times\n");
        if (trace)
            std::fprintf(trace, "%s\n", t.line.c_str());
    });

    // luxmon's loop from TSL2591_Init on; its empty line "\r" goes out
    // through puts and reaches the console as CR LF.
    std::fputs(luxmon.init().c_str(), stdout);
    for (unsigned long c = 0; c < cycles; ++c) {
        const mockbus::ModelCycle cycle = luxmon.cycle(50, 200);
        std::printf("%sLux = %d\r\n\r\n", cycle.console.c_str(), int(cycle.lux));
    }
    std::fflush(stdout);
    if (trace)
        std::fclose(trace);
    std::fprintf(stderr, "luxmon-reference: %.3f s virtual\n", luxmon.bus().now_us() / 1e6);
    return 0;
}
