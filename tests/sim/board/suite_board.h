// What the board tests share: one board for a whole test suite, and runs of
// measurement cycles bounded in virtual time.
#pragma once

#include "board.h"
#include "cli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// One board for a whole test suite: made and run once before its first
// test, freed after its last, for suites whose tests all read one long run.
// The suite supplies `static std::unique_ptr<board::Board> make()`.
template <class Suite>
class SuiteBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { board_ = Suite::make().release(); }
    static void TearDownTestSuite()
    {
        delete board_;
        board_ = nullptr;
    }
    static inline board::Board *board_ = nullptr;
};

// Runs the board until start-up and `cycles` measurement cycles (counted
// from reset) have completed, within the virtual-time bound solvane-board's
// --cycles has for them. An image that stops completing cycles (a bus left
// held, a wait that never ends) fails here after that much virtual time,
// saying how far it got, instead of running until ctest gives up on it.
inline ::testing::AssertionResult run_cycles(board::Board &b, uint64_t cycles)
{
    board::CliOptions bounded;
    bounded.cycles = cycles;
    const board::Ps bound = board::cycle_bound(bounded);
    const board::StopReason why = b.run(bound, cycles);
    if (why == board::StopReason::CycleLimit)
        return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    result << b.measurement_cycles() << " of " << cycles << " measurement cycles completed at "
           << double(b.now()) / double(board::kPsPerS) << " s of virtual time: ";
    switch (why) {
    case board::StopReason::TimeLimit:
        result << "time bound of " << bound / board::kPsPerS << " s reached";
        break;
    case board::StopReason::Fault: result << "fault: " << b.fault(); break;
    case board::StopReason::Reset: result << "the firmware requested a reset"; break;
    default: result << "stopped (" << int(why) << ")"; break;
    }
    if (!b.transactions().empty())
        result << "; last bus transaction: " << b.transactions().back().line;
    return result;
}
