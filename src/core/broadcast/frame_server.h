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

#include <memory>
#include <mutex>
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
    static constexpr int kIdleTimeout = 2;  // s

    explicit FrameServer(std::shared_ptr<const FrameSlot> frames);
    ~FrameServer();  // stop()
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

    // Binds address:port ("0.0.0.0" is every interface; port 0 an ephemeral
    // one) and serves on a thread of its own. Fails with the system's reason
    // ("Address already in use"); then nothing is bound.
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
