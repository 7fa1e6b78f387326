#pragma once
// Capturing the console machine's screen on the capture thread, with the
// X server's own means: the whole root window (every monitor) through the
// MIT-SHM extension (the pixels arrive in shared memory, no copy through the
// socket), or a plain GetImage where shared memory is not to be had. Qt's
// screen grab belongs to the UI thread and is not used here.
//
// One ScreenCapture per capture thread; it keeps its connection and its
// shared segment between frames.

#include <QString>
#include <memory>

#include "image/lanczos.h"
#include "protocol/result.h"

namespace bc::broadcast {

class ScreenCapture {
  public:
    // `display` as in $DISPLAY (":0"); empty: $DISPLAY itself. Connects on
    // the first grab.
    explicit ScreenCapture(QString display = {});
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // The whole screen, valid until the next grab. Fails with a text when
    // there is no X display or the grab was refused; the next grab tries
    // to connect again.
    Result<image::BgrxView> grab();

    // Whether the last grab went through shared memory.
    bool shared_memory() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bc::broadcast
