// Readings waiting for the broker, oldest first, in a fixed number of slots.
// When it is full the oldest waiting reading goes, so that the newest are
// the ones kept. The first `in_flight` readings are with the MQTT library
// (published, not yet acknowledged); they are not dropped while it has
// them, and go back to waiting when the connection is lost.
#pragma once

#include "state.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace bridge {

class ReadingQueue {
public:
    explicit ReadingQueue(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

    // Returns true when a reading had to be dropped to make room.
    bool push(const State &r);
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
