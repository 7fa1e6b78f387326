// Uploads whose Base64 is read and encoded while the request is sent: the
// agent receives byte for byte the request that the whole text in memory
// makes, for a table of files and paths; the streamed text itself for every
// way libcurl may ask for it; and a file that cannot be read on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "api/files.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "transfer/upload.h"

using bc::ClientConnection;
using bc::transfer::Base64File;

namespace {

// A listener on a loopback address that takes one request per connection,
// keeps its raw bytes, answers {"success": true} and closes.
class RawCapture {
  public:
    explicit RawCapture(const std::string& host) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &at.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 8) != 0)
            qFatal("cannot listen on %s", host.c_str());
        socklen_t length = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawCapture() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            {
                std::lock_guard lock(mutex_);  // kept before the answer lets the caller go on
                requests_.push_back(read_request(peer));
            }
            static const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
                "Connection: close\r\n\r\n{\"success\":true}";
            (void)!::write(peer, answer.data(), answer.size());
            ::close(peer);
        }
    }
    // The head and as much of the body as Content-Length announces.
    std::string read_request(int peer) {
        std::string raw;
        std::size_t wanted = std::string::npos;
        char buffer[65536];
        while (raw.size() < wanted) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0) break;
            raw.append(buffer, std::size_t(n));
            const std::size_t end = raw.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos) {
                const std::size_t at = raw.find("Content-Length: ");
                const std::size_t body =
                    at == std::string::npos || at > end ? 0 : std::stoull(raw.substr(at + 16));
                wanted = end + 4 + body;
            }
        }
        return raw;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

QByteArray random_bytes(qsizetype size, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) c = char(rng());
    return out;
}

QString write_file(const QTemporaryDir& dir, const QByteArray& content) {
    const QString path = dir.filePath(QStringLiteral("upload.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

}  // namespace

class TestStreamedUpload : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void the_agent_receives_the_same_request_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");
        const int piece = int(Base64File::kPiece);
        QTest::newRow("empty") << 0 << "/d/empty.bin"
                               << "";
        QTest::newRow("one byte") << 1 << "/d/a"
                                  << "";
        QTest::newRow("two bytes") << 2 << "/d/a"
                                   << "";
        QTest::newRow("three bytes") << 3 << "/d/a"
                                     << "pw";
        QTest::newRow("one piece less one") << piece - 1 << "/d/a"
                                            << "";
        QTest::newRow("one piece") << piece << "/d/a"
                                   << "";
        QTest::newRow("one piece and one") << piece + 1 << "/d/a"
                                           << "";
        QTest::newRow("a few pieces, with token") << 3 * piece + 7 << "/home/u/b.iso"
                                                  << "secret";
        QTest::newRow("quotes and backslashes") << 1000 << R"(/d/"content":""\x\"y.bin)"
                                                << "";
        QTest::newRow("not ASCII") << 5000 << "/home/ü/Bilder/Ölgemälde 1.png"
                                   << "";
    }
    void the_agent_receives_the_same_request() {
        QFETCH(int, size);
        QFETCH(QString, path);
        QFETCH(QString, token);
        QTemporaryDir dir;
        const QString local = write_file(dir, random_bytes(size, unsigned(size)));
        RawCapture agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(token), QStringLiteral("127.0.0.2"),
                                      agent.port());

        QString error;
        std::optional<std::string> whole = bc::transfer::read_base64(local, &error);
        QVERIFY(whole);
        QVERIFY(bc::api::files::write_base64(client, path, std::move(*whole)).ok());
        Base64File streamed(local);
        QVERIFY(streamed.open(&error));
        QVERIFY(bc::api::files::write_base64(client, path, streamed).ok());

        const std::vector<std::string> seen = agent.requests();
        QCOMPARE(seen.size(), std::size_t(2));
        QVERIFY(seen[0].starts_with("POST /api/files/write HTTP/1.1\r\n"));
        QVERIFY(seen[0].size() > std::size_t(size) * 4 / 3);
        QVERIFY(seen[0] == seen[1]);
    }

    // However libcurl asks for the text, in whatever pieces and after a
    // rewind, it is the file's Base64.
    void the_text_in_any_pieces_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("largest");  // the largest piece asked for
        const int piece = int(Base64File::kPiece);
        for (int size : {0, 1, 2, 3, 4, 5, 100, piece - 1, piece, piece + 2})
            for (int largest : {1, 3, 4, 7, 64, 65536, 2 * piece})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 bytes, pieces to %2").arg(size).arg(largest)))
                    << size << largest;
    }
    void the_text_in_any_pieces() {
        QFETCH(int, size);
        QFETCH(int, largest);
        QTemporaryDir dir;
        const QByteArray content = random_bytes(size, 7);
        Base64File text(write_file(dir, content));
        QVERIFY(text.open(nullptr));
        QCOMPARE(text.size(), std::uint64_t(content.toBase64().size()));
        std::mt19937 rng(unsigned(size + largest));
        for (int pass = 0; pass < 2; ++pass) {
            std::string out;
            std::string buffer(std::size_t(largest), '\0');
            // The second pass stops early once, then rewinds, as a resend does.
            for (;;) {
                const std::size_t ask = 1 + rng() % std::size_t(largest);
                const std::size_t n = text.read(buffer.data(), ask);
                QVERIFY(n <= ask);
                if (n == 0) break;
                out.append(buffer.data(), n);
                if (pass == 1 && out.size() > 8 && out.size() < text.size()) {
                    QVERIFY(text.rewind());
                    out.clear();
                    pass = 2;
                }
            }
            QCOMPARE(QByteArray::fromStdString(out), content.toBase64());
            QVERIFY(text.rewind());
        }
    }

    void a_file_that_shrinks_on_the_way() {
        QTemporaryDir dir;
        const QString local = write_file(dir, random_bytes(3 * int(Base64File::kPiece), 3));
        RawCapture agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(), QStringLiteral("127.0.0.2"),
                                      agent.port());
        Base64File streamed(local);
        QVERIFY(streamed.open(nullptr));
        QVERIFY(QFile::resize(local, 1000));
        bc::test::ConsoleCapture console;

        const bc::Result<void> sent = bc::api::files::write_base64(client, "/d/a", streamed);
        QVERIFY(!sent.ok());
        QCOMPARE(sent.error(),
                 QStringLiteral("The file became shorter while it was being uploaded"));
        QCOMPARE(streamed.error(), sent.error());
        QCOMPARE(console.starting_with(QStringLiteral("[Network]")), QStringList());
    }

    void unreadable_files_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing"
                                 << "No such file or directory";
        QTest::newRow("a folder") << "folder"
                                  << "Not a regular file";
    }
    void unreadable_files() {
        QFETCH(QString, what);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString local =
            what == QLatin1String("folder") ? dir.path() : dir.filePath(QStringLiteral("gone"));
        Base64File streamed(local);
        QString reason;
        QVERIFY(!streamed.open(&reason));
        QCOMPARE(reason, error);
        QString whole_reason;
        QVERIFY(!bc::transfer::read_base64(local, &whole_reason));
        QCOMPARE(whole_reason, reason);
    }
};

BC_TEST_GUILESS_MAIN(TestStreamedUpload)
#include "test_streamed_upload.moc"
