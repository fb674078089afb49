#include "session.h"
#include "say.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mosquitto.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace bridge {

namespace {

// Readings handed to the library at once. They stay in its own queue until
// acknowledged and are sent again after a reconnect, in order.
constexpr std::size_t window = 16;

// Keepalive: a broker that went away silently is noticed within 1.5 times this.
constexpr int keepalive_s = 30;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Session::Session(const Options &options, const std::string &password)
    : options_(options), password_(password),
      names_{options.topic_prefix, options.discovery_prefix, options.id},
      queue_(options.queue_limit) {}

Session::~Session() {
    if (network_.joinable()) {
        quit_ = true;
        quit_cv_.notify_all();
        network_.join();
    }
    if (mosq_) mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
    for (int fd : {wake_[0], wake_[1], room_fd_})
        if (fd >= 0) close(fd);
}

int Session::start(std::string &error) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        wake_[0] = wake_[1] = -1;
        error = std::string("pipe: ") + std::strerror(errno);
        return 1;
    }
    room_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (room_fd_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return 1;
    }
    mosquitto_lib_init();
    // A clean session: the broker keeps nothing for us between connections;
    // what must survive an outage waits in our queue.
    mosq_ = mosquitto_new(client_id().c_str(), true, this);
    if (!mosq_) {
        error = std::string("cannot set up the MQTT client: ") + std::strerror(errno);
        return 1;
    }
    int rc = configure();
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT settings refused: ") + mosquitto_strerror(rc);
        return 2;
    }
    network_ = std::thread([this] { run(); });
    return 0;
}

std::string Session::client_id() const { return "luxmon-mqtt-" + options_.id; }

int Session::configure() {
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_disconnect_callback_set(mosq_, on_disconnect);
    mosquitto_publish_callback_set(mosq_, on_publish);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_log_callback_set(mosq_, on_log);
    const std::string status = names_.status();
    int rc = mosquitto_will_set(mosq_, status.c_str(), 7, "offline", 1, true);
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
// the reconnect at a moment of its choosing, behind newer readings.)
void Session::reset_client() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    connected_flag_ = false;
    away_ = true;
    offer_room();
    queue_.requeue_in_flight();
    reading_mids_.clear();
    offline_mid_ = -1;
    mosquitto_reinitialise(mosq_, client_id().c_str(), true, this);
    configure();
}

// The network thread. libmosquitto's own loop thread gives up for good on a
// failed name look-up or a TLS error (a broker restarting mid-handshake, a
// Pi whose network is not up yet at boot); this one keeps trying, with the
// same backoff: 1 s, doubling, at most 30 s, from the last good connection.
void Session::run() {
    int delay_s = 1;
    bool said_unreachable = false;
    while (!quit_.load()) {
        // Without waiting for TCP: a stop signal must not wait for a timeout.
        int rc;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rc = mosquitto_connect_async(mosq_, options_.host.c_str(), options_.effective_port(),
                                         keepalive_s);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!quit_.load()) {
                // Publishing and disconnecting wake the loop themselves; the
                // timeout only paces the keepalive, so a quiet bridge sleeps.
                rc = mosquitto_loop(mosq_, 1000, 1);
                if (rc != MOSQ_ERR_SUCCESS) break;
                if (connected_flag_.load()) delay_s = 1;
            }
        }
        if (rc == MOSQ_ERR_TLS && !ever_connected_.load())
            fail("TLS with the broker failed, nothing sent");
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_TLS && !ever_connected_.load() &&
            !said_unreachable && !failed_.load()) {
            say("broker %s:%d not reachable (%s); retrying",
                         options_.host.c_str(), options_.effective_port(),
                         rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
            said_unreachable = true;
        }
        if (quit_.load() || failed_.load()) break;
        reset_client();
        std::unique_lock<std::mutex> lock(quit_mutex_);
        quit_cv_.wait_for(lock, std::chrono::seconds(delay_s), [&] { return quit_.load(); });
        delay_s = std::min(delay_s * 2, 30);
    }
}

void Session::fail(const std::string &line) {
    if (failed_.exchange(true)) return;
    say("%s", line.c_str());
    char c = 1;
    ssize_t w = write(wake_[1], &c, 1);
    (void)w;
}

void Session::announce() {
    mosquitto_publish(mosq_, nullptr, names_.status().c_str(), 6, "online", 1, true);
    for (const auto &doc : discovery_documents(names_, LUXMON_VERSION))
        mosquitto_publish(mosq_, nullptr, doc.topic.c_str(), static_cast<int>(doc.payload.size()),
                          doc.payload.c_str(), 1, true);
    if (chip_) {
        std::string chip = chip_text(*chip_);
        mosquitto_publish(mosq_, nullptr, names_.chip().c_str(), static_cast<int>(chip.size()),
                          chip.c_str(), 1, true);
    }
}

void Session::pump() {
    if (!connected_) return;
    while (queue_.in_flight() < window) {
        const Reading *r = queue_.next_unsent();
        if (!r) return;
        std::string payload = state_json(*r);
        int mid = 0;
        int rc = mosquitto_publish(mosq_, &mid, names_.state().c_str(),
                                   static_cast<int>(payload.size()), payload.c_str(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) return;
        queue_.mark_sent();
        reading_mids_.push_back(mid);
    }
}

void Session::on_connect(mosquitto *, void *p, int rc) {
    auto *self = static_cast<Session *>(p);
    if (rc != 0) {
        // Refusals that waiting will not cure end the bridge: nothing to publish.
        if (rc == 2 || rc == 4 || rc == 5)
            self->fail(std::string("the broker refused the login: ") + mosquitto_connack_string(rc));
        return;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->failed_.load()) return;
    self->connected_ = true;
    self->connected_flag_ = true;
    self->away_ = false;
    if (self->ever_connected_ && self->reported_loss_)
        say("connected to the broker again");
    self->ever_connected_ = true;
    self->reported_loss_ = false;
    // After a broker restart the retained documents may be gone: always again.
    self->announce();
    mosquitto_subscribe(self->mosq_, nullptr, self->names_.assistant_status().c_str(), 1);
    self->pump();
}

void Session::on_disconnect(mosquitto *, void *p, int rc) {
    auto *self = static_cast<Session *>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->connected_ = false;
    self->connected_flag_ = false;
    if (!self->stopping_) {
        self->away_ = true;
        self->offer_room();
    }
    if (rc != 0 && !self->stopping_ && !self->reported_loss_ && !self->failed_.load() &&
        self->ever_connected_.load()) {
        say("lost the broker; reconnecting (readings wait)");
        self->reported_loss_ = true;
    }
}

void Session::on_publish(mosquitto *, void *p, int mid) {
    auto *self = static_cast<Session *>(p);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (mid == self->offline_mid_) self->offline_acked_ = true;
    for (auto it = self->reading_mids_.begin(); it != self->reading_mids_.end(); ++it) {
        if (*it == mid) {
            self->reading_mids_.erase(it);
            self->queue_.acknowledge();
            ++self->delivered_;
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
        if (self->connected_ && !self->stopping_) self->announce();
    }
}

void Session::on_log(mosquitto *, void *p, int level, const char *text) {
    auto *self = static_cast<Session *>(p);
    if (level != MOSQ_LOG_ERR || !text) return;
    // A certificate that does not check will not check on the next try
    // either, nor will TLS to a port that does not speak it: before the first
    // connection every TLS failure is the settings'. Later only an untrusted
    // certificate is; a broker restarting mid-handshake is worth retrying, as
    // are all errors without TLS (a refused TCP connection).
    if (!std::strstr(text, "OpenSSL Error")) return;
    if (!self->ever_connected_.load() || std::strstr(text, "certificate verify failed"))
        self->fail(std::string("TLS with the broker failed, nothing sent: ") + text);
}

void Session::add(const Reading &r) {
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
    if (connected_) {
        std::string chip = chip_text(chip_id);
        mosquitto_publish(mosq_, nullptr, names_.chip().c_str(), static_cast<int>(chip.size()),
                          chip.c_str(), 1, true);
    }
}

std::uint64_t Session::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.dropped();
}

std::uint64_t Session::delivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

void Session::stop(double flush_s) {
    if (!mosq_) return;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(flush_s * 1000));
    auto wait_for = [&](auto done) {
        while (std::chrono::steady_clock::now() < deadline) {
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
        wait_for([&] { return failed_.load() || (connected_ && queue_.size() == 0); });
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (connected_) {
            mosquitto_publish(mosq_, &offline_mid_, names_.status().c_str(), 7, "offline", 1, true);
        }
    }
    deadline += std::chrono::seconds(2);
    wait_for([&] { return !connected_ || offline_acked_ || offline_mid_ < 0; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (queue_.dropped() != 0)
            say("%llu readings dropped while the broker was away",
                         static_cast<unsigned long long>(queue_.dropped()));
        if (queue_.size() != 0)
            say("%zu readings not delivered", queue_.size());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mosquitto_disconnect(mosq_);
    }
    {
        std::lock_guard<std::mutex> lock(quit_mutex_);
        quit_ = true;
    }
    quit_cv_.notify_all();
    if (network_.joinable()) network_.join();
}

} // namespace bridge
