#pragma once
// The console's screen broadcast as an agent with a key receives it. The
// agent (root, holding its key and the trusted consoles) fetches the frames
// itself over TLS 1.3, presenting its certificate and taking the console's
// only when its fingerprint is a trusted console's, and hands each frame to
// the desktop session's viewer (protocol::session::BroadcastFrameOp): the
// student's helper holds no key and opens no connection. The console serves
// TLS and plain HTTP on the one port of its "http://" broadcast address, so
// the address names where, never whether to encrypt: a relay speaks TLS
// only.
//
// One thread per broadcast: a fetch (connected within kConnectTimeout, the
// whole answer within kFetchTimeout, at most kMaxFrameBytes of frame), the
// frame to the session, then a pause so that at most one frame goes out
// every kMinInterval; kRetryPause after a fetch without a frame, whose
// reason goes to the viewer when it changes. The thread ends at stop(), at
// the next start(), or once the session refuses a frame (the student closed
// the viewer).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/session_hub.h"
#include "protocol/result.h"
#include "protocol/session.h"

struct ssl_ctx_st;

namespace bc::agent {

class BroadcastRelay {
  public:
    static constexpr std::size_t kMaxFrameBytes = protocol::session::kMaxFrameBytes;
    static constexpr std::size_t kMaxHead = 16 * 1024;  // status line and headers
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::chrono::milliseconds kFetchTimeout{5000};
    static constexpr std::chrono::milliseconds kMinInterval{200};
    static constexpr std::chrono::milliseconds kRetryPause{1000};

    struct Identity {
        std::string certificate_pem;  // the agent's own
        std::string private_key_pem;
        // Whether the certificate of this fingerprint ("sha256:...") is a
        // trusted console's. Called on the relay's thread.
        std::function<bool(const std::string& fingerprint)> trusted_console;
    };

    // "http://A.B.C.D[:PORT]/PATH": the console names itself by its IPv4
    // address (no name is looked up); port 80 when none is given.
    struct Address {
        std::string host;
        int port = 80;
        std::string target;  // the path and query, "/" when empty
    };
    static Result<Address> parse(const std::string& url);

    struct Fetched {
        int status = 0;
        std::string body;
    };

    // Fails when the key pair cannot be used.
    static Result<std::shared_ptr<BroadcastRelay>> make(Identity identity,
                                                        std::shared_ptr<DesktopSession> session);
    ~BroadcastRelay();  // stop()
    BroadcastRelay(const BroadcastRelay&) = delete;
    BroadcastRelay& operator=(const BroadcastRelay&) = delete;

    // Relays from `address`, in place of the broadcast under way.
    void start(const Address& address);
    // Waits for the relay's thread to end: at once, or after the session's
    // answer to the frame under way.
    void stop();
    bool running() const;

    // One request over TLS: the answer's status and body, or why none came
    // ("The console's certificate sha256:... is not a trusted console's").
    Result<Fetched> fetch(const Address& address) const;

  private:
    BroadcastRelay(Identity identity, std::shared_ptr<DesktopSession> session, ssl_ctx_st* context);
    void run(Address address);
    bool pause(std::chrono::milliseconds length);

    Identity identity_;
    std::shared_ptr<DesktopSession> session_;
    ssl_ctx_st* context_;
    int wake_fd_;  // an eventfd, readable from stop() to the next start()
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by mutex_
    bool running_ = false;   // guarded by mutex_
    std::thread thread_;
};

}  // namespace bc::agent
