// brindlecove-admin: the administrator's console.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console_application.h"
#include "interrupt_watcher.h"
#include "keys/console_key.h"
#include "startup.h"
#include "theme.h"
#include "util/config_dir.h"
#include "util/memory_tuning.h"
#include "util/printable.h"

int main(int argc, char** argv) {
    bc::tune_allocator();  // before any thread exists
    // While the program loads: the configuration folder, then the appearance.
    const QString error = bc::ensure_config_dir();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "Error: configuration folder: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // Pairing, without a window: the certificate an agent is given with
    // "brindlecove-agent --trust FILE".
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--export-console-key") != 0) continue;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "Usage: brindlecove-admin --export-console-key FILE\n");
            return 2;
        }
        const QString file = QString::fromLocal8Bit(argv[i + 1]);
        const auto fingerprint = bc::export_console_certificate(bc::config_dir(), file);
        if (!fingerprint) {
            std::fprintf(stderr, "Error: --export-console-key: %s\n",
                         fingerprint.error().toLocal8Bit().constData());
            return 1;
        }
        std::printf("Console certificate written to %s\nFingerprint: %s\n",
                    bc::printable(file).toLocal8Bit().constData(),
                    fingerprint.value().toLatin1().constData());
        return 0;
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
