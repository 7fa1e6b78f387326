// brindlecove-admin: the administrator's console.

#include <cstdio>

#include "console_application.h"
#include "interrupt_watcher.h"
#include "startup.h"
#include "theme.h"
#include "util/config_dir.h"

int main(int argc, char** argv) {
    // While the program loads: the configuration folder, then the appearance.
    const QString error = bc::ensure_config_dir();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "Error: configuration folder: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    bc::ui::ConsoleApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    bc::ui::apply_appearance(app);
    bc::app::InterruptWatcher interrupts;

    bc::app::run_startup(app, QCoreApplication::arguments());
    return 0;
}
