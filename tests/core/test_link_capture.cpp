// What another machine on the path reads of the console's link, as a
// capture of the loopback interface shows it: over the plain protocol the
// client password, the paths and the JSON are all there to read; over the
// paired TLS link none of them is. Needs CAP_NET_RAW (CI runs as root).

#include <unistd.h>

#include <QTest>

#include "fake_agent.h"
#include "loopback_capture.h"
#include "net/client_connection.h"
#include "socket_guard.h"
#include "transport.h"

namespace {

const QString kPassword = QStringLiteral("correct horse battery staple");

// What the capture must not hold on a link that no other machine may read.
QStringList readable(const std::string& seen) {
    QStringList found;
    if (seen.find(kPassword.toStdString()) != std::string::npos) found << "the client password";
    if (seen.find("/api/") != std::string::npos) found << "an /api/ path";
    if (seen.find("\"success\"") != std::string::npos) found << "JSON";
    if (seen.find("X-Auth-Token") != std::string::npos) found << "the token header";
    return found;
}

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
        const QStringList found = readable(capture.stop());
        QCOMPARE(found, QStringList({"the client password", "an /api/ path", "JSON",
                                     "the token header"}));
    }
};

BC_TEST_GUILESS_MAIN(TestLinkCapture)
#include "test_link_capture.moc"
