#include "features/broadcast/screen_broadcast.h"

#include <QPushButton>

#include "api/screen.h"
#include "net/agent_links.h"
#include "net/agent_tls.h"
#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "theme.h"
#include "util/console.h"
#include "workspace/workspace.h"

namespace bc::ui {

ScreenBroadcast::ScreenBroadcast(Workspace& workspace, QWidget* window)
    : Feature(window), workspace_(workspace) {
    const QByteArray address = qgetenv("BRINDLECOVE_BROADCAST_ADDRESS");
    if (!address.isEmpty()) bind_address = address.toStdString();
    // With the console's key pair the frames go over TLS to the agents whose
    // key the console pinned, the agent checking the console's in turn.
    const auto& transport = workspace_.transport();
    if (const net::ConsoleIdentity* identity = transport->console_identity()) {
        std::weak_ptr<net::AgentLinks> links = transport->shared_links();
        tls = broadcast::FrameServer::Tls{identity->certificate_pem.toStdString(),
                                          identity->private_key_pem.toStdString(),
                                          [links](const std::string& fingerprint) {
                                              const auto pinned = links.lock();
                                              return pinned && pinned->is_pinned(fingerprint);
                                          },
                                          false};
    }
}

ScreenBroadcast::~ScreenBroadcast() { end_threads(); }

bool ScreenBroadcast::run_command(Command command) {
    if (command != Command::Share) return false;
    _start_screenshare();
    return true;
}

void ScreenBroadcast::shut_down() { end_threads(); }

void ScreenBroadcast::end_threads() {
    capture_.reset();  // stops the loop and waits for it
    server_.reset();   // stops serving and waits for it
}

void ScreenBroadcast::_start_screenshare() {
    if (server_) {
        _stop_screenshare();
        return;
    }
    const bool every_interface = bind_address.empty() || bind_address == "0.0.0.0";
    const QString address = every_interface ? broadcast::local_ipv4_toward(route_probe)
                                            : QString::fromStdString(bind_address);

    // A new frame slot: the new broadcast starts without a frame. The last
    // broadcast's loop has been told to stop; waiting for it here keeps two
    // loops from ever capturing at once.
    frames_ = std::make_shared<broadcast::FrameSlot>();
    capture_.reset();
    capture_ = std::make_unique<broadcast::CaptureLoop>(frames_, broadcast::x11_screen(display));
    capture_->start();

    if (tls) tls->plain_allowed = workspace_.transport()->links().plain_allowed();
    auto server = std::make_unique<broadcast::FrameServer>(frames_, tls);
    const Result<void> started =
        server->start(every_interface ? std::string("0.0.0.0") : bind_address, port);
    if (!started) {
        workspace_._show_message(QStringLiteral("Screenshare Error"),
                                 QStringLiteral("Could not start server: %1").arg(started.error()));
        capture_->stop();
        return;
    }
    server_ = std::move(server);
    console_line(QStringLiteral("[Broadcast] Server started on port %1").arg(server_->port()));
    url_ = broadcast::broadcast_url(address, server_->port());

    if (QPushButton* button = workspace_.command_button(Command::Share)) {
        button->setText(QStringLiteral("⏹️ Stop Share"));
        set_tone(button, Tone::ShareStop);
    }
    int notified = 0;
    for (ClientController* client : workspace_.controllers()) {
        if (!client->connected()) continue;
        api::screen::receive(*client->connection(), api::screen::ReceiveRequest::start(url_));
        ++notified;
    }
    console_line(QStringLiteral("[Broadcast] Started - %1 clients notified").arg(notified));
}

void ScreenBroadcast::_stop_screenshare() {
    if (capture_) capture_->stop();
    if (server_) {
        server_->stop();
        server_.reset();
    }
    for (ClientController* client : workspace_.controllers()) {
        if (client->connected())
            api::screen::receive(*client->connection(), api::screen::ReceiveRequest::stop());
    }
    if (QPushButton* button = workspace_.command_button(Command::Share)) {
        button->setText(QStringLiteral("📺 Screenshare"));
        set_tone(button, Tone::Share);
    }
    console_line("[Broadcast] Stopped");
}

}  // namespace bc::ui
