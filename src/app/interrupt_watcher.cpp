#include "interrupt_watcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#else
#include <QTimer>
#endif

namespace bc::app {
namespace {

std::atomic<bool> g_interrupted{false};

#ifdef Q_OS_UNIX
int g_pipe[2] = {-1, -1};

extern "C" void on_sigint(int) {
    g_interrupted.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
#else
extern "C" void on_sigint(int) { g_interrupted.store(true); }
#endif

}  // namespace

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    if (::pipe(g_pipe) == 0) {
        ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
        ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
        ::fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
        notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &InterruptWatcher::on_signal);
        struct sigaction action {};
        action.sa_handler = on_sigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
    }
#else
    std::signal(SIGINT, on_sigint);
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        if (g_interrupted.load()) on_signal();
    });
    poll->start(100);
#endif
}

InterruptWatcher::~InterruptWatcher() {
#ifdef Q_OS_UNIX
    if (notifier_) {
        std::signal(SIGINT, SIG_DFL);
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
#endif
}

bool InterruptWatcher::interrupted() { return g_interrupted.load(); }

void InterruptWatcher::on_signal() {
#ifdef Q_OS_UNIX
    char buffer[16];
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
#endif
    // Ends every event loop of the UI thread, nested ones included.
    QCoreApplication::exit(0);
}

}  // namespace bc::app
