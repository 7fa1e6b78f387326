// What another machine on the path reads of the console's link, as a
// capture of the loopback interface shows it: over the plain protocol the
// client password, the paths and the JSON are all there to read; over the
// paired TLS link none of them is. Needs CAP_NET_RAW (CI runs as root).

#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "fake_agent.h"
#include "keys/console_key.h"
#include "loopback_capture.h"
#include "net/agent_links.h"
#include "net/agent_transport.h"
#include "net/client_connection.h"
#include "socket_guard.h"
#include "transport.h"

namespace {

const QString kPassword = QStringLiteral("correct horse battery staple");

}  // namespace

class TestLinkCapture : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() {
        if (geteuid() != 0) QSKIP("capturing loopback traffic needs root");
    }
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    // The capture itself sees what the plain protocol sends: the contrast
    // that makes the TLS case mean something.
    void plain_link_is_readable() {
        bc::test::FakeAgent agent("127.0.0.31");
        agent.reply("GET", "/api/system/info", bc::test::AgentReply::json({{"success", true}}));
        bc::test::LoopbackCapture capture(agent.port());
        QVERIFY2(capture.ok(), capture.error().c_str());
        const bc::ClientConnection client(bc::test::transport(kPassword), agent.qhost(),
                                          agent.port());
        QVERIFY(client.api_call(QStringLiteral("/api/system/info")).value("success", false));
        const QStringList found =
            bc::test::readable_secrets(capture.stop(), kPassword.toStdString());
        QCOMPARE(found,
                 QStringList({"the client password", "an /api/ path", "JSON", "the token header"}));
    }

    // The paired link: the same calls, a password and a file's content in
    // them, and nothing of it readable on the wire.
    void paired_link_shows_nothing() {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("console"));
        QDir(dir.path()).mkdir(QStringLiteral("agent"));
        auto console = bc::ConsoleKey::load_or_make(dir.filePath(QStringLiteral("console")));
        auto agent_key = bc::ConsoleKey::load_or_make(dir.filePath(QStringLiteral("agent")));
        QVERIFY(console && agent_key);
        bc::test::FakeAgent agent(
            "127.0.0.32", bc::test::FakeAgentTls{agent_key.value().certificate_pem().toStdString(),
                                                 agent_key.value().private_key_pem().toStdString(),
                                                 {console.value().fingerprint().toStdString()}});
        agent.reply("GET", "/api/system/info", bc::test::AgentReply::json({{"success", true}}));
        agent.reply("POST", "/api/files/write",
                    bc::test::AgentReply::json({{"success", true}, {"path", "/tmp/x"}}));

        bc::test::LoopbackCapture capture(agent.port());
        QVERIFY2(capture.ok(), capture.error().c_str());
        auto links = std::make_shared<bc::net::AgentLinks>();
        auto transport =
            std::make_shared<bc::net::AgentTransport>(kPassword, links, console.value());
        bc::ClientConnection client(transport, agent.qhost(), agent.port());
        // Pinned as a first ping of our agent pins it (this one speaks TLS only).
        links->learn(client.key(), QStringLiteral("lab-pc-32"),
                     QString::fromStdString(agent.fingerprint()), agent.port());
        QVERIFY(client.ping());
        QVERIFY(client.api_call(QStringLiteral("/api/system/info")).value("success", false));
        QVERIFY(client
                    .api_call(QStringLiteral("/api/files/write"), QStringLiteral("POST"),
                              {{"path", "/tmp/x"}, {"content", "\"success\" /api/ secret"}})
                    .value("success", false));
        const std::string seen = capture.stop();
        QVERIFY(capture.segments() > 0);
        QCOMPARE(bc::test::readable_secrets(seen, kPassword.toStdString()), QStringList());
        // The agent did get the token, over TLS.
        QCOMPARE(agent.requests("/api/system/info").at(0).header("X-Auth-Token"),
                 kPassword.toStdString());
    }
};

BC_TEST_GUILESS_MAIN(TestLinkCapture)
#include "test_link_capture.moc"
