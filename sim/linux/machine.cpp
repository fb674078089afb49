/*
 * Turns the settings' text into a machine, measures time from a stored start, and holds signals
 * back while a call changes state. block_all() must come first in a call, since let_signals_in()
 * and unblock() both work from the mask it saved.
 */
#include "machine.h"

namespace luxbench_kernel {

Machine *machine;

namespace {
timespec loaded;
}

void restart_clock()
{
    clock_gettime(CLOCK_MONOTONIC, &loaded);
}

const timespec &load_time()
{
    return loaded;
}

uint64_t now_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // The nanosecond difference may be negative; it wraps as unsigned and the sum wraps back. From
    // 1.9 s to 3.1 s this is 2000000 - 800000 = 1200000.
    return uint64_t(t.tv_sec - loaded.tv_sec) * 1000000u +
           uint64_t((t.tv_nsec - loaded.tv_nsec) / 1000);
}

void block_all(Blocked *b)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &b->saved);
}

void let_signals_in(const Blocked &b)
{
    sigset_t mine;
    sigprocmask(SIG_SETMASK, &b.saved, &mine);
    // Not reached when a handler jumps out of the call above.
    sigprocmask(SIG_SETMASK, &mine, nullptr);
}

void unblock(const Blocked &b)
{
    sigprocmask(SIG_SETMASK, &b.saved, nullptr);
}

void set_gpio_layout(Machine &m, const luxbench_gpio::Layout &layout)
{
    m.gpio.use(layout);
    if (m.faults.exported && m.gpio.line(m.gpio.int_line))
        m.gpio.line(m.gpio.int_line)->exported = true;
}

bool configure(Machine &m, const std::string &scenario, const std::string &faults,
               const std::string &sigint, const std::string &gpio_layout, std::string *error)
{
    sim::Scenario sc;
    if (!sc.load(scenario.empty() ? "steady" : scenario, error))
        return false;
    const luxbench_gpio::Layout *layout = nullptr;
    if (!luxbench_options::parse_faults(faults, &m.faults, error) ||
        !luxbench_options::parse_instants(sigint, &m.sigint, error) ||
        !luxbench_options::parse_gpio_layout(gpio_layout, &layout, error))
        return false;
    m.sensor = std::make_unique<sim::Tsl2591>(std::move(sc), [] { return now_us(); });
    m.spi.configure(m.faults.spi);
    // Comes after the faults are parsed, because it reads faults.exported.
    set_gpio_layout(m, *layout);
    return true;
}

} // namespace luxbench_kernel
