// The real console with a room of agents announcing themselves: the time to
// bring the whole room up, and the console's memory while it does and over
// minutes of thumbnail rounds.
//
//   bench_room [--agents 250] [--seconds 600] [--unchanged] [--heaptrack FILE]
//
// The agents (bench/room_agents.h) run in a child process, on 127.0.0.2 and
// up, announcing themselves every 3 s to 127.0.0.1:5696 from their own
// addresses. The console is brindlecove-admin itself, started on the
// offscreen platform with a home folder of its own whose password, 2FA
// secret and login session are written by the console's own code, so it
// comes up without a gate window; its discovery listener binds 127.0.0.1
// (BRINDLECOVE_DISCOVERY_ADDRESS). Its thumbnails change every round unless
// --unchanged. With --heaptrack the console runs under heaptrack, which
// writes its profile to FILE.
//
// Reported: the time from the first announce to the last "✓ Successfully
// connected" line (the whole room in the roster and on screen), and the
// console's resident memory (VmRSS of /proc, sampled every 250 ms): its
// peak while the room comes up, its peak over the whole run, and once a
// minute.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "auth/admin_password.h"
#include "auth/totp.h"
#include "room_agents.h"
#include "store/session_manager.h"
#include "store/two_fa_passphrase.h"
#include "store/two_fa_store.h"
#include "util/settings.h"

namespace {

constexpr const char* kPassphrase = "bench-room-passphrase";

long rss_kib(qint64 pid, const char* key = "VmRSS") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ')[0].toLong();
    return -1;
}

// A home folder from which the console starts without any gate window.
void prepare_home(const QString& home) {
    qputenv("HOME", QFile::encodeName(home));
    qputenv(bc::TWO_FA_PASSPHRASE_ENV, kPassphrase);
    if (!bc::set_admin_password(QStringLiteral("bench-room-admin")).ok() ||
        !bc::save_2fa_secret(bc::generate_base32_secret()).ok() ||
        !bc::SessionManager().create_session(false).ok())
        throw std::runtime_error("cannot prepare the console's home folder");
}

}  // namespace

int main(int argc, char** argv) {
    int agents = 250;
    int seconds = 600;
    bool changing = true;
    QString heaptrack;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--serve" && i + 1 < argc) {
            const int count = std::atoi(argv[++i]);
            const bool unchanged = i + 1 < argc && std::string(argv[i + 1]) == "--unchanged";
            QCoreApplication app(argc, argv);  // QImage and QPainter need no more
            return bench::serve_room(count, !unchanged);
        }
        if (arg == "--agents" && i + 1 < argc)
            agents = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::max(10, std::atoi(argv[++i]));
        else if (arg == "--unchanged")
            changing = false;
        else if (arg == "--heaptrack" && i + 1 < argc)
            heaptrack = QString::fromLocal8Bit(argv[++i]);
    }
    QCoreApplication app(argc, argv);
    try {
        QTemporaryDir home;
        prepare_home(home.path());
        bench::RoomProcess room(agents, changing);

        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QString::fromLatin1(bc::TWO_FA_PASSPHRASE_ENV),
                   QString::fromLatin1(kPassphrase));
        env.insert(QString::fromLatin1(bc::DISCOVERY_ADDRESS_ENV), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        console.setProcessEnvironment(env);
        console.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-admin");
        if (heaptrack.isEmpty())
            console.start(program, {});
        else
            console.start(QStringLiteral("heaptrack"), {QStringLiteral("-o"), heaptrack, program});
        if (!console.waitForStarted(30000)) throw std::runtime_error("the console did not start");

        QElapsedTimer clock;
        clock.start();
        qint64 pid = console.processId();
        long peak_up = 0, peak = 0, after_up = 0;
        int connected = 0, network_lines = 0;
        double started_ms = -1, up_ms = -1;
        std::vector<std::pair<int, long>> per_minute;
        QByteArray pending;
        while (console.state() == QProcess::Running) {
            console.waitForReadyRead(250);
            pending += console.readAll();
            int end = 0;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                if (line.startsWith(QLatin1String("Discovery listener started")) &&
                    started_ms < 0) {
                    if (!heaptrack.isEmpty()) {
                        // The console runs as heaptrack's child.
                        QProcess find;
                        find.start(QStringLiteral("pgrep"),
                                   {QStringLiteral("-P"), QString::number(console.processId()),
                                    QStringLiteral("-f"), QStringLiteral("brindlecove-admin")});
                        find.waitForFinished(5000);
                        pid = find.readAll().trimmed().split('\n').value(0).toLongLong();
                    }
                    room.ask("announce " + QByteArray::number(bc::DISCOVERY_PORT));
                    started_ms = double(clock.elapsed());
                } else if (line.startsWith(QStringLiteral("✓ Successfully connected"))) {
                    if (++connected == agents) {
                        up_ms = double(clock.elapsed()) - started_ms;
                        after_up = rss_kib(pid);
                    }
                } else if (line.startsWith(QLatin1String("[Network]"))) {
                    ++network_lines;
                }
            }
            const long rss = rss_kib(pid);
            peak = std::max(peak, rss);
            if (up_ms < 0) peak_up = std::max(peak_up, rss);
            if (started_ms >= 0 && up_ms < 0 && clock.elapsed() - started_ms > 300000) break;
            if (up_ms >= 0) {
                const double since = double(clock.elapsed()) - started_ms - up_ms;
                const int minute = int(since / 60000);
                if (per_minute.empty() || per_minute.back().first < minute)
                    per_minute.emplace_back(minute, rss);
                if (since > seconds * 1000.0) break;
            }
        }
        const long hwm = rss_kib(pid, "VmHWM");
        ::kill(pid_t(console.processId()), SIGINT);
        if (!console.waitForFinished(30000)) console.kill();

        std::printf("%d agents announcing (%s thumbnails)\n", agents,
                    changing ? "changing" : "unchanged");
        if (up_ms < 0) {
            std::printf("only %d of %d clients came up\n", connected, agents);
            return 1;
        }
        std::printf("the whole room up in %.1f s (first announce to the last client added)\n",
                    up_ms / 1000);
        std::printf(
            "console RSS: peak %.1f MiB while coming up, %.1f MiB once up, peak %.1f MiB "
            "over %d s of rounds (VmHWM %.1f MiB)\n",
            double(peak_up) / 1024, double(after_up) / 1024, double(peak) / 1024, seconds,
            double(hwm) / 1024);
        for (const auto& [minute, rss] : per_minute)
            std::printf("  after %2d min of rounds: %.1f MiB\n", minute, double(rss) / 1024);
        std::printf("[Network] lines: %d\n", network_lines);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_room: %s\n", e.what());
        return 1;
    }
    return 0;
}
