#pragma once
// The agent's side of the link to the desktop session.
//
// The agent runs as a system service; what needs the student's desktop
// (screen images, opening a web address, VNC, the quiz, the broadcast
// viewer, the leaderboard) is done by brindlecove-session, a small program
// that the desktop starts in every graphical login. It connects to the
// agent's Unix socket; the agent checks who is on the other end
// (SO_PEERCRED) and, with the logind check on, takes only a process of an
// active graphical session. The newest accepted session is the one asked.
//
// Protocol: one JSON object per line, at most kMaxLine bytes.
//   agent -> session  {"id": 7, "op": "thumbnail", "width": 230, "height": 150}
//   session -> agent  {"id": 7, "success": true, "image": "<base64>", ...}
//                     {"id": 7, "success": false, "error": "..."}
//   session -> agent  {"event": "test_result", ...}  (no id: an event)
// See session/session_protocol.md for every op.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outcome.h"
#include "protocol/json_field.h"

namespace bc::agent {

// What the handlers ask the desktop for; tests give a fake of their own.
class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    // Sends `request` (with its "op") and waits for the answer; the answer
    // object when its "success" is true, else an Error (503 when no session
    // is connected, 504 on the time-out, 502 with the session's "error").
    virtual Outcome<Json> call(Json request, std::chrono::milliseconds timeout) = 0;
};

class SessionHub : public DesktopSession {
public:
    static constexpr std::size_t kMaxLine = 48u << 20;
    using EventSink = std::function<void(const Json& event)>;

    SessionHub(std::string socket_path, bool logind_check, EventSink events);
    ~SessionHub() override;
    SessionHub(const SessionHub&) = delete;
    SessionHub& operator=(const SessionHub&) = delete;

    // Makes the socket (mode 0666: any local user's session may connect; who
    // is accepted is decided per connection) and starts accepting.
    bool start(std::string& error);

    Outcome<Json> call(Json request, std::chrono::milliseconds timeout) override;
    bool connected() const;
    const std::string& socket_path() const { return path_; }

private:
    struct Link;
    void accept_loop();
    void read_loop(const std::shared_ptr<Link>& link);
    bool accept_peer(int fd, std::string& who) const;
    std::shared_ptr<Link> active() const;
    void drop(const std::shared_ptr<Link>& link);

    const std::string path_;
    const bool logind_check_;
    EventSink events_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;  // newest last
    std::vector<std::thread> readers_;
    std::atomic<long long> next_id_{1};
};

}  // namespace bc::agent
