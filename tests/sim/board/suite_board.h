// One board for a whole test suite: made and run once before its first
// test, freed after its last, for suites whose tests all read one long run.
// The suite supplies `static std::unique_ptr<board::Board> make()`.
#pragma once

#include "board.h"

#include <gtest/gtest.h>

#include <memory>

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
