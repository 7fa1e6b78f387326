// The screen broadcast over TLS on loopback: the console's frame server with
// its key pair against the agent's relay with the agent's, who may fetch
// (the agents the console accepts, with a console they trust) and who is
// refused at the handshake; plain HTTP on the same port; and the frames
// going through the agent's handler to the desktop session.

#include <httplib.h>

#include <QtTest>
#include <memory>
#include <string>

#include "agent_test_support.h"
#include "base64.h"
#include "broadcast/frame_server.h"
#include "broadcast_relay.h"
#include "fixtures/http_exchange.h"
#include "keys.h"
#include "keys/console_key.h"

using bc::Json;
using bc::agent::BroadcastRelay;
using bc::broadcast::FrameServer;
using bc::broadcast::FrameSlot;

namespace {

const std::string kConsoleHost = "127.0.0.7";
const std::string kFrame = std::string("\xFF\xD8\xFF", 3) + std::string(300000, 'f') + "\xFF\xD9";

struct Keys {
    QTemporaryDir dir;
    bc::ConsoleKey console;
    bc::agent::AgentKey paired;    // the console accepts it
    bc::agent::AgentKey stranger;  // the console does not

    Keys() {
        QDir(dir.path()).mkpath(QStringLiteral("console"));
        auto made = bc::ConsoleKey::load_or_make(dir.path() + "/console");
        if (!made) qFatal("%s", qPrintable(made.error()));
        console = made.value();
        paired = bc::agent::load_or_make_agent_key(dir.path().toStdString() + "/paired").value();
        stranger =
            bc::agent::load_or_make_agent_key(dir.path().toStdString() + "/stranger").value();
    }
};

Keys& keys() {
    static Keys made;
    return made;
}

FrameServer::Tls console_tls(bool plain_allowed) {
    const std::string accepted = keys().paired.fingerprint;
    return FrameServer::Tls{keys().console.certificate_pem().toStdString(),
                            keys().console.private_key_pem().toStdString(),
                            [accepted](const std::string& fp) { return fp == accepted; },
                            plain_allowed};
}

std::shared_ptr<BroadcastRelay> relay_of(const bc::agent::AgentKey& key, bool trusts_console,
                                         std::shared_ptr<bc::agent::DesktopSession> session = {}) {
    const std::string console = keys().console.fingerprint().toStdString();
    auto made = BroadcastRelay::make({key.certificate_pem, key.key_pem,
                                      [console, trusts_console](const std::string& fp) {
                                          return trusts_console && fp == console;
                                      }},
                                     std::move(session));
    return made ? made.value() : nullptr;
}

}  // namespace

class TestBroadcastRelay : public QObject {
    Q_OBJECT

    std::shared_ptr<FrameSlot> slot;
    std::unique_ptr<FrameServer> server;

    bool serve(bool plain_allowed) {
        slot = std::make_shared<FrameSlot>();
        server = std::make_unique<FrameServer>(slot, console_tls(plain_allowed));
        const auto started = server->start(kConsoleHost, 0);
        if (!started) qWarning("%s", qPrintable(started.error()));
        return started.ok();
    }
    BroadcastRelay::Address frame_address() const {
        return BroadcastRelay::parse("http://" + kConsoleHost + ":" +
                                     std::to_string(server->port()) + "/frame")
            .value();
    }

  private Q_SLOTS:
    void cleanup() { server.reset(); }

    void handshake_data() {
        QTest::addColumn<bool>("stranger");
        QTest::addColumn<bool>("trusts_console");
        QTest::addColumn<bool>("with_frame");
        QTest::addColumn<int>("status");  // 0: no answer
        QTest::addColumn<QString>("error");
        QTest::newRow("paired agent") << false << true << true << 200 << "";
        QTest::newRow("paired agent before the first frame") << false << true << false << 503 << "";
        QTest::newRow("agent the console does not accept") << true << true << true << 0 << "";
        QTest::newRow("console the agent does not trust")
            << false << false << true << 0 << "is not a trusted console's";
    }
    void handshake() {
        QFETCH(bool, stranger);
        QFETCH(bool, trusts_console);
        QFETCH(bool, with_frame);
        QFETCH(int, status);
        QFETCH(QString, error);
        QVERIFY(serve(false));
        if (with_frame) slot->set(std::make_shared<const std::string>(kFrame));
        auto relay = relay_of(stranger ? keys().stranger : keys().paired, trusts_console);
        QVERIFY(relay);
        const auto fetched = relay->fetch(frame_address());
        if (status == 0) {
            QVERIFY(!fetched);
            QVERIFY2(fetched.error().contains(error), qPrintable(fetched.error()));
            if (!trusts_console) QVERIFY(fetched.error().contains(keys().console.fingerprint()));
            return;
        }
        QVERIFY2(fetched.ok(), qPrintable(fetched.ok() ? QString() : fetched.error()));
        QCOMPARE(fetched.value().status, status);
        QCOMPARE(fetched.value().body == kFrame, with_frame);
    }

    // A TLS client without a certificate gets nothing.
    void no_certificate_refused() {
        QVERIFY(serve(false));
        slot->set(std::make_shared<const std::string>(kFrame));
        httplib::SSLClient client(kConsoleHost, server->port());
        client.enable_server_certificate_verification(false);
        client.set_connection_timeout(3, 0);
        client.set_read_timeout(3, 0);
        const auto answer = client.Get("/frame");
        QVERIFY(!answer || answer->status != 200);
    }

    // Plain HTTP on the TLS port: a plain agent, when plain agents are allowed.
    void plain_on_the_same_port_data() {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("status");
        QTest::newRow("plain agents allowed") << true << 200;
        QTest::newRow("plain agents not allowed") << false << 403;
    }
    void plain_on_the_same_port() {
        QFETCH(bool, allowed);
        QFETCH(int, status);
        QVERIFY(serve(allowed));
        slot->set(std::make_shared<const std::string>(kFrame));
        const auto answer = bc::test::http_exchange(kConsoleHost, server->port(),
                                                    "GET /frame HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body == kFrame, allowed);
        QVERIFY(answer.closed);
    }

    // POST /api/screen/receive on an agent with a relay: the session shows a
    // relayed viewer, the agent fetches over TLS and hands the frames over;
    // the stop ends the fetching.
    void frames_reach_the_session() {
        QVERIFY(serve(false));
        slot->set(std::make_shared<const std::string>(kFrame));
        bc::agent::test::Fixture f;
        f.services.broadcast = relay_of(keys().paired, true, f.session);
        f.agent = std::make_unique<bc::agent::Agent>(f.config, f.services);
        const std::string url =
            "http://" + kConsoleHost + ":" + std::to_string(server->port()) + "/frame";
        QVERIFY(
            f.call("POST", "/api/screen/receive", Json{{"broadcast_url", url}, {"action", "start"}})
                .succeeded());
        const auto frames = [&f] {
            const std::lock_guard lock(f.session->mutex);
            return std::count_if(f.session->asked.begin(), f.session->asked.end(),
                                 [](const Json& op) { return op["op"] == "broadcast_frame"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(frames() >= 2, 5000);
        {
            const std::lock_guard lock(f.session->mutex);
            QCOMPARE(f.session->asked.at(0),
                     (Json{{"op", "receive_start"}, {"url", url}, {"relayed", true}}));
            QCOMPARE(f.session->asked.at(1)["image"], Json(bc::agent::encode_base64(kFrame)));
        }
        QVERIFY(f.call("POST", "/api/screen/receive", Json{{"action", "stop"}}).succeeded());
        // The relay's thread has ended: nothing follows the stop.
        QVERIFY(!f.services.broadcast->running());
        const std::lock_guard lock(f.session->mutex);
        QCOMPARE(f.session->asked.back()["op"], Json("receive_stop"));
    }

    // The student closed the viewer: the session refuses the next frame and
    // the agent stops fetching.
    void refused_frame_ends_the_relay() {
        QVERIFY(serve(false));
        slot->set(std::make_shared<const std::string>(kFrame));
        auto session = std::make_shared<bc::agent::test::FakeSession>();
        session->answers["broadcast_frame"] = [](const Json&) -> bc::agent::Outcome<Json> {
            return bc::agent::Error{502, "No broadcast is shown"};
        };
        auto relay = relay_of(keys().paired, true, session);
        relay->start(frame_address());
        QTRY_VERIFY_WITH_TIMEOUT(!relay->running(), 5000);
        const std::lock_guard lock(session->mutex);
        QCOMPARE(session->asked.size(), 1u);
    }

    void addresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("target");  // "" when refused
        QTest::addColumn<int>("port");
        QTest::newRow("console") << "http://10.0.0.5:5697/frame"
                                 << "/frame" << 5697;
        QTest::newRow("no port") << "http://10.0.0.5/frame?x"
                                 << "/frame?x" << 80;
        QTest::newRow("no path") << "http://10.0.0.5:5697"
                                 << "/" << 5697;
        QTest::newRow("a name") << "http://console.lab:5697/frame"
                                << "" << 0;
        QTest::newRow("port out of range") << "http://10.0.0.5:70000/frame"
                                           << "" << 0;
        QTest::newRow("port not a number") << "http://10.0.0.5:x/frame"
                                           << "" << 0;
        QTest::newRow("https") << "https://10.0.0.5/frame"
                               << "" << 0;
    }
    void addresses() {
        QFETCH(QString, url);
        QFETCH(QString, target);
        QFETCH(int, port);
        const auto address = BroadcastRelay::parse(url.toStdString());
        QCOMPARE(address.ok(), !target.isEmpty());
        if (!address) return;
        QCOMPARE(QString::fromStdString(address.value().target), target);
        QCOMPARE(address.value().port, port);
        QCOMPARE(address.value().host, std::string("10.0.0.5"));
    }
};

QTEST_GUILESS_MAIN(TestBroadcastRelay)
#include "test_broadcast_relay.moc"
