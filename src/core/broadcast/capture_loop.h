#pragma once
// The broadcast's capture thread: captures the screen, shrinks it to fit
// kFrameBound with Lanczos, encodes it as JPEG of kJpegQuality and makes it
// the latest frame, then pauses kPause; again and again while it runs.
//
// Console lines: "[Broadcast] Capture thread started", "[Broadcast]
// Captured frame {n}, size: {size} bytes" for frames 1, 11, 21 ...,
// "[Broadcast] Capture error: {error}" with the call stack when a pass
// fails (the previous frame stays), "[Broadcast] Capture thread stopped".
//
// A loop belongs to one broadcast. stop() ends it within its current pause
// (the pause wakes at once) or after the capture under way; the destructor
// waits for the thread, so a new broadcast's loop never overlaps an old one.

#include <QSize>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "broadcast/frame_server.h"
#include "image/lanczos.h"
#include "protocol/result.h"

namespace bc::broadcast {

inline constexpr QSize kFrameBound{1280, 720};
inline constexpr int kJpegQuality = 70;
inline constexpr std::chrono::milliseconds kPause{300};
inline constexpr int kProgressEvery = 10;

// One pass's capture: the screen's pixels, valid until the next call. Made
// and called on the capture thread.
using Grabber = std::function<Result<image::BgrxView>()>;
using GrabberFactory = std::function<Grabber()>;

// The X screen of `display` ("" for $DISPLAY) through screen_capture.h.
GrabberFactory x11_screen(const QString& display = {});

// One frame: capture, shrink, encode. `shown` receives the encoded size.
Result<Frame> make_frame(const Grabber& grab, QSize* shown = nullptr);

class CaptureLoop {
  public:
    CaptureLoop(std::shared_ptr<FrameSlot> frames, GrabberFactory grabber);
    ~CaptureLoop();  // stop(), then waits for the thread
    CaptureLoop(const CaptureLoop&) = delete;
    CaptureLoop& operator=(const CaptureLoop&) = delete;

    void start();
    void stop();
    bool running() const;
    int frames_captured() const;

  private:
    void run();

    std::shared_ptr<FrameSlot> frames_;
    GrabberFactory grabber_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;  // guarded by mutex_
    int count_ = 0;         // guarded by mutex_
    std::thread thread_;
};

}  // namespace bc::broadcast
