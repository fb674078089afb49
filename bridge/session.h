// The MQTT session on libmosquitto: connect with the will (MQTT 5, or 3.1.1
// where the broker speaks no 5), say online, publish the discovery documents,
// send the queued readings in order, reconnect with backoff, say offline at
// an orderly stop. A thread of ours runs the network; readings arrive from
// the bridge's main thread.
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
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <mosquitto.h>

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
    void add(const State &r);
    void set_chip(unsigned chip_id);
    // Readable when the session cannot go on (a refused login, a certificate
    // that does not check, TLS that cannot be set up again); the session has
    // said why, in one line.
    int failure_fd() const { return failure_[0]; }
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
    // Sends what is waiting, publishes offline and disconnects, all within
    // `flush_s` whatever the network does. Publishes nothing when the session
    // failed.
    void stop(double flush_s);
    std::uint64_t dropped() const;
    std::uint64_t delivered() const;
    // Readings the broker acknowledged with a refusal (an ACL, a size limit).
    std::uint64_t refused() const;

private:
    // libmosquitto's callbacks; `p` is the session.
    static void on_connect(mosquitto *, void *p, int rc, int flags, const mosquitto_property *);
    static void on_disconnect(mosquitto *, void *p, int rc, const mosquitto_property *);
    static void on_publish(mosquitto *, void *p, int mid, int reason, const mosquitto_property *);
    static void on_message(mosquitto *, void *p, const mosquitto_message *m);
    static void on_log(mosquitto *, void *p, int level, const char *text);

    void run(); // the network thread
    // One connection: connect, then the library's loop until it ends.
    int connection();
    int configure(); // the client's settings and callbacks
    bool reset_client();
    std::string client_id() const;
    // What a failed connection's code means, for a log line.
    std::string describe(int rc, int saved_errno) const;
    void announce();       // with mutex_ held
    void maybe_announce(); // a coalesced request from Home Assistant
    void pump();           // with mutex_ held
    // QoS 1, retained unless told otherwise
    void publish(const std::string &topic, const std::string &payload, int *mid,
                 bool retain = true);
    void refusal(const std::string &topic, const std::string &reason); // with mutex_ held
    void fail(const std::string &line);
    void offer_room(); // with mutex_ held
    // False on a failed library call, which is said once for each `what`.
    bool check(int rc, const char *what);

    Options options_;
    std::string password_;
    Names names_;
    mosquitto *mosq_ = nullptr;

    // With mutex_ held.
    mutable std::mutex mutex_;
    ReadingQueue queue_;
    std::deque<int> reading_mids_;
    std::map<int, std::string> announce_mids_; // in flight: mid to topic
    std::set<std::string> refused_topics_;
    std::int64_t last_announce_ms_ = 0;
    std::int64_t connack_ms_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t reported_drops_ = 0;
    std::int64_t last_drop_report_ms_ = 0;
    std::optional<unsigned> chip_;
    int offline_mid_ = -1;
    int takeovers_ = 0;
    int short_connections_ = 0; // in a row, closed by the broker
    bool announce_wanted_ = false;
    bool said_unreachable_ = false;
    bool reported_loss_ = false;
    bool stopping_ = false;
    bool offline_acked_ = false;
    bool taken_over_ = false;
    bool announced_ = false; // the first connection's documents went out
    bool away_ = false;         // a connection was lost or failed, none made since
    bool source_waits_ = false; // room() gave 0

    std::mutex quit_mutex_;
    std::condition_variable quit_cv_;
    std::thread network_;
    std::mutex notes_mutex_; // what was said once, the library's last error
    std::set<std::string> said_;
    std::string last_library_error_;
    int failure_[2] = {-1, -1};
    int room_fd_ = -1;
    int protocol_;              // MQTT 5 until the broker says it speaks only 3.1.1
    bool network_done_ = false; // with quit_mutex_
    bool fallback_ = false;     // the network thread's: try 3.1.1 at once
    bool reached_ = false;      // the network thread's: this connection got its CONNACK
    bool answered_ = false;     // the network thread's: this connection got a CONNACK, any
    // The network thread's: 3.1.1 tried once where an MQTT 5 CONNECT was met
    // by a close.
    enum class Probe { not_yet, trying, over } probe_ = Probe::not_yet;
    std::atomic<bool> connected_{false};
    std::atomic<bool> ever_connected_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> quit_{false};
};

} // namespace bridge
