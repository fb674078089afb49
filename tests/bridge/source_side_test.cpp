// The bridge's source side, unit by unit: the reading queue through an
// outage and the log lines of two threads.
#include "queue.h"
#include "say.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bridge;

namespace {

State reading(int n) {
    State s;
    s.lux = static_cast<std::uint32_t>(n);
    return s;
}

// Sends and acknowledges everything waiting, in order, as a session would.
std::vector<unsigned> drain(ReadingQueue &q) {
    std::vector<unsigned> sent;
    while (const State *r = q.next_unsent()) {
        sent.push_back(r->lux);
        q.mark_sent();
        q.acknowledge();
    }
    return sent;
}

} // namespace

// The connection goes while a reading is in flight and the queue is full:
// the reading the library had is the first to go out again; the one that
// made room is the oldest that only waited.
TEST(ReadingQueue, InFlightReadingSurvivesAFullQueueAndAReconnect) {
    ReadingQueue q(3);
    q.push(reading(1));
    q.mark_sent(); // 1 is with the library, not yet acknowledged
    q.push(reading(2));
    q.push(reading(3));
    EXPECT_TRUE(q.push(reading(4))); // the broker is away: 2 goes, never 1
    q.requeue_in_flight();           // the connection went before 1's acknowledgement
    EXPECT_EQ(drain(q), (std::vector<unsigned>{1, 3, 4}));
    EXPECT_EQ(q.dropped(), 1u);
}

// While the broker is there a reading is appended, never dropped: the
// source waits instead (room() says when), and what was appended beyond the
// limit goes first when an outage comes.
TEST(ReadingQueue, AppendNeverDropsOutageTrimsToTheLimit) {
    ReadingQueue q(3);
    for (int i = 1; i <= 3; ++i) q.append(reading(i));
    EXPECT_EQ(q.room(), 0u);
    q.append(reading(4));
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.dropped(), 0u);
    EXPECT_TRUE(q.push(reading(5))); // away now: back to 3, oldest first
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(drain(q), (std::vector<unsigned>{3, 4, 5}));
    EXPECT_EQ(q.room(), 3u);
}

// Two threads logging at once: every line arrives whole.
TEST(Say, LinesOfTwoThreadsStayWhole) {
    char path[] = "/tmp/say-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stderr);
    int saved = dup(2);
    ASSERT_EQ(dup2(file, 2), 2);
    const int per_thread = 3000;
    auto speak = [&](const char *who) {
        for (int i = 0; i < per_thread; ++i) say("%s line %d of the log", who, i);
    };
    std::thread a(speak, "first"), b(speak, "second");
    speak("main");
    a.join();
    b.join();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(file);
    std::ifstream in(path);
    std::string line;
    std::size_t lines = 0, bad = 0;
    const std::regex whole("luxmon-mqtt: (first|second|main) line [0-9]+ of the log");
    while (std::getline(in, line)) {
        ++lines;
        if (!std::regex_match(line, whole) && bad++ < 3) ADD_FAILURE() << "cut: " << line;
    }
    unlink(path);
    EXPECT_EQ(lines, 3u * per_thread);
    EXPECT_EQ(bad, 0u);
}
