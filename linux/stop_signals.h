// The signals that stop luxmon: SIGINT from Ctrl-C, and SIGTERM, which
// systemd, kill, timeout and container runtimes send. Both take the one
// orderly way out, so they are blocked and let in together.
#pragma once

#include <signal.h>

inline void stop_signals(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
}
