// The bridge's one way to standard error: a line with the program's name in
// front. Two threads speak, so each line leaves in one write, whole (a pipe
// to the journal takes up to 4096 bytes in one piece). Nothing is to be done
// when standard error itself fails.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

namespace bridge {

namespace detail {

inline void write_line(char *line, std::size_t size, int length) {
    constexpr std::size_t head = sizeof "luxmon-mqtt: " - 1;
    if (length < 0) length = 0;
    // A line cut to the buffer still ends as one.
    std::size_t end = head + static_cast<std::size_t>(length);
    if (end > size - 2) end = size - 2;
    line[end++] = '\n';
    ssize_t n;
    do n = ::write(2, line, end);
    while (n < 0 && errno == EINTR);
}

} // namespace detail

// `format` is one of the bridge's own literals.
template <class... Args> void say(const char *format, Args... args) {
    char line[1024] = "luxmon-mqtt: ";
    constexpr std::size_t head = sizeof "luxmon-mqtt: " - 1;
    const int length = std::snprintf(line + head, sizeof line - head - 1, format, args...);
    detail::write_line(line, sizeof line, length);
}

inline void say(const char *text) { say("%s", text); }

} // namespace bridge
