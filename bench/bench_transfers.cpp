// Uploading and downloading one large file to and from a fake agent on
// loopback: throughput and the console's peak memory.
//
//   bench_transfers [--size-mb 100] [--runs 3]
//
// Each direction runs in a process of its own (this program again, with
// --measure upload|download), so one cannot hide the other's footprint.
// That process forks the fake agent off before it starts any thread, so the
// agent's copies of the body are not in its memory.
//
// Measured per direction: the wall time of each run (MB/s of file bytes)
// and the process's peak resident memory (VmHWM) above what it held before
// the first run. The code is the one the Files tab runs: a Base64File
// streamed through write_base64 for "⬆️ Upload", download_to_file for
// "📥 Download".
//
// The upload's reference, in the same run on the same file and agent: the
// same request body made by coreutils' base64 and sent by curl
// --data-binary (which reads the whole body into memory first), timed from
// the start of the encoding to the agent's answer; its peak memory is that
// of its largest process (curl).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "api/files.h"
#include "bench_support.h"
#include "fake_agent.h"
#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "net/direct_request.h"
#include "transfer/download.h"
#include "transfer/upload.h"

namespace {

using bench::reset_peak;
using bench::status_kib;

using Clock = std::chrono::steady_clock;

struct Args {
    std::string mode;  // "", "upload" or "download"
    long size_mb = 100;
    int runs = 3;
};

Args parse(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--measure")
            a.mode = argv[++i];
        else if (key == "--size-mb")
            a.size_mb = std::max(1L, std::atol(argv[++i]));
        else if (key == "--runs")
            a.runs = std::max(1, std::atoi(argv[++i]));
    }
    return a;
}

// Bytes that compress badly, made 1 MiB at a time.
std::string pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// The agent, in the forked child: answers the write and the download, then
// lives until the measuring process closes the lifeline.
[[noreturn]] void serve(const Args& args, int port_out, int lifeline) {
    const std::size_t size = static_cast<std::size_t>(args.size_mb) << 20;
    bc::test::FakeAgent agent("127.0.0.2");
    if (args.mode == "upload") {
        const std::size_t expected = (size + 2) / 3 * 4;
        // The body is not parsed (that would time the agent): its size tells
        // whether the whole file came.
        agent.on("POST", "/api/files/write", [&agent, expected](const bc::test::LoggedRequest& r) {
            const bool whole = r.body.size() > expected && r.body.size() < expected + 200;
            agent.clear_log();
            return bc::test::AgentReply::json({{"success", whole}, {"error", "size mismatch"}});
        });
    } else {
        std::string content;
        content.reserve(size);
        for (std::size_t done = 0; done < size; done += 1 << 20)
            content += pattern(std::min<std::size_t>(1 << 20, size - done), unsigned(done >> 20));
        agent.reply("GET", "/api/files/download",
                    bc::test::AgentReply::text(std::move(content), "application/octet-stream"));
    }
    const int port = agent.port();
    if (write(port_out, &port, sizeof port) != sizeof port) _exit(1);
    close(port_out);
    char byte;
    while (read(lifeline, &byte, 1) > 0) {
    }
    _exit(0);
}

int measure(const Args& args) {
    int port_pipe[2];
    int lifeline[2];
    if (pipe(port_pipe) != 0 || pipe(lifeline) != 0) return 1;
    const pid_t child = fork();  // before any thread exists
    if (child < 0) return 1;
    if (child == 0) {
        close(port_pipe[0]);
        close(lifeline[1]);
        serve(args, port_pipe[1], lifeline[0]);
    }
    close(port_pipe[1]);
    close(lifeline[0]);
    int port = 0;
    if (read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;

    const std::size_t size = static_cast<std::size_t>(args.size_mb) << 20;
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("big.bin"));
    if (args.mode == "upload") {
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        for (std::size_t done = 0; done < size; done += 1 << 20) {
            const std::string part = pattern(std::min<std::size_t>(1 << 20, size - done), 7);
            file.write(part.data(), qint64(part.size()));
        }
    }
    bc::ClientConnection client(std::make_shared<bc::net::AgentTransport>(),
                                QStringLiteral("127.0.0.2"), port);
    // Warm up the agent link (the shared pool, curl) outside the figures.
    client.api_call(QStringLiteral("/api/ping"));

    reset_peak();
    const long base_kib = status_kib("VmRSS");
    std::vector<double> seconds;
    bool ok = true;
    for (int run = 0; run < args.runs && ok; ++run) {
        const auto start = Clock::now();
        if (args.mode == "upload") {
            QString error;
            bc::transfer::Base64File content(local);
            ok = content.open(&error);
            if (ok) {
                const bc::Result<void> sent =
                    bc::api::files::write_base64(client, QStringLiteral("/big.bin"), content, 300);
                ok = sent.ok();
                if (!ok) std::fprintf(stderr, "upload failed: %s\n", qPrintable(sent.error()));
            }
        } else {
            bc::net::DirectRequest request =
                bc::api::files::download_request(client, QStringLiteral("/big.bin"));
            request.stall_timeout = 30;
            const bc::transfer::DownloadResult r = bc::transfer::download_to_file(request, local);
            ok = r.ok && r.bytes == qint64(size);
            if (!ok) std::fprintf(stderr, "download failed: %s\n", qPrintable(r.error));
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const long peak_kib = status_kib("VmHWM");

    // The reference: base64 | curl --data-binary, on the same file.
    std::vector<double> reference_seconds;
    if (ok && args.mode == "upload") {
        const std::string command =
            "{ printf '%s' '{\"path\":\"/big.bin\",\"content\":\"'; base64 -w0 '" +
            local.toStdString() +
            "'; printf '%s' '\",\"encoding\":\"base64\"}'; } | curl -sS --noproxy '*' "
            "--data-binary @- -H 'Content-Type: application/json' -H 'Expect:' "
            "http://127.0.0.2:" +
            std::to_string(port) + "/api/files/write";
        for (int run = 0; run < args.runs && ok; ++run) {
            const auto start = Clock::now();
            FILE* pipe = popen(command.c_str(), "r");
            std::string answer;
            char buffer[4096];
            while (pipe && std::fgets(buffer, sizeof buffer, pipe)) answer += buffer;
            ok = pipe && pclose(pipe) == 0 && answer.find("\"success\":true") != std::string::npos;
            if (!ok) std::fprintf(stderr, "reference upload failed: %s\n", answer.c_str());
            reference_seconds.push_back(
                std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);  // the agent is still running: curl's and base64's
    close(lifeline[1]);
    waitpid(child, nullptr, 0);
    if (!ok) return 1;

    std::sort(seconds.begin(), seconds.end());
    const double mb = double(size) / (1 << 20);
    std::printf(
        "%-8s %4ld MiB: best %7.1f MiB/s, median %7.1f MiB/s (%d runs); "
        "peak RSS %+6.1f MiB over %5.1f MiB before (%.2f x the file)\n",
        args.mode.c_str(), args.size_mb, mb / seconds.front(), mb / seconds[seconds.size() / 2],
        args.runs, double(peak_kib - base_kib) / 1024, double(base_kib) / 1024,
        double(peak_kib - base_kib) / 1024 / mb);
    if (!reference_seconds.empty()) {
        std::sort(reference_seconds.begin(), reference_seconds.end());
        const double ours = mb / seconds[seconds.size() / 2];
        const double theirs = mb / reference_seconds[reference_seconds.size() / 2];
        std::printf(
            "%-8s %4ld MiB: best %7.1f MiB/s, median %7.1f MiB/s (%d runs); "
            "peak RSS %6.1f MiB (curl)\n",
            "base64 + curl --data-binary", args.size_mb, mb / reference_seconds.front(), theirs,
            args.runs, double(children.ru_maxrss) / 1024);
        std::printf("upload throughput: %.2f x base64 + curl (medians)\n", ours / theirs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    if (!args.mode.empty()) return measure(args);

    QCoreApplication app(argc, argv);
    int status = 0;
    for (const char* mode : {"upload", "download"}) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--measure"), QString::fromLatin1(mode), QStringLiteral("--size-mb"),
             QString::number(args.size_mb), QStringLiteral("--runs"), QString::number(args.runs)});
        if (!run.waitForFinished(-1) || run.exitCode() != 0) status = 1;
    }
    return status;
}
