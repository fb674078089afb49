// The MQTT session on libmosquitto: connect with the will, say online, publish
// the discovery documents, send the queued readings in order, reconnect with
// backoff, say offline at an orderly stop. A thread of ours runs the
// network; readings arrive from the bridge's main thread.
#pragma once

#include "discovery.h"
#include "state.h"
#include "topics.h"
#include "options.h"
#include "queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace bridge {

class Session {
public:
    Session(const Options &options, const std::string &password);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Sets everything up and starts connecting in the background. False, with
    // `error`, when the library refuses the settings.
    bool start(std::string &error);
    void add(const State &r);
    void set_chip(unsigned chip_id);
    // Readable when the session cannot go on (a refused login, a certificate
    // that does not check); fatal() then says why.
    int wake_fd() const { return wake_[0]; }
    bool failed() const { return failed_.load(); }
    // Sends what is waiting (for up to `flush_s`), publishes offline and
    // disconnects. Publishes nothing when the session failed.
    void stop(double flush_s);
    std::uint64_t dropped() const;
    std::uint64_t delivered() const;

private:
    // libmosquitto's callbacks; `p` is the session.
    static void on_connect(mosquitto *, void *p, int rc);
    static void on_disconnect(mosquitto *, void *p, int rc);
    static void on_publish(mosquitto *, void *p, int mid);
    static void on_message(mosquitto *, void *p, const mosquitto_message *m);
    static void on_log(mosquitto *, void *p, int level, const char *text);

    void run();       // the network thread
    int configure();  // the client's settings and callbacks
    void reset_client();
    std::string client_id() const;
    void announce();  // with mutex_ held
    void pump();      // with mutex_ held
    void fail(const std::string &line);

    Options options_;
    std::string password_;
    Names names_;
    mosquitto *mosq_ = nullptr;
    int wake_[2] = {-1, -1};

    mutable std::mutex mutex_;
    ReadingQueue queue_;
    std::deque<int> reading_mids_;
    std::optional<unsigned> chip_;
    bool connected_ = false;
    bool announced_ = false; // the first connection's documents went out
    std::atomic<bool> ever_connected_{false};
    bool reported_loss_ = false;
    bool stopping_ = false;
    int offline_mid_ = -1;
    bool offline_acked_ = false;
    std::uint64_t delivered_ = 0;
    std::uint64_t reported_drops_ = 0;
    std::int64_t last_drop_report_ms_ = 0;
    std::atomic<bool> failed_{false};
    std::atomic<bool> connected_flag_{false};
    std::atomic<bool> quit_{false};
    std::mutex quit_mutex_;
    std::condition_variable quit_cv_;
    std::thread network_;
};

} // namespace bridge
