#pragma once
// The broadcast's frame server: HTTP on one port, one request at a time,
// each connection closed after its response. Agents (and any device on the
// network while a broadcast runs) fetch the latest frame from it.
//
//   GET /frame              200, "Content-Type: image/jpeg",
//                           "Access-Control-Allow-Origin: *", the frame
//                           503 without a body while there is no frame yet
//   GET any other path      404 without a body ("/frame?x" is another path)
//   any other method        501
//
// Each request copies out the latest frame once (a shared_ptr to bytes that
// are never changed), so it sends one complete image, the old or the new.
// A connection that sends no request is dropped after kIdleTimeout seconds.
// Requests are not logged.
//
// Given the console's key pair (Tls) it serves the same over TLS 1.3 and
// only to a client that presents a certificate whose fingerprint `accepts`
// takes (the agents whose keys the console pinned): no certificate, or
// another, fails the handshake. Certificates are self-signed, so no chain
// is checked: the fingerprint is the check, made anew on every connection
// (no session tickets, no resumption). Plain HTTP on the same port, told
// from TLS by its first byte as our agent does, is then answered only when
// plain agents are allowed (`plain_allowed`), else with 403 and no frame.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/result.h"

namespace bc::broadcast {

using Frame = std::shared_ptr<const std::string>;

// The latest frame, replaced whole by its writer (the capture thread) and
// read by the server; empty (null) before the first.
class FrameSlot {
  public:
    void set(Frame frame) {
        std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
    }
    Frame get() const {
        std::lock_guard lock(mutex_);
        return frame_;
    }

  private:
    mutable std::mutex mutex_;
    Frame frame_;
};

class FrameServer {
  public:
    static constexpr int kIdleTimeout = 2;  // s, also the bound of a TLS handshake

    struct Tls {
        // PEM texts of the console's certificate and private key (ConsoleKey).
        std::string certificate_pem;
        std::string private_key_pem;
        // Whether a client presenting the certificate of this fingerprint
        // ("sha256:..." of protocol/key_fingerprint.h) may fetch frames.
        // Called on the server's thread.
        std::function<bool(const std::string& fingerprint)> accepts;
        bool plain_allowed = false;
    };

    // Without `tls`, plain HTTP alone.
    explicit FrameServer(std::shared_ptr<const FrameSlot> frames,
                         std::optional<Tls> tls = std::nullopt);
    ~FrameServer();  // stop()
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

    // Binds address:port ("0.0.0.0" is every interface; port 0 an ephemeral
    // one) and serves on a thread of its own. Fails with the system's reason
    // ("Address already in use"), or why the key pair cannot be used; then
    // nothing is bound.
    Result<void> start(const std::string& address, int port);
    int port() const { return port_; }

    // Stops serving and waits until the serving thread has ended; the port
    // is free again afterwards. Safe to call more than once.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace bc::broadcast
