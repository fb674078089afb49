// The Linux bench's settings as text: the fault list, the SIGINT instants,
// the SPI answer and the runner's command line. Pure: no globals, no I/O,
// so the runner refuses a bad setting before it starts the program, with the
// very rules the preload library applies when it loads.
//
// Grammar (the runner's --help and kernel_api.h list the items):
//   list    items separated by ',' (empty items are skipped)
//   item    NAME | NAME@RANGE | NAME=VALUE, each name with its one form
//   RANGE   FROM-TO | FROM- | POINT, FROM not after TO when both are of one kind
//   POINT   N (a transfer or message index, from 1) | Nms (time since load)
//   numbers plain decimal digits; counts up to 2^64-1, times (ms, us) and
//           clocks (Hz) up to 2^32-1
//
// Repeats: ranges of one fault join, instants add up (each is sent once,
// an instant given twice is one), spi-refuse-hz collects its clocks; a flag
// given twice is the same flag; delay, spi-max-hz and spi-bits given twice
// are refused.
#pragma once

#include "gpio_layouts.h"
#include "spidev.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace luxbench_options {

constexpr uint64_t MAX_TIME = 0xFFFFFFFFu; // ms or us, and Hz

// The lowest descriptor number the trace is kept at, by the runner and by
// the library alike: far from the program's own descriptor numbers.
constexpr int TRACE_FD_FLOOR = 500;

// A point of a range: a transfer index or a time since load.
struct Point {
    bool time = false;
    uint64_t v = 0; // index, or microseconds
};

struct Range {
    Point from, to;
    bool open_end = false;
    bool contains(uint64_t index, uint64_t t_us) const;
};

// The union of the ranges given for one fault.
struct Ranges {
    std::vector<Range> list;
    bool set() const { return !list.empty(); }
    bool contains(uint64_t index, uint64_t t_us) const;
};

struct Faults {
    bool nodev = false;
    bool bind_busy = false;
    Ranges eio, enxio;
    bool nogpio = false;
    bool exported = false;
    bool claimed = false;
    Ranges vanish;
    bool delay_set = false;
    uint64_t delay_us = 0;
    bool spi_nodev = false;
    luxbench_spi::Settings spi;
    Ranges spi_eio; // points count SPI message requests
    Ranges value_eio; // points count reads of the INT line's value file
    // udev hands a newly exported line's files to the gpio group this long
    // after the export; until then a program that is not root cannot open
    // them for writing.
    bool udev_late_set = false;
    uint64_t udev_late_us = 0;
};

// Each list sorted, without repeats.
struct Instants {
    std::vector<uint64_t> cycles;
    std::vector<uint64_t> transfer;
    std::vector<uint64_t> print;
    bool on_register = false;
    std::vector<uint64_t> time_us;
    std::vector<uint64_t> after_register_us;
};

// A plain decimal count (no sign, no spaces) up to `max`.
bool parse_count(std::string_view s, uint64_t max, uint64_t *v);

bool parse_faults(std::string_view list, Faults *faults, std::string *error);
bool parse_instants(std::string_view list, Instants *instants, std::string *error);
// "echo" (or empty), "zero" or hex bytes ("AA BB CC", "AA,BB,CC", "AABBCC").
bool parse_answer(std::string_view answer_text, luxbench_spi::Answer *answer,
                  std::string *error);

// A GPIO layout's name (empty: the default, flat).
bool parse_gpio_layout(std::string_view name, const luxbench_gpio::Layout **layout,
                       std::string *error);

// The signal the instants send: INT (the default, also for an empty name)
// or TERM.
bool parse_signal(std::string_view name, int *signo, std::string *error);
// "SIGINT" or "SIGTERM", for the trace.
const char *signal_name(int signo);

// The runner's command line: options, an optional plain scenario, then
// "--" and the program. Lists are kept as text (they travel to the library
// in its environment) but are checked here.
struct Command {
    bool help = false;
    std::string scenario; // empty: none given
    std::string trace;
    std::string faults;
    std::string sigint;
    std::string spi_answer;
    std::string gpio_layout;
    std::string signal; // empty: INT
    std::vector<std::string> program; // the program and its arguments
};

bool parse_command(const std::vector<std::string> &args, Command *command, std::string *error);

} // namespace luxbench_options
