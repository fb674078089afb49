// Readings waiting for the broker, oldest first. The first `in_flight`
// readings are with the MQTT library (published, not yet acknowledged); they
// go back to waiting, in their place, when the connection is lost.
//
// While the broker is there a reading is appended and never dropped: the
// source is not read while the queue holds its limit (room() is 0). Only
// while the broker is away does the queue make room itself, dropping the
// oldest waiting readings, so that the newest are the ones kept.
#pragma once

#include "state.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace bridge {

class ReadingQueue {
public:
    explicit ReadingQueue(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

    // The broker is away: at the limit the oldest waiting readings go first
    // (never one in flight). Returns true when one had to go.
    bool push(const State &r);
    // The broker is there: kept whatever the size.
    void append(const State &r) { items_.push_back(r); }
    // Readings that fit before the limit.
    std::size_t room() const { return items_.size() < limit_ ? limit_ - items_.size() : 0; }
    std::size_t limit() const { return limit_; }
    // The next reading not yet handed to the library, if any.
    const State *next_unsent() const;
    void mark_sent() { ++in_flight_; }
    // The oldest reading in flight was acknowledged.
    void acknowledge();
    // The connection went: what was in flight is waiting again, in its place.
    void requeue_in_flight() { in_flight_ = 0; }
    std::size_t size() const { return items_.size(); }
    std::size_t in_flight() const { return in_flight_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::size_t limit_;
    std::deque<State> items_;
    std::size_t in_flight_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace bridge
