// libFuzzer target for the TSL2591 driver.
//
// Each input drives the real driver through its public operations on the
// fuzz device layer (fuzz_bus.cpp). After every operation a reference model,
// written here from the documented behaviour and sharing no code with the
// driver, replays the operation against the recorded bus trace: it checks
// every call in order, computes the result, the console text and the cache
// the driver should have produced, and traps on the first difference.
//
// Input layout:
//   byte 0      mode: bit 0 clear = the programs' order, set = arbitrary calls
//   byte 1      length L of the script section
//   2 .. 2+L    script (below)
//   the rest    device section: the fate of each bus call (fuzz_bus.cpp)
//
// Programs' order: script = ID byte, CONTROL byte, then per cycle four bytes,
// the channel-0 and channel-1 counts (little-endian) the sensor latches
// during that cycle's wait. TSL2591_Init, then up to 64 cycles of
// TSL2591_Read_Lux and TSL2591_SET_LuxInterrupt(50, 200).
//
// Arbitrary calls: script = a list of operations, one selector byte (modulo
// the count of kOps) followed by that operation's arguments.
#include "TSL2591.h"
#include "fuzz_bus.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using fuzzbus::Call;
using fuzzbus::Kind;

namespace {

// ---------------------------------------------------------------- console

std::string console;

ssize_t console_write(void *, const char *buf, size_t size)
{
    console.append(buf, size);
    return ssize_t(size);
}

// ---------------------------------------------------------------- failures

const char *op_name = "";

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::I2CInit:  return "init";
    case Kind::Write:    return "W";
    case Kind::ReadByte: return "R1";
    case Kind::ReadWord: return "R2";
    case Kind::Delay:    return "delay";
    case Kind::IntRead:  return "INT";
    }
    return "?";
}

void dump_operation()
{
    fprintf(stderr, "bus trace of %s:\n", op_name);
    for (const Call &c : fuzzbus::trace())
        fprintf(stderr, "  %-5s %02X %u%s\n", kind_name(c.kind), c.cmd, unsigned(c.value),
                c.failed ? " (failed)" : "");
    fprintf(stderr, "console: \"");
    for (char ch : console)
        fprintf(stderr, ch == '\r' ? "\\r" : ch == '\n' ? "\\n" : "%c", ch);
    fprintf(stderr, "\"\n");
}

// TSL2591_FUZZ_TRACE=1 in the environment shows every operation of an input.
bool tracing;

[[noreturn]] __attribute__((format(printf, 1, 2))) void violated(const char *fmt, ...)
{
    fprintf(stderr, "\nproperty violated in %s: ", op_name);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n");
    dump_operation();
    __builtin_trap();
}

// ---------------------------------------------------------------- reference

// Walks the trace of one operation call by call, as a bus analyser would.
class Expect {
public:
    const Call &next(Kind kind, uint8_t cmd)
    {
        const auto &t = fuzzbus::trace();
        if (pos_ >= t.size())
            violated("expected %s %02X after call %zu, the operation ended", kind_name(kind), cmd,
                     pos_);
        const Call &c = t[pos_];
        if (c.kind != kind || c.cmd != cmd)
            violated("call %zu: expected %s %02X, got %s %02X", pos_, kind_name(kind), cmd,
                     kind_name(c.kind), c.cmd);
        ++pos_;
        return c;
    }
    uint8_t read_byte(uint8_t cmd) { return uint8_t(next(Kind::ReadByte, cmd).value); }
    uint16_t read_word(uint8_t cmd) { return uint16_t(next(Kind::ReadWord, cmd).value); }
    bool read_failed() const { return fuzzbus::trace()[pos_ - 1].failed; }
    // Returns true when the write reached the sensor.
    bool write(uint8_t cmd, uint8_t value)
    {
        const Call &c = next(Kind::Write, cmd);
        if (c.value != value)
            violated("call %zu: write %02X carries %02X, expected %02X", pos_ - 1, cmd,
                     unsigned(c.value), value);
        return !c.failed;
    }
    // The addressed register just after the last write.
    uint8_t register_after() const { return fuzzbus::trace()[pos_ - 1].after; }
    void delay(uint32_t ms)
    {
        const Call &c = next(Kind::Delay, 0);
        if (c.value != ms)
            violated("call %zu: delay of %u ms, expected %u", pos_ - 1, unsigned(c.value),
                     unsigned(ms));
    }
    uint8_t int_level() { return uint8_t(next(Kind::IntRead, 0).value); }
    void done() const
    {
        if (pos_ != fuzzbus::trace().size())
            violated("%zu calls expected, %zu made", pos_, fuzzbus::trace().size());
    }

private:
    size_t pos_ = 0;
};

// What the driver's cache should hold, and the console text it should print.
struct Model {
    uint8_t gain = 0;
    uint8_t time = 0;
    std::string out;
};

constexpr uint8_t kNormal = 0xA0;
constexpr uint8_t kEnable = kNormal | 0x00, kControl = kNormal | 0x01, kPersist = kNormal | 0x0C;
constexpr uint8_t kId = kNormal | 0x12, kCh0 = kNormal | 0x14, kCh1 = kNormal | 0x16;
constexpr uint8_t kClear = 0xE7;

double gain_factor(uint8_t code)
{
    switch (code) {
    case 0x00: return 1.0;
    case 0x10: return 25.0;
    case 0x20: return 428.0;
    case 0x30: return 9876.0;
    }
    violated("gain cache holds 0x%02X, not a gain code", code);
}

double counts_per_lux(const Model &m) { return (100.0 * m.time + 100.0) * gain_factor(m.gain) / 762.0; }

int64_t clamp16(int64_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }

// Counts to lux: (ch0 - 2 ch1) / Cpl truncated toward zero, floored at 0 and,
// since the result is a word, capped at 65535.
uint16_t reference_lux(const Model &m, uint16_t c0, uint16_t c1)
{
    const int64_t diff = int64_t(c0) - 2 * int64_t(c1);
    const double q = std::trunc(double(diff) / counts_per_lux(m));
    // The double formula must agree with exact integer arithmetic to within
    // one count of truncation.
    const int64_t exact = diff * 762 / ((100 * int64_t(m.time) + 100) * int64_t(gain_factor(m.gain)));
    if (std::fabs(q - double(exact)) > 1.0)
        violated("conversion of %u/%u gives %.0f, exact %lld", c0, c1, q, (long long)exact);
    return uint16_t(clamp16(int64_t(q)));
}

void ref_enable(Expect &ex) { ex.write(kEnable, 0x93); }
void ref_disable(Expect &ex) { ex.write(kEnable, 0x00); }

uint8_t ref_get_gain(Expect &ex, Model &m)
{
    m.gain = ex.read_byte(kControl) & 0x30;
    return m.gain;
}

uint8_t ref_get_time(Expect &ex, Model &m)
{
    m.time = ex.read_byte(kControl) & 0x07;
    return m.time;
}

void ref_set_gain(Expect &ex, Model &m, uint8_t gain)
{
    if (gain != 0x00 && gain != 0x10 && gain != 0x20 && gain != 0x30) {
        m.out += "Gain Parameter Error\r\n";
        return;
    }
    uint8_t control = ex.read_byte(kControl);
    bool read_ok = !ex.read_failed();
    bool write_ok = ex.write(kControl, uint8_t((control & 0xCF) | gain));
    m.gain = gain;
    // When neither bus call failed, the sensor now holds what the cache says.
    if (read_ok && write_ok && (ex.register_after() & 0x30) != gain)
        violated("control register 0x%02X after setting gain 0x%02X", ex.register_after(), gain);
}

void ref_set_time(Expect &ex, Model &m, uint8_t time)
{
    if (time > 5) {
        m.out += "Integral Time Parameter Error\r\n";
        return;
    }
    uint8_t control = ex.read_byte(kControl);
    bool read_ok = !ex.read_failed();
    bool write_ok = ex.write(kControl, uint8_t((control & 0xF8) | time));
    m.time = time;
    if (read_ok && write_ok && (ex.register_after() & 0x07) != time)
        violated("control register 0x%02X after setting time %u", ex.register_after(), time);
}

uint8_t ref_init(Expect &ex, Model &m)
{
    ex.next(Kind::I2CInit, 0x29);
    char line[32];
    snprintf(line, sizeof line, "ID = 0x%X \r\n", ex.read_byte(kId));
    m.out += line;
    ref_enable(ex);
    ref_set_gain(ex, m, 0x10);
    ref_set_time(ex, m, 1);
    ex.write(kPersist, 0x01);
    ref_disable(ex);
    return 0;
}

uint16_t ref_read_lux(Expect &ex, Model &m)
{
    ref_enable(ex);
    for (unsigned i = 0; i < m.time + 2u; ++i)
        ex.delay(100);
    m.out += ex.int_level() == 1 ? "INT 0\r\n" : "INT 1\r\n";
    uint16_t c0 = ex.read_word(kCh0);
    uint16_t c1 = ex.read_word(kCh1);
    ref_disable(ex);

    // Saturated: one step down and one more integration at the lowered
    // gain; saturated at 1x (at once or after the step): the overflow.
    const uint16_t full = m.time == 0 ? 36863 : 65535;
    bool overflow = false;
    for (unsigned steps = 0; c0 >= full || c1 >= full; ++steps) {
        uint8_t g = ref_get_gain(ex, m);
        if (g == 0) {
            overflow = true;
            break;
        }
        if (steps == 1)
            break; // one step a cycle: the counts stand at this gain
        ref_set_gain(ex, m, uint8_t(g - 0x10));
        ref_enable(ex);
        for (unsigned i = 0; i < m.time + 2u; ++i)
            ex.delay(100);
        c0 = ex.read_word(kCh0);
        c1 = ex.read_word(kCh1);
        ref_disable(ex);
    }
    ref_enable(ex);
    ex.write(kClear, 0x13);
    ref_disable(ex);
    if (overflow) {
        m.out += "Numerical overflow!/r/n";
        return 0;
    }
    return reference_lux(m, c0, c1);
}

void ref_write_window(Expect &ex, uint16_t low, uint16_t high)
{
    ref_enable(ex);
    ex.write(kNormal | 0x04, uint8_t(low));
    ex.write(kNormal | 0x05, uint8_t(low >> 8));
    ex.write(kNormal | 0x06, uint8_t(high));
    ex.write(kNormal | 0x07, uint8_t(high >> 8));
    ex.write(kNormal | 0x08, 0x00);
    ex.write(kNormal | 0x09, 0x00);
    ex.write(kNormal | 0x0A, 0xFF);
    ex.write(kNormal | 0x0B, 0xFF);
    ref_disable(ex);
}

void ref_lux_interrupt(Expect &ex, Model &m, uint16_t set_low, uint16_t set_high)
{
    const double cpl = counts_per_lux(m);
    const int64_t c1 = ex.read_word(kCh1);
    const int64_t low = int64_t(std::trunc(set_low * cpl)) + 2 * c1 + 1;
    const int64_t high = int64_t(std::trunc(set_high * cpl)) + 2 * c1 - 1;
    ref_write_window(ex, uint16_t(clamp16(low)), uint16_t(clamp16(high)));
}

// ---------------------------------------------------------------- harness

Model model;

void check_after(Expect &ex)
{
    ex.done();
    if (console != model.out)
        violated("console text differs from the expected \"%s\"", model.out.c_str());
    if (TSL2591_Gain != model.gain || TSL2591_Time != model.time)
        violated("cache holds gain 0x%02X time %u, expected 0x%02X and %u", TSL2591_Gain,
                 TSL2591_Time, model.gain, model.time);
}

// Runs one driver operation and its reference replay. `call` returns the
// driver's result (0 for operations without one); `ref` the expected one.
template <typename Fn, typename Ref>
void run(const char *name, Fn call, Ref ref)
{
    op_name = name;
    fuzzbus::begin_op();
    console.clear();
    model.out.clear();
    const unsigned got = call();
    Expect ex;
    const unsigned want = ref(ex);
    if (got != want)
        violated("returned %u, expected %u", got, want);
    check_after(ex);
    if (tracing) {
        dump_operation();
        fprintf(stderr, "result %u, gain 0x%02X, time %u\n\n", got, TSL2591_Gain, TSL2591_Time);
    }
}

void op_init()
{
    run("TSL2591_Init", [] { return unsigned(TSL2591_Init()); },
        [](Expect &ex) { return unsigned(ref_init(ex, model)); });
}

void op_read_lux()
{
    run("TSL2591_Read_Lux", [] { return unsigned(TSL2591_Read_Lux()); },
        [](Expect &ex) { return unsigned(ref_read_lux(ex, model)); });
}

void op_lux_interrupt(uint16_t lo, uint16_t hi)
{
    run("TSL2591_SET_LuxInterrupt",
        [=] {
            TSL2591_SET_LuxInterrupt(lo, hi);
            return 0u;
        },
        [=](Expect &ex) {
            ref_lux_interrupt(ex, model, lo, hi);
            return 0u;
        });
}

void set_counts(uint16_t c0, uint16_t c1)
{
    fuzzbus::regs[0x14] = uint8_t(c0);
    fuzzbus::regs[0x15] = uint8_t(c0 >> 8);
    fuzzbus::regs[0x16] = uint8_t(c1);
    fuzzbus::regs[0x17] = uint8_t(c1 >> 8);
}

void programs_order(fuzzbus::Stream &script)
{
    fuzzbus::regs[0x12] = script.u8();
    fuzzbus::regs[0x01] = script.u8();
    op_init();
    for (unsigned cycle = 0; cycle < 64 && !script.empty(); ++cycle) {
        uint16_t c0 = script.u16();
        set_counts(c0, script.u16());
        op_read_lux();
        op_lux_interrupt(50, 200);
    }
}

void arbitrary_calls(fuzzbus::Stream &script)
{
    constexpr unsigned kOps = 15;
    while (!script.empty()) {
        switch (script.u8() % kOps) {
        case 0: op_init(); break;
        case 1: op_read_lux(); break;
        case 2: {
            uint16_t lo = script.u16();
            op_lux_interrupt(lo, script.u16());
            break;
        }
        case 3: {
            uint16_t lo = script.u16(), hi = script.u16();
            run("TSL2591_SET_InterruptThreshold",
                [=] {
                    TSL2591_SET_InterruptThreshold(lo, hi);
                    return 0u;
                },
                [=](Expect &ex) {
                    ref_write_window(ex, lo, hi);
                    return 0u;
                });
            break;
        }
        case 4:
            run("TSL2591_Enable",
                [] {
                    TSL2591_Enable();
                    return 0u;
                },
                [](Expect &ex) {
                    ref_enable(ex);
                    return 0u;
                });
            break;
        case 5:
            run("TSL2591_Disable",
                [] {
                    TSL2591_Disable();
                    return 0u;
                },
                [](Expect &ex) {
                    ref_disable(ex);
                    return 0u;
                });
            break;
        case 6:
            run("TSL2591_Get_Gain", [] { return unsigned(TSL2591_Get_Gain()); },
                [](Expect &ex) { return unsigned(ref_get_gain(ex, model)); });
            break;
        case 7: {
            uint8_t g = script.u8();
            run("TSL2591_Set_Gain",
                [=] {
                    TSL2591_Set_Gain(g);
                    return 0u;
                },
                [=](Expect &ex) {
                    ref_set_gain(ex, model, g);
                    return 0u;
                });
            break;
        }
        case 8:
            run("TSL2591_Get_IntegralTime", [] { return unsigned(TSL2591_Get_IntegralTime()); },
                [](Expect &ex) { return unsigned(ref_get_time(ex, model)); });
            break;
        case 9: {
            uint8_t t = script.u8();
            run("TSL2591_Set_IntegralTime",
                [=] {
                    TSL2591_Set_IntegralTime(t);
                    return 0u;
                },
                [=](Expect &ex) {
                    ref_set_time(ex, model, t);
                    return 0u;
                });
            break;
        }
        case 10:
            run("TSL2591_Read_Channel0", [] { return unsigned(TSL2591_Read_Channel0()); },
                [](Expect &ex) { return unsigned(ex.read_word(kCh0)); });
            break;
        case 11:
            run("TSL2591_Read_Channel1", [] { return unsigned(TSL2591_Read_Channel1()); },
                [](Expect &ex) { return unsigned(ex.read_word(kCh1)); });
            break;
        case 12: {
            // The sensor changes a register by itself (or another master does).
            uint8_t index = script.u8() & 0x1F;
            fuzzbus::regs[index] = script.u8();
            break;
        }
        case 13: {
            uint16_t c0 = script.u16();
            set_counts(c0, script.u16());
            break;
        }
        case 14: op_lux_interrupt(50, 200); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The driver prints on stdout; capture it so its text can be checked.
    static const cookie_io_functions_t io = {nullptr, console_write, nullptr, nullptr};
    FILE *f = fopencookie(nullptr, "w", io);
    if (!f)
        abort();
    setvbuf(f, nullptr, _IONBF, 0);
    stdout = f;
    tracing = getenv("TSL2591_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool arbitrary = data[0] & 1;
    const size_t script_len = data[1] < size - 2 ? data[1] : size - 2;
    fuzzbus::Stream script(data + 2, script_len);
    fuzzbus::reset(fuzzbus::Stream(data + 2 + script_len, size - 2 - script_len));

    // Program start: the driver's cache is zero until TSL2591_Init.
    TSL2591_Gain = 0;
    TSL2591_Time = 0;
    model = Model{};

    if (arbitrary)
        arbitrary_calls(script);
    else
        programs_order(script);
    return 0;
}
