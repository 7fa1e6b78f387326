#include "session_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "log.h"
#include "protocol/session.h"

namespace bc::agent {

namespace session = protocol::session;

namespace {

using Clock = std::chrono::steady_clock;

// Read at a time from one link: one poll round gives every link its turn.
constexpr std::size_t kChunk = 256u << 10;
// Answers kept for callers that gave up on them, per link.
constexpr std::size_t kMaxPendingAnswers = 64;

int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
}

}  // namespace

struct SessionHub::Link {
    int fd = -1;
    std::string who;
    session::LineReader reader{session::kMaxSessionLine};  // the hub's thread only

    // One line at a time on the socket: `writing` while a caller sends.
    std::mutex write_mutex;
    std::condition_variable write_done;
    bool writing = false;

    std::mutex mutex;
    std::condition_variable answered;
    std::map<long long, Json> answers;
    bool closed = false;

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
        {
            const std::lock_guard lock(write_mutex);
            writing = false;
        }
        write_done.notify_one();
        return sent;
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

SessionHub::SessionHub(std::string socket_path, bool logind_check, EventSink events)
    : path_(std::move(socket_path)), logind_check_(logind_check), events_(std::move(events)) {}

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
        ::unlink(path_.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

bool SessionHub::start(std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) {
        error = "the session socket's path is too long: " + path_;
        return false;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // Not blocking: a connection that goes between poll and accept must
    // not hold the one thread.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // A socket left by an earlier run; anything else at the path stays.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    const mode_t old_mask = umask(0);
    const int rc = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (rc != 0 || ::chmod(path_.c_str(), 0666) != 0 || ::listen(listen_fd_, 8) != 0) {
        error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    chunk_.resize(kChunk);
    thread_ = std::thread([this] { run(); });
    return true;
}

bool SessionHub::accept_peer(int fd, std::string& who) const {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    who = "uid " + std::to_string(cred.uid) + ", pid " + std::to_string(cred.pid);
    if (!logind_check_) return true;
    char* session = nullptr;
    if (sd_pid_get_session(cred.pid, &session) < 0 || !session) {
        who += " (in no login session)";
        return false;
    }
    uid_t owner = 0;
    char* type = nullptr;
    const bool ok = sd_session_get_uid(session, &owner) >= 0 && owner == cred.uid &&
                    sd_session_is_active(session) > 0 && sd_session_get_type(session, &type) >= 0 &&
                    type && (std::strcmp(type, "x11") == 0 || std::strcmp(type, "wayland") == 0);
    who += std::string(", session ") + session + (type ? std::string(" (") + type + ")" : "");
    std::free(type);
    std::free(session);
    return ok;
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
        for (const auto& link : links) fds.push_back({link->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stop_ || (fds[0].revents & POLLIN)) break;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (fds[i + 2].revents && !read_from(*links[i])) drop(links[i]);
        }
        if (fds[1].revents & POLLIN) accept_one();
    }
}

void SessionHub::accept_one() {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto link = std::make_shared<Link>();
    link->fd = fd;
    if (!accept_peer(fd, link->who)) {
        log_line("Session refused: " + link->who + " is not an active graphical session");
        return;  // the Link closes it
    }
    log_line("Desktop session connected: " + link->who);
    std::shared_ptr<Link> oldest;
    {
        const std::lock_guard lock(mutex_);
        if (links_.size() >= kMaxLinks) oldest = links_.front();
    }
    if (oldest) drop(oldest);
    const std::lock_guard lock(mutex_);
    links_.push_back(std::move(link));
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
            if (!stop_) log_line("Desktop session disconnected: " + link->who);
            break;
        }
    }
}

std::shared_ptr<SessionHub::Link> SessionHub::active() const {
    const std::lock_guard lock(mutex_);
    return links_.empty() ? nullptr : links_.back();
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
