// A real Mosquitto for the bridge's tests: started on 127.0.0.1 at a free
// port with a configuration of its own, optionally with a TLS listener and a
// password file; a subscriber that records what arrives with its retained
// flag and QoS; a TCP relay that can be cut or stalled, or play a broker
// without MQTT 5; a network namespace whose name server never answers; and
// the bridge as a running process the test can signal. The one fixture of every bridge test.
#pragma once

#include "child.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct mosquitto;

namespace bridgetest {

// A TCP port on 127.0.0.1 that nothing listens on right now.
int free_port();

struct BrokerSettings {
    // TLS: a second listener (tls_port()) with this certificate and key (PEM files).
    std::string tls_cert, tls_key;
    // Logins: user and password; anonymous clients are refused then.
    std::string user, password;
};

class Broker {
public:
    // `extra`: lines added to the configuration as they are (acl_file,
    // message_size_limit).
    explicit Broker(BrokerSettings settings = {}, const std::string &extra = "");
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    // Its process, for SIGSTOP and SIGCONT: a broker that stops answering.
    pid_t pid() const { return pid_; }
    // Stops it; it keeps nothing (no persistence): retained messages are gone.
    void stop();
    // Starts it again on the same port.
    void start();
    const std::string &log_path() const { return log_; }

private:
    testkit::ScratchDir dir_{"broker"};
    BrokerSettings settings_;
    int port_ = 0, tls_port_ = 0;
    pid_t pid_ = -1;
    std::string config_, log_;
};

struct Message {
    std::string topic, payload;
    bool retained = false;
    int qos = 0; // as delivered: the lower of the publisher's and the subscription's
};

// Subscribes to everything on a broker with libmosquitto at QoS 1 and keeps
// it all.
class Subscriber {
public:
    explicit Subscriber(int port, const std::string &topic = "#", const std::string &user = "",
                        const std::string &password = "");
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    std::vector<Message> messages() const;
    std::vector<Message> on(const std::string &topic) const;
    // Waits until `done` holds over what has arrived, or `timeout_s` passed.
    bool wait_for(const std::function<bool(const std::vector<Message> &)> &done,
                  double timeout_s) const;
    void clear();

private:
    mosquitto *mosq_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    bool subscribed_ = false;
};

// What the relay does with a connection whose first packet is a CONNECT for
// MQTT 5, to play a broker that speaks 3.1.1 only. Any other first packet
// (a 3.1.1 CONNECT, a TLS handshake) is passed on as it came, and all after it.
enum class Mqtt5Connect {
    relayed, // like everything else
    refused, // 3.1.1's answer: CONNACK, "unacceptable protocol version"; then closed
    closed,  // closed without a word, as some brokers do
};

// Connections accepted on its own port are relayed to the broker's. cut()
// closes every connection and stops listening; stall() keeps every
// connection open and accepts new ones, but passes nothing on in either
// direction (a broker that hangs, a Wi-Fi link that died without a reset);
// resume() relays again.
class Relay {
public:
    explicit Relay(int target_port, Mqtt5Connect mqtt5 = Mqtt5Connect::relayed);
    ~Relay();
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    int port() const { return port_; }
    void cut();
    void stall();
    void resume();
    // Connections accepted from now on go to this port instead.
    void retarget(int target_port) { target_ = target_port; }
    // Connections accepted from now on meet this answer to MQTT 5.
    void answer_mqtt5(Mqtt5Connect mqtt5) { mqtt5_ = mqtt5; }

private:
    void run();
    void poke();
    std::atomic<int> target_;
    std::atomic<Mqtt5Connect> mqtt5_;
    int port_;
    std::atomic<bool> open_{true}, stalled_{false}, quit_{false};
    std::atomic<unsigned> asked_{0}, seen_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// A network namespace of the test's own with nothing in it but its loopback,
// where a name server on 127.0.0.1:53 takes every query and never answers.
// Programs started through in_namespace() see its resolv.conf and hosts file
// (ip netns exec binds /etc/netns/<name>/ over /etc). Needs root.
class SilentNameServer {
public:
    // A look-up gives up after `resolver_timeout_s` (one try).
    explicit SilentNameServer(int resolver_timeout_s);
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;
    // Moves the calling thread into the namespace; what it starts from then
    // on (brokers, subscribers, processes) lives there too.
    void enter();
    // `argv` run in the namespace, with its resolv.conf and hosts.
    std::vector<std::string> in_namespace(const std::vector<std::string> &argv) const;
    // A line in the namespace's hosts file: `name` resolves without a query.
    void add_host(const std::string &name, const std::string &address);
    // Waits until `n` queries came, or `timeout_s` passed.
    bool wait_for_queries(int n, double timeout_s) const;

private:
    void run();
    std::string name_, etc_;
    int socket_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int queries_ = 0;
    std::thread thread_;
};

// A program running in the background: standard input a pipe the test may
// write, standard output and error collected in files.
class Process {
public:
    explicit Process(const std::vector<std::string> &argv);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    pid_t pid() const { return pid_; }
    void write_stdin(const std::string &text);
    void close_stdin();
    void signal(int sig);
    // Waits up to `timeout_s`; false when it still runs (it is then killed).
    bool wait(double timeout_s);
    bool running();
    int shell_status() const { return status_; }
    std::string err() const;
    std::string out() const;

private:
    testkit::ScratchDir dir_{"proc"};
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
};

// One measurement cycle of console text, as luxmon and Solvane print it;
// saturated: the driver's overflow message run into "Lux = 0".
std::string cycle(long lux, int int_line);
std::string saturated_cycle(int int_line);

// The states published on luxmon/<id>/state, parsed, in their order.
std::vector<nlohmann::json> states(const std::vector<Message> &messages, const std::string &id);

// The path of the bridge under test and of the benches.
std::string bridge_binary();
// The bridge on the broker at 127.0.0.1:`port` as `id`, one state per reading
// (--interval 0) so that each can be matched to its console line, then `rest`.
std::vector<std::string> bridge_command(int port, const std::string &id,
                                        std::vector<std::string> rest);
std::string luxbench_binary();
std::string luxmon_binary();

// A test CA and a server certificate signed by it, made with openssl in
// `dir`: ca.pem (and its key), server.pem, server.key; `names` the
// certificate's subjectAltName.
void make_ca(const std::string &dir, const std::string &name);
void make_server_cert(const std::string &dir, const std::string &ca_dir,
                      const std::string &names = "DNS:localhost,IP:127.0.0.1");

} // namespace bridgetest
