// The unmodified Solvane image on the board bench: its console against
// luxmon's for the same scenario, the board state it leaves after reset, its
// delay, its bus traffic, and how it copes without a sensor or a crystal.
#include "board.h"
#include "suite_board.h"
#include "child.h"
#include "transcript.h"
#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <tuple>

#include <unistd.h>
#include <string>
#include <vector>

using board::Afio;
using board::Board;
using board::BoardOptions;
using board::BusEvent;
using board::kPsPerMs;
using board::kPsPerUs;
using board::StopReason;

namespace {

// RCC_CFGR fields, from the reference manual.
constexpr uint32_t CFGR_PLLSRC = 1u << 16, CFGR_PLLXTPRE = 1u << 17;
constexpr uint32_t CFGR_PLLMUL_Pos = 18, CFGR_PLLMUL_Msk = 0xFu << 18;
constexpr uint32_t PLLMUL_X9 = 7;
// SysTick CTRL, USART CR1/CR2, GPIO pin configurations.
constexpr uint32_t SYST_ENABLE = 1, SYST_TICKINT = 2, SYST_CLKSOURCE = 4;
constexpr uint32_t UE = 1u << 13, M = 1u << 12, PCE = 1u << 10, TE = 1u << 3, RE = 1u << 2;
constexpr unsigned PIN_FLOATING_INPUT = 0x4, PIN_AF_OD_50MHZ = 0xF, PIN_AF_PP_50MHZ = 0xB;
// RCC enable bits.
constexpr uint32_t AFIOEN = 1u << 0, IOPAEN = 1u << 2, IOPBEN = 1u << 3, IOPDEN = 1u << 5;
constexpr uint32_t USART2EN = 1u << 17, I2C1EN = 1u << 21, PWREN = 1u << 28;
// SCB: AIRCR.PRIGROUP 3 is four bits of pre-emption priority.
constexpr uint32_t PRIGROUP_4_BITS_PREEMPT = 3;

std::unique_ptr<Board> boot(const BoardOptions &options = {}, const char *image = SOLVANE_ELF)
{
    auto b = std::make_unique<Board>();
    std::string error;
    EXPECT_TRUE(b->load(image, options, &error)) << error;
    return b;
}

std::string from_id_line(const std::string &console)
{
    const size_t at = console.find("ID = ");
    return at == std::string::npos ? std::string() : console.substr(at);
}

struct Reference {
    std::string console;
    std::vector<std::string> trace;
};

// luxmon's driver on the same model, reading the sensor at the instants the
// board bench did (the start of each of its bus transactions).
Reference luxmon_reference(const Board &b, const std::string &scenario, uint64_t cycles,
                           bool no_sensor = false, bool auto_gain = false)
{
    // ctest runs tests in parallel processes: one pair of files per process.
    const std::string stem = ::testing::TempDir() + "/solvane_board_" + std::to_string(getpid());
    const std::string times = stem + "_times.txt", trace = stem + "_trace.txt";
    {
        std::ofstream t(times);
        for (const auto &tr : b.transactions())
            t << double(tr.start) / kPsPerUs << "\n";
    }
    std::vector<std::string> argv = {LUXMON_REFERENCE, "--scenario", scenario, "--cycles",
                                     std::to_string(cycles), "--times", times, "--trace", trace};
    if (no_sensor)
        argv.push_back("--no-sensor");
    if (auto_gain)
        argv.push_back("--gain-auto");
    Reference r;
    const testkit::Ended run = testkit::run({argv});
    EXPECT_TRUE(run.exited && run.status == 0) << "luxmon-reference: " << run.err;
    r.console = run.out;
    std::ifstream in(trace);
    for (std::string l; std::getline(in, l);)
        r.trace.push_back(l);
    std::remove(times.c_str());
    std::remove(trace.c_str());
    return r;
}

std::vector<std::string> trace_lines(const Board &b)
{
    std::vector<std::string> out;
    for (const auto &tr : b.transactions())
        out.push_back(tr.line);
    return out;
}

struct ScenarioCase {
    const char *scenario;
    uint64_t cycles;
};

void PrintTo(const ScenarioCase &c, std::ostream *os)
{
    *os << c.scenario << " x" << c.cycles;
}

class ConsoleTest : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(ConsoleTest, FromTheIdLineOnEqualsLuxmons)
{
    const ScenarioCase c = GetParam();
    BoardOptions o;
    o.scenario = c.scenario;
    auto b = boot(o);
    ASSERT_TRUE(run_cycles(*b, c.cycles));
    transcript::Rules solvane;
    solvane.program = transcript::Program::solvane;
    solvane.whole = true;
    const transcript::Verdict v = transcript::judge_transcript(b->console(), solvane);
    EXPECT_TRUE(v.ok) << v.text();
    EXPECT_EQ(v.cycles.size(), c.cycles);

    const Reference ref = luxmon_reference(*b, c.scenario, c.cycles);
    EXPECT_EQ(from_id_line(b->console()), ref.console);
    EXPECT_EQ(trace_lines(*b), ref.trace);
    EXPECT_TRUE(b->warnings().empty()) << b->warnings().front();
    // The deepest the stack went, with the exception frames, stays inside it.
    ASSERT_GT(b->stack_size(), 0u) << "the image names _sstack and _estack";
    EXPECT_GT(b->stack_peak(), 0u);
    EXPECT_LT(b->stack_peak(), b->stack_size());
}

// The automatic-gain image (SOLVANE_GAIN=auto) against luxmon --gain auto:
// the same bytes from the ID line on, the same bus traffic, and readings
// past 65535 printed as they are.
class AutoGainConsoleTest : public ::testing::TestWithParam<ScenarioCase> {};

// Both on one scenario: a built-in name or a scenario file's path.
void expect_auto_gain_matches_luxmon(const std::string &scenario, uint64_t cycles, Board *b)
{
    ASSERT_TRUE(run_cycles(*b, cycles));
    const Reference ref = luxmon_reference(*b, scenario, cycles, false, true);
    EXPECT_EQ(from_id_line(b->console()), ref.console);
    EXPECT_EQ(trace_lines(*b), ref.trace);
    EXPECT_TRUE(b->warnings().empty()) << b->warnings().front();
    EXPECT_LT(b->stack_peak(), b->stack_size());
}

TEST_P(AutoGainConsoleTest, FromTheIdLineOnEqualsLuxmonGainAuto)
{
    const ScenarioCase c = GetParam();
    BoardOptions o;
    o.scenario = c.scenario;
    auto b = boot(o, SOLVANE_AUTO_GAIN_ELF);
    expect_auto_gain_matches_luxmon(c.scenario, c.cycles, b.get());
}

// A scenario as a test name: anything but letters and digits becomes '_'.
std::string scenario_case_name(const ::testing::TestParamInfo<ScenarioCase> &info)
{
    std::string n = info.param.scenario;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AutoGainConsoleTest,
                         ::testing::Values(ScenarioCase{"demo", 40}, ScenarioCase{"random:7", 40}),
                         scenario_case_name);

// From 120 lux into 88,000 (past a word) and down to starlight and back
// into the window: each reading right from the cycle after the change on.
TEST(SolvaneAutoGain, ReadsSunAndStarlightAsLuxmonGainAutoDoes)
{
    const std::string path = ::testing::TempDir() + "/solvane_auto_" + std::to_string(getpid()) + ".sc";
    {
        std::ofstream f(path);
        f << "0 lux 120\n2000 lux 88000\n5000 lux 0.5\n8000 lux 150\n";
    }
    BoardOptions o;
    o.scenario = path;
    auto b = boot(o, SOLVANE_AUTO_GAIN_ELF);
    expect_auto_gain_matches_luxmon(path, 24, b.get());
    std::remove(path.c_str());

    // 88,000 lux at 1x, 200 ms: 88000 * 200 / 762 = 23097.1 visible counts,
    // the model's channel 0 the next count up, 23098, over Cpl 0.262467 is
    // 88003.4; 0.5 lux at 9876x truncates to 0; 150 lux reads back exactly.
    const std::string console = b->console();
    for (const char *line : {"\r\nLux = 88003\r\n", "\r\nLux = 0\r\n"})
        EXPECT_NE(console.find(line), std::string::npos) << line;
    const std::string settled = "INT 0\r\nLux = 150\r\n\r\nINT 0\r\nLux = 150\r\n\r\n";
    ASSERT_GT(console.size(), settled.size());
    EXPECT_EQ(console.substr(console.size() - settled.size()), settled);
}

// demo runs 70 cycles (about 21 s): every step, both saturations and the
// dark phase, into the second loop.
INSTANTIATE_TEST_SUITE_P(Scenarios, ConsoleTest,
                         ::testing::Values(ScenarioCase{"demo", 70}, ScenarioCase{"window", 25},
                                           ScenarioCase{"saturate", 4}, ScenarioCase{"random:7", 40}),
                         scenario_case_name);

TEST(SolvaneIdleSkip, MovesNoBusEventAgainstInstructionByInstruction)
{
    // A skipped wait ends one loop iteration (well under a microsecond)
    // after the event, where the polling loop ends somewhere within one: the
    // skipping runs a little late, by about 1 us per console character. Each
    // delay ends on a tick, so the lag never builds up past one start-up or
    // cycle's worth of waits, far below a tick.
    auto fast = boot(), slow = boot();
    slow->set_idle_skip(false);
    ASSERT_TRUE(run_cycles(*fast, 2));
    ASSERT_TRUE(run_cycles(*slow, 2));
    EXPECT_EQ(fast->console(), slow->console());
    ASSERT_EQ(trace_lines(*fast), trace_lines(*slow));
    double worst_us = 0;
    for (size_t i = 0; i < fast->transactions().size(); ++i) {
        const double d = double(int64_t(fast->transactions()[i].start - slow->transactions()[i].start));
        worst_us = std::max(worst_us, std::abs(d) / kPsPerUs);
    }
    EXPECT_LT(worst_us, 50.0);
    // The skipping is what makes the bench fast: far fewer instructions emulated.
    EXPECT_LT(fast->instructions() * 100, slow->instructions());
}

// An interrupt of 20 us (longer than a STOP takes at 100 kHz) each time
// STOP is set with the last two bytes of a read unread. Solvane masks
// interrupts from setting STOP to reading byte N-1, so the interrupt waits
// and every read comes out as without it. Unmasked, the STOP would go out
// first and byte N arrive shifted one bit to the left (the errata sheet's
// wrong data read into the data register): the probe images'
// ReadStopInterrupt test shows the bench does that to this very sequence.
TEST(SolvaneReadStop, AnInterruptAtTheStopChangesNoRead)
{
    BoardOptions o;
    o.scenario = "saturate";
    auto plain = boot(o), hooked = boot(o);
    hooked->interrupt_at_read_stop(20 * kPsPerUs);
    constexpr uint64_t kCycles = 4;
    ASSERT_TRUE(run_cycles(*plain, kCycles));
    ASSERT_TRUE(run_cycles(*hooked, kCycles));
    EXPECT_EQ(hooked->console(), plain->console());
    EXPECT_EQ(trace_lines(*hooked), trace_lines(*plain));
    EXPECT_TRUE(hooked->warnings().empty()) << hooked->warnings().front();

    // "R B4 2 -> lo hi": byte N is the last. The scenario must make a shift
    // of it visible, and each such read must have met the interrupt: its
    // handler counts one tick more than SysTick underflowed.
    size_t reads = 0;
    bool visible = false;
    for (const auto &tr : hooked->transactions()) {
        unsigned reg, n;
        if (std::sscanf(tr.line.c_str(), "R %x %u ->", &reg, &n) != 2 || n < 2)
            continue;
        ++reads;
        visible |= (std::stoul(tr.line.substr(tr.line.size() - 2), nullptr, 16) & 0x7F) != 0;
    }
    EXPECT_TRUE(visible);
    ASSERT_GT(reads, 0u);
    auto extra_ticks = [](Board &b) {
        return int64_t(b.symbol_value("uwTick").value_or(0)) - int64_t(b.scs().systick_underflows());
    };
    EXPECT_EQ(extra_ticks(*hooked) - extra_ticks(*plain), int64_t(reads));
}

class StartedBoard : public SuiteBoard<StartedBoard> {
public:
    static std::unique_ptr<Board> make()
    {
        auto b = boot();
        // Through start-up and the first measurement cycle.
        EXPECT_TRUE(run_cycles(*b, 1));
        return b;
    }
};

TEST_F(StartedBoard, ClockTreeIs72MHzFromPllTimesNineOnHse)
{
    ASSERT_TRUE(board_->fault().empty()) << board_->fault();
    auto &rcc = board_->rcc();
    EXPECT_STREQ(rcc.sysclk_source(), "PLL");
    const uint32_t cfgr = rcc.cfgr();
    EXPECT_TRUE(cfgr & CFGR_PLLSRC) << "PLL input is HSE";
    EXPECT_FALSE(cfgr & CFGR_PLLXTPRE) << "HSE undivided";
    EXPECT_EQ((cfgr & CFGR_PLLMUL_Msk) >> CFGR_PLLMUL_Pos, PLLMUL_X9);
    EXPECT_EQ(rcc.sysclk_hz(), 72'000'000u);
    EXPECT_EQ(rcc.hclk_hz(), 72'000'000u);
    EXPECT_EQ(rcc.pclk1_hz(), 36'000'000u);
    EXPECT_EQ(rcc.pclk2_hz(), 72'000'000u);
    EXPECT_EQ(board_->symbol_value("SystemCoreClock"), 72'000'000u);
    EXPECT_EQ(board_->flash().latency(), 2u);
    EXPECT_TRUE(board_->flash().prefetch());
    EXPECT_TRUE(board_->warnings().empty()) << board_->warnings().front();
}

TEST_F(StartedBoard, PinsAndDebugPort)
{
    auto &rcc = board_->rcc();
    for (uint32_t bit : {AFIOEN, IOPAEN, IOPBEN, IOPDEN})
        EXPECT_TRUE(rcc.enabled(board::Rcc::APB2, bit)) << std::hex << bit;
    for (uint32_t bit : {PWREN, I2C1EN, USART2EN})
        EXPECT_TRUE(rcc.enabled(board::Rcc::APB1, bit)) << std::hex << bit;
    EXPECT_EQ(board_->gpio('A').config(2), PIN_AF_PP_50MHZ) << "USART2 TX";
    EXPECT_EQ(board_->gpio('A').config(3), PIN_FLOATING_INPUT) << "USART2 RX";
    EXPECT_EQ(board_->gpio('A').config(9), PIN_FLOATING_INPUT);
    EXPECT_EQ(board_->gpio('B').config(8), PIN_AF_OD_50MHZ);
    EXPECT_EQ(board_->gpio('B').config(9), PIN_AF_OD_50MHZ);
    EXPECT_EQ(board_->gpio('B').config(6), PIN_FLOATING_INPUT) << "PB6 untouched";
    EXPECT_EQ(board_->gpio('B').config(7), PIN_FLOATING_INPUT) << "PB7 untouched";
    EXPECT_TRUE(board_->afio().mapr() & Afio::MAPR_I2C1_REMAP);
    EXPECT_EQ(board_->afio().swj(), Afio::Swj::SwdOnly);
    EXPECT_FALSE(board_->afio().debug_claims('A', 15));
    EXPECT_FALSE(board_->afio().debug_claims('B', 3));
    EXPECT_FALSE(board_->afio().debug_claims('B', 4));
    EXPECT_TRUE(board_->afio().debug_claims('A', 13));
    EXPECT_TRUE(board_->afio().debug_claims('A', 14));
}

TEST_F(StartedBoard, ConsoleIs115200EightNOne)
{
    auto &u = board_->usart();
    // BRR is PCLK1 / baud rounded; 36 MHz / 115200 = 312.5.
    EXPECT_NEAR(u.baud(), 115200.0, 115200.0 * 0.005);
    EXPECT_EQ(u.cr1() & (UE | TE | RE), UE | TE | RE);
    EXPECT_EQ(u.cr1() & (M | PCE), 0u) << "8 data bits, no parity";
    EXPECT_EQ((u.cr2() >> 12) & 3, 0u) << "1 stop bit";
}

TEST_F(StartedBoard, SensorBusIs100kHz)
{
    auto &i2c = board_->i2c();
    EXPECT_EQ(i2c.cr2() & 0x3F, board_->rcc().pclk1_hz() / 1'000'000) << "CR2.FREQ";
    EXPECT_EQ(i2c.trise(), (i2c.cr2() & 0x3F) + 1) << "1000 ns rise time";
    EXPECT_EQ(i2c.ccr() & 0xC000, 0u) << "standard mode";
    EXPECT_DOUBLE_EQ(i2c.scl_hz(), 100000.0);
}

TEST_F(StartedBoard, TickIsOneMillisecond)
{
    auto &scs = board_->scs();
    EXPECT_EQ(scs.syst_csr() & (SYST_ENABLE | SYST_TICKINT | SYST_CLKSOURCE),
              SYST_ENABLE | SYST_TICKINT | SYST_CLKSOURCE);
    EXPECT_EQ(scs.syst_rvr() + 1, board_->rcc().hclk_hz() / 1000);
    EXPECT_EQ(scs.priority(board::Scs::SysTick), 0) << "the highest";
    EXPECT_EQ((scs.aircr() >> 8) & 7, PRIGROUP_4_BITS_PREEMPT);
    EXPECT_EQ(scs.vtor(), Board::kFlashBase);
    // And the HAL's counter follows it.
    const auto t0 = board_->symbol_value("uwTick");
    ASSERT_TRUE(t0);
    board_->run(board_->now() + 50 * kPsPerMs);
    const auto t1 = board_->symbol_value("uwTick");
    EXPECT_EQ(*t1 - *t0, 50u);
}

TEST_F(StartedBoard, DelayOf100msLastsMoreThan100AndAtMost101)
{
    // Called at several phases of the tick, while the firmware itself waits
    // in a delay of its own. The 1 us margin covers the few cycles between
    // the call and its first read of the tick.
    for (unsigned phase_us : {0u, 130u, 499u, 730u, 999u}) {
        board_->run(board_->now() + 7 * kPsPerMs + phase_us * kPsPerUs);
        const board::Ps t0 = board_->now();
        ASSERT_TRUE(board_->call("DEV_Delay_ms", {100}, 200 * kPsPerMs)) << board_->fault();
        const double ms = double(board_->now() - t0) / kPsPerMs;
        EXPECT_GT(ms, 100.0) << "phase " << phase_us;
        EXPECT_LE(ms, 101.001) << "phase " << phase_us;
    }
}

TEST_F(StartedBoard, FputcSendsTheLowByteAndReturnsItsArgument)
{
    // Into the next cycle's wait, so the firmware is not itself in the
    // middle of a transmit (which would leave the UART handle locked).
    board_->run(board_->now() + 20 * kPsPerMs);
    const size_t before = board_->console().size();
    const auto r = board_->call("fputc", {0x141, 0}, 100 * kPsPerMs);
    ASSERT_TRUE(r) << board_->fault();
    EXPECT_EQ(*r, 0x141u);
    ASSERT_EQ(board_->console().size(), before + 1) << "sent before it returned";
    EXPECT_EQ(board_->console()[before], 'A');
}

TEST_F(StartedBoard, RegisterWriteAndReadOnTheBus)
{
    // As the sensor saw them. The ID read: START, 0x52, command 0xB2, Sr,
    // 0x53, the ID byte NACKed by the master, STOP. The power-up write:
    // START, 0x52, 0xA0, 0x93, STOP.
    const auto &ev = board_->bus_events();
    const std::vector<std::tuple<BusEvent::Kind, int, bool>> id_read = {
        {BusEvent::Start, -1, true},  {BusEvent::Address, 0x52, true},
        {BusEvent::Write, 0xB2, true}, {BusEvent::Restart, -1, true},
        {BusEvent::Address, 0x53, true}, {BusEvent::Read, sim::Tsl2591::kId, false},
        {BusEvent::Stop, -1, true}};
    const std::vector<std::tuple<BusEvent::Kind, int, bool>> enable = {
        {BusEvent::Start, -1, true},  {BusEvent::Address, 0x52, true},
        {BusEvent::Write, 0xA0, true}, {BusEvent::Write, 0x93, true},
        {BusEvent::Stop, -1, true}};
    ASSERT_GE(ev.size(), id_read.size() + enable.size());
    size_t i = 0;
    for (const auto &seq : {id_read, enable}) {
        for (const auto &[kind, byte, ack] : seq) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_EQ(ev[i].kind, kind);
            if (byte >= 0) {
                EXPECT_EQ(ev[i].byte, byte);
            }
            EXPECT_EQ(ev[i].ack, ack);
            ++i;
        }
    }
    // Bytes at 100 kHz: the command and the data byte 9 SCL periods apart.
    EXPECT_NEAR(double(ev[10].t - ev[9].t) / kPsPerUs, 90.0, 1.0);
}

// Every read: the master ACKs each byte but the last, NACKs the last and
// ends with STOP, also for a one-byte read that follows a two-byte read
// (whose POS would move the NACK past the only byte). The sensor saturates,
// so the driver reads CONTROL after the channel words.
TEST(SolvaneReads, NackTheLastByteAndStopAfterATwoByteReadToo)
{
    BoardOptions o;
    o.scenario = "saturate";
    auto b = boot(o);
    ASSERT_TRUE(run_cycles(*b, 4));
    const auto &ev = b->bus_events();
    unsigned last_read_size = 0, reads = 0, one_after_two = 0;
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].kind != BusEvent::Read)
            continue;
        size_t n = 1;
        while (i + n < ev.size() && ev[i + n].kind == BusEvent::Read)
            ++n;
        SCOPED_TRACE("read of " + std::to_string(n) + " at " +
                     std::to_string(double(ev[i].t) / kPsPerMs) + " ms");
        for (size_t k = 0; k < n; ++k)
            EXPECT_EQ(ev[i + k].ack, k + 1 < n) << "byte " << k;
        ASSERT_LT(i + n, ev.size());
        EXPECT_EQ(ev[i + n].kind, BusEvent::Stop);
        one_after_two += n == 1 && last_read_size == 2;
        last_read_size = unsigned(n);
        ++reads;
        i += n - 1;
    }
    EXPECT_GT(reads, 0u);
    EXPECT_GT(one_after_two, 0u) << "the scenario must make a one-byte read follow a two-byte read";
    EXPECT_TRUE(b->warnings().empty()) << b->warnings().front();
}

TEST(SolvaneNoSensor, ReadsZerosAndKeepsLooping)
{
    BoardOptions o;
    o.no_sensor = true;
    auto b = boot(o);
    ASSERT_EQ(b->run(10'000 * kPsPerMs, 5), StopReason::CycleLimit) << b->fault();
    const std::string expect_cycle = "INT 0\r\nLux = 0\r\n\r\n"; // INT pulled up: high
    std::string expect = "ID = 0x0 \r\n";
    for (int i = 0; i < 5; ++i)
        expect += expect_cycle;
    EXPECT_EQ(from_id_line(b->console()), expect);
    for (const auto &tr : b->transactions())
        EXPECT_EQ(tr.line, "W NACK");
    const Reference ref = luxmon_reference(*b, "steady", 5, true);
    EXPECT_EQ(from_id_line(b->console()), ref.console);
}

// The sensor drops off the bus for a while and comes back. While it is
// gone every transfer is NACKed at its address and the loop prints 0; once
// it is back, the next transfers are acknowledged again (each NACK's AF was
// cleared) and the lux line returns to what it was before.
TEST(SolvaneSensorVanishes, ReadsZeroWhileGoneAndRecoversWhenBack)
{
    auto b = boot();
    ASSERT_TRUE(run_cycles(*b, 3));
    const std::string lux_line = "Lux = ";
    const size_t before_at = b->console().rfind(lux_line);
    ASSERT_NE(before_at, std::string::npos) << b->console();
    const std::string lux_before = b->console().substr(before_at, b->console().find('\r', before_at) - before_at);
    ASSERT_NE(lux_before, "Lux = 0");

    b->sensor()->force_present(false);
    const size_t gone_from = b->transactions().size(), gone_console = b->console().size();
    ASSERT_TRUE(run_cycles(*b, 6));
    const size_t back_from = b->transactions().size(), back_console = b->console().size();
    b->sensor()->reset_presence();
    ASSERT_TRUE(run_cycles(*b, 10));

    const auto &tr = b->transactions();
    ASSERT_GT(back_from, gone_from);
    for (size_t i = gone_from; i < back_from; ++i)
        EXPECT_EQ(tr[i].line, "W NACK") << "while gone, transaction " << i;
    ASSERT_GT(tr.size(), back_from);
    for (size_t i = back_from; i < tr.size(); ++i)
        EXPECT_EQ(tr[i].line.find("NACK"), std::string::npos) << "once back: " << tr[i].line;
    const std::string gone = b->console().substr(gone_console, back_console - gone_console);
    EXPECT_NE(gone.find("Lux = 0\r\n"), std::string::npos) << gone;
    // The last two cycles after the return print what the first ones did.
    const std::string back = b->console().substr(back_console);
    std::vector<std::string> lux_back;
    for (size_t at = back.find(lux_line); at != std::string::npos; at = back.find(lux_line, at + 1))
        lux_back.push_back(back.substr(at, back.find('\r', at) - at));
    ASSERT_GE(lux_back.size(), 3u) << back;
    EXPECT_EQ(lux_back[lux_back.size() - 1], lux_before) << back;
    EXPECT_EQ(lux_back[lux_back.size() - 2], lux_before) << back;
    EXPECT_TRUE(b->warnings().empty()) << b->warnings().front();
}

// HAL status codes as the HAL defines them.
constexpr uint32_t HAL_OK = 0;

TEST(SolvaneHseFail, ErrorHandlerReturnsAndTheLoopRuns)
{
    BoardOptions o;
    o.hse_fail = true;
    auto b = boot(o);
    ASSERT_TRUE(b->watch("HAL_RCC_OscConfig"));
    ASSERT_TRUE(b->watch("HAL_RCC_ClockConfig"));
    ASSERT_TRUE(b->watch("Error_Handler"));
    ASSERT_EQ(b->run(10'000 * kPsPerMs, 3), StopReason::CycleLimit) << b->fault();
    // Both clock calls failed, each handed to Error_Handler, which returned.
    EXPECT_EQ(b->returns("Error_Handler").size(), 2u);
    ASSERT_EQ(b->returns("HAL_RCC_OscConfig").size(), 1u);
    EXPECT_NE(b->returns("HAL_RCC_OscConfig")[0], HAL_OK);
    ASSERT_EQ(b->returns("HAL_RCC_ClockConfig").size(), 1u);
    EXPECT_NE(b->returns("HAL_RCC_ClockConfig")[0], HAL_OK);
    EXPECT_STREQ(b->rcc().sysclk_source(), "HSI");
    EXPECT_EQ(b->symbol_value("SystemCoreClock"), 8'000'000u);
    // The HAL derived the dividers from the clock it got: console and bus still work.
    EXPECT_EQ(b->console().rfind("Solvane Code\r\nID = 0x50 \r\n", 0), 0u) << b->console();
    const Reference ref = luxmon_reference(*b, "steady", 3);
    EXPECT_EQ(from_id_line(b->console()), ref.console);
}

TEST(SolvaneHse, ClockCallsSucceedWhenTheCrystalRuns)
{
    auto b = boot();
    ASSERT_TRUE(b->watch("HAL_RCC_OscConfig"));
    ASSERT_TRUE(b->watch("HAL_RCC_ClockConfig"));
    ASSERT_EQ(b->run(10'000 * kPsPerMs, 1), StopReason::CycleLimit) << b->fault();
    EXPECT_EQ(b->returns("HAL_RCC_OscConfig"), std::vector<uint32_t>{HAL_OK});
    EXPECT_EQ(b->returns("HAL_RCC_ClockConfig"), std::vector<uint32_t>{HAL_OK});
}

// The stack is the bottom of RAM, with .data and .bss above it: used up,
// it leaves RAM with its next push, which faults there and then instead of
// overwriting a variable. Both ways a push comes: a call that saves
// registers (fputc), and the tick's exception frame while a leaf function
// waits (DEV_Delay_ms).
TEST(SolvaneStack, AnOverflowLeavesRamAndFaultsAtOnce)
{
    struct Case {
        const char *function;
        std::vector<uint32_t> args;
        const char *fault;
    };
    const Case cases[] = {
        {"fputc", {'x', 0}, "stack overflow: the stack left RAM, write to 0x1FFFF"},
        {"DEV_Delay_ms", {5}, "stack overflow: an exception frame at sp 0x20000000"},
    };
    for (const Case &c : cases) {
        auto b = boot();
        ASSERT_TRUE(run_cycles(*b, 1));
        const auto sstack = b->elf().symbol("_sstack"), estack = b->elf().symbol("_estack");
        const auto sdata = b->elf().symbol("_sdata");
        ASSERT_TRUE(sstack && estack && sdata);
        EXPECT_EQ(*sstack, Board::kRamBase);
        EXPECT_LE(*estack, *sdata);

        const uint32_t sp = *sstack; // no stack left
        uc_reg_write(b->engine(), UC_ARM_REG_MSP, &sp);
        EXPECT_FALSE(b->call(c.function, c.args, 10 * kPsPerMs)) << c.function;
        EXPECT_EQ(b->fault().rfind(c.fault, 0), 0u) << c.function << ": " << b->fault();
    }
}

// The sensor left mid-byte by the reset (holding SDA for so many clocks),
// and a BUSY flag locked by I2C1's analog filter. Solvane frees the bus,
// and from then on its console and its bus traffic are a clean start's.
// The set-up clocks SCL up to 9 times (a byte and its acknowledge) while
// SDA stays low, then makes a STOP, whose own falling SCL edge (with SDA
// pulled low by the MCU) is a 10th clock: a sensor that holds SDA for up to
// 10 clocks is free before the first transfer. From 11 on, the first
// transfer finds the bus busy at its deadline, frees it once more, and goes
// on. The rows at 10 and 11 pin the count of recovery clocks exactly.
struct RecoveryCase {
    const char *name;
    unsigned sda_stuck;
    bool busy_lock;
    bool first_transfer_waits; // for its deadline (32 ms) before freeing the bus
};

void PrintTo(const RecoveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class BusRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(BusRecovery, ConsoleAndBusAsUsualAfterwards)
{
    const RecoveryCase &c = GetParam();
    BoardOptions o;
    o.sda_stuck = c.sda_stuck;
    o.busy_lock = c.busy_lock;
    auto b = boot(o);
    ASSERT_TRUE(run_cycles(*b, 5));
    EXPECT_EQ(b->i2c_lines().sda_stuck_clocks_left(), 0u);
    EXPECT_FALSE(b->i2c_busy_lock().locked());
    EXPECT_EQ(b->console().rfind("Solvane Code\r\nID = 0x50 \r\n", 0), 0u) << b->console().substr(0, 40);
    const Reference ref = luxmon_reference(*b, "steady", 5);
    EXPECT_EQ(from_id_line(b->console()), ref.console);
    EXPECT_EQ(trace_lines(*b), ref.trace);
    EXPECT_TRUE(b->warnings().empty()) << b->warnings().front();

    ASSERT_FALSE(b->transactions().empty());
    const double first_ms = double(b->transactions().front().start) / kPsPerMs;
    if (c.first_transfer_waits) {
        EXPECT_GT(first_ms, 32.0);
        EXPECT_LT(first_ms, 40.0);
    } else {
        EXPECT_LT(first_ms, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BusRecovery,
                         ::testing::Values(RecoveryCase{"SdaHeldOneClock", 1, false, false},
                                           RecoveryCase{"SdaHeldAByte", 9, false, false},
                                           RecoveryCase{"SdaHeldToTheSetUpsLimit", 10, false, false},
                                           RecoveryCase{"SdaHeldJustPastTheSetUpsLimit", 11, false, true},
                                           RecoveryCase{"SdaHeldBeyondTheSetUp", 14, false, true},
                                           RecoveryCase{"BusyLocked", 0, true, false},
                                           RecoveryCase{"SdaHeldAndBusyLocked", 5, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
