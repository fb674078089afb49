// luxmon-mqtt's source side against a real Mosquitto: a console faster than
// the broker, programs that end oddly, descriptors and password files that
// are not what they should be.
#include "broker.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bridgetest;
using nlohmann::json;

namespace {

// The bridge's command run by the shell after `shell_prefix` (a redirection
// or a ulimit), so that it starts with descriptors or limits of the test's choosing.
std::vector<std::string> under_shell(const std::string &shell_prefix,
                                     const std::vector<std::string> &argv) {
    std::vector<std::string> out{"/bin/sh", "-c", shell_prefix + " exec \"$@\"", "sh"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::vector<long> illuminances(const std::vector<Message> &states) {
    std::vector<long> out;
    for (const auto &m : states) out.push_back(json::parse(m.payload).value("illuminance", -1L));
    return out;
}

std::size_t lines_of(const std::string &text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits until `pid` has SIGTERM blocked (the bridge takes it through its
// signal descriptor from then on) or has ended.
bool blocks_sigterm_or_ends(pid_t pid, double timeout_s) {
    for (int i = 0; i < static_cast<int>(timeout_s * 100); ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool zombie = !status;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos) zombie = true;
            if (line.rfind("SigBlk:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1)
                return true;
        }
        if (zombie) return true;
        usleep(10000);
    }
    return false;
}

} // namespace

// A console much faster than the broker while the broker is there: the
// bridge stops reading until the queue has room again, and every reading
// arrives, in order. Nothing is reported dropped.
TEST(BridgeSource, FastConsoleWaitsForTheBroker) {
    Broker broker;
    Subscriber states(broker.port(), "luxmon/fast/state");
    Process bridge(bridge_command(broker.port(), "fast", {"--stdin", "--queue-size", "500"}));
    const long total = 20000;
    std::string console;
    for (long i = 0; i < total; ++i) console += cycle(i, 0);
    bridge.write_stdin(console); // blocks while the bridge is not reading
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(120)) << bridge.err();
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    ASSERT_TRUE(states.wait_for(
        [&](const std::vector<Message> &ms) { return ms.size() >= static_cast<std::size_t>(total); },
        60))
        << states.messages().size() << " states; " << bridge.err();
    std::vector<long> made(static_cast<std::size_t>(total));
    for (long i = 0; i < total; ++i) made[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(illuminances(states.messages()), made);
    EXPECT_EQ(bridge.err().find("dropped"), std::string::npos) << bridge.err();
    EXPECT_NE(bridge.err().find("20000 readings;"), std::string::npos) << bridge.err();
}

// The broker stops answering while a fast console fills the queue, so the
// source waits; then the connection goes. From then on the broker is away:
// the source is read again at once, the oldest readings make room, and the
// bridge says how many went. The newest arrive once the broker is back.
TEST(BridgeSource, OutageWhileTheSourceWaits) {
    Broker broker;
    Relay relay(broker.port());
    Subscriber states(broker.port(), "luxmon/wait/state");
    testkit::ScratchDir dir("wait");
    const std::string fifo = dir / "console";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" <\"$0\"", fifo};
    for (auto &a : bridge_command(relay.port(), "wait", {"--stdin", "--queue-size", "20"}))
        argv.push_back(a);
    Process bridge(argv);
    // Its standard input is the FIFO's read end once the shell opened it.
    int console = -1;
    for (int i = 0; i < 200 && console < 0; ++i) {
        console = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (console < 0) usleep(50000);
    }
    ASSERT_GE(console, 0) << bridge.err();
    fcntl(console, F_SETFL, 0);
    auto send = [&](const std::string &text) {
        ASSERT_EQ(write(console, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    auto unread = [&] {
        int n = -1;
        ioctl(console, FIONREAD, &n);
        return n;
    };
    send(cycle(0, 0));
    ASSERT_TRUE(states.wait_for([](const auto &ms) { return !ms.empty(); }, 20)) << bridge.err();
    const int total = 100;
    ASSERT_EQ(kill(broker.pid(), SIGSTOP), 0);
    std::string burst;
    for (int i = 1; i <= total; ++i) burst += cycle(i, 0);
    send(burst);
    // The bridge stops reading once the queue is full: the rest stays put.
    int left = unread(), before = -1;
    for (int i = 0; i < 100 && (left == 0 || left != before); ++i) {
        before = left;
        usleep(100000);
        left = unread();
    }
    EXPECT_GT(left, 0) << "the bridge read on with the queue full";
    relay.cut();
    // Away now: everything is read while the relay is still cut.
    bool all_read = false;
    for (int i = 0; i < 200 && !(all_read = unread() == 0); ++i) usleep(50000);
    EXPECT_TRUE(all_read) << unread() << " bytes never read during the outage";
    kill(broker.pid(), SIGCONT);
    relay.resume();
    close(console);
    ASSERT_TRUE(bridge.wait(60)) << bridge.err();
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
    ASSERT_TRUE(states.wait_for([&](const auto &ms) {
        return !ms.empty() && illuminances({ms.back()}).front() == total;
    }, 20)) << bridge.err();
    // Those the stopped broker had taken in may come too; the rest are the
    // newest, in order.
    std::vector<long> newest;
    for (long v : illuminances(states.messages()))
        if (v > 16) newest.push_back(v);
    ASSERT_FALSE(newest.empty());
    EXPECT_TRUE(std::is_sorted(newest.begin(), newest.end()));
    EXPECT_LE(newest.size(), 20u);
    EXPECT_NE(bridge.err().find("101 readings;"), std::string::npos) << bridge.err();
    EXPECT_NE(bridge.err().find("readings dropped while the broker was away"), std::string::npos)
        << bridge.err();
}

// luxmon with an automatic gain prints beyond a 16-bit word, up to what the
// driver's conversion can give: those are readings; beyond that is noise.
TEST(BridgeSource, ReadingsAboveAWord) {
    Broker broker;
    Subscriber states(broker.port(), "luxmon/bright/state");
    Process bridge(bridge_command(broker.port(), "bright", {"--stdin"}));
    bridge.write_stdin(cycle(65536, 0) + cycle(88000, 1) + cycle(280896, 1) + cycle(280897, 1) +
                       cycle(7, 0));
    bridge.close_stdin();
    ASSERT_TRUE(bridge.wait(30)) << bridge.err();
    ASSERT_TRUE(states.wait_for([](const auto &ms) { return ms.size() >= 4; }, 10)) << bridge.err();
    EXPECT_EQ(illuminances(states.messages()), (std::vector<long>{65536, 88000, 280896, 7}));
    EXPECT_NE(bridge.err().find("4 readings; 1 console lines skipped"), std::string::npos)
        << bridge.err();
}

// The program ends, but a process it left behind keeps writing into the
// console pipe: the bridge still ends, by itself or at SIGTERM.
TEST(BridgeSource, ProgramEndsWhileItsChildKeepsThePipe) {
    Broker broker;
    Subscriber states(broker.port(), "luxmon/orphan/state");
    Process bridge(bridge_command(
        broker.port(), "orphan",
        {"--", "/bin/sh", "-c",
         "(while :; do printf 'INT 0\\r\\nLux = 3\\r\\n\\r\\n'; sleep 0.05; done) & exit 0"}));
    ASSERT_TRUE(states.wait_for([](const auto &ms) { return !ms.empty(); }, 20)) << bridge.err();
    bridge.signal(SIGTERM);
    ASSERT_TRUE(bridge.wait(15)) << "the bridge did not end: " << bridge.err();
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
}

// Descriptors 0 to 2 are the bridge's standard streams whatever it was
// started with: with standard input closed, --stdin is refused, and a
// program source still starts and stops on SIGTERM.
TEST(BridgeSource, StartedWithStandardInputClosed) {
    Broker broker;
    Subscriber live(broker.port(), "luxmon/#");
    {
        Process bridge(under_shell("exec 0<&-;", bridge_command(broker.port(), "noin", {"--stdin"})));
        ASSERT_TRUE(bridge.wait(10)) << "still running: " << bridge.err();
        EXPECT_EQ(bridge.shell_status(), 2) << bridge.err();
        EXPECT_EQ(lines_of(bridge.err()), 1u) << bridge.err();
        EXPECT_NE(bridge.err().find("standard input"), std::string::npos) << bridge.err();
    }
    Process bridge(under_shell("exec 0<&-;", bridge_command(broker.port(), "noin",
                                                          {"--", "/bin/sleep", "60"})));
    ASSERT_TRUE(live.wait_for([](const auto &ms) {
        return std::any_of(ms.begin(), ms.end(), [](const Message &m) {
            return m.topic == "luxmon/noin/status" && m.payload == "online";
        });
    }, 10)) << bridge.err();
    bridge.signal(SIGTERM);
    ASSERT_TRUE(bridge.wait(15)) << "SIGTERM not obeyed: " << bridge.err();
    EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
}

// A program that is there but cannot run is 126, one that is not there 127,
// as the shell and luxbench say.
TEST(BridgeSource, ProgramThatCannotStart) {
    Broker broker;
    testkit::ScratchDir dir("noexec");
    const std::string plain = dir / "luxmon";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string program;
        int status;
    };
    const Case cases[] = {{plain, 126}, {dir.path().string(), 126}, {dir / "missing", 127}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        Process bridge(bridge_command(broker.port(), "noexec", {"--", c.program}));
        ASSERT_TRUE(bridge.wait(20));
        EXPECT_EQ(bridge.shell_status(), c.status) << bridge.err();
        EXPECT_NE(bridge.err().find("cannot start"), std::string::npos) << bridge.err();
    }
}

// The password file: only a regular file of a sane size; its first line,
// without the line end (LF or CR LF), is the password. Anything else is
// refused at once with one line and status 2, before the broker hears of it.
TEST(BridgeSource, PasswordFileChecked) {
    Broker broker({"", "", "pi", "right horse"});
    Subscriber live(broker.port(), "#", "pi", "right horse");
    testkit::ScratchDir dir("password");
    std::ofstream(dir / "crlf") << "right horse\r\n";
    std::ofstream(dir / "nul") << std::string("right horse\0tail\n", 17);
    std::ofstream(dir / "huge") << std::string(70 * 1024, 'p') << "\n";
    mkdir((dir / "folder").c_str(), 0700);
    mkfifo((dir / "fifo").c_str(), 0600);
    struct Case {
        std::string file;
        bool accepted;
    };
    const Case cases[] = {
        {dir / "crlf", true}, {dir / "nul", false},  {dir / "huge", false},
        {dir / "folder", false}, {dir / "fifo", false}, {"/dev/zero", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        live.clear();
        Process bridge(bridge_command(broker.port(), "pw",
                                      {"--username", "pi", "--password-file", c.file, "--stdin"}));
        if (c.accepted) {
            ASSERT_TRUE(live.wait_for([](const auto &ms) { return !ms.empty(); }, 10))
                << bridge.err();
            bridge.write_stdin(cycle(8, 1));
            bridge.close_stdin();
            ASSERT_TRUE(bridge.wait(15));
            EXPECT_EQ(bridge.shell_status(), 0) << bridge.err();
        } else {
            ASSERT_TRUE(bridge.wait(10)) << "still running: " << bridge.err();
            EXPECT_EQ(bridge.shell_status(), 2) << bridge.err();
            EXPECT_EQ(lines_of(bridge.err()), 1u) << bridge.err();
            EXPECT_NE(bridge.err().find("password"), std::string::npos) << bridge.err();
        }
    }
    EXPECT_EQ(testkit::slurp(broker.log_path()).find("not authorised"), std::string::npos);
}

// With too few descriptors for what it needs, the bridge says which call
// failed and ends with status 1; with enough it runs and obeys SIGTERM.
// Never a hang, never the status of a missing program.
// The network thread's stack cannot be mapped: a stack limit of 1 GiB is the
// size a new thread asks for, and the address space is held to half that.
// The bridge ends with status 1 and says why; it used to abort.
TEST(BridgeSource, NoRoomForTheNetworkThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit";
#endif
    Broker broker;
    Process bridge(under_shell("ulimit -s 1048576 && ulimit -v 524288 || exit 99;",
                               bridge_command(broker.port(), "thread", {"--stdin"})));
    ASSERT_TRUE(bridge.wait(20)) << "still running: " << bridge.err();
    EXPECT_EQ(bridge.shell_status(), 1) << bridge.err();
    EXPECT_NE(bridge.err().find("cannot start the network thread"), std::string::npos)
        << bridge.err();
}

TEST(BridgeSource, TooFewDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens files of its own in the bridge (the
    // leak check reads /proc/PID/task at exit): under a limit of 4 to 12
    // descriptors it is the runtime that fails, not the bridge.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    Broker broker;
    for (int limit = 4; limit <= 12; ++limit) {
        for (bool program : {false, true}) {
            SCOPED_TRACE("ulimit -n " + std::to_string(limit) + (program ? " program" : " stdin"));
            std::vector<std::string> source = program
                ? std::vector<std::string>{"--", "/bin/sleep", "60"}
                : std::vector<std::string>{"--stdin"};
            // Only the standard descriptors are left open, whatever the test inherited.
            Process bridge(under_shell("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
                                           std::to_string(limit) + ";",
                                       bridge_command(broker.port(), "fds", source)));
            ASSERT_TRUE(blocks_sigterm_or_ends(bridge.pid(), 10));
            bridge.signal(SIGTERM);
            ASSERT_TRUE(bridge.wait(20)) << "still running: " << bridge.err();
            const int st = bridge.shell_status();
            EXPECT_TRUE(st == 0 || st == 1) << st << ": " << bridge.err();
            if (st == 1) {
                // The last line says which call failed (the network thread
                // may have said before that it cannot reach the broker).
                const std::string err = bridge.err();
                const std::size_t last = err.rfind('\n', err.size() - 2);
                EXPECT_NE(err.find("Too many open files", last == std::string::npos ? 0 : last),
                          std::string::npos)
                    << err;
            }
        }
    }
}
