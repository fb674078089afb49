#include "session.h"
#include "say.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace bridge {

namespace {

// Readings handed to the library at once. They stay in its own queue until
// acknowledged and are sent again after a reconnect, in order.
constexpr std::size_t window = 16;

// Keepalive: a broker that went away silently is noticed within 1.5 times this.
constexpr int keepalive_s = 30;

// A broker that took the TCP connection and sent no CONNACK within this is
// not answering (a hung broker, a stalled link); the connection is given up
// and tried again.
constexpr std::int64_t connack_timeout_ms = 10000;

// Home Assistant's "online" asks for the documents again. Any client can
// send it, as often as it likes: requests are coalesced into one
// announcement at a time, at most one a second, so a flood costs neither
// memory nor the readings' place in the queue.
constexpr std::int64_t announce_gap_ms = 1000;

// Another client with our id took the session over: the wait before the
// next try, doubling at each takeover up to the longest. MQTT 5 names it
// (DISCONNECT 0x8E); brokers that just close the old connection (Mosquitto
// 2.0 among them), and 3.1.1, show it as connections the broker closes soon
// after accepting them, again and again.
constexpr int takeover_wait_s = 30;
constexpr int takeover_wait_max_s = 300;
constexpr std::int64_t short_connection_ms = 10000;
constexpr int short_connections_for_takeover = 3;

// The longest the network thread sleeps in the library's loop. Nothing
// needs it sooner: a publish from the main thread and the stop's DISCONNECT
// wake it, and the keepalive and the CONNACK timeout count in seconds.
constexpr int loop_wait_ms = 1000;

// What connection() returns when stop() left the network thread behind.
constexpr int abandoned = -1000;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A network thread blocked in a name look-up or a TCP connect (neither can
// be interrupted) is left behind by stop() for the process's exit. These
// outlive the session, so that thread can learn of it without touching the
// session again.
std::atomic<bool> network_abandoned{false};
std::mutex &abandon_mutex() {
    static std::mutex m;
    return m;
}

bool is_tls_failure(int rc) { return rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE; }

} // namespace

Session::Session(const Options &options, const std::string &password)
    : options_(options), password_(password),
      names_{options.topic_prefix, options.discovery_prefix, options.id},
      queue_(options.queue_limit), protocol_(MQTT_PROTOCOL_V5) {}

Session::~Session() {
    if (network_.joinable()) {
        quit_ = true;
        quit_cv_.notify_all();
        network_.join();
    }
    // Left behind, the network thread may still be inside the library: the
    // client and the library stay as they are until the process ends.
    if (!network_abandoned.load()) {
        if (mosq_) mosquitto_destroy(mosq_);
        mosquitto_lib_cleanup();
    }
    for (int fd : {failure_[0], failure_[1], room_fd_})
        if (fd >= 0) close(fd);
}

int Session::start(std::string &error) {
    int rc = mosquitto_lib_init();
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("cannot set up the MQTT library: ") + mosquitto_strerror(rc);
        return 1;
    }
    if (pipe2(failure_, O_CLOEXEC) != 0) {
        failure_[0] = failure_[1] = -1;
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return 1;
    }
    room_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (room_fd_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return 1;
    }
    // A clean session: the broker keeps nothing for us between connections;
    // what must survive an outage waits in our queue.
    mosq_ = mosquitto_new(client_id().c_str(), true, this);
    if (!mosq_) {
        error = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
        return 1;
    }
    rc = configure();
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT settings refused: ") + mosquitto_strerror(rc);
        return 2;
    }
    // The thread's stack is mapped now: under a tight address-space or
    // process limit that fails, and the program says so instead of aborting.
    try {
        network_ = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        error = std::string("cannot start the network thread: ") + e.what();
        return 1;
    }
    return 0;
}

std::string Session::client_id() const { return "luxmon-mqtt-" + options_.id; }

bool Session::check(int rc, const char *what) {
    if (rc == MOSQ_ERR_SUCCESS) return true;
    std::lock_guard<std::mutex> lock(notes_mutex_);
    if (said_.insert(what).second) say("%s failed: %s", what, mosquitto_strerror(rc));
    return false;
}

int Session::configure() {
    int rc = mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
    // The v5 forms carry the reason codes; with 3.1.1 they get none.
    mosquitto_connect_v5_callback_set(mosq_, on_connect);
    mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
    mosquitto_publish_v5_callback_set(mosq_, on_publish);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_log_callback_set(mosq_, on_log);
    const std::string status = names_.status();
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !options_.cafile.empty()) {
        rc = mosquitto_tls_set(mosq_, options_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
        // SSL_VERIFY_PEER; the host name is checked too (no tls_insecure).
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    }
    if (rc == MOSQ_ERR_SUCCESS && !options_.username.empty())
        rc = mosquitto_username_pw_set(mosq_, options_.username.c_str(),
                                       password_.empty() ? nullptr : password_.c_str());
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_threaded_set(mosq_, true);
    return rc;
}

// After a lost connection the client starts afresh: the readings it had in
// flight go back to our queue and are sent again in order, ahead of the
// newer ones. (Left to the library, its copies would be sent again after
// the reconnect at a moment of its choosing, behind newer readings.) False
// when the client cannot be set up as asked again: the session fails rather
// than connect without TLS or without the login.
bool Session::reset_client() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    away_ = true;
    offer_room();
    queue_.requeue_in_flight();
    reading_mids_.clear();
    announce_mids_.clear();
    offline_mid_ = -1;
    int rc = mosquitto_reinitialise(mosq_, client_id().c_str(), true, this);
    if (rc == MOSQ_ERR_SUCCESS) rc = configure();
    if (rc == MOSQ_ERR_SUCCESS) return true;
    std::string line = std::string("cannot set the MQTT client up again (") + mosquitto_strerror(rc) + ")";
    if (!options_.cafile.empty() && access(options_.cafile.c_str(), R_OK) != 0)
        line = "cannot set up TLS again: --cafile " + options_.cafile + ": " + std::strerror(errno);
    fail(line + "; stopping, nothing is sent without it");
    return false;
}

std::string Session::describe(int rc, int saved_errno) const {
    switch (rc) {
    case MOSQ_ERR_ERRNO: return std::string("not reachable (") + std::strerror(saved_errno) + ")";
    case MOSQ_ERR_EAI: return "not reachable (its name could not be looked up)";
    case MOSQ_ERR_TIMEOUT:
        return "accepts connections but does not answer (no CONNACK within " +
               std::to_string(connack_timeout_ms / 1000) + " s)";
    case MOSQ_ERR_KEEPALIVE: return "does not answer (nothing within the keepalive)";
    // Said only before a first connection, so the close came before any CONNACK.
    case MOSQ_ERR_CONN_LOST: return "accepts connections but closes them unanswered (no CONNACK)";
    default: break;
    }
    std::string text = mosquitto_strerror(rc);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return "not reachable (" + text + ", code " + std::to_string(rc) + ")";
}

// One connection. mosquitto_connect looks the name up and opens TCP; the
// library's header pairs it with mosquitto_loop, which this thread runs. No
// lock of ours is held meanwhile: a name server that does not answer holds
// up this thread only, never the console or a stop.
int Session::connection() {
    mosquitto *mosq = mosq_;
    const std::string host = options_.host;
    const int port = options_.effective_port();
    int rc = mosquitto_connect(mosq, host.c_str(), port, keepalive_s);
    if (network_abandoned.load()) return abandoned; // the session may be gone
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    const std::int64_t started = now_ms();
    while (!quit_.load()) {
        rc = mosquitto_loop(mosq_, loop_wait_ms, 1);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
        if (connected_.load())
            maybe_announce();
        else if (now_ms() - started > connack_timeout_ms)
            return MOSQ_ERR_TIMEOUT;
    }
    // The stop asked for a DISCONNECT: it goes out before the socket closes.
    const std::int64_t until = now_ms() + 300;
    while (connected_.load() && now_ms() < until && mosquitto_loop(mosq_, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
    return MOSQ_ERR_SUCCESS;
}

// The network thread. libmosquitto's own loop thread gives up for good on a
// failed name look-up or a TLS error (a broker restarting mid-handshake, a
// Pi whose network is not up yet at boot); this one keeps trying, with the
// same backoff: 1 s, doubling, at most 30 s, from the last good connection.
void Session::run() {
    int delay_s = 1;
    while (!quit_.load()) {
        reached_ = answered_ = false;
        const int rc = connection();
        const int saved_errno = errno;
        if (rc == abandoned) return;
        if (quit_.load() || failed_.load()) break;
        if (reached_) delay_s = 1;
        if (is_tls_failure(rc) && !ever_connected_.load()) {
            // Before the first connection a TLS failure is the settings'
            // (an untrusted certificate, a port without TLS): no retry cures it.
            std::lock_guard<std::mutex> lock(notes_mutex_);
            std::string line = "TLS with the broker failed, nothing sent";
            if (!last_library_error_.empty()) line += " (" + last_library_error_ + ")";
            fail(line);
            break;
        }
        if (is_tls_failure(rc)) {
            // Once connected, the settings were good: a broker restarting
            // mid-handshake, a certificate being renewed. Worth retrying.
            std::lock_guard<std::mutex> lock(notes_mutex_);
            if (said_.insert("tls retry").second)
                say("TLS with the broker failed (%s); retrying", last_library_error_.c_str());
        }
        // Some brokers without MQTT 5 close the connection on its CONNECT
        // rather than answer it. Before the first connection such a close
        // gets one try in 3.1.1, at once. Closed unanswered too, the version
        // was not the cause (a proxy whose broker is down, a full broker):
        // back to MQTT 5.
        if (probe_ == Probe::trying && !answered_) {
            protocol_ = MQTT_PROTOCOL_V5;
            probe_ = Probe::over;
        } else if (rc == MOSQ_ERR_CONN_LOST && !answered_ && !ever_connected_.load() &&
                   protocol_ == MQTT_PROTOCOL_V5 && probe_ == Probe::not_yet) {
            protocol_ = MQTT_PROTOCOL_V311;
            probe_ = Probe::trying;
            fallback_ = true;
        }
        if (rc != MOSQ_ERR_SUCCESS && !ever_connected_.load() && !fallback_) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!said_unreachable_) {
                say("broker %s:%d %s; retrying", options_.host.c_str(),
                    options_.effective_port(), describe(rc, saved_errno).c_str());
                said_unreachable_ = true;
            }
        }
        if (!reset_client()) break;
        int wait_s = delay_s;
        if (taken_over_) wait_s = std::min(takeover_wait_s << std::min(takeovers_ - 1, 4),
                                           takeover_wait_max_s);
        if (fallback_) wait_s = 0;
        fallback_ = false;
        std::unique_lock<std::mutex> lock(quit_mutex_);
        quit_cv_.wait_for(lock, std::chrono::seconds(wait_s), [&] { return quit_.load(); });
        delay_s = std::min(delay_s * 2, 30);
    }
    std::lock_guard<std::mutex> lock(quit_mutex_);
    network_done_ = true;
    quit_cv_.notify_all();
}

void Session::fail(const std::string &line) {
    if (failed_.exchange(true)) return;
    say("%s", line.c_str());
    char c = 1;
    if (write(failure_[1], &c, 1) != 1) {
        // The main loop also sees failed() at its next turn.
    }
}

void Session::publish(const std::string &topic, const std::string &payload, int *mid,
                      bool retain) {
    check(mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()),
                            payload.c_str(), 1, retain),
          "publishing");
}

void Session::announce() {
    last_announce_ms_ = now_ms();
    announce_wanted_ = false;
    std::vector<Document> docs =
        discovery_documents(names_, {LUXMON_VERSION, LUXMON_SUPPORT_URL}, !announced_);
    announced_ = true;
    docs.insert(docs.begin(), Document{names_.status(), "online"});
    if (chip_) docs.push_back({names_.chip(), chip_text(*chip_)});
    for (const auto &doc : docs) {
        int mid = 0;
        publish(doc.topic, doc.payload, &mid, doc.retain);
        if (mid != 0) announce_mids_[mid] = doc.topic;
    }
}

void Session::maybe_announce() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (announce_wanted_ && connected_ && !stopping_ && announce_mids_.empty() &&
        now_ms() - last_announce_ms_ >= announce_gap_ms)
        announce();
}

void Session::refusal(const std::string &topic, const std::string &reason) {
    if (refused_topics_.insert(topic).second)
        say("the broker refused a message on %s: %s", topic.c_str(), reason.c_str());
}

void Session::pump() {
    if (!connected_) return;
    while (queue_.in_flight() < window) {
        const State *r = queue_.next_unsent();
        if (!r) return;
        std::string payload = state_json(*r);
        int mid = 0;
        int rc = mosquitto_publish(mosq_, &mid, names_.state().c_str(),
                                   static_cast<int>(payload.size()), payload.c_str(), 1, true);
        if (rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_PAYLOAD_SIZE ||
            rc == MOSQ_ERR_QOS_NOT_SUPPORTED || rc == MOSQ_ERR_RETAIN_NOT_SUPPORTED) {
            // Against what the broker said it takes (in its CONNACK): it never
            // will. Once those ahead of it are acknowledged it goes, counted.
            if (queue_.in_flight() != 0) return;
            queue_.mark_sent();
            queue_.acknowledge();
            ++refused_;
            refusal(names_.state(), mosquitto_strerror(rc));
            continue;
        }
        if (!check(rc, "publishing a reading")) return;
        queue_.mark_sent();
        reading_mids_.push_back(mid);
    }
}

void Session::on_connect(mosquitto *, void *p, int rc, int, const mosquitto_property *) {
    auto *self = static_cast<Session *>(p);
    const bool v5 = self->protocol_ == MQTT_PROTOCOL_V5;
    self->answered_ = true;
    if (self->probe_ == Probe::trying) {
        // Answered in 3.1.1 where MQTT 5 got a close: it stays.
        self->probe_ = Probe::over;
        if (rc == 0) say("the broker closed the connection on MQTT 5 but answers 3.1.1; using 3.1.1");
    }
    if (rc != 0) {
        if (v5 && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == 1)) {
            // A broker without MQTT 5 answers in 3.1.1's terms: speak that.
            say("the broker does not speak MQTT 5; using 3.1.1");
            self->protocol_ = MQTT_PROTOCOL_V311;
            self->fallback_ = true;
            return;
        }
        const char *reason = v5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
        // Refusals that waiting will not cure end the bridge: nothing to publish.
        const bool final = v5 ? (rc == MQTT_RC_CLIENTID_NOT_VALID ||
                                 rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
                                 rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BANNED ||
                                 rc == MQTT_RC_BAD_AUTHENTICATION_METHOD)
                              : (rc == 2 || rc == 4 || rc == 5);
        if (final) {
            self->fail(std::string("the broker refused the login: ") + reason);
            return;
        }
        std::lock_guard<std::mutex> lock(self->notes_mutex_);
        if (self->said_.insert("connack").second)
            say("the broker refused the connection (%s); retrying", reason);
        return;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->failed_.load()) return;
    self->connected_ = true;
    self->away_ = false;
    self->reached_ = true;
    self->connack_ms_ = now_ms();
    self->taken_over_ = false;
    if (self->reported_loss_)
        say("connected to the broker again");
    else if (self->said_unreachable_ && !self->ever_connected_)
        say("connected to the broker");
    self->ever_connected_ = true;
    self->reported_loss_ = false;
    // After a broker restart the retained documents may be gone: always again.
    self->announce();
    self->check(mosquitto_subscribe(self->mosq_, nullptr, self->names_.assistant_status().c_str(), 1),
                "subscribing to Home Assistant's status");
    self->pump();
}

void Session::on_disconnect(mosquitto *, void *p, int rc, const mosquitto_property *) {
    auto *self = static_cast<Session *>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    const bool was_connected = self->connected_.exchange(false);
    if (!self->stopping_) {
        self->away_ = true;
        self->offer_room();
    }
    if (rc != 0 && was_connected && !self->stopping_) {
        if (now_ms() - self->connack_ms_ < short_connection_ms)
            ++self->short_connections_;
        else
            self->short_connections_ = 0;
    }
    if (!self->stopping_ && (rc == MQTT_RC_SESSION_TAKEN_OVER ||
                             self->short_connections_ >= short_connections_for_takeover)) {
        // Two bridges with one --id push each other out, each reconnect
        // taking the other's place: the one pushed out waits, longer each time.
        self->taken_over_ = true;
        if (++self->takeovers_ == 1)
            say("%s: another client using the id %s (a second bridge with --id %s?); trying "
                "again after %d s, then longer",
                rc == MQTT_RC_SESSION_TAKEN_OVER ? "the session was taken over"
                                                 : "the broker keeps closing the connection",
                self->client_id().c_str(), self->options_.id.c_str(), takeover_wait_s);
        return;
    }
    if (rc != 0 && !self->stopping_ && !self->reported_loss_ && !self->failed_.load() &&
        self->ever_connected_.load()) {
        say("lost the broker; reconnecting (readings wait)");
        self->reported_loss_ = true;
    }
}

void Session::on_publish(mosquitto *, void *p, int mid, int reason, const mosquitto_property *) {
    auto *self = static_cast<Session *>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Reason codes from 0x80 up are refusals (MQTT 5 only; 3.1.1 has none).
    const bool denied = reason >= MQTT_RC_UNSPECIFIED;
    if (mid == self->offline_mid_) self->offline_acked_ = true;
    if (auto it = self->announce_mids_.find(mid); it != self->announce_mids_.end()) {
        if (denied) self->refusal(it->second, mosquitto_reason_string(reason));
        self->announce_mids_.erase(it);
        return;
    }
    for (auto it = self->reading_mids_.begin(); it != self->reading_mids_.end(); ++it) {
        if (*it == mid) {
            self->reading_mids_.erase(it);
            self->queue_.acknowledge();
            if (denied) {
                ++self->refused_;
                self->refusal(self->names_.state(), mosquitto_reason_string(reason));
            } else {
                ++self->delivered_;
            }
            if (self->queue_.size() <= self->queue_.limit() / 2) self->offer_room();
            self->pump();
            break;
        }
    }
}

void Session::on_message(mosquitto *, void *p, const mosquitto_message *m) {
    auto *self = static_cast<Session *>(p);
    // Home Assistant came (back): it wants the discovery documents again.
    if (m->payloadlen == 6 && std::memcmp(m->payload, "online", 6) == 0) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->announce_wanted_ = true;
    }
}

// The library's own words on an error, kept for the line that reports it.
void Session::on_log(mosquitto *, void *p, int level, const char *text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    std::lock_guard<std::mutex> guard(abandon_mutex());
    if (network_abandoned.load()) return;
    auto *self = static_cast<Session *>(p);
    std::lock_guard<std::mutex> lock(self->notes_mutex_);
    self->last_library_error_ = text;
}

void Session::add(const State &r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!away_) {
        // The broker is there: the source waits rather than anything going.
        queue_.append(r);
    } else if (queue_.push(r)) {
        std::int64_t now = now_ms();
        if (reported_drops_ == 0 || now - last_drop_report_ms_ >= 10000) {
            say("broker away and the queue full (%zu readings): %llu oldest dropped",
                         options_.queue_limit,
                         static_cast<unsigned long long>(queue_.dropped()));
            reported_drops_ = queue_.dropped();
            last_drop_report_ms_ = now;
        }
    }
    pump();
}

std::size_t Session::room() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (away_) return std::numeric_limits<std::size_t>::max();
    if (!source_waits_ && queue_.room() == 0) source_waits_ = true;
    return source_waits_ ? 0 : queue_.room();
}

void Session::offer_room() {
    if (!source_waits_) return;
    source_waits_ = false;
    const std::uint64_t one = 1;
    ssize_t w = write(room_fd_, &one, sizeof one);
    (void)w;
}

void Session::set_chip(unsigned chip_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (chip_ && *chip_ == chip_id) return;
    chip_ = chip_id;
    if (connected_) publish(names_.chip(), chip_text(chip_id), nullptr);
}

std::uint64_t Session::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.dropped();
}

std::uint64_t Session::delivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

std::uint64_t Session::refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

// Within `flush_s` whatever the network does: the readings get the first
// part, offline's acknowledgement most of the rest, the network thread what
// is left but the process's own exit.
void Session::stop(double flush_s) {
    if (!mosq_) return;
    using clock = std::chrono::steady_clock;
    const auto begun = clock::now();
    auto at = [&](double s) {
        return begun + std::chrono::milliseconds(static_cast<long>(std::max(s, 0.0) * 1000));
    };
    auto wait_until = [&](clock::time_point until, auto done) {
        while (clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    if (!failed_.load()) {
        // What was read is sent first, if the broker can be reached in time.
        wait_until(at(flush_s - 1.5),
                   [&] { return failed_.load() || (connected_ && queue_.size() == 0); });
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (connected_) publish(names_.status(), "offline", &offline_mid_);
    }
    wait_until(at(flush_s - 0.7), [&] { return !connected_ || offline_acked_ || offline_mid_ < 0; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // After a failure the one line that says why is all there is to say.
        if (!failed_.load() && queue_.dropped() != 0)
            say("%llu readings dropped while the broker was away",
                static_cast<unsigned long long>(queue_.dropped()));
        if (!failed_.load() && queue_.size() != 0)
            say("%zu readings not delivered", queue_.size());
        if (!failed_.load() && refused_ != 0)
            say("%llu readings refused by the broker", static_cast<unsigned long long>(refused_));
    }
    {
        // Also wakes the library's loop at once.
        std::lock_guard<std::mutex> lock(mutex_);
        if (connected_) check(mosquitto_disconnect(mosq_), "disconnecting");
    }
    std::unique_lock<std::mutex> lock(quit_mutex_);
    quit_ = true;
    quit_cv_.notify_all();
    // One turn of the loop ends it, unless it is inside a name look-up or a
    // TCP connect, which nothing interrupts.
    if (quit_cv_.wait_until(lock, std::max(at(flush_s - 0.2), clock::now() + std::chrono::milliseconds(500)),
                            [&] { return network_done_; })) {
        lock.unlock();
        network_.join();
        return;
    }
    lock.unlock();
    {
        std::lock_guard<std::mutex> guard(abandon_mutex());
        network_abandoned = true;
    }
    network_.detach();
}

} // namespace bridge
