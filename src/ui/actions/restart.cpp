// The sidebar's "🔄 Restart App": a fresh console in restart mode that keeps
// the client password, then this window goes.

#include <QCoreApplication>

#include "main_window.h"
#include "net/client_connection.h"
#include "util/restart.h"

namespace bc::ui {

void BrindlecoveAdmin::_restart_app() {
    const QString program =
        restart_program.isEmpty() ? QCoreApplication::applicationFilePath() : restart_program;
    const QString error = start_restarted_instance(program, ClientConnection::auth_token());
    if (!error.isEmpty()) {
        _show_message(QStringLiteral("Error"), QStringLiteral("Failed to restart: %1").arg(error));
        return;
    }
    discovery_running = false;
    destroy();
}

}  // namespace bc::ui
