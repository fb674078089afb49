// bridge-test-broker: the tests' Mosquitto for scripts (the bridge's
// benchmark). Starts it on 127.0.0.1 at a free port with its own
// configuration, prints the port on a line of its own, and stops it and
// removes its folder when standard input closes or on SIGTERM or SIGINT.
//
//   exec 3< <(build/default/tests/bridge/bridge-test-broker)   # or a coprocess
//   read -r port <&3
#include "broker.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char **) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: bridge-test-broker (stops when standard input closes)\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sigfd = signalfd(-1, &stop, SFD_CLOEXEC);
    try {
        bridgetest::Broker broker;
        std::printf("%d\n", broker.port());
        std::fflush(stdout);
        pollfd fds[2] = {{0, POLLIN, 0}, {sigfd, POLLIN, 0}};
        while (true) {
            poll(fds, 2, -1);
            if (fds[1].revents) break;
            if (fds[0].revents) {
                char buf[256];
                if (read(0, buf, sizeof buf) <= 0) break;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bridge-test-broker: %s\n", e.what());
        return 1;
    }
    return 0;
}
