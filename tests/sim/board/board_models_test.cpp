// The board bench's models, driven by small register-level images of our
// own (tests/sim/board/fw): the I2C master sequences of the reference manual
// against the sensor model, UART and I2C timing, exception entry and return
// under load, and the ways an image can go wrong.
#include "board.h"
#include "suite_board.h"
#include "tsl2591_model.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using board::Board;
using board::BoardOptions;
using board::BusEvent;
using board::kPsPerMs;
using board::kPsPerUs;
using board::StopReason;

namespace {

std::string image(const std::string &name)
{
    return std::string(BOARD_TEST_IMAGES) + "/" + name + ".elf";
}

std::unique_ptr<Board> load(const std::string &name, const BoardOptions &options = {})
{
    auto b = std::make_unique<Board>();
    std::string error;
    EXPECT_TRUE(b->load(image(name), options, &error)) << error;
    return b;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
    }
    return out;
}

std::string hex2(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

// The bus events of each transaction, START to STOP.
std::vector<std::vector<BusEvent>> split(const std::vector<BusEvent> &events)
{
    std::vector<std::vector<BusEvent>> out;
    for (const auto &e : events) {
        if (e.kind == BusEvent::Start)
            out.emplace_back();
        if (!out.empty())
            out.back().push_back(e);
    }
    return out;
}

class ProbeTest : public SuiteBoard<ProbeTest> {
public:
    static std::unique_ptr<Board> make()
    {
        auto b = load("probe");
        b->run(600 * kPsPerMs);
        return b;
    }
};

TEST_F(ProbeTest, ConsoleAgreesWithTheBusTrace)
{
    ASSERT_TRUE(board_->fault().empty()) << board_->fault();
    const auto con = lines(board_->console());
    ASSERT_GE(con.size(), 8u) << board_->console();
    const auto &tr = board_->transactions();
    ASSERT_GE(tr.size(), 7u);

    // Each console line is what the image read; the trace is what the bus carried.
    EXPECT_EQ(con[0], "probe");
    EXPECT_EQ(tr[0].line, "R B2 1 -> " + hex2(sim::Tsl2591::kId));
    EXPECT_EQ(con[1], "ID " + hex2(sim::Tsl2591::kId));
    EXPECT_EQ(tr[1].line, "W A0 03");
    // "R B4 2 -> lo hi" prints as hi lo.
    const std::string c0 = tr[2].line.substr(tr[2].line.size() - 5);
    const std::string c1 = tr[3].line.substr(tr[3].line.size() - 5);
    ASSERT_EQ(tr[2].line.substr(0, 10), "R B4 2 -> ");
    ASSERT_EQ(tr[3].line.substr(0, 10), "R B6 2 -> ");
    EXPECT_EQ(con[2], "C0 " + c0.substr(3, 2) + c0.substr(0, 2) + " C1 " + c1.substr(3, 2) + c1.substr(0, 2));
    ASSERT_EQ(tr[4].line.substr(0, 10), "R B4 3 -> ");
    std::string r3 = tr[4].line.substr(10);
    r3.erase(std::remove(r3.begin(), r3.end(), ' '), r3.end());
    EXPECT_EQ(con[3], "R3 " + r3);
    // Four bytes from the enable register on: the value written above, then
    // CONTROL and two reserved registers at their reset value.
    EXPECT_EQ(tr[5].line, "R A0 4 -> 03 00 00 00");
    EXPECT_EQ(con[4], "R4 03000000");
    // Nobody at 7-bit address 0x30: the address is NACKed, AF raised, STOP sent.
    EXPECT_EQ(tr[6].line, "@30 W NACK");
    EXPECT_EQ(con[5], "NACK y");
    // The INT line is released (sensor interrupt off) and pulled up.
    EXPECT_EQ(con[7], "PA9 1");
    EXPECT_EQ(con.back(), "done");
}

TEST_F(ProbeTest, MasterReceiverAcksAllButTheLastByte)
{
    // Every sensor transaction: START, address 0x52 ACKed, the command byte
    // ACKed, then for a read a repeated START, 0x53 and n bytes of which the
    // master ACKs all but the last, then STOP. Holds for the one-byte, POS
    // two-byte and three-or-more endings alike.
    const auto txs = split(board_->bus_events());
    const auto &tr = board_->transactions();
    ASSERT_EQ(txs.size(), tr.size());
    unsigned reads_checked = 0;
    for (size_t i = 0; i < txs.size(); ++i) {
        if (tr[i].line[0] != 'R')
            continue;
        const auto &e = txs[i];
        SCOPED_TRACE(tr[i].line);
        ASSERT_GE(e.size(), 7u);
        EXPECT_EQ(e[1].kind, BusEvent::Address);
        EXPECT_EQ(e[1].byte, 0x52);
        EXPECT_TRUE(e[1].ack);
        EXPECT_EQ(e[2].kind, BusEvent::Write);
        EXPECT_TRUE(e[2].ack);
        EXPECT_EQ(e[3].kind, BusEvent::Restart);
        EXPECT_EQ(e[4].kind, BusEvent::Address);
        EXPECT_EQ(e[4].byte, 0x53);
        EXPECT_TRUE(e[4].ack);
        const size_t n = e.size() - 6;
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(e[5 + k].kind, BusEvent::Read);
            EXPECT_EQ(e[5 + k].ack, k + 1 < n) << "byte " << k;
        }
        EXPECT_EQ(e.back().kind, BusEvent::Stop);
        ++reads_checked;
    }
    EXPECT_EQ(reads_checked, 5u);
}

// A one-byte read with POS left set by the two-byte read before it. POS
// moves the ACK bit's effect to the next byte, so the master ACKs the only
// one. The sensor, acknowledged, goes on to its next register (0x02, which
// reads 0x00) and drives that byte's first bit, a 0, onto SDA just when the
// STOP should go out: no STOP reaches the bus, which stays busy, SDA low,
// until it is clocked free.
TEST(I2cPosLeftSet, AOneByteReadAcksItsByteAndTheSensorHoldsSda)
{
    auto b = load("probe_pos_left");
    b->run(50 * kPsPerMs);
    ASSERT_TRUE(b->fault().empty()) << b->fault();
    const auto con = lines(b->console());
    ASSERT_EQ(con.size(), 5u) << b->console();
    EXPECT_EQ(con[1], "POS 1");
    EXPECT_EQ(con[2], "CONTROL 00") << "the byte itself arrives";
    EXPECT_EQ(con[3], "BUSY 1 SCL 1 SDA 0");

    const auto txs = split(b->bus_events());
    ASSERT_EQ(txs.size(), 2u);
    // The two-byte read: the first byte ACKed, the second NACKed, STOP.
    const auto &two = txs[0];
    ASSERT_EQ(two.size(), 8u);
    EXPECT_TRUE(two[5].ack);
    EXPECT_FALSE(two[6].ack);
    EXPECT_EQ(two[7].kind, BusEvent::Stop);
    // The one-byte read: its byte ACKed and nothing after it.
    const auto &one = txs[1];
    ASSERT_GE(one.size(), 6u);
    EXPECT_EQ(one[5].kind, BusEvent::Read);
    EXPECT_TRUE(one[5].ack);
    EXPECT_EQ(one.size(), 6u) << "a STOP on the bus";
    // 0x00: eight zero bits, then the acknowledge slot, where it lets go.
    EXPECT_EQ(b->i2c_lines().sda_stuck_clocks_left(), 8u);
    EXPECT_TRUE(std::any_of(b->warnings().begin(), b->warnings().end(), [](const std::string &w) {
        return w.find("holds SDA") != std::string::npos;
    }));
}

// A register write that never sets STOP leaves the master holding the
// bus; the next one waits for it for ever. The run of cycles ends at its
// virtual-time bound and says how far it got, well before ctest's limit.
TEST(BoardTimeBound, AWriteWithNoStopEndsTheRunAtTheBoundSayingSo)
{
    auto b = load("probe_write_no_stop");
    const ::testing::AssertionResult r = run_cycles(*b, 3);
    ASSERT_FALSE(r) << "the cycles completed";
    board::CliOptions three;
    three.cycles = 3;
    EXPECT_GE(b->now(), board::cycle_bound(three));
    EXPECT_LT(b->now(), board::cycle_bound(three) + kPsPerMs);
    const std::string why = r.message();
    EXPECT_NE(why.find("0 of 3 measurement cycles"), std::string::npos) << why;
    EXPECT_NE(why.find("time bound of 40 s reached"), std::string::npos) << why;
    ASSERT_TRUE(b->fault().empty()) << b->fault();
    // On the bus: START, the address, the command and the value, and then
    // nothing: no STOP, no second START.
    const auto &ev = b->bus_events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, BusEvent::Start);
    EXPECT_EQ(ev[3].kind, BusEvent::Write);
    EXPECT_EQ(ev[3].byte, 0x93);
    EXPECT_TRUE(b->transactions().empty()) << b->transactions().front().line;
}

TEST_F(ProbeTest, BytesTakeNineSclPeriods)
{
    // 100 kHz from CCR=180 at PCLK1 36 MHz: a byte and its acknowledge take
    // 90 us. The image writes the next byte while one is shifting, so the
    // two bytes of a register write follow back to back.
    const double scl = board_->i2c().scl_hz();
    EXPECT_DOUBLE_EQ(scl, 100000.0);
    const auto txs = split(board_->bus_events());
    const auto &w = txs[1]; // W A0 03
    ASSERT_EQ(w.size(), 5u);
    const double byte_us = 9e6 / scl;
    EXPECT_NEAR(double(w[3].t - w[2].t) / kPsPerUs, byte_us, 0.01);
}

TEST_F(ProbeTest, CharactersTakeTenBitTimesAtTheBrrBaud)
{
    // Back-to-back characters (TC awaited, then the next written) are one
    // frame apart: start, 8 data and stop bit at PCLK1 / BRR baud.
    const double frame_us = 10.0 * board_->usart().brr() / (board_->rcc().pclk1_hz() / 1e6);
    const auto &t = board_->console_times();
    ASSERT_GE(t.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        const double gap = double(t[i] - t[i - 1]) / kPsPerUs;
        EXPECT_GE(gap, frame_us);
        EXPECT_LT(gap, frame_us + 1.0);
    }
}

// The same checksum as fw/stress.c, worked out on the host.
uint32_t stress_checksum()
{
    auto mix = [](uint32_t a, uint32_t b) { return (a ^ (b << 3)) + (a >> 7) + 0x9E3779B9u; };
    uint32_t h = 1;
    for (uint32_t i = 0; i < 20000; ++i)
        for (uint32_t k = 0; k < (i & 7); ++k)
            h = mix(h, k + i);
    return h;
}

struct StressCase {
    const char *image;
    uint64_t slice_limit;
    bool ticks;
};

void PrintTo(const StressCase &c, std::ostream *os)
{
    *os << c.image << " slice " << c.slice_limit;
}

class StressTest : public ::testing::TestWithParam<StressCase> {};

TEST_P(StressTest, StopResumeAndExceptionsLoseNoState)
{
    const StressCase c = GetParam();
    auto b = load(c.image);
    b->set_slice_limit(c.slice_limit);
    const StopReason why = b->run(400 * kPsPerMs);
    ASSERT_EQ(why, StopReason::TimeLimit) << b->fault();
    char expect[16];
    std::snprintf(expect, sizeof expect, "%08X\r\n", stress_checksum());
    EXPECT_EQ(b->console(), expect);
    if (c.ticks)
        EXPECT_GT(b->exceptions_taken(), 1000u);
    else
        EXPECT_EQ(b->exceptions_taken(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Slices, StressTest,
                         ::testing::Values(StressCase{"stress_quiet", 0, false},
                                           StressCase{"stress_quiet", 3, false},
                                           StressCase{"stress_quiet", 41, false},
                                           StressCase{"stress_tick97", 0, true},
                                           StressCase{"stress_tick97", 13, true}),
                         [](const auto &info) {
                             return std::string(info.param.image) + "_slice" +
                                    std::to_string(info.param.slice_limit);
                         });

struct FaultCase {
    const char *image;
    const char *report;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.image;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, IsReportedAsSuch)
{
    const FaultCase c = GetParam();
    auto b = load(c.image);
    EXPECT_EQ(b->run(50 * kPsPerMs), StopReason::Fault);
    EXPECT_NE(b->fault().find(c.report), std::string::npos) << b->fault();
}

INSTANTIATE_TEST_SUITE_P(
    Images, FaultTest,
    ::testing::Values(FaultCase{"fault_udf", "HardFault: undefined instruction"},
                      FaultCase{"fault_unmapped", "read of unmapped address 0x60000000"},
                      // IRQ 5 (RCC) is exception 21; its vector is the default handler.
                      FaultCase{"fault_irq", "entered Default_Handler for exception 21"},
                      FaultCase{"fault_jump", "pc left flash and RAM, fetch from 0x50000000"},
                      FaultCase{"fault_sp0", "stack fault: sp 0x00000000 is outside RAM, write to 0xFFFFFFFC"},
                      FaultCase{"fault_sp_periph", "stack fault: sp 0x40004410 is outside RAM, write to 0x4000440C"},
                      FaultCase{"fault_sp_flash", "stack fault: sp 0x08001000 is outside RAM, write to 0x08000FFC"},
                      FaultCase{"fault_div0", "UsageFault: UDIV by zero (CCR.DIV_0_TRP), escalated to HardFault "
                                              "(UsageFault not enabled in SHCSR) at pc 0x08000166 (divide)"},
                      FaultCase{"fault_div0_usage", "UsageFault: UDIV by zero (CCR.DIV_0_TRP) at pc"},
                      FaultCase{"fault_unaligned", "UsageFault: unaligned read of 0x20000005, 4 bytes (CCR.UNALIGN_TRP)"},
                      FaultCase{"fault_ldrd", "UsageFault: LDRD at unaligned address 0x20000006"},
                      FaultCase{"fault_bitband_beyond",
                                "bit-band: write to 0x220A0000, the alias of bit 0 of 0x20005000, beyond the 20 KiB of SRAM"}),
    [](const auto &info) { return std::string(info.param.image); });

// The decoder's checks, as the core decides them: an instruction whose
// condition is false inside an IT block does nothing, and faults not; an
// unaligned halfword load runs while UNALIGN_TRP is off; a hint is the
// instruction at the PC, so the one after it is decoded on its own. Each
// image keeps in `result` what the instruction gave where it must run on,
// then faults where the core faults.
struct DecodeCase {
    const char *image;
    const char *report;
    uint32_t result;
};

void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.image;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, RunsOnWhereTheCoreDoesAndFaultsWhereItFaults)
{
    const DecodeCase c = GetParam();
    auto b = load(c.image);
    ASSERT_EQ(b->run(50 * kPsPerMs), StopReason::Fault) << "no fault in 50 ms, pc " << std::hex
                                                        << b->reg(UC_ARM_REG_PC);
    EXPECT_NE(b->fault().find(c.report), std::string::npos) << b->fault();
    EXPECT_EQ(b->symbol_value("result"), c.result) << b->fault();
}

INSTANTIATE_TEST_SUITE_P(
    Images, DecodeTest,
    ::testing::Values(
        // 41 and 1, each divided by 0 where the condition is false
        // (sdivgt, sdivne), then a division by 0 run.
        DecodeCase{"decode_it_sdiv", "UsageFault: SDIV by zero (CCR.DIV_0_TRP)", 42},
        // 1 + 2 where the load from a halfword boundary is skipped.
        DecodeCase{"decode_it_ldrd", "UsageFault: LDRD at unaligned address 0x20000002", 3},
        DecodeCase{"decode_it_ldm", "UsageFault: LDM at unaligned address 0x20000002", 3},
        DecodeCase{"decode_it_ldm_w", "UsageFault: LDM at unaligned address 0x20000002", 3},
        // Bytes 1 and 2 of the buffer, little-endian; then bytes 3 and 4 trapped.
        DecodeCase{"decode_half", "UsageFault: unaligned read of 0x20000003, 2 bytes (CCR.UNALIGN_TRP)", 0x2211},
        DecodeCase{"decode_yield_udf", "HardFault: undefined instruction at pc", 1},
        DecodeCase{"decode_sev_udf", "HardFault: undefined instruction at pc", 1}),
    [](const auto &info) { return std::string(info.param.image); });

// Hints inside an IT block: with the condition false SEV sets no event (the
// WFE after it sleeps to the tick) and WFE and WFI do not sleep; with it
// true SEV sets the event (the WFE after it returns at once).
TEST(CoreHints, AHintWhoseConditionFailsDoesNothing)
{
    auto b = load("core_it_hints");
    ASSERT_EQ(b->run(20 * kPsPerMs), StopReason::TimeLimit) << b->fault();
    EXPECT_EQ(b->symbol_value("done"), 1u);
    EXPECT_EQ(b->symbol_value("after_skipped_sev"), 1u) << "sevne skipped: WFE sleeps to the tick";
    EXPECT_EQ(b->symbol_value("after_skipped_wfe"), 0u) << "wfene skipped: no sleep";
    EXPECT_EQ(b->symbol_value("after_skipped_wfi"), 0u) << "wfine skipped: no sleep";
    EXPECT_EQ(b->symbol_value("after_taken_sev"), 0u) << "sevne taken: WFE returns at once";
}

// WFI with an interrupt already pending (SysTick, masked by PRIMASK) does
// not sleep: the SysTick counter moves by the few instructions around it,
// not the 8000 of a tick period.
TEST(CoreHints, WfiWithAnInterruptPendingWakesAtOnce)
{
    auto b = load("core_wfi_pending");
    ASSERT_EQ(b->run(20 * kPsPerMs), StopReason::TimeLimit) << b->fault();
    EXPECT_EQ(b->symbol_value("done"), 1u);
    EXPECT_LT(b->symbol_value("wfi_counts").value_or(0xFFFFFFFF), 16u);
}

// The hint instructions: SEV sets the event register and WFE right after it
// returns at once; WFE with the register clear, and WFI, sleep to the next
// interrupt (the 1 ms tick) at no emulation cost; YIELD is a no-op.
TEST(CoreHints, WfeAndWfiSleepToTheNextInterruptSevWakesAtOnce)
{
    auto b = load("core_hints");
    ASSERT_EQ(b->run(150 * kPsPerMs), StopReason::TimeLimit) << b->fault();
    auto var = [&](const char *name) {
        const auto v = b->symbol_value(name);
        EXPECT_TRUE(v) << name;
        return v.value_or(0xDEADu);
    };
    EXPECT_EQ(var("done"), 1u);
    EXPECT_EQ(var("after_sev_wfe"), 0u) << "SEV then WFE: no wait";
    EXPECT_EQ(var("after_wfe"), 1u) << "WFE sleeps until the tick";
    EXPECT_EQ(var("after_wfi"), 1u) << "WFI sleeps until the tick";
    // Each tick wakes the loop's WFE, and its return sets the event register
    // once more: two passes a tick, never a spin.
    const uint32_t wakes = var("wfe_wakes");
    EXPECT_GE(wakes, 90u);
    EXPECT_LE(wakes, 2u * 100u);
    EXPECT_EQ(var("div_by_zero"), 0u) << "without DIV_0_TRP a division by zero gives 0";
    EXPECT_LT(b->instructions(), 20000u) << "150 ms at 8 MHz are 1.2 million cycles: the sleeps cost none";
}

// The bit-band aliases: a bit of SRAM set, read and cleared through its
// word; a peripheral register's bit written (read-modify-write of the
// register) and an input pin read through theirs.
// A core asleep with nothing that could wake it ends a run that has no end
// of its own, instead of spinning for ever; with an end, it sleeps to it.
TEST(CoreHints, WfeWithNothingToWakeItEndsAnEndlessRun)
{
    auto endless = load("core_asleep");
    ASSERT_EQ(endless->run(board::kNever), StopReason::Fault);
    EXPECT_NE(endless->fault().find("WFE with nothing to wake the core"), std::string::npos) << endless->fault();
    auto bounded = load("core_asleep");
    EXPECT_EQ(bounded->run(5 * kPsPerMs), StopReason::TimeLimit) << bounded->fault();
    EXPECT_EQ(bounded->now(), 5 * kPsPerMs);
}

TEST(CoreBitBand, AliasWordsAreBitsOfSramAndOfThePeripherals)
{
    auto b = load("core_bitband");
    ASSERT_EQ(b->run(20 * kPsPerMs), StopReason::TimeLimit) << b->fault();
    EXPECT_EQ(b->symbol_value("done"), 1u);
    EXPECT_EQ(b->symbol_value("banded"), 0x008u) << "0x100 with bit 3 set and bit 8 cleared";
    EXPECT_EQ(b->symbol_value("banded_read"), 1u);
    EXPECT_EQ(b->symbol_value("banded_cleared"), 0u);
    EXPECT_TRUE(b->rcc().enabled(board::Rcc::APB2, 1u << 2)) << "GPIOA's clock, enabled through the alias";
    EXPECT_EQ(b->symbol_value("pin_read"), 1u) << "PA3 idles high";
}

// With DIV_0_TRP on, a division by a register that is not zero runs on
// (the image divides by 1 first), and the trap leaves its marks: UFSR
// DIVBYZERO, and HFSR FORCED as UsageFault is not enabled.
TEST(UsageTraps, OnlyAZeroDivisorFaultsAndTheStatusRegistersSaySo)
{
    auto b = load("fault_div0");
    ASSERT_EQ(b->run(50 * kPsPerMs), StopReason::Fault);
    EXPECT_EQ(b->symbol_value("sink"), 10u) << "(7 + 3) / 1";
    const std::string dump = b->register_dump();
    EXPECT_NE(dump.find("SCB.CFSR         = 0x02000000"), std::string::npos) << dump;
    EXPECT_NE(dump.find("SCB.HFSR         = 0x40000000"), std::string::npos) << dump;
}

// LDRD from a word boundary runs (the image's first load, whose result
// the second never overwrites), with UNALIGN_TRP off.
TEST(UsageTraps, AnAlignedLdrdRunsOn)
{
    auto b = load("fault_ldrd");
    ASSERT_EQ(b->run(50 * kPsPerMs), StopReason::Fault);
    EXPECT_EQ(b->symbol_value("sink"), 1u) << "0 + 0 + 1 from the zeroed buffer";
}

// A streamed run hands on the very transactions a recorded run keeps, as
// each ends, and itself keeps none of them, nor the console.
TEST(Streaming, HandsOnEveryTransactionAndKeepsNothing)
{
    auto kept = load("probe");
    kept->run(600 * kPsPerMs);
    auto streamed = load("probe");
    std::vector<board::BusTransaction> got;
    streamed->stream([&](const board::BusTransaction &t) {
        EXPECT_LE(t.end, streamed->now()) << "handed on once it has ended";
        got.push_back(t);
    });
    streamed->run(600 * kPsPerMs);
    ASSERT_FALSE(kept->transactions().empty());
    ASSERT_EQ(got.size(), kept->transactions().size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].line, kept->transactions()[i].line) << i;
        EXPECT_EQ(got[i].start, kept->transactions()[i].start) << i;
    }
    EXPECT_TRUE(streamed->transactions().empty());
    EXPECT_TRUE(streamed->bus_events().empty());
    EXPECT_TRUE(streamed->console().empty());
    EXPECT_FALSE(kept->console().empty());
}

TEST(BoardLoad, RefusesWhatIsNotAnArmImage)
{
    Board b;
    std::string error;
    EXPECT_FALSE(b.load(image("no_such_image"), {}, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    // A host executable is an ELF file, but not for this core.
    error.clear();
    EXPECT_FALSE(b.load("/proc/self/exe", {}, &error));
    EXPECT_NE(error.find("32-bit"), std::string::npos) << error;
}

} // namespace

namespace {

// An interrupt of 20 us (longer than a STOP takes at 100 kHz) right after
// STOP is set with bytes N-1 and N unread: without masking, byte N-1 is read
// after the STOP went out and byte N arrives shifted one bit to the left;
// with the erratum's masking the interrupt waits and the read is right.
struct StopIrqCase {
    const char *image;
    bool corrupted;
};

class ReadStopInterrupt : public ::testing::TestWithParam<StopIrqCase> {};

TEST_P(ReadStopInterrupt, CorruptsTheLastByteUnlessMasked)
{
    BoardOptions o;
    o.scenario = "saturate";
    auto b = load(GetParam().image, o);
    b->interrupt_at_read_stop(20 * kPsPerUs);
    b->run(600 * kPsPerMs);
    ASSERT_TRUE(b->fault().empty()) << b->fault();
    const auto con = lines(b->console());
    const auto &tr = b->transactions();
    ASSERT_GE(con.size(), 4u) << b->console();
    ASSERT_GE(tr.size(), 5u);
    ASSERT_EQ(tr[2].line.substr(0, 10), "R B4 2 -> ");
    ASSERT_EQ(tr[4].line.substr(0, 10), "R B4 3 -> ");
    // What the bus carried, and byte N as the firmware should then see it.
    const unsigned lo = std::stoul(tr[2].line.substr(10, 2), nullptr, 16);
    const unsigned hi = std::stoul(tr[2].line.substr(13, 2), nullptr, 16);
    const unsigned r3 = std::stoul(tr[4].line.substr(16, 2), nullptr, 16);
    ASSERT_NE(hi & 0x7F, 0u) << "the scenario must make the shift visible: " << tr[2].line;
    const bool bad = GetParam().corrupted;
    auto seen = [bad](unsigned byte) { return hex2(bad ? (byte << 1) & 0xFF : byte); };
    EXPECT_EQ(con[2].substr(0, 7), "C0 " + seen(hi) + hex2(lo));
    EXPECT_EQ(con[3].substr(7, 2), seen(r3)) << con[3] << " from " << tr[4].line;
    const bool warned = std::any_of(b->warnings().begin(), b->warnings().end(),
                                    [](const std::string &w) { return w.find("erratum") != std::string::npos; });
    EXPECT_EQ(warned, bad);
}

INSTANTIATE_TEST_SUITE_P(Images, ReadStopInterrupt,
                         ::testing::Values(StopIrqCase{"probe", true}, StopIrqCase{"probe_masked", false}),
                         [](const auto &info) { return std::string(info.param.image); });

} // namespace

namespace {

// A delay as the HAL writes it, started at several phases of the tick, with
// idle skipping and instruction by instruction: the skipped wait sees the
// same ticks pass and ends within one pass of its loop of where the
// instruction-by-instruction run ends, whether it reads the tick through a
// call or from the counter itself.
class TickWait : public ::testing::TestWithParam<const char *> {};

TEST_P(TickWait, SkippedEndsWhereInstructionByInstructionEnds)
{
    // A pass of the loop: call, two loads, return, subtract, compare, branch.
    constexpr int64_t kLoopPassCycles = 7;
    constexpr uint32_t kDelayMs = 100;
    for (unsigned phase_us : {0u, 130u, 499u, 730u, 999u}) {
        SCOPED_TRACE("phase " + std::to_string(phase_us) + " us");
        uint32_t seen[2], end_tick[2];
        int64_t took[2];
        for (int skip = 0; skip < 2; ++skip) {
            auto b = load("tick_wait");
            b->set_idle_skip(skip);
            b->run(5 * kPsPerMs + phase_us * kPsPerUs);
            const uint64_t c0 = b->cycles();
            const auto r = b->call(GetParam(), {kDelayMs}, 200 * kPsPerMs);
            ASSERT_TRUE(r) << b->fault();
            seen[skip] = *r;
            end_tick[skip] = b->symbol_value("ticks").value_or(0);
            took[skip] = int64_t(b->cycles() - c0);
        }
        EXPECT_EQ(seen[0], kDelayMs + 1);
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(end_tick[1], end_tick[0]);
        EXPECT_LE(std::abs(took[1] - took[0]), kLoopPassCycles)
            << "skipped " << took[1] << " cycles, instruction by instruction " << took[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Images, TickWait, ::testing::Values("delay_through_call", "delay_on_counter"));

} // namespace
