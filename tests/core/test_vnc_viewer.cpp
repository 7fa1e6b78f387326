// Starting the outside VNC viewer: the ten candidates in their order with
// their address forms, and real launches of fake viewers (scripts that
// record their arguments) in a fake program folder and on the search path.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "util/program_dir.h"
#include "vnc/viewer_launch.h"

using bc::vnc::AddressForm;

namespace {

// A script that writes its arguments, one a line, to $BC_VIEWER_RECORD.
bool write_fake_viewer(const QString& path, bool executable = true) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(
        "#!/bin/sh\n"
        "{ echo \"$0\"; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } "
        "> \"$BC_VIEWER_RECORD.tmp\" && /bin/mv \"$BC_VIEWER_RECORD.tmp\" \"$BC_VIEWER_RECORD\"\n");
    f.close();
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner;
    if (executable) p |= QFile::ExeOwner;
    return f.setPermissions(p);
}

QStringList recorded(const QString& record) {
    QFile f(record);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class TestVncViewer : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QByteArray saved_path;
    QString record;

  private Q_SLOTS:
    void initTestCase() {
        saved_path = qgetenv("PATH");
        record = root.filePath(QStringLiteral("record.txt"));
        qputenv("BC_VIEWER_RECORD", record.toLocal8Bit());
    }
    void init() {
        QFile::remove(record);
        QDir(root.filePath(QStringLiteral("program"))).removeRecursively();
        QDir(root.filePath(QStringLiteral("bin"))).removeRecursively();
        QDir().mkpath(root.filePath(QStringLiteral("program")));
        QDir().mkpath(root.filePath(QStringLiteral("bin")));
        bc::set_program_dir(root.filePath(QStringLiteral("program")));
        // The search path holds only the fake viewers' folder, never a real
        // viewer of this machine.
        qputenv("PATH", root.filePath(QStringLiteral("bin")).toLocal8Bit());
    }
    void cleanup() {
        bc::set_program_dir({});
        qputenv("PATH", saved_path);
    }

    void candidates_in_order() {
        const auto list = bc::vnc::viewer_candidates();
        const QString own =
            QDir::toNativeSeparators(root.filePath(QStringLiteral("program/vnc/vncviewer.exe")));
        struct Expected {
            QString program;
            AddressForm form;
            bool search_path;
        };
        const Expected expected[] = {
            {own, AddressForm::DoubleColon, false},
            {QStringLiteral(R"(C:\Program Files\Brindlecove\vnc\vncviewer.exe)"),
             AddressForm::DoubleColon, false},
            {QStringLiteral(R"(C:\Program Files\TigerVNC\vncviewer.exe)"), AddressForm::DoubleColon,
             false},
            {QStringLiteral(R"(C:\Program Files (x86)\TigerVNC\vncviewer.exe)"),
             AddressForm::DoubleColon, false},
            {QStringLiteral(R"(C:\Program Files\TightVNC\tvnviewer.exe)"), AddressForm::DoubleColon,
             false},
            {QStringLiteral(R"(C:\Program Files (x86)\TightVNC\tvnviewer.exe)"),
             AddressForm::DoubleColon, false},
            {QStringLiteral(R"(C:\Program Files\RealVNC\VNC Viewer\vncviewer.exe)"),
             AddressForm::SingleColon, false},
            {QStringLiteral(R"(C:\Program Files\UltraVNC\vncviewer.exe)"), AddressForm::SingleColon,
             false},
            {QStringLiteral(R"(C:\Program Files (x86)\UltraVNC\vncviewer.exe)"),
             AddressForm::SingleColon, false},
            {QStringLiteral("vncviewer"), AddressForm::SingleColon, true},
        };
        QCOMPARE(list.size(), std::size(expected));
        for (std::size_t i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i].program, expected[i].program);
            QCOMPARE(list[i].form, expected[i].form);
            QCOMPARE(list[i].search_path, expected[i].search_path);
        }
        QCOMPARE(
            bc::vnc::viewer_address(QStringLiteral("10.0.0.5"), 5901, AddressForm::DoubleColon),
            QStringLiteral("10.0.0.5::5901"));
        QCOMPARE(
            bc::vnc::viewer_address(QStringLiteral("10.0.0.5"), 5901, AddressForm::SingleColon),
            QStringLiteral("10.0.0.5:5901"));
    }

    void launches_data() {
        QTest::addColumn<bool>("own");  // vnc/vncviewer.exe in the program folder
        QTest::addColumn<bool>("own_runnable");
        QTest::addColumn<bool>("on_path");     // vncviewer on the search path
        QTest::addColumn<QString>("started");  // "own", "path" or "" (none)
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("error_line");
        QTest::newRow("own viewer: double colon") << true << true << false << "own"
                                                  << "10.1.2.3::5901" << false;
        QTest::newRow("search path: single colon") << false << false << true << "path"
                                                   << "10.1.2.3:5901" << false;
        QTest::newRow("own viewer comes first") << true << true << true << "own"
                                                << "10.1.2.3::5901" << false;
        QTest::newRow("own viewer will not start: next one") << true << false << true << "path"
                                                             << "10.1.2.3:5901" << true;
        QTest::newRow("none at all") << false << false << false << ""
                                     << "" << false;
    }
    void launches() {
        QFETCH(bool, own);
        QFETCH(bool, own_runnable);
        QFETCH(bool, on_path);
        QFETCH(QString, started);
        QFETCH(QString, argument);
        QFETCH(bool, error_line);
        const QString own_viewer = root.filePath(QStringLiteral("program/vnc/vncviewer.exe"));
        const QString path_viewer = root.filePath(QStringLiteral("bin/vncviewer"));
        if (own) QVERIFY(write_fake_viewer(own_viewer, own_runnable));
        if (on_path) QVERIFY(write_fake_viewer(path_viewer));

        bc::test::ConsoleCapture console;
        const bc::vnc::ViewerLaunch launch =
            bc::vnc::launch_vnc_viewer(QStringLiteral("10.1.2.3"), 5901);
        QCOMPARE(launch.started, !started.isEmpty());
        QCOMPARE(console.contains(QStringLiteral("Error launching %1: ").arg(own_viewer)),
                 error_line);
        if (!error_line) QCOMPARE(console.lines(), QStringList());
        if (started.isEmpty()) return;

        const QString program = started == QLatin1String("own") ? own_viewer : path_viewer;
        QCOMPARE(launch.program, program);
        QCOMPARE(launch.argument, argument);
        QVERIFY(launch.pid > 0);
        // The viewer ran detached, with exactly one argument.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
        QCOMPARE(recorded(record), QStringList({program, QStringLiteral("1"), argument}));
    }
};

BC_TEST_GUILESS_MAIN(TestVncViewer)
#include "test_vnc_viewer.moc"
