// The simulated machine of the Linux bench: what the preload library plays
// under the program, its clock and the signal discipline of every call.
//
// The program under test may leave any of the interposed calls by
// siglongjmp from its SIGINT handler. So every call does its bookkeeping
// with all signals blocked and lets signals in only at points where its
// state is whole: while a transfer's extra delay runs and just before it
// returns, the way a real system call is interrupted on its way back to user
// space.
#pragma once

#include "files.h"
#include "gpio_sysfs.h"
#include "i2c_dev.h"
#include "options.h"
#include "sigint.h"
#include "spidev.h"
#include "trace.h"
#include "tsl2591_model.h"

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>

namespace luxbench_kernel {

struct Machine {
    luxbench_options::Faults faults;
    luxbench_options::Instants sigint;
    int signo = SIGINT; // what the instants send (LUXBENCH_SIGNAL)
    std::unique_ptr<sim::Tsl2591> sensor;

    FakeFile files[64];
    unsigned next_handle = 1; // dN of the trace, over both bus devices

    I2cBus i2c;
    GpioLines gpio;
    luxbench_spi::Device spi; // the one device behind /dev/spidev0.0
    uint64_t spi_messages = 0;
    uint64_t int_value_reads = 0; // value-eio's points
    SigintsSent sent;
    Trace trace;
};

// The one machine; never freed: calls may come during exit.
extern Machine *machine;

// Sets up a fresh machine from the settings' text. False with *error set
// on a bad setting.
bool configure(Machine &m, const std::string &scenario, const std::string &faults,
               const std::string &sigint, const std::string &gpio_layout, std::string *error);
// The GPIO chips of a layout, every line unexported but the INT line when
// the "exported" fault is set.
void set_gpio_layout(Machine &m, const luxbench_gpio::Layout &layout);

// The machine's clock: CLOCK_MONOTONIC since the library was loaded (or the
// machine was last reset).
void restart_clock();
const timespec &load_time();
uint64_t now_us();

struct Blocked {
    sigset_t saved;
};
void block_all(Blocked *b);
// The program's own mask, for a moment: what is pending gets in here.
void let_signals_in(const Blocked &b);
void unblock(const Blocked &b);

} // namespace luxbench_kernel
