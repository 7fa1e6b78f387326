#pragma once
// The agent's side of the link to the desktop session.
//
// The agent runs as a system service; what needs the student's desktop
// (screen images, opening a web address, VNC, the quiz, the broadcast
// viewer, the leaderboard) is done by brindlecove-session, a small program
// that the desktop starts in every graphical login. It connects to the
// agent's Unix socket, which any local user may reach, so the hub decides
// per connection who is on the other end (SO_PEERCRED): only the installed
// helper (the peer's /proc/PID/exe is that very file) and, with the logind
// check on, only a process of an active graphical session of its own uid.
//
// One link per graphical session (the logind session; without the logind
// check, the uid): a second program of the student's that connects like
// the helper is refused while the helper's link is up. A newcomer for a
// session that has a link waits, unread, while the old link is asked a
// PingOp; it takes the old one's place only once that is gone (closed, or
// no answer within the probe's time), else it is refused. The link asked is
// that of an active session, the newest when several are.
//
// The lines, ops, answers and events are those of protocol/session.h: the
// hub sends an op's line and waits for the answer with its "id"; events go
// to the EventSink, from taken links only. One thread accepts and reads
// every link (poll), so a link that closes leaves nothing behind; at most
// kMaxLinks are kept, and a newcomer of another session is refused beyond.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outcome.h"
#include "protocol/json_field.h"
#include "protocol/session.h"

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
    // Links taken at once, each of a session of its own. Each may have one
    // newcomer waiting beside it.
    static constexpr std::size_t kMaxLinks = 8;
    // Refusals of one kind from one uid are logged once a minute, with the
    // count of those not logged.
    static constexpr std::chrono::seconds kRefusalLogInterval{60};
    using EventSink = std::function<void(const Json& event)>;

    struct Options {
        std::string socket_path;
        // The installed brindlecove-session. A peer runs it when its
        // /proc/PID/exe is the same file (device and inode), so neither a
        // copy, nor a link, nor a file mounted over the path passes.
        std::string helper_path;
        // On: only a process of an active x11 or wayland session of its
        // own uid, one link per logind session. Off: one link per uid.
        bool logind_check = true;
        // How long a session's link has to answer the PingOp once a
        // newcomer claims its session.
        std::chrono::milliseconds probe_timeout = protocol::session::PingOp::kTimeout;
    };

    SessionHub(Options options, EventSink events);
    ~SessionHub() override;
    SessionHub(const SessionHub&) = delete;
    SessionHub& operator=(const SessionHub&) = delete;

    // Makes the socket (mode 0666: any local user's session may connect; who
    // is accepted is decided per connection) and starts its thread.
    bool start(std::string& error);

    Outcome<Json> call(Json request, std::chrono::milliseconds timeout) override;
    bool connected() const;
    const std::string& socket_path() const { return options_.socket_path; }

  private:
    struct Link;
    struct Peer;
    enum class Refusal { Gone, NotHelper, NotGraphical, Taken, TooMany };
    struct Muted {  // refusals of one kind and uid not logged yet
        std::chrono::steady_clock::time_point since;
        std::size_t count = 0;
        std::string last;
    };

    void run();
    int poll_timeout() const;
    void accept_one();
    // Why the peer on `fd` is refused, or none; fills `peer` either way.
    std::optional<Refusal> identify(int fd, long long accepted_at, Peer& peer,
                                    std::string& why) const;
    // false when the link is to be dropped.
    bool read_from(Link& link);
    void take_line(Link& link, std::string_view line);
    std::shared_ptr<Link> active() const;
    void drop(const std::shared_ptr<Link>& link);
    // drop(), and the newcomer that waited for this link takes its place.
    void retire(const std::shared_ptr<Link>& link);
    void take(std::shared_ptr<Link> link);
    void start_probe(Link& holder, std::shared_ptr<Link> newcomer);
    void send_probe(Link& link);
    void end_probe(Link& link);
    void check_probes();
    void refuse(const Peer& peer, Refusal refusal, const std::string& why);
    void unmute_refusals();

    const Options options_;
    EventSink events_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;                                // accepts and reads every link
    std::vector<char> chunk_;                           // the thread's read buffer
    std::map<std::pair<uid_t, Refusal>, Muted> muted_;  // the thread's only

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Link>> links_;  // newest last; changed by thread_ only
    std::atomic<long long> next_id_{1};
};

}  // namespace bc::agent
