#include "session_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "log.h"

// Linux 6.5: a pidfd of the process that connected, held since connect().
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace bc::agent {

namespace session = protocol::session;

namespace {

using Clock = std::chrono::steady_clock;

// Read at a time from one link: one poll round gives every link its turn.
constexpr std::size_t kChunk = 256u << 10;
// Answers kept for callers that gave up on them, per link.
constexpr std::size_t kMaxPendingAnswers = 64;
// A probe waiting for a caller's line to go out looks again this often.
constexpr int kProbeRetryMs = 20;
// Kinds of refusal counted apart; beyond, all of them under one entry.
constexpr std::size_t kMaxMutedRefusals = 256;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Now, in the clock ticks since boot that /proc/PID/stat counts in.
long long boot_ticks_now() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long hz = sysconf(_SC_CLK_TCK);
    return static_cast<long long>(now.tv_sec) * hz + now.tv_nsec / (1000000000L / hz);
}

// When the process of `proc` (its /proc/PID) started, in ticks since boot;
// -1 when it is gone.
long long start_ticks(int proc) {
    OwnedFd stat_fd(::openat(proc, "stat", O_RDONLY | O_CLOEXEC));
    if (stat_fd.get() < 0) return -1;
    char text[1024];
    const ssize_t n = ::read(stat_fd.get(), text, sizeof text - 1);
    if (n <= 0) return -1;
    text[n] = '\0';
    // The name in parentheses may hold blanks and ")": count from the last.
    const char* at = std::strrchr(text, ')');
    if (!at) return -1;
    // After the name: the state is field 3, the start time field 22.
    for (int field = 2; field < 22 && at; ++field) at = std::strchr(at + 1, ' ');
    if (!at) return -1;
    return std::strtoll(at + 1, nullptr, 10);
}

}  // namespace

struct SessionHub::Peer {
    uid_t uid = 0;
    pid_t pid = 0;
    std::string session;  // the logind session; "" without the logind check
    std::string key;      // one link per key: "session ID" or "uid N"
    std::string who;
};

struct SessionHub::Link {
    int fd = -1;
    Peer peer;
    session::LineReader reader{session::kMaxSessionLine};  // the hub's thread only

    // One line at a time on the socket: `writing` while a caller sends.
    std::mutex write_mutex;
    std::condition_variable write_done;
    bool writing = false;

    std::mutex mutex;
    std::condition_variable answered;
    std::map<long long, Json> answers;
    bool closed = false;

    // The hub's thread only: a newcomer for this link's session, waiting
    // unread until this link answers the probe or is gone.
    std::shared_ptr<Link> waiting;
    long long probe_id = 0;
    std::string probe_unsent;    // the probe's line, as far as not yet sent
    bool probe_writing = false;  // the probe holds `writing`: its line is begun
    Clock::time_point probe_deadline;

    ~Link() {
        if (fd >= 0) ::close(fd);
    }

    enum class Sent { Yes, Gone, TimedOut };
    // The socket does not block: a session that stops reading holds a
    // caller until its deadline, never longer. A line cut short so runs
    // into the next one, which the session then drops as no JSON.
    Sent send_line(const std::string& line, Clock::time_point deadline) {
        {
            std::unique_lock lock(write_mutex);
            if (!write_done.wait_until(lock, deadline, [this] { return !writing; }))
                return Sent::TimedOut;
            writing = true;
        }
        const Sent sent = send_all(line, deadline);
        release_writer();
        return sent;
    }

    void release_writer() {
        {
            const std::lock_guard lock(write_mutex);
            writing = false;
        }
        write_done.notify_one();
    }

    Sent send_all(const std::string& line, Clock::time_point deadline) {
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n =
                ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Sent::Gone;
            const int wait = remaining_ms(deadline);
            if (wait == 0) return Sent::TimedOut;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, wait) < 0 && errno != EINTR) return Sent::Gone;
        }
        return Sent::Yes;
    }
};

SessionHub::SessionHub(Options options, EventSink events)
    : options_(std::move(options)), events_(std::move(events)) {}

SessionHub::~SessionHub() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    std::vector<std::shared_ptr<Link>> links;
    {
        const std::lock_guard lock(mutex_);
        links = links_;
    }
    for (const auto& link : links) drop(link);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(options_.socket_path.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

bool SessionHub::start(std::string& error) {
    const std::string& path = options_.socket_path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "the session socket's path is too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Not blocking: a connection that goes between poll and accept must
    // not hold the one thread.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A socket left by an earlier run; anything else at the path stays.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    const mode_t old_mask = umask(0);
    const int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (rc != 0 || ::chmod(path.c_str(), 0666) != 0 || ::listen(listen_fd_, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::stat(options_.helper_path.c_str(), &st) != 0) {
        log_line("Warning: the session helper " + shown(options_.helper_path) +
                 " is missing: no desktop session can connect (session_helper)");
    }
    chunk_.resize(kChunk);
    thread_ = std::thread([this] { run(); });
    return true;
}

std::optional<SessionHub::Refusal> SessionHub::identify(int fd, long long accepted_at, Peer& peer,
                                                        std::string& why) const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
        why = "a peer without credentials is gone";
        return Refusal::Gone;
    }
    peer.uid = cred.uid;
    peer.pid = cred.pid;
    peer.key = "uid " + std::to_string(cred.uid);
    peer.who = "uid " + std::to_string(cred.uid) + ", pid " + std::to_string(cred.pid);
    const auto gone = [&] {
        why = peer.who + " is gone";
        return Refusal::Gone;
    };

    // What /proc/PID says must be of the process that connected, not of
    // one that took its pid since. A pidfd from the socket (Linux 6.5) is
    // that process: while it lives, the pid is its own. Without one, the
    // process must have started before the connection was taken.
    int pidfd = -1;
    socklen_t pidfd_len = sizeof pidfd;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &pidfd_len) != 0) pidfd = -1;
    const OwnedFd connector(pidfd);
    // Every read below goes through this folder: it stays the process it
    // was opened for, and fails once that process is gone.
    const OwnedFd proc(
        ::open(("/proc/" + std::to_string(cred.pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) return gone();
    const long long started = start_ticks(proc.get());
    if (started < 0 || started > accepted_at) return gone();

    struct stat exe {};
    struct stat helper {};
    const bool runs_helper = ::fstatat(proc.get(), "exe", &exe, 0) == 0 &&
                             ::stat(options_.helper_path.c_str(), &helper) == 0 &&
                             exe.st_dev == helper.st_dev && exe.st_ino == helper.st_ino;
    if (!runs_helper) {
        char path[4096];
        const ssize_t n = ::readlinkat(proc.get(), "exe", path, sizeof path - 1);
        const std::string program =
            n > 0 ? shown(std::string_view(path, static_cast<std::size_t>(n))) : "unknown";
        why = peer.who + ", program " + program + " is not the session helper (" +
              shown(options_.helper_path) + ")";
        return Refusal::NotHelper;
    }

    if (options_.logind_check) {
        char* session_id = nullptr;
        if (sd_pid_get_session(cred.pid, &session_id) < 0 || !session_id) {
            why = peer.who + " (in no login session) is not an active graphical session";
            return Refusal::NotGraphical;
        }
        uid_t owner = 0;
        char* type = nullptr;
        const bool ok = sd_session_get_uid(session_id, &owner) >= 0 && owner == cred.uid &&
                        sd_session_is_active(session_id) > 0 &&
                        sd_session_get_type(session_id, &type) >= 0 && type &&
                        (std::strcmp(type, "x11") == 0 || std::strcmp(type, "wayland") == 0);
        peer.session = session_id;
        peer.key = "session " + peer.session;
        peer.who +=
            ", session " + shown(peer.session) + (type ? " (" + shown(type) + ")" : std::string());
        std::free(type);
        std::free(session_id);
        if (!ok) {
            why = peer.who + " is not an active graphical session";
            return Refusal::NotGraphical;
        }
    }

    // The logind answer went by the pid: still the same process now, so it
    // was then.
    if (connector.get() >= 0) {
        pollfd p{connector.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 0) return gone();
    }
    if (start_ticks(proc.get()) != started) return gone();
    return std::nullopt;
}

int SessionHub::poll_timeout() const {
    int timeout = -1;
    const auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
    const std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        if (!link->waiting) continue;
        sooner(remaining_ms(link->probe_deadline));
        if (!link->probe_unsent.empty() && !link->probe_writing) sooner(kProbeRetryMs);
    }
    for (const auto& [key, muted] : muted_) sooner(remaining_ms(muted.since + kRefusalLogInterval));
    return timeout;
}

void SessionHub::run() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Link>> links;
    while (!stop_) {
        {
            const std::lock_guard lock(mutex_);
            links = links_;
        }
        fds.assign({{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}});
        for (const auto& link : links) {
            const bool probe_blocked = link->probe_writing && !link->probe_unsent.empty();
            fds.push_back(
                {link->fd, static_cast<short>(POLLIN | (probe_blocked ? POLLOUT : 0)), 0});
        }
        if (::poll(fds.data(), fds.size(), poll_timeout()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stop_ || (fds[0].revents & POLLIN)) break;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const short revents = fds[i + 2].revents;
            if ((revents & ~POLLOUT) && !read_from(*links[i])) {
                retire(links[i]);
                continue;
            }
            if (links[i]->waiting) send_probe(*links[i]);
        }
        check_probes();
        if (fds[1].revents & POLLIN) accept_one();
        unmute_refusals();
    }
}

void SessionHub::accept_one() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const long long accepted_at = boot_ticks_now();
    auto link = std::make_shared<Link>();
    link->fd = fd;
    std::string why;
    if (const auto refusal = identify(fd, accepted_at, link->peer, why)) {
        refuse(link->peer, *refusal, why);
        return;  // the Link closes it
    }
    std::shared_ptr<Link> holder;
    std::size_t taken = 0;
    {
        const std::lock_guard lock(mutex_);
        taken = links_.size();
        for (const auto& l : links_)
            if (l->peer.key == link->peer.key) holder = l;
    }
    if (!holder) {
        if (taken >= kMaxLinks) {
            refuse(link->peer, Refusal::TooMany,
                   link->peer.who + ": the agent keeps at most " + std::to_string(kMaxLinks) +
                       " session links");
            return;
        }
        take(std::move(link));
        return;
    }
    if (holder->waiting) {
        refuse(link->peer, Refusal::Taken,
               link->peer.who + ": a link of the same session is up (pid " +
                   std::to_string(holder->peer.pid) + ")");
        return;
    }
    start_probe(*holder, std::move(link));
}

void SessionHub::take(std::shared_ptr<Link> link) {
    log_line("Desktop session connected: " + link->peer.who);
    const std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
}

void SessionHub::start_probe(Link& holder, std::shared_ptr<Link> newcomer) {
    holder.waiting = std::move(newcomer);
    holder.probe_id = next_id_++;
    holder.probe_unsent = session::op_line(session::PingOp{}.to_json(), holder.probe_id);
    holder.probe_deadline = Clock::now() + options_.probe_timeout;
    send_probe(holder);
}

// Never waits: a caller's line on its way, or a full socket, puts the rest
// off to a later round of the poll.
void SessionHub::send_probe(Link& link) {
    if (link.probe_unsent.empty()) return;
    if (!link.probe_writing) {
        const std::lock_guard lock(link.write_mutex);
        if (link.writing) return;
        link.writing = true;
        link.probe_writing = true;
    }
    while (!link.probe_unsent.empty()) {
        const ssize_t n = ::send(link.fd, link.probe_unsent.data(), link.probe_unsent.size(),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            link.probe_unsent.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Gone: reading the link says so, or the deadline does.
        link.probe_unsent.clear();
    }
    link.probe_writing = false;
    link.release_writer();
}

void SessionHub::end_probe(Link& link) {
    if (link.probe_writing) {
        link.probe_writing = false;
        link.release_writer();
    }
    link.probe_unsent.clear();
    link.probe_id = 0;
    link.waiting.reset();
}

void SessionHub::check_probes() {
    std::vector<std::shared_ptr<Link>> late;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& link : links_)
            if (link->waiting && Clock::now() >= link->probe_deadline) late.push_back(link);
    }
    for (const auto& link : late) {
        log_line("Desktop session did not answer in time: " + link->peer.who);
        retire(link);
    }
}

void SessionHub::refuse(const Peer& peer, Refusal refusal, const std::string& why) {
    auto key = std::make_pair(peer.uid, refusal);
    if (!muted_.count(key) && muted_.size() >= kMaxMutedRefusals)
        key = std::make_pair(static_cast<uid_t>(-1), refusal);
    const auto [it, first] = muted_.try_emplace(key, Muted{Clock::now(), 0, {}});
    if (first) {
        log_line("Session refused: " + why);
        return;
    }
    ++it->second.count;
    it->second.last = why;
}

void SessionHub::unmute_refusals() {
    const auto now = Clock::now();
    for (auto it = muted_.begin(); it != muted_.end();) {
        if (now < it->second.since + kRefusalLogInterval) {
            ++it;
            continue;
        }
        if (it->second.count > 0) {
            log_line("Session refused " + std::to_string(it->second.count) +
                     " more times in the last minute; the last: " + it->second.last);
        }
        it = muted_.erase(it);
    }
}

bool SessionHub::read_from(Link& link) {
    const ssize_t n = ::recv(link.fd, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    link.reader.append(std::string_view(chunk_.data(), static_cast<std::size_t>(n)));
    while (const auto line = link.reader.next()) take_line(link, *line);
    if (link.reader.dropped() > 0) {
        log_line("Desktop session sent a line longer than the limit; link closed");
        return false;
    }
    return true;
}

void SessionHub::take_line(Link& link, std::string_view line) {
    // The session runs as the student: a line that is no JSON object, is
    // nested deeper than the bound, or is an answer without an id is
    // dropped before anything copies or dumps it.
    auto message = session::read_session_line(line);
    if (!message) return;
    if (message.value().kind == session::SessionMessage::Kind::Event) {
        if (!events_) return;
        try {
            events_(message.value().body);
        } catch (const std::exception& e) {
            log_line("Error in a desktop session event: " + shown(e.what()));
        }
        return;
    }
    if (link.waiting && message.value().id == link.probe_id) {
        // Alive: the link keeps its session, and the newcomer goes.
        const Peer newcomer = link.waiting->peer;
        end_probe(link);
        refuse(newcomer, Refusal::Taken,
               newcomer.who + ": a link of the same session is up (pid " +
                   std::to_string(link.peer.pid) + ")");
        return;
    }
    const std::lock_guard lock(link.mutex);
    while (link.answers.size() >= kMaxPendingAnswers) link.answers.erase(link.answers.begin());
    link.answers[message.value().id] = std::move(message.value().body);
    link.answered.notify_all();
}

void SessionHub::drop(const std::shared_ptr<Link>& link) {
    {
        const std::lock_guard lock(link->mutex);
        link->closed = true;
        link->answered.notify_all();
    }
    // The session sees the end now, whoever still holds the link.
    ::shutdown(link->fd, SHUT_RDWR);
    const std::lock_guard lock(mutex_);
    for (auto it = links_.begin(); it != links_.end(); ++it) {
        if (*it == link) {
            links_.erase(it);
            if (!stop_) log_line("Desktop session disconnected: " + link->peer.who);
            break;
        }
    }
}

void SessionHub::retire(const std::shared_ptr<Link>& link) {
    std::shared_ptr<Link> newcomer = link->waiting;
    end_probe(*link);
    drop(link);
    if (newcomer && !stop_) take(std::move(newcomer));
}

std::shared_ptr<SessionHub::Link> SessionHub::active() const {
    std::vector<std::shared_ptr<Link>> links;
    {
        const std::lock_guard lock(mutex_);
        links = links_;
    }
    // A session the student switched away from keeps its link, but is not
    // the one on the screen.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        if (!options_.logind_check || sd_session_is_active((*it)->peer.session.c_str()) > 0)
            return *it;
    }
    return nullptr;
}

bool SessionHub::connected() const { return active() != nullptr; }

Outcome<Json> SessionHub::call(Json request, std::chrono::milliseconds timeout) {
    const auto link = active();
    if (!link) return Error{503, "No desktop session is connected on this machine"};
    const auto deadline = Clock::now() + timeout;
    const long long id = next_id_++;
    const std::string line = session::op_line(std::move(request), id);
    if (line.size() > session::kMaxOpLine + 1) {
        return Error{413, "The request is too large for the desktop session (more than " +
                              std::to_string(session::kMaxOpLine) + " bytes)"};
    }
    switch (link->send_line(line, deadline)) {
        case Link::Sent::Yes:
            break;
        case Link::Sent::Gone:
            return Error{503, "The desktop session is gone"};
        case Link::Sent::TimedOut:
            return Error{504, "The desktop session did not answer in time"};
    }
    std::unique_lock lock(link->mutex);
    const bool answered = link->answered.wait_until(
        lock, deadline, [&] { return link->closed || link->answers.count(id) > 0; });
    const auto it = link->answers.find(id);
    if (it == link->answers.end()) {
        if (!answered) return Error{504, "The desktop session did not answer in time"};
        return Error{503, "The desktop session is gone"};
    }
    Json answer = std::move(it->second);
    link->answers.erase(it);
    if (!field(answer, "success", false)) {
        std::string error = field(answer, "error", "");
        return Error{502, error.empty() ? "The desktop session refused" : error};
    }
    return answer;
}

}  // namespace bc::agent
