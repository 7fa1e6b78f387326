// The console's pinned agent keys on a real known_agents file: pinned at
// first sight and kept across starts, a changed key refused until accepted,
// a plain answer never unpinning a key, a keyed agent's address or name
// never taken by a plain one, and the file written without following links.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "console_capture.h"
#include "net/agent_links.h"
#include "socket_guard.h"

using bc::net::AgentLink;
using bc::net::AgentLinks;
using Kind = AgentLink::Kind;

namespace {

const QString kKeyA = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
const QString kKeyB = QStringLiteral("sha256:") + QString(64, QLatin1Char('b'));
const QString kAgent = QStringLiteral("127.0.0.14:5695");

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

}  // namespace

class TestKnownAgents : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // What an agent says, in turn, and how it may be reached after each.
    void keys_are_pinned_and_kept_data() {
        QTest::addColumn<QStringList>("offers");  // "key:port" per answer, "" for a plain one
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("offered");

        const auto row = [](const char* name, QStringList offers, Kind kind, QString pinned,
                            QString offered = {}) {
            QTest::newRow(name) << offers << int(kind) << pinned << offered;
        };
        row("plain agent", {QString()}, Kind::Unknown, {});
        row("first key pinned", {kKeyA + ":5695"}, Kind::Keyed, kKeyA);
        row("same key again", {kKeyA + ":5695", kKeyA + ":5695"}, Kind::Keyed, kKeyA);
        row("a plain answer never unpins", {kKeyA + ":5695", QString()}, Kind::Keyed, kKeyA);
        row("another key is refused", {kKeyA + ":5695", kKeyB + ":5695"}, Kind::Changed, kKeyA,
            kKeyB);
        row("the pinned key again ends the refusal",
            {kKeyA + ":5695", kKeyB + ":5695", kKeyA + ":5695"}, Kind::Keyed, kKeyA);
        row("a damaged key teaches nothing", {QStringLiteral("sha256:AB:5695")}, Kind::Unknown, {});
        row("a key without a port teaches nothing", {kKeyA + ":0"}, Kind::Unknown, {});
    }
    void keys_are_pinned_and_kept() {
        QFETCH(QStringList, offers);
        QFETCH(int, kind);
        QFETCH(QString, pinned);
        QFETCH(QString, offered);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("known_agents"));
        {
            AgentLinks links(file);
            for (const QString& offer : offers) {
                const qsizetype colon = offer.lastIndexOf(QLatin1Char(':'));
                links.learn(kAgent, QStringLiteral("lab-pc-14"), offer.left(colon),
                            offer.mid(colon + 1).toInt());
            }
            const AgentLink link = links.link(kAgent);
            QCOMPARE(int(link.kind), kind);
            QCOMPARE(link.fingerprint, pinned);
            QCOMPARE(link.offered, offered);
        }
        // What was pinned is what the next start knows; an offer is not kept.
        AgentLinks again(file);
        const AgentLink link = again.link(kAgent);
        QCOMPARE(int(link.kind), int(pinned.isEmpty() ? Kind::Unknown : Kind::Keyed));
        QCOMPARE(link.fingerprint, pinned);
        if (!pinned.isEmpty()) QCOMPARE(link.hostname, QStringLiteral("lab-pc-14"));
    }

    void a_changed_key_is_accepted_by_the_administrator() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("known_agents"));
        AgentLinks links(file);
        std::vector<std::pair<QString, int>> changes;
        links.on_change([&](const QString& address, const AgentLink& link) {
            changes.emplace_back(address, int(link.kind));
        });
        QVERIFY(!links.accept_offered_key(kAgent).ok());  // nothing offered yet

        links.learn(kAgent, QStringLiteral("lab-pc-14"), kKeyA, 5695);
        links.learn(kAgent, QStringLiteral("lab-pc-14"), kKeyB, 5695);
        QVERIFY(links.accept_offered_key(kAgent).ok());
        QCOMPARE(links.link(kAgent).kind, Kind::Keyed);
        QCOMPARE(links.link(kAgent).fingerprint, kKeyB);
        QCOMPARE(AgentLinks(file).link(kAgent).fingerprint, kKeyB);
        const std::vector<std::pair<QString, int>> expected{
            {kAgent, int(Kind::Keyed)}, {kAgent, int(Kind::Changed)}, {kAgent, int(Kind::Keyed)}};
        QCOMPARE(changes, expected);
    }

    void a_keyed_agent_is_never_claimed_in_clear_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<bool>("claims");
        QTest::newRow("its address") << kAgent << "x" << true;
        QTest::newRow("its host on another port") << "127.0.0.14:6000"
                                                  << "x" << true;
        QTest::newRow("its name from elsewhere") << "127.0.0.20:5695"
                                                 << "LAB-PC-14" << true;
        QTest::newRow("another machine") << "127.0.0.20:5695"
                                         << "lab-pc-20" << false;
        QTest::newRow("a nameless one elsewhere") << "127.0.0.20:5695"
                                                  << "Unknown" << false;
        QTest::newRow("a host that only begins alike") << "127.0.0.140:5695"
                                                       << "x" << false;
    }
    void a_keyed_agent_is_never_claimed_in_clear() {
        QFETCH(QString, address);
        QFETCH(QString, hostname);
        QFETCH(bool, claims);
        AgentLinks links;
        links.learn(kAgent, QStringLiteral("lab-pc-14"), kKeyA, 5695);
        QCOMPARE(links.claims_a_keyed_agent(address, hostname), claims);
    }

    // A link planted at the name is replaced, its target untouched; the file
    // is owner-only; damaged lines are passed over with a word, the rest kept.
    void the_file_is_written_safely_and_read_warily() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("known_agents"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("keep me\n");
        t.close();
        QVERIFY(QFile::link(target, file));

        bc::test::ConsoleCapture console;
        {
            AgentLinks links(file);  // a link is not read
            QVERIFY(
                console.contains(QStringLiteral("[Warning] Could not load the known agents: ")));
            links.learn(kAgent, QStringLiteral("lab pc\n14"), kKeyA, 5695);
        }
        QCOMPARE(read_all(target), QByteArray("keep me\n"));
        QVERIFY(!QFileInfo(file).isSymLink());
        QCOMPARE(mode_of(file) & 07777, mode_t(0600));

        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write("sha256:zz 5695 127.0.0.15:5695 x\n");                 // not a fingerprint
        f.write(kKeyB.toLatin1() + " 70000 127.0.0.16:5695 x\n");      // not a port
        f.write(kKeyB.toLatin1() + " 5695 127.0.0.17:5695\n");         // a field short
        f.write(kKeyB.toLatin1() + " 5695 127.0.0.18:5695 lab-18\n");  // sound
        f.close();
        console.clear();
        AgentLinks links(file);
        QVERIFY(console.contains(QStringLiteral("[Warning] 3 line(s) of ")));
        QCOMPARE(links.known().size(), std::size_t(2));
        QCOMPARE(links.link(kAgent).hostname, QStringLiteral("lab pc\n14"));
        QCOMPARE(links.link(QStringLiteral("127.0.0.18:5695")).fingerprint, kKeyB);
        QCOMPARE(links.link(QStringLiteral("127.0.0.16:5695")).kind, Kind::Unknown);
    }

    void messages() {
        QCOMPARE(
            bc::net::changed_key_message(QStringLiteral("lab-pc-04"), QStringLiteral("10.0.0.14")),
            QStringLiteral("The key of lab-pc-04 (10.0.0.14) changed"));
        QCOMPARE(bc::net::untrusted_console_message(QStringLiteral("lab-pc-04")),
                 QStringLiteral("lab-pc-04 does not trust this console: pair it (🔑 Console key)"));
    }
};

BC_TEST_GUILESS_MAIN(TestKnownAgents)
#include "test_known_agents.moc"
