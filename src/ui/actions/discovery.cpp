// The discovery listener of the main window: started once by the window's
// constructor, ended by the window's destructor (which clears the flag and
// joins it).

#include <QPointer>

#include "main_window.h"
#include "net/discovery_listener.h"
#include "util/ui_post.h"

namespace bc::ui {

void BrindlecoveAdmin::_start_discovery_listener() {
    if (options_.discovery_port <= 0) return;
    const QPointer<QObject> guard(this);  // made here, on the UI thread
    discovery_listener_ = std::make_unique<DiscoveryListener>(
        clients, discovery_running,
        [this, guard](const QString& host, int port) {
            post_to_ui(guard, [this, host, port] { _add_client(host, port); });
        },
        options_.discovery_port);
    discovery_listener_->start();
}

}  // namespace bc::ui
