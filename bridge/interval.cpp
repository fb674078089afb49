#include "interval.h"

namespace bridge {

namespace {

State single(const Reading &r) {
    State s(r);
    s.interval = true;
    return s;
}

} // namespace

// A change: the INT line turned, the sensor came back in range, or the
// light moved by more than the percentage of what was published and by more
// than the 1 lx the console resolves (around 0 lx, a percentage of the last
// value alone would publish every flicker of one count). A saturated reading
// has no value to compare: it waits in the interval, out of its mean.
bool IntervalAggregator::changes(const Reading &r) const {
    if (!last_) return true;
    if (r.int_line != last_->int_line) return true;
    if (r.saturated) return false;
    if (last_->saturated) return true;
    const std::uint64_t was = last_->lux;
    const std::uint64_t diff = r.lux > was ? r.lux - was : was - r.lux;
    return diff > 1 && diff * 100 > was * change_percent_;
}

State IntervalAggregator::publish(State s) {
    last_ = s;
    return s;
}

State IntervalAggregator::close() {
    State s = pending_;
    s.interval = true;
    s.saturated = s.count == 0;
    if (s.count != 0) s.lux = static_cast<std::uint32_t>((sum_ + s.count / 2) / s.count);
    open_ = false;
    return publish(s);
}

std::vector<State> IntervalAggregator::add(const Reading &r, std::int64_t now_ms) {
    if (interval_ms_ == 0) return {publish(State(r))};
    std::vector<State> out;
    if (auto s = due(now_ms)) out.push_back(*s);
    if (changes(r)) {
        if (open_) out.push_back(close());
        out.push_back(publish(single(r)));
        return out;
    }
    if (!open_) {
        open_ = true;
        deadline_ms_ = now_ms + interval_ms_;
        sum_ = 0;
        pending_ = State();
        pending_.int_line = r.int_line;
    }
    pending_.time_ms = r.time_ms;
    if (r.saturated) {
        ++pending_.saturated_count;
    } else {
        if (pending_.count == 0 || r.lux < pending_.min) pending_.min = r.lux;
        if (pending_.count == 0 || r.lux > pending_.max) pending_.max = r.lux;
        ++pending_.count;
        sum_ += r.lux;
    }
    return out;
}

std::optional<std::int64_t> IntervalAggregator::deadline() const {
    if (!open_) return std::nullopt;
    return deadline_ms_;
}

std::optional<State> IntervalAggregator::due(std::int64_t now_ms) {
    if (!open_ || now_ms < deadline_ms_) return std::nullopt;
    return close();
}

std::optional<State> IntervalAggregator::finish() {
    if (!open_) return std::nullopt;
    return close();
}

} // namespace bridge
