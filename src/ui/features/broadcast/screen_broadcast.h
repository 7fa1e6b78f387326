#pragma once
// ScreenBroadcast: the console's own screen, shown on the monitored
// machines. A tool without a tab, on the toolbar's "📺 Share".
//
//   idle --Share--> broadcasting --Share--> idle
//   "📺 Share" (later "📺 Screenshare")     "⏹️ Stop Share" in #DC2626
//
// While a broadcast runs the capture thread (broadcast/capture_loop.h)
// makes a frame about three times a second and the frame server
// (broadcast/frame_server.h) hands the latest one to whoever asks on
// port 5697; every client connected at the start is told the frame's URL,
// every client connected at the stop is told to stop. The notices go out
// one after another on the UI thread, each bounded by its 5 s time-out.
//
// Without `tls` the frame is public while it runs: any device that reaches
// the port can fetch it, as the agents do (they send no token). With the
// console's key pair in `tls`, the frames go over TLS to the agents it
// accepts, and in plain HTTP only where plain agents are allowed
// (broadcast/frame_server.h); the URL the agents are told stays "http://":
// an agent with a key speaks TLS to it all the same.
//
// Closing the window during a broadcast sends no stop notice; the capture
// thread and the server end with the feature.

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "broadcast/broadcast_address.h"
#include "broadcast/capture_loop.h"
#include "broadcast/frame_server.h"
#include "features/feature.h"

class QWidget;

namespace bc::ui {

class Workspace;

class ScreenBroadcast : public Feature {
    Q_OBJECT
  public:
    ScreenBroadcast(Workspace& workspace, QWidget* window);
    ~ScreenBroadcast() override;

    // The toolbar's "📺 Share".
    bool run_command(Command command) override;
    void shut_down() override;

    void _start_screenshare();
    void _stop_screenshare();

    // Whether the capture loop is to go on.
    bool broadcast_running() const { return capture_ && capture_->running(); }
    // The running server, or null.
    broadcast::FrameServer* broadcast_server() const { return server_.get(); }
    // The latest frame of the current (or last) broadcast, or null.
    broadcast::Frame broadcast_frame() const { return frames_ ? frames_->get() : nullptr; }
    // The URL the agents were last told.
    const QString& broadcast_url() const { return url_; }

    // Where the server listens: every interface unless the environment's
    // BRINDLECOVE_BROADCAST_ADDRESS names one IPv4 address (tests bind
    // 127.0.0.x). With one address, that address is also the one the agents
    // are told.
    std::string bind_address = "0.0.0.0";
    int port = broadcast::BROADCAST_PORT;
    // The frame server's TLS; none: plain HTTP. Made from the console's key
    // pair when the transport has one; plain_allowed follows the setting at
    // each start.
    std::optional<broadcast::FrameServer::Tls> tls;
    // The X display captured; empty: $DISPLAY.
    QString display;
    // The address whose route names the console's own address.
    QString route_probe = QStringLiteral("8.8.8.8");

  private:
    void end_threads();

    Workspace& workspace_;
    std::shared_ptr<broadcast::FrameSlot> frames_;
    std::unique_ptr<broadcast::CaptureLoop> capture_;
    std::unique_ptr<broadcast::FrameServer> server_;
    QString url_;
};

}  // namespace bc::ui
