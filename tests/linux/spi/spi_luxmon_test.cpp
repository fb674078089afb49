// luxmon carries the SPI facility but never opens SPI: on the bench its
// whole run, start-up to the SIGINT exit, shows only the I2C bus and the
// INT line.
#include "run.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LuxmonSpi, NoSpiRequestAppearsInTheTrace)
{
    e2e::Outcome r = e2e::run_luxmon({{"--cycles", "2"}});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(transcript::judge_farewell_run(r.out).ok) << transcript::judge_farewell_run(r.out).text();
    ASSERT_FALSE(r.trace.empty());
    // The vocabulary of the I2C bus, the GPIO files and the run itself: an
    // SPI open or request (on any descriptor) has lines of its own.
    const std::vector<std::string> kinds = {"O /dev/i2c-1 ", "S ", "C ", "W ", "R ",
                                            "G ",            "SIGINT ", "EXIT "};
    for (const std::string &line : r.trace) {
        bool known = false;
        for (const std::string &k : kinds)
            known = known || line.rfind(k, 0) == 0;
        EXPECT_TRUE(known) << line;
    }
    EXPECT_EQ(r.trace.back(), "EXIT open none");
}
