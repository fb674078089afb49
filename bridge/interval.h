// Readings into the states the bridge publishes: one per interval, the mean
// of its readings with their min, max and count, and one at once when the
// light or the INT line changed. Pure: the caller gives the time, on a
// monotonic clock, so the rules are tested without waiting.
#pragma once

#include "console_parser.h"
#include "state.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bridge {

class IntervalAggregator {
public:
    // `interval_ms` 0: every reading is a state of its own.
    IntervalAggregator(std::int64_t interval_ms, unsigned change_percent)
        : interval_ms_(interval_ms), change_percent_(change_percent) {}

    // A reading, read at `now_ms`: the states to publish now, oldest first.
    std::vector<State> add(const Reading &r, std::int64_t now_ms);
    // When the open interval ends; none while no interval is open.
    std::optional<std::int64_t> deadline() const;
    // The open interval's state once it has ended by `now_ms`.
    std::optional<State> due(std::int64_t now_ms);
    // The end of the console: what the open interval holds so far.
    std::optional<State> finish();

private:
    bool changes(const Reading &r) const;
    State close();
    State publish(State s);

    std::int64_t interval_ms_;
    unsigned change_percent_;
    std::optional<State> last_; // what was published last

    // The open interval.
    bool open_ = false;
    std::int64_t deadline_ms_ = 0;
    std::uint64_t sum_ = 0;
    State pending_;
};

} // namespace bridge
