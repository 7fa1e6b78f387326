// The check that holds tests to loopback: the /proc tables read right, and
// the sockets of this process found among them.

#include <QTest>

#include "core/announce_sender.h"
#include "fixtures/socket_guard.h"

using bc::test::SocketEntry;

class TestSocketGuard : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void cleanup() { BC_VERIFY_LOOPBACK_ONLY(); }

    void table_rows_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loopback");

        const auto row = [](const char* name, const char* protocol, const char* local,
                            const char* remote, const char* text, bool loopback) {
            QTest::newRow(name) << QString::fromLatin1(protocol)
                                << QByteArray("   0: ") + local + ' ' + remote +
                                       " 07 00000000:00000000 00:00000000 00000000     0        0 "
                                       "4242 2 0000000000000000 0"
                                << QString::fromLatin1(text) << loopback;
        };
        row("udp on 127.0.0.1", "udp", "0100007F:1650", "00000000:0000",
            "udp 127.0.0.1:5712 -> 0.0.0.0:0", true);
        row("udp on 127.0.0.9", "udp", "0900007F:0050", "00000000:0000",
            "udp 127.0.0.9:80 -> 0.0.0.0:0", true);
        row("udp on all interfaces", "udp", "00000000:1650", "00000000:0000",
            "udp 0.0.0.0:5712 -> 0.0.0.0:0", false);
        row("tcp on a LAN address", "tcp", "1401A8C0:1643", "00000000:0000",
            "tcp 192.168.1.20:5699 -> 0.0.0.0:0", false);
        row("tcp from loopback to a LAN address", "tcp", "0100007F:9C40", "1401A8C0:163F",
            "tcp 127.0.0.1:40000 -> 192.168.1.20:5695", false);
        row("tcp within loopback", "tcp", "0100007F:9C40", "0200007F:163F",
            "tcp 127.0.0.1:40000 -> 127.0.0.2:5695", true);
        row("udp6 on ::1", "udp6", "00000000000000000000000001000000:1650",
            "00000000000000000000000000000000:0000",
            "udp6 [0:0:0:0:0:0:0:1]:5712 -> [0:0:0:0:0:0:0:0]:0", true);
        row("udp6 on ::", "udp6", "00000000000000000000000000000000:1650",
            "00000000000000000000000000000000:0000",
            "udp6 [0:0:0:0:0:0:0:0]:5712 -> [0:0:0:0:0:0:0:0]:0", false);
        row("tcp6 on a mapped loopback address", "tcp6", "0000000000000000FFFF00000100007F:1650",
            "00000000000000000000000000000000:0000",
            "tcp6 [0:0:0:0:0:ffff:7f00:1]:5712 -> [0:0:0:0:0:0:0:0]:0", true);
    }
    void table_rows() {
        QFETCH(QString, protocol);
        QFETCH(QByteArray, row);
        QFETCH(QString, text);
        QFETCH(bool, loopback);
        const QByteArray table = "  sl  local_address rem_address   st tx_queue ...\n" + row + "\n";
        const std::vector<SocketEntry> entries = bc::test::parse_proc_net(table, protocol);
        QCOMPARE(entries.size(), 1u);
        QCOMPARE(entries[0].text(), text);
        QCOMPARE(entries[0].loopback_only, loopback);
        QCOMPARE(entries[0].inode, std::uint64_t(4242));
    }

    // A socket this process holds is found with its address; one that is
    // closed is gone.
    void finds_this_process_sockets() {
        QString text;
        {
            bc::test::UdpSocket socket("127.0.0.3");
            text = QStringLiteral("udp 127.0.0.3:%1 -> 0.0.0.0:0").arg(socket.port());
            QVERIFY2(bc::test::held_sockets(true).contains(text),
                     qPrintable(bc::test::held_sockets(true).join(QStringLiteral(", "))));
            QVERIFY(!bc::test::held_sockets(false).contains(text));
        }
        QVERIFY(!bc::test::held_sockets(true).contains(text));
    }
};

BC_TEST_GUILESS_MAIN(TestSocketGuard)
#include "test_socket_guard.moc"
