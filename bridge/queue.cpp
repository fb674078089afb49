#include "queue.h"

namespace bridge {

bool ReadingQueue::push(const State &r) {
    bool made_room = false;
    while (items_.size() >= limit_) {
        if (in_flight_ >= items_.size()) {
            // Every reading is in flight: the new one is the one that cannot wait.
            ++dropped_;
            return true;
        }
        items_.erase(items_.begin() + static_cast<long>(in_flight_));
        ++dropped_;
        made_room = true;
    }
    items_.push_back(r);
    return made_room;
}

const State *ReadingQueue::next_unsent() const {
    return in_flight_ < items_.size() ? &items_[in_flight_] : nullptr;
}

void ReadingQueue::acknowledge() {
    if (in_flight_ == 0 || items_.empty()) return;
    items_.pop_front();
    --in_flight_;
}

} // namespace bridge
