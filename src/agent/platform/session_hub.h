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
// The lines, ops, answers and events are those of protocol/session.h: the
// hub sends an op's line and waits for the answer with its "id"; events go
// to the EventSink. One thread accepts and reads every link (poll), so a
// link that closes leaves nothing behind; at most kMaxLinks are kept, the
// oldest dropped for a newer one.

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

// What the handlers ask the desktop for (through handlers/desktop.h, one
// typed op at a time); tests give a fake of their own.
class DesktopSession {
  public:
    virtual ~DesktopSession() = default;
    // Sends `request` (an op's to_json()) and waits for the answer; the
    // answer object when its "success" is true, else an Error (503 when no
    // session is connected, 504 on the time-out, 502 with the session's
    // "error", 413 for an op longer than the session reads).
    virtual Outcome<Json> call(Json request, std::chrono::milliseconds timeout) = 0;
};

class SessionHub : public DesktopSession {
  public:
    static constexpr std::size_t kMaxLinks = 8;
    using EventSink = std::function<void(const Json& event)>;

    SessionHub(std::string socket_path, bool logind_check, EventSink events);
    ~SessionHub() override;
    SessionHub(const SessionHub&) = delete;
    SessionHub& operator=(const SessionHub&) = delete;

    // Makes the socket (mode 0666: any local user's session may connect; who
    // is accepted is decided per connection) and starts its thread.
    bool start(std::string& error);

    Outcome<Json> call(Json request, std::chrono::milliseconds timeout) override;
    bool connected() const;
    const std::string& socket_path() const { return path_; }

  private:
    struct Link;
    void run();
    void accept_one();
    // false when the link is to be dropped.
    bool read_from(Link& link);
    void take_line(Link& link, std::string_view line);
    bool accept_peer(int fd, std::string& who) const;
    std::shared_ptr<Link> active() const;
    void drop(const std::shared_ptr<Link>& link);

    const std::string path_;
    const bool logind_check_;
    EventSink events_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;       // accepts and reads every link
    std::vector<char> chunk_;  // the thread's read buffer

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;  // newest last; changed by thread_ only
    std::atomic<long long> next_id_{1};
};

}  // namespace bc::agent
