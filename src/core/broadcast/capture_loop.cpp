#include "broadcast/capture_loop.h"

#include "broadcast/screen_capture.h"
#include "util/console.h"
#include "util/stack_trace.h"

namespace bc::broadcast {

GrabberFactory x11_screen(const QString& display) {
    return [display] {
        auto capture = std::make_shared<ScreenCapture>(display);
        return Grabber([capture] { return capture->grab(); });
    };
}

Result<Frame> make_frame(const Grabber& grab, QSize* shown) {
    Result<image::BgrxView> screen = grab();
    if (!screen) return Failure{screen.error()};
    Result<std::string> jpeg =
        image::encode_jpeg_fit(screen.value(), kFrameBound, kJpegQuality, shown);
    if (!jpeg) return Failure{jpeg.error()};
    return Frame(std::make_shared<const std::string>(std::move(jpeg).value()));
}

CaptureLoop::CaptureLoop(std::shared_ptr<FrameSlot> frames, GrabberFactory grabber)
    : frames_(std::move(frames)), grabber_(std::move(grabber)) {}

CaptureLoop::~CaptureLoop() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void CaptureLoop::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void CaptureLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
}

bool CaptureLoop::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int CaptureLoop::frames_captured() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void CaptureLoop::run() {
    console_line("[Broadcast] Capture thread started");
    Grabber grab;
    try {
        grab = grabber_();
    } catch (const std::exception& e) {
        grab = [error = std::string(e.what())]() -> Result<image::BgrxView> {
            return Failure{QString::fromStdString(error)};
        };
    }
    while (running()) {
        try {
            Result<Frame> frame = make_frame(grab);
            if (!frame) throw std::runtime_error(frame.error().toStdString());
            const std::size_t size = frame.value()->size();
            frames_->set(std::move(frame).value());
            int n = 0;
            {
                std::lock_guard lock(mutex_);
                n = ++count_;
            }
            if (n % kProgressEvery == 1)
                console_line("[Broadcast] Captured frame " + std::to_string(n) +
                             ", size: " + std::to_string(size) + " bytes");
        } catch (const std::exception& e) {
            console_line_with_trace(std::string("[Broadcast] Capture error: ") + e.what(),
                                    current_stack_trace());
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kPause, [this] { return !running_; });
    }
    console_line("[Broadcast] Capture thread stopped");
}

}  // namespace bc::broadcast
