// The agent's server with its key: a real Server on 127.0.0.2 over the
// agent's handlers, and libcurl (or OpenSSL, or a raw socket) in this test
// as the console. A trusted console reaches endpoints of every kind over
// TLS 1.3 on new and kept-alive connections; no certificate, an untrusted
// one and TLS 1.2 are refused at the handshake; a console trusted while the
// server runs is taken; the plain side answers the ping with the key and
// refuses the rest unread; a handshake that stalls is dropped.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtTest>
#include <filesystem>

#include "agent/agent_test_support.h"
#include "announcer.h"
#include "fixtures/socket_guard.h"
#include "keys.h"
#include "log.h"
#include "server.h"

using namespace bc::agent;
using bc::Json;
using bc::agent::test::Fixture;
using bc::agent::test::kToken;
using bc::agent::test::read_text;
using bc::agent::test::write_text;

namespace {

constexpr const char* kHost = "127.0.0.2";
constexpr int kHeadTimeout = 2;  // s, the server's head_timeout here

// A key pair as the agent makes its own: the agent's, and the consoles'.
struct KeyFiles {
    AgentKey key;
    std::string certificate_file, key_file;
};

KeyFiles make_key(const std::string& dir) {
    KeyFiles out;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
    auto made = load_or_make_agent_key(dir);
    if (!made) qFatal("cannot make a key in %s: %s", dir.c_str(), qPrintable(made.error()));
    out.key = made.value();
    out.certificate_file = dir + "/" + kAgentCertificateFile;
    out.key_file = dir + "/" + kAgentKeyFile;
    return out;
}

// An agent over the sandbox of Fixture, serving with its key.
struct TlsAgent {
    Fixture fixture;
    KeyFiles agent_key;
    std::string consoles;
    std::unique_ptr<Server> server;

    TlsAgent(const std::string& dir, bool allow_plain)
        : fixture([allow_plain](AgentConfig& c) {
              c.head_timeout = kHeadTimeout;
              c.allow_plain_consoles = allow_plain;
          }),
          agent_key(make_key(dir + "/agent-key")),
          consoles(dir + "/consoles") {
        std::filesystem::create_directories(consoles);
        std::filesystem::permissions(consoles, std::filesystem::perms(0755));
        fixture.services.key = agent_key.key.fingerprint;
        fixture.agent = std::make_unique<Agent>(fixture.config, fixture.services);
        server = std::make_unique<Server>(
            *fixture.agent,
            TlsSetup{agent_key.key.certificate_pem, agent_key.key.key_pem, consoles});
    }
    bool start() {
        std::string error;
        return server->start(kHost, 0, error);
    }
    int port() const { return server->port(); }
    void trust(const KeyFiles& console) const {
        QVERIFY(trust_console(console.certificate_file, consoles).ok());
    }
};

// The log lines of this process (stderr) while it lives.
class LogCapture {
  public:
    LogCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    ~LogCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    std::string text() const {
        std::fflush(stderr);
        std::string out;
        char buffer[4096];
        std::rewind(file_);
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            out.append(buffer, n);
        return out;
    }

  private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct Exchange {
    CURLcode code = CURLE_OK;
    long status = 0;  // 0: no reply came
    std::string body;
    long new_connections = 0;
    std::string server_certificate;  // PEM, on a new connection
    std::string error;
};

// The console's side: one libcurl handle, so its connection is kept alive
// from one request to the next as the console's is.
class Console {
  public:
    struct Options {
        const KeyFiles* certificate = nullptr;  // none: no client certificate
        bool tls12 = false;                     // TLS 1.2 at most
        std::string source = "127.0.0.1";
        bool tls = true;
    };

    explicit Console(Options options) : options_(std::move(options)), curl_(curl_easy_init()) {}
    ~Console() { curl_easy_cleanup(curl_); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Exchange request(int port, const std::string& method, const std::string& target,
                     const std::string& body = {}) {
        Exchange out;
        char error[CURL_ERROR_SIZE] = {};
        const std::string url = std::string(options_.tls ? "https://" : "http://") + kHost + ":" +
                                std::to_string(port) + target;
        const std::string interface = "host!" + options_.source;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_INTERFACE, interface.c_str());
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        // Self-signed: the test compares the agent's certificate itself.
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl_, CURLOPT_CERTINFO, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSLVERSION,
                         options_.tls12
                             ? long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2}
                             : long{CURL_SSLVERSION_TLSv1_2});
        if (options_.certificate) {
            curl_easy_setopt(curl_, CURLOPT_SSLCERT,
                             options_.certificate->certificate_file.c_str());
            curl_easy_setopt(curl_, CURLOPT_SSLKEY, options_.certificate->key_file.c_str());
        }
        curl_slist* headers =
            curl_slist_append(nullptr, (std::string("X-Auth-Token: ") + kToken).c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST") {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        } else {
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &out.body);
        curl_easy_setopt(
            curl_, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* to) {
                static_cast<std::string*>(to)->append(data, n);
                return n;
            });
        out.code = curl_easy_perform(curl_);
        out.error = error;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &out.status);
        curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &out.new_connections);
        curl_certinfo* info = nullptr;
        if (curl_easy_getinfo(curl_, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
            info->num_of_certs > 0)
            for (curl_slist* field = info->certinfo[0]; field; field = field->next)
                if (std::string_view(field->data).rfind("Cert:", 0) == 0)
                    out.server_certificate = field->data + 5;
        curl_slist_free_all(headers);
        return out;
    }

  private:
    Options options_;
    CURL* curl_;
};

// A raw connection from `from`; -1 when it cannot be made.
int connect_from(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in here{};
    here.sin_family = AF_INET;
    inet_pton(AF_INET, from, &here.sin_addr);
    sockaddr_in there{};
    there.sin_family = AF_INET;
    there.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, kHost, &there.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// All the agent sends until it closes the connection, or `wait_ms` passes;
// `closed` tells which.
std::string read_until_closed(int fd, int wait_ms, bool& closed) {
    std::string data;
    QElapsedTimer clock;
    clock.start();
    closed = false;
    for (;;) {
        const int left = wait_ms - static_cast<int>(clock.elapsed());
        if (left <= 0) return data;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

class TestAgentTls : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TlsAgent> agent_;
    KeyFiles trusted_, stranger_;

    std::string path(const char* name) const { return dir_.path().toStdString() + "/" + name; }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK);
        trusted_ = make_key(path("console"));
        stranger_ = make_key(path("stranger"));
        agent_ = std::make_unique<TlsAgent>(path("agent"), false);
        agent_->trust(trusted_);
        QVERIFY(agent_->start());
    }
    void cleanupTestCase() {
        agent_.reset();
        curl_global_cleanup();
    }
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    // Every kind of request a console makes, each on a new connection and
    // again on the same one kept alive: a head-only JSON reply, a body
    // read whole, an upload streamed to its handler, a download streamed
    // from its file.
    void trusted_console_reaches_the_api_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("body");  // "%N": the request's number
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("file");  // what the request leaves in the sandbox
        QTest::addColumn<QString>("content");

        QTest::newRow("JSON GET") << "GET"
                                  << "/api/system/info"
                                  << ""
                                  << "\"hostname\":\"lab-pc-07\""
                                  << ""
                                  << "";
        QTest::newRow("POST read whole") << "POST"
                                         << "/api/files/mkdir"
                                         << "{\"path\": \"/made-%N\"}"
                                         << "\"success\":true"
                                         << "made-1"
                                         << "";
        QTest::newRow("streamed upload")
            << "POST"
            << "/api/files/write"
            << "{\"path\": \"/up-%N.txt\", \"content\": \"sent over TLS\"}"
            << "\"success\":true"
            << "up-1.txt"
            << "sent over TLS";
        QTest::newRow("streamed download") << "GET"
                                           << "/api/files/download?path=/docs/a.txt"
                                           << ""
                                           << "hello"
                                           << ""
                                           << "";
    }
    void trusted_console_reaches_the_api() {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(QString, body);
        QFETCH(QString, reply);
        QFETCH(QString, file);
        QFETCH(QString, content);
        Console console({&trusted_});
        for (int n = 1; n <= 2; ++n) {
            const Exchange got = console.request(
                agent_->port(), method.toStdString(), target.toStdString(),
                QString(body).replace(QStringLiteral("%N"), QString::number(n)).toStdString());
            QVERIFY2(got.code == CURLE_OK, got.error.c_str());
            QCOMPARE(got.status, 200L);
            QVERIFY2(got.body.find(reply.toStdString()) != std::string::npos, got.body.c_str());
            // One handshake, then the same connection.
            QCOMPARE(got.new_connections, n == 1 ? 1L : 0L);
            if (n == 1)
                QCOMPARE(certificate_fingerprint(got.server_certificate),
                         agent_->agent_key.key.fingerprint);
        }
        if (!file.isEmpty()) {
            const std::string made = agent_->fixture.root + "/" + file.toStdString();
            QVERIFY(std::filesystem::exists(made));
            if (!content.isEmpty()) QCOMPARE(read_text(made), content.toStdString());
        }
    }

    // Refused at the handshake: the request never reaches a handler, and a
    // stranger's certificate is logged once a minute from its address.
    void refused_at_the_handshake_data() {
        QTest::addColumn<int>("who");  // 0: no certificate, 1: a stranger, 2: trusted
        QTest::addColumn<bool>("tls12");
        QTest::addColumn<QString>("source");
        QTest::newRow("no client certificate") << 0 << false << "127.0.0.4";
        QTest::newRow("untrusted certificate") << 1 << false << "127.0.0.5";
        QTest::newRow("trusted, over TLS 1.2") << 2 << true << "127.0.0.6";
    }
    void refused_at_the_handshake() {
        QFETCH(int, who);
        QFETCH(bool, tls12);
        QFETCH(QString, source);
        const KeyFiles* certificate = who == 0 ? nullptr : who == 1 ? &stranger_ : &trusted_;
        const LogCapture log;
        const std::string made = agent_->fixture.root + "/refused";
        for (int attempt = 0; attempt < 2; ++attempt) {
            Console console({certificate, tls12, source.toStdString()});
            const Exchange got = console.request(agent_->port(), "POST", "/api/files/mkdir",
                                                 "{\"path\": \"/refused\"}");
            QVERIFY(got.code != CURLE_OK);
            QCOMPARE(got.status, 0L);
        }
        QVERIFY(!std::filesystem::exists(made));
        const std::string line = "Refused a console at " + source.toStdString() + ": certificate " +
                                 stranger_.key.fingerprint + " is not trusted";
        QCOMPARE(count_of(log.text(), line), who == 1 ? std::size_t{1} : std::size_t{0});
        // The server goes on serving the trusted console.
        Console trusted({&trusted_});
        QCOMPARE(trusted.request(agent_->port(), "GET", "/api/system/info").status, 200L);
    }

    // --trust while the agent runs: the next handshake of that console is
    // taken, without a restart; removing its file ends that as well.
    void console_trusted_while_running() {
        const KeyFiles late = make_key(path("late-console"));
        const LogCapture log;
        {
            Console console({&late, false, "127.0.0.7"});
            QCOMPARE(console.request(agent_->port(), "GET", "/api/system/info").status, 0L);
        }
        agent_->trust(late);
        // The folder is read again at most once a second.
        QTRY_VERIFY_WITH_TIMEOUT(Console({&late, false, "127.0.0.7"})
                                         .request(agent_->port(), "GET", "/api/system/info")
                                         .status == 200L,
                                 5000);
        QVERIFY(log.text().find("Trusts the console " + late.key.fingerprint) != std::string::npos);

        // Its file removed, it is refused again once the set is a few seconds old.
        QVERIFY(std::filesystem::remove(agent_->consoles + "/" + late.key.fingerprint.substr(7) +
                                        ".pem"));
        QTRY_VERIFY_WITH_TIMEOUT(Console({&late, false, "127.0.0.7"})
                                         .request(agent_->port(), "GET", "/api/system/info")
                                         .status == 0L,
                                 10000);
        QVERIFY(log.text().find("No longer trusts the console " + late.key.fingerprint) !=
                std::string::npos);
    }

    // The ping answers the key over either link, and tells the port TLS is
    // served on: this one.
    void ping_tells_the_key_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("TLS") << true;
        QTest::newRow("plain") << false;
    }
    void ping_tells_the_key() {
        QFETCH(bool, tls);
        Console console({&trusted_, false, "127.0.0.8", tls});
        const Exchange got = console.request(agent_->port(), "GET", "/api/ping");
        QCOMPARE(got.status, 200L);
        const Json reply = Json::parse(got.body);
        QCOMPARE(reply.value("key", std::string()), agent_->agent_key.key.fingerprint);
        QCOMPARE(reply.value("tls_port", 0), agent_->port());
    }

    // Plain HTTP beside TLS: 403 on the head, whatever body it announced
    // unread, the connection closed; the whole API with allow_plain_consoles.
    void plain_requests_data() {
        QTest::addColumn<bool>("allow_plain");
        QTest::addColumn<QString>("head");
        QTest::addColumn<int>("status");
        const QString info = QStringLiteral(
                                 "GET /api/system/info HTTP/1.1\r\nHost: a\r\n"
                                 "X-Auth-Token: %1\r\n\r\n")
                                 .arg(QString::fromLatin1(kToken));
        const QString upload =
            QStringLiteral(
                "POST /api/files/write HTTP/1.1\r\nHost: a\r\nX-Auth-Token: %1\r\n"
                "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n")
                .arg(QString::fromLatin1(kToken));
        QTest::newRow("JSON GET") << false << info << 403;
        QTest::newRow("upload, its body unread") << false << upload << 403;
        QTest::newRow("ping's path, another method")
            << false << "HEAD /api/ping HTTP/1.1\r\nHost: a\r\n\r\n"
            << 403;
        QTest::newRow("JSON GET, plain allowed") << true << info << 200;
    }
    void plain_requests() {
        QFETCH(bool, allow_plain);
        QFETCH(QString, head);
        QFETCH(int, status);
        std::unique_ptr<TlsAgent> own;
        if (allow_plain) {
            own = std::make_unique<TlsAgent>(path("plain-agent"), true);
            QVERIFY(own->start());
        }
        const TlsAgent& agent = own ? *own : *agent_;
        const int fd = connect_from("127.0.0.9", agent.port());
        QVERIFY(fd >= 0);
        const std::string bytes = head.toStdString();
        QCOMPARE(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                 static_cast<ssize_t>(bytes.size()));
        bool closed = false;
        const std::string answer = read_until_closed(fd, status == 403 ? 5000 : 1000, closed);
        ::close(fd);
        QVERIFY2(answer.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0) == 0, answer.c_str());
        if (status == 403) {
            QVERIFY(closed);
            const Json body = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
            QCOMPARE(body, (Json{{"success", false}, {"error", kTlsOnlyText}}));
        }
    }

    // A handshake that never ends holds its connection for head_timeout at
    // most: stalled before the server knows it is TLS, or after its
    // ClientHello.
    void stalled_handshake_is_dropped_data() {
        QTest::addColumn<bool>("hello");
        QTest::newRow("a record's first bytes") << false;
        QTest::newRow("a whole ClientHello") << true;
    }
    void stalled_handshake_is_dropped() {
        QFETCH(bool, hello);
        const int fd = connect_from("127.0.0.10", agent_->port());
        QVERIFY(fd >= 0);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(context);
        if (hello) {
            // A ClientHello made in memory, sent, and the server's answer
            // never read.
            BIO* from_server = BIO_new(BIO_s_mem());
            BIO* to_server = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl, from_server, to_server);
            QCOMPARE(SSL_get_error(ssl, SSL_connect(ssl)), SSL_ERROR_WANT_READ);
            char* bytes = nullptr;
            const long size = BIO_get_mem_data(to_server, &bytes);
            QVERIFY(size > 0);
            QCOMPARE(::send(fd, bytes, static_cast<std::size_t>(size), MSG_NOSIGNAL),
                     static_cast<ssize_t>(size));
        } else {
            QCOMPARE(::send(fd, "\x16\x03\x01", 3, MSG_NOSIGNAL), ssize_t{3});
        }
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        while (!closed && clock.elapsed() < (kHeadTimeout + 3) * 1000)
            read_until_closed(fd, 500, closed);
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(fd);
        QVERIFY(closed);
        QVERIFY(clock.elapsed() >= (kHeadTimeout - 1) * 1000);
    }

    // The announce of an agent with a key carries it, and the same port
    // for TLS.
    void announce_carries_the_key() {
        const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.3", &at.sin_addr);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t size = sizeof at;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
        Announcer announcer(6001, "lab-pc-07", {{"127.0.0.3", ntohs(at.sin_port)}}, false, "", 0,
                            kHost, agent_->agent_key.key.fingerprint);
        QCOMPARE(announcer.announce_once(), 1);
        char datagram[2048];
        const ssize_t n = ::recv(listener, datagram, sizeof datagram, 0);
        ::close(listener);
        QVERIFY(n > 0);
        const Json announce = Json::parse(std::string(datagram, static_cast<std::size_t>(n)));
        QCOMPARE(announce.value("key", std::string()), agent_->agent_key.key.fingerprint);
        QCOMPARE(announce.value("tls_port", 0), 6001);
        QCOMPARE(announce.value("port", 0), 6001);
    }
};

BC_TEST_GUILESS_MAIN(TestAgentTls)
#include "test_agent_tls.moc"
