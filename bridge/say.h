// The bridge's one way to standard error: a line with the program's name in
// front. Nothing is to be done when standard error itself fails.
#pragma once

#include <cstdio>

namespace bridge {

inline void say(const char *text) {
    (void)std::fprintf(stderr, "luxmon-mqtt: %s\n", text);
}

// `format` is one of the bridge's own literals.
template <class... Args> void say(const char *format, Args... args) {
    (void)std::fputs("luxmon-mqtt: ", stderr);
    (void)std::fprintf(stderr, format, args...);
    (void)std::fputc('\n', stderr);
}

} // namespace bridge
