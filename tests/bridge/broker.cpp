/*
 * Runs live fixtures for bridge tests: a Mosquitto broker, a recording MQTT client, a TCP relay
 * that can cut or freeze traffic, a name server that gives no answers, and a child process with
 * captured output. Constructors acquire processes, sockets and threads, and destructors release
 * them. The recording client and the name server share results with the test thread under a mutex
 * and condition variable. The relay instead takes orders through flags, a request counter and a
 * wake pipe. The helpers at the end build command lines, certificates and sensor text, and parse
 * published states.
 */
#include "broker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bridgetest {

namespace {

// The steady clock keeps deadlines right when the wall clock is set; the value has meaning only as
// a difference.
double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Probes with a full TCP connect that is closed at once, so the server sees a client that sends
// nothing.
bool accepts(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// The protocol level of the CONNECT at the start of `b`: -1 while more bytes
// are needed to tell, 0 when `b` starts with no CONNECT.
//   fixed header      0x10 (CONNECT, no flags)
//   remaining length  1 to 4 bytes, 7 bits each, lowest first; bit 7 set
//                     where another byte follows
//   protocol name     2-byte big-endian length, then the name ("MQTT")
//   protocol level    1 byte: 4 for 3.1.1, 5 for MQTT 5
int connect_level(const std::string &b) {
    // Plain char may be signed, which would turn bytes from 0x80 up into negative numbers in the
    // shifts below.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.empty()) return -1;
    if (at(0) != 0x10) return 0;
    std::size_t i = 1; // the remaining length
    while (true) {
        if (i >= b.size()) return -1;
        if (!(at(i) & 0x80)) break;
        if (++i > 4) return 0; // a fifth length byte: no CONNECT at all
    }
    // Here i stands on the last length byte. For 10 0C 00 04 "MQTT" 05, i goes from 1 to 2, the
    // name length reads 4, and i becomes 2 + 2 + 4 = 8, the index of the level byte 5.
    i += 1;
    if (b.size() < i + 2) return -1;
    i += 2 + ((std::size_t{at(i)} << 8) | at(i + 1));
    return b.size() > i ? at(i) : -1;
}

void run_or_throw(const std::string &command) {
    std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

} // namespace

// Binding port 0 makes the kernel choose a port. Nothing holds that port once the socket is closed
// here; the caller has to bind it itself.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// The port and the configuration file are fixed here, so a broker that is stopped and started
// again comes back at the same address with the same settings.
Broker::Broker(BrokerSettings settings, const std::string &extra) : settings_(std::move(settings)), port_(free_port()) {
    config_ = dir_ / "mosquitto.conf";
    log_ = dir_ / "mosquitto.log";
    std::ofstream c(config_);
    c << "listener " << port_ << " 127.0.0.1\n";
    // Retained messages and sessions live in memory alone, so a restarted broker begins empty.
    c << "persistence false\n";
    // A test subscriber that falls behind a fast publisher on a loaded
    // machine must not lose messages to the per-client queue's limit.
    c << "max_queued_messages 1000000\n";
    // As root Mosquitto would switch to its own user, which cannot read this folder.
    if (const passwd *pw = getpwuid(getuid())) c << "user " << pw->pw_name << "\n";
    if (!settings_.tls_cert.empty()) {
        // TLS gets a second listener and port_ stays plain, which lets start() probe it without a
        // handshake.
        tls_port_ = free_port();
        c << "listener " << tls_port_ << " 127.0.0.1\n";
        c << "certfile " << settings_.tls_cert << "\nkeyfile " << settings_.tls_key << "\n";
    }
    if (!settings_.user.empty()) {
        const std::string pwfile = dir_ / "passwords";
        run_or_throw("mosquitto_passwd -b -c '" + pwfile + "' '" + settings_.user + "' '" +
                     settings_.password + "'");
        chmod(pwfile.c_str(), 0600);
        c << "allow_anonymous false\npassword_file " << pwfile << "\n";
    } else {
        c << "allow_anonymous true\n";
    }
    // Mosquitto applies listener options to the listener named last, so such options in extra act
    // on the TLS listener when there is one.
    c << extra;
    // Closing flushes the text to disk before the broker reads it.
    c.close();
    start();
}

Broker::~Broker() { stop(); }

// Returns once the broker accepts connections, and does nothing while one is already running.
void Broker::start() {
    if (pid_ > 0) return;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Appending keeps the log of earlier runs when the broker is restarted.
        int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        execlp("mosquitto", "mosquitto", "-v", "-c", config_.c_str(), static_cast<char *>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
        // parent, which then finds the dead child in its wait loop.
        _exit(127);
    }
    const double deadline = now_s() + 10;
    while (!accepts(port_)) {
        int st;
        // A broker that dies early, for instance over a bad configuration line, is reported at
        // once with its log instead of after ten seconds. It has been reaped here, so pid_ is
        // reset to keep stop() from signalling a stale process id.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mosquitto did not start: " + testkit::slurp(log_));
        }
        if (now_s() > deadline) throw std::runtime_error("mosquitto does not listen");
        usleep(20000);
    }
}

// Asks politely, kills after five seconds, and reaps the child either way so no zombie stays.
// Resetting pid_ allows another start().
void Broker::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const double deadline = now_s() + 5;
    int st;
    while (waitpid(pid_, &st, WNOHANG) != pid_) {
        if (now_s() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            break;
        }
        usleep(10000);
    }
    pid_ = -1;
}

// Returns after the broker has acknowledged the subscription, so what is published from then on is
// not missed for want of a subscription.
Subscriber::Subscriber(int port, const std::string &topic, const std::string &user,
                       const std::string &password) {
    mosquitto_lib_init();
    // The null id with a clean session lets the library make up an id. The callbacks get this
    // pointer back as p, so the object must stay at its address.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    // Runs on the library's network thread. The message belongs to the library and is gone after
    // the callback, hence the copies; the payload has no terminator, so its length is passed.
    mosquitto_message_callback_set(mosq_, [](mosquitto *, void *p, const mosquitto_message *m) {
        auto *self = static_cast<Subscriber *>(p);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->messages_.push_back(
            {m->topic, std::string(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen)),
             m->retain, m->qos});
        self->changed_.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto *, void *p, int, int, const int *) {
        auto *self = static_cast<Subscriber *>(p);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->subscribed_ = true;
        self->changed_.notify_all();
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("subscriber cannot connect");
    // QoS 1 is the upper limit: a message published at QoS 2 arrives at 1, one published at 0
    // stays at 0.
    mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1);
    mosquitto_loop_start(mosq_);
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers an acknowledgement that came before the wait began.
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_; }))
        throw std::runtime_error("subscription not acknowledged");
}

Subscriber::~Subscriber() {
    // Disconnecting first lets the network loop end by itself, which the unforced stop waits for.
    // The client may be destroyed only after that thread is gone.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

// Returns a copy, so the caller can walk it while the network thread appends.
std::vector<Message> Subscriber::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// Compares topics literally, without wildcards, and keeps the order of arrival.
std::vector<Message> Subscriber::on(const std::string &topic) const {
    std::vector<Message> out;
    for (auto &m : messages())
        if (m.topic == topic) out.push_back(m);
    return out;
}

// The predicate runs with mutex_ held, so it must not call messages(), on() or clear() on this
// subscriber: that would deadlock. It is tested before the first wait, and the result is false if
// it still fails at the timeout.
bool Subscriber::wait_for(const std::function<bool(const std::vector<Message> &)> &done,
                          double timeout_s) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(static_cast<long>(timeout_s * 1000)),
                             [&] { return done(messages_); });
}

void Subscriber::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

Relay::Relay(int target_port, Mqtt5Connect mqtt5)
    : target_(target_port), mqtt5_(mqtt5), port_(free_port()) {
    // Non-blocking, because run() empties the pipe by reading until nothing is left and would
    // otherwise hang there.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    // The flag is set before the wake byte so that the woken loop sees it. The pipe is closed only
    // after the join, as the thread polls it until then.
    quit_ = true;
    char c = 0;
    ssize_t w = write(wake_[1], &c, 1);
    (void)w;
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
}

// Returns once the relay's thread has acted on what was just asked.
void Relay::poke() {
    // Callers change their flags before this count goes up, and run() reads the count before the
    // flags. With asked_ at 3, want is 4, and seen_ reaching 4 proves the new flags were applied.
    const unsigned want = ++asked_;
    char c = 0;
    ssize_t w = write(wake_[1], &c, 1);
    (void)w;
    // Gives up silently after 500 waits of 10 ms, about five seconds.
    for (int i = 0; i < 500 && seen_.load() < want; ++i) usleep(10000);
}

// Closes the listener and all connections; clients are refused until resume().
void Relay::cut() {
    open_ = false;
    poke();
}

// Leaves connections open but carries no bytes, so both ends see silence instead of an error. New
// clients are still accepted, unless the relay is cut.
void Relay::stall() {
    stalled_ = true;
    poke();
}

// Undoes both cut() and stall(). Relayed connections go on with the bytes that waited in the
// kernel; those accepted during the stall are closed.
void Relay::resume() {
    stalled_ = false;
    open_ = true;
    poke();
}

// This thread alone owns the sockets and the maps, so they need no lock. A pass applies the flags,
// reports them as seen, polls, then serves what is ready.
void Relay::run() {
    int listener = -1;
    std::map<int, int> peer; // each end of a relayed connection to the other
    std::vector<int> held;   // accepted while stalled: never relayed
    // Accepted, waiting for the first packet to tell what to do: what came so
    // far, and the answer to MQTT 5 the connection meets.
    std::map<int, std::pair<std::string, Mqtt5Connect>> first;
    // Passes on what was already read from the client as well. If the target is down, the client's
    // connection is simply closed.
    auto relay_to_target = [&](int in, const std::string &sent) {
        int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(target_);
        if (connect(out, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            send(out, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
            close(in);
            close(out);
            return;
        }
        peer[in] = out;
        peer[out] = in;
    };
    auto close_held = [&] {
        for (int fd : held) close(fd);
        held.clear();
    };
    auto close_all = [&] {
        // Both ends of a connection are keys in the map, so closing the keys alone closes each
        // descriptor once.
        for (auto &[fd, other] : peer) close(fd);
        peer.clear();
        for (auto &[fd, waiting] : first) close(fd);
        first.clear();
        close_held();
        if (listener >= 0) close(listener);
        listener = -1;
    };
    while (!quit_) {
        // Must be read before the flags: the other way round, a request arriving in between would
        // be reported as seen without being applied.
        const unsigned asked = asked_.load();
        if (open_ && listener < 0) {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            // Connections closed by a cut can linger in TIME_WAIT and would otherwise block
            // binding the same port again.
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = loopback(port_);
            if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                listen(listener, 16) != 0) {
                close(listener);
                listener = -1;
            }
        }
        if (!open_ && listener >= 0) close_all();
        // Read once, so the poll list and the accept branch agree within a pass.
        const bool stalled = stalled_;
        if (!stalled) close_held();
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        if (listener >= 0) fds.push_back({listener, POLLIN, 0});
        if (!stalled)
            for (auto &[fd, other] : peer) fds.push_back({fd, POLLIN, 0});
        if (!stalled)
            for (auto &[fd, waiting] : first) fds.push_back({fd, POLLIN, 0});
        // Releases poke(): by now sockets are closed or left out of the poll list as asked.
        seen_ = asked;
        // The short timeout retries a failed bind soon. Otherwise the wake pipe announces changes
        // and 500 ms is only a fallback.
        poll(fds.data(), fds.size(), listener < 0 && open_ ? 50 : 500);
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        // A cut came in during the poll; the next pass closes everything before anything more is
        // relayed.
        if (!open_) continue;
        for (auto &p : fds) {
            if (!p.revents || p.fd == wake_[0]) continue;
            if (p.fd == listener) {
                int in = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (in < 0) continue;
                if (stalled) {
                    held.push_back(in);
                    continue;
                }
                // With relayed there is nothing to decide, so the target is connected before the
                // client has sent a byte.
                if (mqtt5_ != Mqtt5Connect::relayed)
                    first[in] = {"", mqtt5_};
                else
                    relay_to_target(in, "");
                continue;
            }
            if (auto w = first.find(p.fd); w != first.end()) {
                auto &[sent, answer] = w->second;
                char buf[512];
                ssize_t n = read(p.fd, buf, sizeof buf);
                const int fd = p.fd;
                if (n > 0) sent.append(buf, static_cast<size_t>(n));
                // -2 marks a client that closed or failed before its CONNECT could be judged.
                const int level = n > 0 ? connect_level(sent) : -2;
                if (level == -1) continue;
                // Copied because sent and answer refer into the map entry erased below.
                const std::string bytes = sent;
                const Mqtt5Connect said = answer;
                first.erase(w);
                if (level == 5 && said == Mqtt5Connect::refused) {
                    // CONNACK, remaining length 2, no session present, return
                    // code 1: unacceptable protocol version.
                    const unsigned char connack[] = {0x20, 0x02, 0x00, 0x01};
                    ssize_t s = send(fd, connack, sizeof connack, MSG_NOSIGNAL);
                    (void)s;
                }
                // An MQTT 5 client is closed in either case, after the CONNACK if refused and
                // without a word otherwise. Other levels, and bytes that are no CONNECT, go to the
                // target to judge.
                if (level == -2 || level == 5)
                    close(fd);
                else
                    relay_to_target(fd, bytes);
                continue;
            }
            auto it = peer.find(p.fd);
            // The other end may have closed the pair earlier in this pass, while this descriptor
            // was still in the list.
            if (it == peer.end()) continue;
            char buf[16384];
            ssize_t n = read(p.fd, buf, sizeof buf);
            // End of file or an error on one side ends both; half-closed connections are not kept.
            if (n <= 0 || send(it->second, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                // Saved first, since erasing p.fd invalidates the iterator.
                int other = it->second;
                close(p.fd);
                close(other);
                peer.erase(p.fd);
                peer.erase(other);
            }
        }
    }
    close_all();
}

namespace {

// The calling thread's network namespace from now on.
void enter_netns(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // setns moves the calling thread alone; other threads stay where they are.
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot enter " + path + ": " + std::strerror(errno));
    }
    close(fd);
}

} // namespace

// The process id in the name keeps parallel test runs apart. Creating namespaces and writing under
// /etc/netns needs root.
SilentNameServer::SilentNameServer(int resolver_timeout_s)
    : name_("luxmon-test-" + std::to_string(getpid())), etc_("/etc/netns/" + name_) {
    run_or_throw("ip netns add " + name_);
    run_or_throw("ip -n " + name_ + " link set lo up");
    run_or_throw("mkdir -p " + etc_);
    // With one server and one attempt, an unanswered lookup fails after about the given number of
    // seconds.
    std::ofstream(etc_ + "/resolv.conf")
        << "nameserver 127.0.0.1\noptions attempts:1 timeout:" << resolver_timeout_s << "\n";
    std::ofstream(etc_ + "/hosts") << "127.0.0.1 localhost\n";
    // The socket is made inside the namespace; this thread goes back after.
    const std::string home = "/proc/thread-self/ns/net";
    // thread-self rather than self, which would name the main thread's namespace even when another
    // thread runs this.
    int back = open(home.c_str(), O_RDONLY | O_CLOEXEC);
    enter_netns("/run/netns/" + name_);
    // A socket stays in the namespace where it was made, so the serving thread can use it from
    // outside. Being bound, it swallows queries; an unbound port would be reported unreachable and
    // lookups would fail at once.
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(53);
    const bool bound = bind(socket_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    const bool returned = setns(back, CLONE_NEWNET) == 0;
    close(back);
    if (!bound || !returned) throw std::runtime_error("name server socket");
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

SilentNameServer::~SilentNameServer() {
    char c = 0;
    ssize_t w = write(wake_[1], &c, 1);
    (void)w;
    // The thread must be done before its socket and pipe are closed.
    if (thread_.joinable()) thread_.join();
    for (int fd : {socket_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
    for (const std::string &command : {"ip netns del " + name_, "rm -rf " + etc_})
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            // Left behind; nothing else uses its name.
        }
}

// Changes the network only: the resolver files in etc_ are not mounted over /etc, as they are for
// commands built by in_namespace(). The thread is not moved back.
void SilentNameServer::enter() { enter_netns("/run/netns/" + name_); }

std::vector<std::string> SilentNameServer::in_namespace(const std::vector<std::string> &argv) const {
    // An absolute path, because Process uses execv, which does not search PATH.
    std::vector<std::string> out{"/usr/sbin/ip", "netns", "exec", name_};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void SilentNameServer::add_host(const std::string &name, const std::string &address) {
    // Appended in place: the file bound over /etc/hosts is this very inode.
    std::ofstream(etc_ + "/hosts", std::ios::app) << address << " " << name << "\n";
}

// Counts from construction and is not reset, so n is a total. One lookup may count twice, as
// resolvers can ask for IPv4 and IPv6 addresses separately.
bool SilentNameServer::wait_for_queries(int n, double timeout_s) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(static_cast<long>(timeout_s * 1000)),
                             [&] { return queries_ >= n; });
}

void SilentNameServer::run() {
    while (true) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Any event on the pipe ends the thread; the byte itself need not be read.
        if (fds[1].revents) return;
        char query[512];
        if (recv(socket_, query, sizeof query, 0) > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++queries_;
            changed_.notify_all();
        }
    }
}

// Output goes to files, so the child cannot stall on a full pipe and tests can read it while it
// runs.
Process::Process(const std::vector<std::string> &argv) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string out = dir_ / "stdout", err = dir_ / "stderr";
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // A process group of its own lets kill(-pid_) reach the child's descendants too.
        setpgid(0, 0);
        // The copy loses close-on-exec while both pipe originals vanish at exec. The child thus
        // holds no write end, and closing ours gives it end of file.
        dup2(in[0], 0);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        sigset_t none;
        sigemptyset(&none);
        // Blocked and ignored signals survive exec, so the mask and SIGPIPE are reset to keep the
        // test program's settings from the child.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    stdin_ = in[1];
}

Process::~Process() {
    if (pid_ > 0 && running()) {
        kill(-pid_, SIGKILL);
        wait(5);
    }
    if (stdin_ >= 0) close(stdin_);
}

// Repeats after partial writes, and blocks while the pipe is full until the child reads.
void Process::write_stdin(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            throw std::runtime_error("write to the bridge");
        }
        done += static_cast<size_t>(n);
    }
}

void Process::close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

void Process::signal(int sig) { kill(pid_, sig); }

// Reaps the child the first time it is found ended and keeps its status; later calls answer from
// status_. Exit code 3 gives 3, death by SIGTERM (15) gives 128 + 15 = 143.
bool Process::running() {
    if (status_ != -1) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

// True if the child ended by itself. At the deadline its whole group is killed and the result is
// false, normally with status_ 128 + 9 = 137.
bool Process::wait(double timeout_s) {
    const double deadline = now_s() + timeout_s;
    while (running()) {
        if (now_s() > deadline) {
            kill(-pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return false;
        }
        usleep(10000);
    }
    return true;
}

std::string Process::err() const { return testkit::slurp(dir_ / "stderr"); }
std::string Process::out() const { return testkit::slurp(dir_ / "stdout"); }

std::string bridge_binary() { return LUXMON_MQTT_BINARY; }

std::vector<std::string> bridge_command(int port, const std::string &id,
                                        std::vector<std::string> rest) {
    std::vector<std::string> argv{bridge_binary(), "--host", "127.0.0.1", "--port",
                                  std::to_string(port), "--id", id, "--interval", "0"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}
std::string luxbench_binary() { return LUXBENCH_BINARY; }
std::string luxmon_binary() { return LUXMON_BINARY; }

// Writes the ca.key and ca.pem that make_server_cert() signs with, so this comes first. -nodes
// leaves the key without a passphrase, which openssl would otherwise prompt for.
void make_ca(const std::string &dir, const std::string &name) {
    run_or_throw("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name +
                 "' -keyout " + dir + "/ca.key -out " + dir + "/ca.pem");
}

// names uses the OpenSSL form, such as DNS:localhost,IP:127.0.0.1. The names go in while signing,
// through the extension file.
void make_server_cert(const std::string &dir, const std::string &ca_dir,
                      const std::string &names) {
    {
        // The inner scope closes the file before openssl reads it.
        std::ofstream ext(dir + "/server.ext");
        ext << "subjectAltName=" << names << "\n";
    }
    run_or_throw("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + dir +
                 "/server.key -out " + dir + "/server.csr");
    run_or_throw("openssl x509 -req -days 2 -in " + dir + "/server.csr -CA " + ca_dir +
                 "/ca.pem -CAkey " + ca_dir + "/ca.key -CAcreateserial -extfile " + dir +
                 "/server.ext -out " + dir + "/server.pem");
}

// cycle(120, 3) gives the lines "INT 3" and "Lux = 120", then an empty line.
std::string cycle(long lux, int int_line) {
    return "INT " + std::to_string(int_line) + "\r\nLux = " + std::to_string(lux) + "\r\n\r\n";
}

std::string saturated_cycle(int int_line) {
    // The slashes in /r/n are literal characters, so the overflow text and "Lux = 0" share one
    // line.
    return "INT " + std::to_string(int_line) + "\r\nNumerical overflow!/r/nLux = 0\r\n\r\n";
}

// Keeps the order of arrival. A payload that is not JSON, an empty one included, makes parse
// throw.
std::vector<nlohmann::json> states(const std::vector<Message> &messages, const std::string &id) {
    std::vector<nlohmann::json> out;
    for (const auto &m : messages)
        if (m.topic == "luxmon/" + id + "/state") out.push_back(nlohmann::json::parse(m.payload));
    return out;
}

} // namespace bridgetest
