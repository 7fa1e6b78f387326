// brindlecove-admin: the administrator's console.

#include <cstdio>
#include <cstdlib>

#include "console_application.h"
#include "interrupt_watcher.h"
#include "startup.h"
#include "theme.h"
#include "util/config_dir.h"
#include "util/memory_tuning.h"

int main(int argc, char** argv) {
    bc::tune_allocator();  // before any thread exists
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

    // Workers may still be waiting on an agent (a thumbnail, an upload).
    // Like the window they served, they end here with the process, before
    // any static object they might touch is destroyed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
