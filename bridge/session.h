// The MQTT session on libmosquitto: connect with the will, say online, publish
// the discovery documents, send the queued readings in order, reconnect with
// backoff, say offline at an orderly stop. A thread of ours runs the
// network; readings arrive from the bridge's main thread.
#pragma once

#include "discovery.h"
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

    // Sets everything up and starts connecting in the background. 0 when it
    // did; otherwise the bridge's exit status, with `error`: 2 when the
    // library refuses the settings, 1 when the system refuses what it needs.
    int start(std::string &error);
    void add(const Reading &r);
    void set_chip(unsigned chip_id);
    // Readable when the session cannot go on (a refused login, a certificate
    // that does not check); fatal() then says why.
    int wake_fd() const { return wake_[0]; }
    bool failed() const { return failed_.load(); }
    // How many readings add() takes now without dropping one. While the
    // broker is there (or the first connection is still being made): the
    // room left in the queue, and 0 from the moment it is full until it is
    // half empty again, so that the source waits. While the broker is away:
    // any number, the oldest waiting readings making room.
    std::size_t room();
    // Readable when room() may have grown since it gave 0 (an eventfd: read
    // its 8 bytes to clear it).
    int room_fd() const { return room_fd_; }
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
    void offer_room(); // with mutex_ held

    Options options_;
    std::string password_;
    Names names_;
    mosquitto *mosq_ = nullptr;
    int wake_[2] = {-1, -1};
    int room_fd_ = -1;

    mutable std::mutex mutex_;
    ReadingQueue queue_;
    std::deque<int> reading_mids_;
    std::optional<unsigned> chip_;
    bool connected_ = false;
    bool away_ = false;         // a connection was lost or failed, none made since
    bool source_waits_ = false; // room() gave 0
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
