#include "session_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "log.h"
#include "protocol/json_parse.h"

namespace bc::agent {

struct SessionHub::Link {
    int fd = -1;
    uid_t uid = 0;
    pid_t pid = 0;
    std::string who;
    std::mutex write_mutex;
    std::mutex mutex;
    std::condition_variable answered;
    std::map<long long, Json> answers;
    bool closed = false;

    ~Link() {
        if (fd >= 0) ::close(fd);
    }

    bool send_line(const std::string& line) {
        const std::lock_guard lock(write_mutex);
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

SessionHub::SessionHub(std::string socket_path, bool logind_check, EventSink events)
    : path_(std::move(socket_path)), logind_check_(logind_check), events_(std::move(events)) {}

SessionHub::~SessionHub() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> readers;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& link : links_) ::shutdown(link->fd, SHUT_RDWR);
        readers.swap(readers_);
    }
    for (auto& t : readers)
        if (t.joinable()) t.join();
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
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    accept_thread_ = std::thread([this] { accept_loop(); });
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

void SessionHub::accept_loop() {
    while (!stop_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (stop_ || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto link = std::make_shared<Link>();
        link->fd = fd;
        if (!accept_peer(fd, link->who)) {
            log_line("Session refused: " + link->who + " is not an active graphical session");
            continue;  // the Link closes it
        }
        log_line("Desktop session connected: " + link->who);
        const std::lock_guard lock(mutex_);
        links_.push_back(link);
        readers_.emplace_back([this, link] { read_loop(link); });
    }
}

void SessionHub::read_loop(const std::shared_ptr<Link>& link) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(link->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
            // The session runs as the student: a line nested deeper than the
            // bound is dropped before anything copies or dumps it. Its size
            // is bounded by kMaxLine below.
            ParsedJson parsed = parse_json(std::string_view(buffer.data(), eol), eol);
            buffer.erase(0, eol + 1);
            if (!parsed || !parsed.value.is_object()) continue;
            Json message = std::move(parsed.value);
            if (message.contains("event")) {
                if (events_) events_(message);
                continue;
            }
            const long long id = field(message, "id", 0LL);
            if (id <= 0) continue;
            const std::lock_guard lock(link->mutex);
            // Answers that came after their caller gave up are not kept for long.
            while (link->answers.size() >= 64) link->answers.erase(link->answers.begin());
            link->answers[id] = std::move(message);
            link->answered.notify_all();
        }
        if (buffer.size() > kMaxLine) {
            log_line("Desktop session sent a line longer than the limit; link closed");
            break;
        }
    }
    drop(link);
}

void SessionHub::drop(const std::shared_ptr<Link>& link) {
    {
        const std::lock_guard lock(link->mutex);
        link->closed = true;
        link->answered.notify_all();
    }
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
    const long long id = next_id_++;
    request["id"] = id;
    if (!link->send_line(request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"))
        return Error{503, "The desktop session is gone"};
    std::unique_lock lock(link->mutex);
    const bool answered = link->answered.wait_for(
        lock, timeout, [&] { return link->closed || link->answers.count(id) > 0; });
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
