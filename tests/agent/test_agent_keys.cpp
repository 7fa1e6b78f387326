// The agent's key pair and its trusted consoles on real files: made once and
// kept, owner-only, links planted at every name refused, --trust taking a
// certificate and nothing else, the fingerprint the same as OpenSSL's own
// tool prints, and the pairing of the real console with the real agent.

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "agent/agent_test_support.h"
#include "keys.h"
#include "protocol/key_fingerprint.h"

using namespace bc::agent;
using bc::agent::test::read_text;
using bc::agent::test::write_text;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// What `openssl x509 -fingerprint -sha256` prints, written our way.
std::string openssl_fingerprint(const std::string& cert_file) {
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("x509"), QStringLiteral("-in"), QString::fromStdString(cert_file),
         QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    if (!openssl.waitForFinished(10000)) return {};
    QString text = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    text = text.mid(text.indexOf(QLatin1Char('=')) + 1).remove(QLatin1Char(':')).toLower();
    return "sha256:" + text.toStdString();
}

struct Run {
    int code = -1;
    std::string out, err;
};

Run run(const QString& program, const QStringList& args, const QString& home = {}) {
    QProcess process;
    if (!home.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(env);
    }
    process.start(program, args);
    Run out;
    if (!process.waitForFinished(20000)) return out;
    out.code = process.exitCode();
    out.out = process.readAllStandardOutput().toStdString();
    out.err = process.readAllStandardError().toStdString();
    return out;
}

const QString kAgent = QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-agent");

}  // namespace

class TestAgentKeys : public QObject {
    Q_OBJECT

    QTemporaryDir sandbox_;
    std::string d_;
    std::string conf_;
    // A key pair made once for the trust cases.
    std::string cert_pem_, key_pem_;

    std::string fresh(const std::string& name) {
        const std::string path = d_ + "/" + name;
        std::filesystem::remove_all(path);
        return path;
    }

    // The agent's command line with the sandbox's folders.
    QStringList agent_args(const std::string& keys, const std::string& consoles) const {
        return {QStringLiteral("--config"),           QString::fromStdString(conf_),
                QStringLiteral("--key-dir"),          QString::fromStdString(keys),
                QStringLiteral("--trusted-consoles"), QString::fromStdString(consoles)};
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(sandbox_.isValid());
        d_ = sandbox_.path().toStdString();
        conf_ = d_ + "/agent.conf";
        write_text(conf_, "password = x\n");
        ::chmod(conf_.c_str(), 0600);
        const std::string keys = d_ + "/pair";
        auto key = load_or_make_agent_key(keys);
        QVERIFY2(key.ok(), qPrintable(key.error()));
        cert_pem_ = key.value().certificate_pem;
        key_pem_ = read_text(keys + "/" + kAgentKeyFile);
    }

    // The first call makes the pair, owner-only in an owner-only folder;
    // every later one, and --fingerprint, reads the same pair back.
    void key_is_made_once_and_kept() {
        const std::string keys = fresh("keys");
        ::mkdir(keys.c_str(), 0755);  // a folder left open is closed
        auto first = load_or_make_agent_key(keys);
        QVERIFY2(first.ok(), qPrintable(first.error()));
        QVERIFY(first.value().made);
        const std::string key_file = keys + "/" + kAgentKeyFile;
        const std::string cert_file = keys + "/" + kAgentCertificateFile;
        QCOMPARE(mode_of(keys) & 07777, mode_t(0700));
        QCOMPARE(mode_of(key_file) & 07777, mode_t(0600));
        QCOMPARE(mode_of(cert_file) & 07777, mode_t(0600));
        QVERIFY(read_text(key_file).find("PRIVATE KEY") != std::string::npos);
        QVERIFY(bc::protocol::is_key_fingerprint(first.value().fingerprint));
        QCOMPARE(first.value().fingerprint, openssl_fingerprint(cert_file));
        QCOMPARE(first.value().fingerprint, certificate_fingerprint(read_text(cert_file)));
        // Only the two files: no temporary file is left.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(keys),
                               std::filesystem::directory_iterator()),
                 2);

        const std::string key_before = read_text(key_file);
        auto again = load_or_make_agent_key(keys);
        QVERIFY2(again.ok(), qPrintable(again.error()));
        QVERIFY(!again.value().made);
        QCOMPARE(again.value().fingerprint, first.value().fingerprint);
        QCOMPARE(read_text(key_file), key_before);

        const Run printed = run(kAgent, agent_args(keys, d_ + "/none") << "--fingerprint");
        QCOMPARE(printed.code, 0);
        QCOMPARE(printed.out, first.value().fingerprint + "\n");

        // A lost certificate is made again for the same key.
        std::filesystem::remove(cert_file);
        auto remade = load_or_make_agent_key(keys);
        QVERIFY2(remade.ok(), qPrintable(remade.error()));
        QVERIFY(!remade.value().made);
        QCOMPARE(read_text(key_file), key_before);
        QCOMPARE(remade.value().fingerprint, openssl_fingerprint(cert_file));
    }

    // A link at the folder's place or at a file's name is refused and what
    // it leads to is left as it was; a key that is no key is not replaced.
    void planted_files_are_refused_data() {
        QTest::addColumn<QString>("planted");  // the name inside the key folder, or "."
        QTest::addColumn<QString>("error");    // the end of the refusal
        QTest::newRow("link at the folder") << "."
                                            << " is a symbolic link or not a folder";
        QTest::newRow("link at the key") << kAgentKeyFile << " is a symbolic link";
        QTest::newRow("link at the certificate") << kAgentCertificateFile << " is a symbolic link";
        QTest::newRow("garbage key") << "garbage"
                                     << " holds no private key";
    }
    void planted_files_are_refused() {
        QFETCH(QString, planted);
        QFETCH(QString, error);
        const std::string keys = fresh("planted");
        const std::string outside = fresh("outside");
        const std::string name = planted.toStdString();
        if (name == ".") {
            std::filesystem::create_directory(outside);
            std::filesystem::create_directory_symlink(outside, keys);
        } else if (name == "garbage") {
            std::filesystem::create_directory(keys);
            ::chmod(keys.c_str(), 0700);
            write_text(keys + "/" + kAgentKeyFile, "not a key\n");
            ::chmod((keys + "/" + kAgentKeyFile).c_str(), 0600);
        } else {
            QVERIFY(load_or_make_agent_key(keys).ok());
            write_text(outside, "the victim's own text");
            std::filesystem::remove(keys + "/" + name);
            std::filesystem::create_symlink(outside, keys + "/" + name);
        }
        auto key = load_or_make_agent_key(keys);
        QVERIFY(!key.ok());
        QVERIFY2(key.error().endsWith(error), qPrintable(key.error()));
        if (name == ".") QVERIFY(std::filesystem::is_empty(outside));
        if (name == "garbage") QCOMPARE(read_text(keys + "/" + kAgentKeyFile), "not a key\n");
        if (name != "." && name != "garbage") QCOMPARE(read_text(outside), "the victim's own text");
    }

    // --trust installs a certificate alone, and refuses everything else.
    void trust_takes_a_certificate_only_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");  // empty: trusted
        QTest::newRow("certificate") << 0 << "";
        QTest::newRow("key") << 1 << "it holds a private key";
        QTest::newRow("certificate and key") << 2 << "it holds a private key";
        QTest::newRow("two certificates") << 3 << "it is not one PEM certificate";
        QTest::newRow("garbage") << 4 << "it is not one PEM certificate";
        QTest::newRow("broken certificate") << 5 << "it is not a readable certificate";
        QTest::newRow("oversize") << 6 << "is larger than 65536 bytes";
        QTest::newRow("folder") << 7 << "is not a regular file";
    }
    void trust_takes_a_certificate_only() {
        QFETCH(int, kind);
        QFETCH(QString, error);
        const std::string source = fresh("source.pem");
        const std::string consoles = fresh("consoles");
        const std::string texts[] = {
            cert_pem_,
            key_pem_,
            cert_pem_ + key_pem_,
            cert_pem_ + cert_pem_,
            "hello\n",
            "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
            cert_pem_ + std::string(70000, '\n')};
        if (kind == 7)
            std::filesystem::create_directory(source);
        else
            write_text(source, texts[kind]);

        const Run trusted = run(kAgent, agent_args(d_ + "/pair", consoles)
                                            << "--trust" << QString::fromStdString(source));
        const std::string fingerprint = certificate_fingerprint(cert_pem_);
        const std::string installed =
            consoles + "/" + fingerprint.substr(bc::protocol::kFingerprintPrefix.size()) + ".pem";
        if (error.isEmpty()) {
            QCOMPARE(trusted.code, 0);
            QCOMPARE(trusted.out, "Trusted the console " + fingerprint + " as " + installed + "\n");
            QCOMPARE(read_text(installed), cert_pem_);
            QCOMPARE(mode_of(installed) & 07777, mode_t(0644));
            const TrustedConsoles set = load_trusted_consoles(consoles);
            QCOMPARE(set.consoles.size(), std::size_t(1));
            QCOMPARE(set.consoles[0].fingerprint, fingerprint);
            QVERIFY(set.skipped.empty());
        } else {
            QCOMPARE(trusted.code, 1);
            QVERIFY2(trusted.err.find(error.toStdString()) != std::string::npos,
                     trusted.err.c_str());
            QVERIFY(trusted.out.empty());
            QVERIFY(!std::filesystem::exists(consoles));
        }
    }

    // The trusted set reads only what no one else could have planted, and
    // no more than its bound.
    void trusted_set_is_bounded_and_guarded() {
        const std::string consoles = fresh("set");
        QVERIFY(load_trusted_consoles(consoles).consoles.empty());  // missing: no one
        std::filesystem::create_directory(consoles);
        ::chmod(consoles.c_str(), 0755);
        for (std::size_t i = 0; i < kMaxTrustedConsoles + 1; ++i)
            write_text(consoles + "/c" + std::to_string(1000 + i) + ".pem", cert_pem_);
        write_text(consoles + "/README", "not a certificate\n");  // not *.pem: passed over
        TrustedConsoles set = load_trusted_consoles(consoles);
        QCOMPARE(set.consoles.size(), kMaxTrustedConsoles);
        QCOMPARE(set.skipped.size(), std::size_t(1));
        QVERIFY(set.skipped[0].find("holds more than 256 certificates") != std::string::npos);

        for (std::size_t i = 3; i < kMaxTrustedConsoles + 1; ++i)
            std::filesystem::remove(consoles + "/c" + std::to_string(1000 + i) + ".pem");
        ::chmod((consoles + "/c1000.pem").c_str(), 0666);
        std::filesystem::remove(consoles + "/c1001.pem");
        std::filesystem::create_symlink(d_ + "/pair/" + kAgentCertificateFile,
                                        consoles + "/c1001.pem");
        set = load_trusted_consoles(consoles);
        QCOMPARE(set.consoles.size(), std::size_t(1));
        QCOMPARE(set.consoles[0].file, "c1002.pem");
        QCOMPARE(set.skipped.size(), std::size_t(2));
        QVERIFY(set.skipped[0].find("others may write") != std::string::npos);
        QVERIFY(set.skipped[1].find("is a symbolic link") != std::string::npos);

        // A folder anyone may write could hold anyone's console.
        ::chmod(consoles.c_str(), 0777);
        set = load_trusted_consoles(consoles);
        QVERIFY(set.consoles.empty());
        QCOMPARE(set.skipped.size(), std::size_t(1));
        QCOMPARE(set.skipped[0], "others may write " + consoles);
    }

    // The start tells the agent's fingerprint and whom it trusts, or that
    // it trusts no one yet.
    void start_logs_key_and_trusted_set() {
        const std::string keys = fresh("start-keys");
        const std::string consoles = fresh("start-consoles");
        const auto start_log = [&] {
            QProcess agent;
            agent.setProcessChannelMode(QProcess::MergedChannels);
            agent.start(kAgent, agent_args(keys, consoles)
                                    << "--port"
                                    << "0"
                                    << "--bind"
                                    << "127.0.0.1"
                                    << "--announce-interval"
                                    << "0"
                                    << "--dns-capture"
                                    << "no"
                                    << "--usb-source"
                                    << "none"
                                    << "--session-check"
                                    << "none"
                                    << "--session-socket"
                                    << QString::fromStdString(d_ + "/session.sock"));
            std::string log;
            while (log.find("Serving on") == std::string::npos && agent.waitForReadyRead(10000))
                log += agent.readAll().toStdString();
            agent.terminate();
            agent.waitForFinished(10000);
            return log + agent.readAll().toStdString();
        };
        std::string log = start_log();
        QVERIFY2(log.find("Made the agent's key pair in " + keys) != std::string::npos,
                 log.c_str());
        const std::string fingerprint = openssl_fingerprint(keys + "/" + kAgentCertificateFile);
        QVERIFY2(log.find("Agent key fingerprint: " + fingerprint + "\n") != std::string::npos,
                 log.c_str());
        QVERIFY2(log.find("No console is trusted yet (" + consoles + " holds no certificate)") !=
                     std::string::npos,
                 log.c_str());

        write_text(d_ + "/console.pem", cert_pem_);
        QVERIFY(trust_console(d_ + "/console.pem", consoles).ok());
        log = start_log();
        QVERIFY2(log.find("Made the agent's key pair") == std::string::npos, log.c_str());
        QVERIFY2(log.find("Agent key fingerprint: " + fingerprint + "\n") != std::string::npos,
                 log.c_str());
        QVERIFY2(log.find("Trusts the console " + certificate_fingerprint(cert_pem_)) !=
                     std::string::npos,
                 log.c_str());
        QVERIFY2(log.find("No console is trusted yet") == std::string::npos, log.c_str());
    }

    // The real console's exported certificate is what the real agent trusts,
    // under the fingerprint both print.
    void console_export_pairs_with_agent() {
        const std::string home = fresh("home");
        std::filesystem::create_directory(home);
        const std::string exported = d_ + "/console.crt";
        const Run made =
            run(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-admin"),
                {QStringLiteral("--export-console-key"), QString::fromStdString(exported)},
                QString::fromStdString(home));
        QCOMPARE(made.code, 0);
        const std::string fingerprint = openssl_fingerprint(exported);
        QCOMPARE(made.out, "Console certificate written to " + exported +
                               "\nFingerprint: " + fingerprint + "\n");
        QVERIFY(read_text(exported).find("PRIVATE") == std::string::npos);

        const std::string consoles = fresh("paired");
        const Run trusted = run(kAgent, agent_args(d_ + "/pair", consoles)
                                            << "--trust" << QString::fromStdString(exported));
        QCOMPARE(trusted.code, 0);
        QVERIFY2(trusted.out.find(fingerprint) != std::string::npos, trusted.out.c_str());
        QCOMPARE(load_trusted_consoles(consoles).consoles.at(0).fingerprint, fingerprint);
    }
};

QTEST_GUILESS_MAIN(TestAgentKeys)
#include "test_agent_keys.moc"
