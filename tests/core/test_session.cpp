// SessionManager: the login session file, with a settable clock and machine.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <optional>

#include "auth/fernet.h"
#include "auth_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "store/machine_identity.h"
#include "store/session_manager.h"

using namespace bc;
using bc::test::ConsoleCapture;
using bc::test::TempHome;

namespace {

constexpr double T0 = 1'797'804'328.25;  // Sun Dec 20 22:05:28 2026 UTC
constexpr double HOUR = 3600.0;

const MachineIdentity LAB_PC{QStringLiteral("lab-pc-07"), QStringLiteral("Linux"), 0x54bef1a2c341};

}  // namespace

class TestSession : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fresh_object_is_empty();
    void construction_creates_config_folder();
    void no_file();
    void created_session_loads_at_next_start_data();
    void created_session_loads_at_next_start();
    void record_fields_in_order();
    void lifetime_data();
    void lifetime();
    void other_machine_data();
    void other_machine();
    void fingerprint_mismatch_inside_a_readable_file();
    void unreadable_files_data();
    void unreadable_files();
    void two_logins_leave_the_second();
    void invalidate_lines();
    void expiry_time_format_data();
    void expiry_time_format();

    void hardware_address_choice_data();
    void hardware_address_choice();
    void fingerprint_text();
    void this_machine_is_stable();

  private:
    SessionManager manager(const MachineIdentity& machine = LAB_PC) {
        return SessionManager(
            QString::fromLatin1(SESSION_FILE), 8, [this] { return now_; },
            [machine] { return machine; });
    }
    QString session_path() const { return home_->config_file(SESSION_FILE); }
    // Seals a record with the session key of a machine, as the store would.
    QByteArray seal(const QByteArray& plaintext, const MachineIdentity& machine = LAB_PC) const {
        const QByteArray key = QCryptographicHash::hash(machine_fingerprint(machine).toUtf8(),
                                                        QCryptographicHash::Sha256);
        return Fernet::from_raw_key(key).value().encrypt(plaintext).value();
    }

    double now_ = T0;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ConsoleCapture> console_;
};

void TestSession::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

void TestSession::init() {
    home_ = std::make_unique<TempHome>();
    console_ = std::make_unique<ConsoleCapture>();
    now_ = T0;
}

void TestSession::cleanup() {
    console_.reset();
    home_.reset();
}

void TestSession::fresh_object_is_empty() {
    SessionManager m = manager();
    QCOMPARE(m.get_time_remaining(), 0.0);
    QVERIFY(!m.is_valid());
    QVERIFY(m.token().isEmpty());
    QVERIFY(!m.expiry().has_value());
    QCOMPARE(m.timeout_seconds(), 28'800.0);
    QVERIFY(console_->lines().isEmpty());
}

void TestSession::construction_creates_config_folder() {
    QVERIFY(!QDir(config_dir()).exists());
    SessionManager m;  // the real defaults
    QVERIFY(QDir(config_dir()).exists());
    QCOMPARE(m.session_file(), session_path());
}

void TestSession::no_file() {
    QCOMPARE(manager().load_session(), QString());
    QCOMPARE(console_->lines(), QStringList{QStringLiteral("[Session] No existing session found")});
}

void TestSession::created_session_loads_at_next_start_data() {
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("hours_text");
    QTest::addColumn<double>("remaining");
    QTest::newRow("at once") << 0.0 << QStringLiteral("8.0") << 8.0;
    QTest::newRow("after 30 minutes") << 0.5 * HOUR << QStringLiteral("7.5") << 7.5;
    QTest::newRow("three minutes left") << 8 * HOUR - 180 << QStringLiteral("0.1") << 0.05;
    QTest::newRow("one second left") << 8 * HOUR - 1 << QStringLiteral("0.0") << 1 / HOUR;
}

void TestSession::created_session_loads_at_next_start() {
    QFETCH(double, elapsed);
    QFETCH(QString, hours_text);
    QFETCH(double, remaining);

    const QString token = manager().create_session().value();
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch(),
             qPrintable(token));
    QVERIFY(bc::test::owner_only(session_path()));
    const QByteArray file_before = bc::test::read_file(session_path());

    now_ = T0 + elapsed;
    console_->clear();
    SessionManager next = manager();  // a new start: a new object
    QCOMPARE(next.load_session(), token);
    QCOMPARE(console_->lines(),
             QStringList{
                 QStringLiteral("[Session] Session valid, expires in %1 hours").arg(hours_text)});
    QVERIFY(next.is_valid());
    QVERIFY(qAbs(next.get_time_remaining() - remaining) < 1e-6);
    // Loading neither extends nor rewrites the session.
    QCOMPARE(bc::test::read_file(session_path()), file_before);
    QCOMPARE(*next.expiry(), T0 + 8 * HOUR);
}

void TestSession::record_fields_in_order() {
    SessionManager m = manager();
    const QString token = m.create_session().value();
    const QString fp = machine_fingerprint(LAB_PC);
    const QByteArray key = QCryptographicHash::hash(fp.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray file = bc::test::read_file(session_path());
    QVERIFY(!file.endsWith('\n'));
    const QByteArray plain = Fernet::from_raw_key(key).value().decrypt(file).value();
    const Json record = Json::parse(plain.constBegin(), plain.constEnd());

    QStringList keys;
    for (const auto& item : record.items()) keys << QString::fromStdString(item.key());
    QCOMPARE(keys, (QStringList{"token", "created_at", "expires_at", "device_fingerprint",
                                "remember_device"}));
    QCOMPARE(QString::fromStdString(record["token"].get<std::string>()), token);
    QCOMPARE(record["created_at"].get<double>(), T0);
    QCOMPARE(record["expires_at"].get<double>(), T0 + 8 * HOUR);
    QCOMPARE(QString::fromStdString(record["device_fingerprint"].get<std::string>()), fp);
    QCOMPARE(record["remember_device"].get<bool>(), false);
    QCOMPARE(console_->lines(),
             QStringList{
                 QStringLiteral("[Session] Created session, expires at Mon Dec 21 06:05:28 2026")});
}

void TestSession::lifetime_data() {
    QTest::addColumn<bool>("remember");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ordinary, last second") << false << 8 * HOUR - 1 << true;
    QTest::newRow("ordinary, one second late") << false << 8 * HOUR + 1 << false;
    QTest::newRow("remembered, 29 days") << true << 29 * 24 * HOUR << true;
    QTest::newRow("remembered, 30 days and a second") << true << 2'592'001.0 << false;
}

void TestSession::lifetime() {
    QFETCH(bool, remember);
    QFETCH(double, elapsed);
    QFETCH(bool, valid);
    QVERIFY(manager().create_session(remember).ok());
    now_ = T0 + elapsed;
    console_->clear();
    SessionManager next = manager();
    const QString token = next.load_session();
    QCOMPARE(!token.isEmpty(), valid);
    QCOMPARE(next.is_valid(), valid);
    QCOMPARE(QFile::exists(session_path()), valid);
    if (!valid) {
        QCOMPARE(console_->lines(), (QStringList{QStringLiteral("[Session] Session expired"),
                                                 QStringLiteral("[Session] Session invalidated")}));
        QCOMPARE(next.get_time_remaining(), 0.0);
    }
}

void TestSession::other_machine_data() {
    QTest::addColumn<QString>("hostname");
    QTest::addColumn<QString>("os");
    QTest::addColumn<quint64>("mac");
    QTest::newRow("copied to another machine") << "lab-pc-08"
                                               << "Linux" << quint64{0x54bef1a2c342};
    QTest::newRow("renamed") << "lab-pc-7"
                             << "Linux" << quint64{0x54bef1a2c341};
    QTest::newRow("new network adapter") << "lab-pc-07"
                                         << "Linux" << quint64{0x001122334455};
    QTest::newRow("other system") << "lab-pc-07"
                                  << "Windows" << quint64{0x54bef1a2c341};
}

void TestSession::other_machine() {
    QFETCH(QString, hostname);
    QFETCH(QString, os);
    QFETCH(quint64, mac);
    QVERIFY(manager().create_session().ok());
    console_->clear();
    SessionManager elsewhere = manager({hostname, os, mac});
    QCOMPARE(elsewhere.load_session(), QString());
    const QStringList lines = console_->lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("[Session] Error loading session: ")),
             qPrintable(lines[0]));
    QVERIFY(lines[0].size() > QStringLiteral("[Session] Error loading session: ").size());
    QCOMPARE(lines[1], QStringLiteral("[Session] Session invalidated"));
    QVERIFY(!QFile::exists(session_path()));
}

void TestSession::fingerprint_mismatch_inside_a_readable_file() {
    // Decrypts under this machine's key, but names another machine.
    const QByteArray record =
        R"({"token":"abc","created_at":1.0,"expires_at":4102444800.0,"device_fingerprint":"0000","remember_device":false})";
    bc::test::write_file(session_path(), seal(record));
    QCOMPARE(manager().load_session(), QString());
    QCOMPARE(console_->lines(),
             (QStringList{QStringLiteral("[Session] Device fingerprint mismatch - session invalid"),
                          QStringLiteral("[Session] Session invalidated")}));
    QVERIFY(!QFile::exists(session_path()));
}

void TestSession::unreadable_files_data() {
    QTest::addColumn<QByteArray>("content");
    const QString fp = machine_fingerprint(LAB_PC);
    const auto record = [&](const QString& body) { return seal(body.arg(fp).toUtf8()); };
    const QByteArray good = record(QStringLiteral(
        R"({"token":"t","created_at":1.0,"expires_at":4102444800.0,"device_fingerprint":"%1","remember_device":false})"));

    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("truncated token") << good.left(good.size() / 2);
    QTest::newRow("not a token") << QByteArray("this is not a session\n");
    QTest::newRow("plaintext not JSON") << seal("{not json");
    QTest::newRow("JSON but not an object") << seal("[1, 2, 3]");
    QTest::newRow("no token field") << record(QStringLiteral(
        R"({"created_at":1.0,"expires_at":4102444800.0,"device_fingerprint":"%1"})"));
    QTest::newRow("no expiry field")
        << record(QStringLiteral(R"({"token":"t","created_at":1.0,"device_fingerprint":"%1"})"));
    QTest::newRow("no fingerprint field")
        << seal(R"({"token":"t","created_at":1.0,"expires_at":4102444800.0})");
    QTest::newRow("expiry is text")
        << record(QStringLiteral(R"({"token":"t","expires_at":"soon","device_fingerprint":"%1"})"));
    // A valid record with a field nested past the parser's bound.
    const QString deep = QString(64, QLatin1Char('[')) + QString(64, QLatin1Char(']'));
    QTest::newRow("field nested 65 levels deep")
        << record(QStringLiteral(R"({"token":"t","created_at":1.0,"expires_at":4102444800.0,)"
                                 R"("device_fingerprint":"%1","remember_device":false,"x":)") +
                  deep + QLatin1Char('}'));
}

void TestSession::unreadable_files() {
    QFETCH(QByteArray, content);
    bc::test::write_file(session_path(), content);
    SessionManager m = manager();
    QCOMPARE(m.load_session(), QString());
    QVERIFY(!m.is_valid());
    const QStringList lines = console_->lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QStringLiteral("[Session] Error loading session: ")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("[Session] Session invalidated"));
    QVERIFY(!QFile::exists(session_path()));
}

void TestSession::two_logins_leave_the_second() {
    const QString first = manager().create_session().value();
    now_ += 60;
    const QString second = manager().create_session().value();
    QVERIFY(first != second);
    QCOMPARE(QDir(config_dir()).entryList(QDir::Files | QDir::Hidden), QStringList{SESSION_FILE});
    SessionManager next = manager();
    QCOMPARE(next.load_session(), second);
    QCOMPARE(*next.expiry(), T0 + 60 + 8 * HOUR);
}

void TestSession::invalidate_lines() {
    SessionManager m = manager();
    QVERIFY(m.create_session().ok());
    QVERIFY(m.is_valid());
    console_->clear();
    m.invalidate();
    QVERIFY(!m.is_valid());
    QCOMPARE(m.get_time_remaining(), 0.0);
    QVERIFY(!QFile::exists(session_path()));
    QCOMPARE(console_->lines(), QStringList{QStringLiteral("[Session] Session invalidated")});
    m.invalidate();  // no file: nothing to say
    QCOMPARE(console_->lines().size(), 1);
}

void TestSession::expiry_time_format_data() {
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("text");
    // Made with Python's time.ctime under TZ=UTC.
    QTest::newRow("two-digit day") << 1797804328.0 << "Sun Dec 20 22:05:28 2026";
    QTest::newRow("one-digit day, fraction cut") << 1767571200.75 << "Mon Jan  5 00:00:00 2026";
    QTest::newRow("epoch") << 0.0 << "Thu Jan  1 00:00:00 1970";
    QTest::newRow("end of 2099") << 4102444799.0 << "Thu Dec 31 23:59:59 2099";
}

void TestSession::expiry_time_format() {
    QFETCH(double, time);
    QFETCH(QString, text);
    QCOMPARE(format_ctime(time), text);
}

void TestSession::hardware_address_choice_data() {
    QTest::addColumn<QList<QStringList>>("interfaces");  // name, address, "lo" when loopback
    QTest::addColumn<QByteArray>("machine_id");
    QTest::addColumn<quint64>("expected");
    using L = QList<QStringList>;
    QTest::newRow("first adapter by name, not by listing order")
        << L{{"wlp2s0", "a4:c3:f0:00:00:02"}, {"enp3s0", "54:be:f1:a2:c3:41"}} << QByteArray()
        << quint64{0x54bef1a2c341};
    QTest::newRow("loopback and zero addresses skipped") << L{{"lo", "00:00:00:00:00:00", "lo"},
                                                              {"a0", "00:00:00:00:00:00"},
                                                              {"eth0", "00:16:3e:12:34:56"}}
                                                         << QByteArray() << quint64{0x00163e123456};
    QTest::newRow("random bridge address loses to the adapter")
        << L{{"docker0", "02:42:ac:11:00:01"},
             {"virbr0", "52:54:00:aa:bb:cc"},
             {"wlan0", "3c:22:fb:01:02:03"}}
        << QByteArray() << quint64{0x3c22fb010203};
    QTest::newRow("only locally administered: first by name")
        << L{{"veth9", "fe:11:22:33:44:55"}, {"docker0", "02:42:ac:11:00:01"}} << QByteArray()
        << quint64{0x0242ac110001};
    QTest::newRow("dashes as separator")
        << L{{"Ethernet", "54-BE-F1-A2-C3-41"}} << QByteArray() << quint64{0x54bef1a2c341};
    QTest::newRow("no interfaces, no machine id") << L{} << QByteArray() << quint64{0};
    QTest::newRow("tunnel without hardware address")
        << L{{"tun0", ""}, {"lo", "00:00:00:00:00:00", "lo"}} << QByteArray() << quint64{0};
    // First 48 bits of SHA-256("0123456789abcdef"), locally administered.
    QTest::newRow("no interfaces: stand-in from the machine id")
        << L{} << QByteArray("0123456789abcdef") << quint64{0x9e9f5111f7b2};
}

void TestSession::hardware_address_choice() {
    QFETCH(QList<QStringList>, interfaces);
    QFETCH(QByteArray, machine_id);
    QFETCH(quint64, expected);
    std::vector<InterfaceInfo> list;
    for (const QStringList& i : interfaces) list.push_back({i[0], i[1], i.size() > 2});
    QCOMPARE(choose_hardware_address(list, machine_id), expected);
}

void TestSession::fingerprint_text() {
    // hashlib.sha256(b"lab-pc-07|Linux|93179074495297").hexdigest()
    QCOMPARE(machine_fingerprint(LAB_PC),
             QStringLiteral("2aaf172a8ad1865e7247a2bc29f8be60d1fc72d042053168a21b67612ac6add0"));
}

void TestSession::this_machine_is_stable() {
    const MachineIdentity a = current_machine_identity();
    const MachineIdentity b = current_machine_identity();
    QCOMPARE(a.hostname, b.hostname);
    QCOMPARE(a.os_name, b.os_name);
    QCOMPARE(a.hardware_address, b.hardware_address);
#ifdef Q_OS_LINUX
    QCOMPARE(a.os_name, QStringLiteral("Linux"));
#endif
    // With the real machine, a session still loads in a new object.
    QVERIFY(SessionManager().create_session().ok());
    QVERIFY(!SessionManager().load_session().isEmpty());
}

BC_TEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
