// File transfers against a fake agent: single uploads, folder uploads of
// real trees, and downloads that never leave a wrong file behind.

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <map>

#include "console_application.h"
#include "features/files/upload_progress.h"
#include "files_test_support.h"
#include "fixtures/console_capture.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "theme.h"
#include "transfer/download.h"
#include "util/program_dir.h"
#include "util/workers.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("s3cret-token");

QByteArray random_bytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char>(generator.bounded(256));
    return out;
}

void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QString param(const LoggedRequest& request, const char* name) {
    return QString::fromStdString(request.param(name));
}

QString json_text(const LoggedRequest& request, const char* key) {
    return QString::fromStdString(bc::field(request.json(), key, ""));
}

// The file requests in the order the agent saw them (the System tab's
// polls left out).
std::vector<LoggedRequest> file_requests(const FakeAgent& agent) {
    std::vector<LoggedRequest> out;
    for (const auto& r : agent.requests())
        if (r.path.rfind("/api/files/", 0) == 0) out.push_back(r);
    return out;
}

// A folder's non-folder entries in the order the file system lists them.
QStringList listed_files(const QString& dir) {
    QStringList out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.toStdString()))
        if (!entry.is_directory()) out << QString::fromStdString(entry.path().filename().string());
    return out;
}

QStringList entries_of(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

bc::ui::UploadProgress* progress_of(BrindlecoveAdmin& window) {
    return qobject_cast<bc::ui::UploadProgress*>(
        bc::test::feature<bc::ui::FilesTab>(window).upload_progress());
}

}  // namespace

class TestTransfers : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<BrindlecoveAdmin> window;
    bc::ui::FilesTab* files_tab = nullptr;
    std::unique_ptr<QTemporaryDir> tmp;

    void select(const FakeAgent& a) {
        bc::test::select_client(*window, bc::test::client_of(*window, a));
    }
    void accept_everything(FakeAgent& a) {
        a.reply("POST", "/api/files/mkdir", AgentReply::json({{"success", true}}));
        a.reply("POST", "/api/files/write", AgentReply::json({{"success", true}}));
        a.reply("GET", "/api/files/list",
                AgentReply::json({{"success", true}, {"items", Json::array()}}));
    }
    // Runs a folder upload of `folder` and answers its start message.
    void upload_folder(const QString& folder, ModalDriver& driver) {
        files_tab->choose_upload_folder = [folder] { return folder; };
        driver.press(QMessageBox::Ok);
        files_tab->_upload_folder();
    }
    static void wait_for_message(ModalDriver& driver, int messages) {
        QTRY_COMPARE_WITH_TIMEOUT(driver.message_titles().size(), messages, 20000);
    }

  private Q_SLOTS:
    void initTestCase() { bc::set_program_dir(QStringLiteral(BRINDLECOVE_BIN_DIR)); }
    void init() {
        agent = std::make_unique<FakeAgent>("127.0.0.5");
        window = std::make_unique<BrindlecoveAdmin>(bc::test::transport(kToken),
                                                    bc::test::quiet_window());
        files_tab = &bc::test::feature<bc::ui::FilesTab>(*window);
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
    }
    void cleanup() {
        QVERIFY(bc::wait_for_workers(20000));
        QCoreApplication::processEvents();
        window.reset();
        agent.reset();
        tmp.reset();
    }

    // --- a single file -------------------------------------------------

    void upload_file_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root") << "/" << true << "/pic 1.bin";
        QTest::newRow("folder with slash") << "/home/" << true << "/home/pic 1.bin";
        QTest::newRow("refused") << "/srv" << false << "/srv/pic 1.bin";
    }
    void upload_file() {
        QFETCH(QString, folder);
        QFETCH(bool, accepted);
        QFETCH(QString, expected);
        const QByteArray content = random_bytes(70000);
        const QString local = tmp->filePath(QStringLiteral("pic 1.bin"));
        write_file(local, content);
        agent->reply("POST", "/api/files/write",
                     AgentReply::json({{"success", accepted}, {"error", "no room"}}));
        agent->reply("GET", "/api/files/list", AgentReply::json({{"success", true}}));
        select(*agent);
        files_tab->set_current_path(folder);
        files_tab->choose_upload_file = [local] { return local; };
        ModalDriver driver;
        files_tab->_upload_file();

        const auto writes = agent->requests("/api/files/write");
        QCOMPARE(writes.size(), 1u);
        QCOMPARE(json_text(writes[0], "path"), expected);
        QCOMPARE(json_text(writes[0], "encoding"), QStringLiteral("base64"));
        QCOMPARE(json_text(writes[0], "content").toLatin1(), content.toBase64());
        if (accepted) {
            QTRY_COMPARE(agent->requests("/api/files/list").size(), 1u);
            QCOMPARE(param(agent->requests("/api/files/list")[0], "path"), folder);
        } else {
            QVERIFY(bc::wait_for_workers(5000));
            QCOMPARE(agent->requests("/api/files/list").size(), 0u);
        }
        QCOMPARE(driver.seen.size(), 0);  // silent either way
    }

    void upload_file_without_client_asks_then_does_nothing() {
        bool asked = false;
        files_tab->choose_upload_file = [&] {
            asked = true;
            return tmp->filePath(QStringLiteral("x"));
        };
        files_tab->_upload_file();
        QVERIFY(asked);
        QCOMPARE(file_requests(*agent).size(), 0u);
    }

    void unreadable_upload_goes_to_the_error_handler() {
        select(*agent);
        const QString missing = tmp->filePath(QStringLiteral("missing.bin"));
        files_tab->choose_upload_file = [missing] { return missing; };
        ConsoleCapture console;
        QPushButton* upload = nullptr;
        for (auto* b : window->tab(QStringLiteral("📁 Files"))->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("⬆️ Upload")) upload = b;
        QVERIFY(upload);
        // The press arrives from the event loop, as a real one does.
        QMetaObject::invokeMethod(upload, &QPushButton::click, Qt::QueuedConnection);
        QTRY_VERIFY(console.contains(QStringLiteral("[QT ERROR] std::runtime_error: Cannot read ") +
                                     missing));
        QCOMPARE(file_requests(*agent).size(), 0u);
    }

    // --- folders ---------------------------------------------------------

    void folder_upload_of_a_tree() {
        const QString root = tmp->filePath(QStringLiteral("photos"));
        std::map<QString, QByteArray> files = {
            {QStringLiteral("a.jpg"), random_bytes(3000)},
            {QStringLiteral("b.png"), random_bytes(10)},
            {QStringLiteral(".hidden"), QByteArray("dot")},
            {QStringLiteral("trip/c.jpg"), random_bytes(5000)},
            {QStringLiteral("trip/deeper/d.txt"), QByteArray("deep")},
            {QStringLiteral("trip/e.txt"), QByteArray()},
        };
        for (const auto& [rel, content] : files) write_file(root + QLatin1Char('/') + rel, content);
        QVERIFY(QDir(root).mkpath(QStringLiteral("empty")));
        QVERIFY(
            QFile::link(root + QStringLiteral("/trip"), root + QStringLiteral("/link_to_trip")));

        // Refused folder creations are not looked at; the files still go.
        agent->reply("POST", "/api/files/mkdir",
                     AgentReply::json({{"success", false}, {"error", "exists"}}));
        agent->reply("POST", "/api/files/write", AgentReply::json({{"success", true}}));
        agent->reply("GET", "/api/files/list", AgentReply::json({{"success", true}}));
        select(*agent);
        files_tab->set_current_path(QStringLiteral("/home/"));
        ModalDriver driver;
        upload_folder(root, driver);
        wait_for_message(driver, 2);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Upload Started"));
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("Uploading 6 files from 'photos'...\nThis may take a while."));
        QCOMPARE(driver.seen[1].title, QStringLiteral("Upload Complete"));
        QCOMPARE(driver.seen[1].text,
                 QStringLiteral("Successfully uploaded 6 files from 'photos'"));

        // Folders: the chosen one first, each before the folders inside it.
        QStringList folders;
        std::map<QString, QStringList> writes_in;  // destination folder -> file names in order
        std::map<QString, QByteArray> sent;
        for (const LoggedRequest& r : file_requests(*agent)) {
            const QString path = json_text(r, "path");
            if (r.path == "/api/files/mkdir") {
                folders << path;
            } else if (r.path == "/api/files/write") {
                const QString folder = path.section(QLatin1Char('/'), 0, -2);
                QVERIFY2(folders.contains(folder), qPrintable(path));  // its folder came first
                writes_in[folder] << path.section(QLatin1Char('/'), -1);
                QCOMPARE(json_text(r, "encoding"), QStringLiteral("base64"));
                sent[path] = QByteArray::fromBase64(json_text(r, "content").toLatin1());
            }
        }
        QCOMPARE(folders.value(0), QStringLiteral("/home/photos"));
        QCOMPARE(QSet<QString>(folders.begin(), folders.end()),
                 QSet<QString>({"/home/photos", "/home/photos/trip", "/home/photos/trip/deeper",
                                "/home/photos/empty"}));
        QVERIFY(folders.indexOf(QStringLiteral("/home/photos/trip")) <
                folders.indexOf(QStringLiteral("/home/photos/trip/deeper")));
        QCOMPARE(sent.size(), files.size());
        for (const auto& [rel, content] : files)
            QCOMPARE(sent[QStringLiteral("/home/photos/") + rel], content);
        // Within a folder, the order the file system lists them in.
        QCOMPARE(writes_in[QStringLiteral("/home/photos")], listed_files(root));
        QCOMPARE(writes_in[QStringLiteral("/home/photos/trip")],
                 listed_files(root + QStringLiteral("/trip")));

        // The completion lists the current path again; the progress is gone.
        QTRY_COMPARE(agent->requests("/api/files/list").size(), 1u);
        QCOMPARE(param(agent->requests("/api/files/list")[0], "path"), QStringLiteral("/home/"));
        QVERIFY(progress_of(*window)->isHidden());
    }

    void folder_upload_counts_failures_data() {
        QTest::addColumn<QString>("broken");  // "refused" or "unreadable"
        QTest::newRow("refused by the agent") << "refused";
        QTest::newRow("unreadable here") << "unreadable";
    }
    void folder_upload_counts_failures() {
        QFETCH(QString, broken);
        const QString root = tmp->filePath(QStringLiteral("photos"));
        write_file(root + QStringLiteral("/one.jpg"), "1");
        write_file(root + QStringLiteral("/sub/three.jpg"), "3");
        const QString bad = QDir::toNativeSeparators(root + QStringLiteral("/two.jpg"));
        if (broken == QLatin1String("refused")) {
            write_file(bad, "2");
        } else {
            QVERIFY(QFile::link(tmp->filePath(QStringLiteral("gone")), bad));  // dangling
        }
        agent->on("POST", "/api/files/write", [](const LoggedRequest& r) {
            const bool refuse = bc::field(r.json(), "path", "").ends_with("/two.jpg");
            return AgentReply::json(refuse ? Json{{"success", false}, {"error", "Disk full"}}
                                           : Json{{"success", true}});
        });
        agent->reply("POST", "/api/files/mkdir", AgentReply::json({{"success", true}}));
        agent->reply("GET", "/api/files/list", AgentReply::json({{"success", true}}));
        select(*agent);
        ConsoleCapture console;
        ModalDriver driver;
        upload_folder(root, driver);
        wait_for_message(driver, 2);
        QCOMPARE(driver.seen[0].text,
                 QStringLiteral("Uploading 3 files from 'photos'...\nThis may take a while."));
        QCOMPARE(driver.seen[1].title, QStringLiteral("Upload Complete"));
        QCOMPARE(driver.seen[1].text, QStringLiteral("Uploaded 2 files, 1 failed from 'photos'"));
        if (broken == QLatin1String("refused")) {
            QCOMPARE(console.starting_with(QStringLiteral("Failed to upload ")),
                     QStringList({QStringLiteral("Failed to upload %1: Disk full").arg(bad)}));
            QCOMPARE(agent->requests("/api/files/write").size(), 3u);
        } else {
            const QStringList lines = console.starting_with(QStringLiteral("Error uploading "));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(QStringLiteral("Error uploading %1: ").arg(bad)),
                     qPrintable(lines[0]));
            QVERIFY(lines[0].size() > QStringLiteral("Error uploading %1: ").arg(bad).size());
            QCOMPARE(agent->requests("/api/files/write").size(), 2u);
        }
    }

    void unreadable_subfolder_is_skipped() {
        if (geteuid() == 0) QSKIP("permissions do not bind root");
        const QString root = tmp->filePath(QStringLiteral("photos"));
        write_file(root + QStringLiteral("/a.jpg"), "a");
        write_file(root + QStringLiteral("/locked/b.jpg"), "b");
        QFile::setPermissions(root + QStringLiteral("/locked"), QFileDevice::Permissions());
        accept_everything(*agent);
        select(*agent);
        ModalDriver driver;
        upload_folder(root, driver);
        wait_for_message(driver, 2);
        QFile::setPermissions(root + QStringLiteral("/locked"), QFileDevice::ReadOwner |
                                                                    QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
        QCOMPARE(driver.seen[1].text,
                 QStringLiteral("Successfully uploaded 1 files from 'photos'"));
        QCOMPARE(agent->requests("/api/files/mkdir").size(), 1u);
    }

    void tree_of_empty_folders_is_refused() {
        const QString root = tmp->filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/e1")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/e2/e3")));
        accept_everything(*agent);
        select(*agent);
        ModalDriver driver;
        files_tab->choose_upload_folder = [root] { return root; };
        files_tab->_upload_folder();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Info"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("Folder is empty"));
        QVERIFY(bc::wait_for_workers(5000));
        QCOMPARE(file_requests(*agent).size(), 0u);
    }

    void folder_upload_needs_a_client_first() {
        bool asked = false;
        files_tab->choose_upload_folder = [&] {
            asked = true;
            return tmp->path();
        };
        ModalDriver driver;
        files_tab->_upload_folder();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("No client selected"));
        QVERIFY(!asked);
    }

    void cancelled_folder_choice_does_nothing() {
        select(*agent);
        files_tab->choose_upload_folder = [] { return QString(); };
        ModalDriver driver;
        files_tab->_upload_folder();
        QCOMPARE(driver.seen.size(), 0);
        QCOMPARE(file_requests(*agent).size(), 0u);
    }

    void selection_change_does_not_redirect_the_upload() {
        const QString root = tmp->filePath(QStringLiteral("photos"));
        for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
            write_file(root + QLatin1Char('/') + QLatin1String(name), name);
        accept_everything(*agent);
        agent->on("POST", "/api/files/write", [](const LoggedRequest&) {
            return AgentReply::json({{"success", true}}).after(300ms);
        });
        FakeAgent other("127.0.0.6");
        accept_everything(other);
        select(*agent);
        ModalDriver driver;
        upload_folder(root, driver);

        QTRY_COMPARE(agent->requests("/api/files/write").size(), 1u);
        select(other);
        bc::ui::UploadProgress* progress = progress_of(*window);
        QVERIFY(!progress->isHidden());
        QTRY_COMPARE(progress->label()->text(), QStringLiteral("Uploading: 1 / 3 files"));
        QCOMPARE(progress->bar()->maximum(), 3);
        QTRY_COMPARE(progress->bar()->value(), 2);

        wait_for_message(driver, 2);
        QCOMPARE(driver.seen[1].text,
                 QStringLiteral("Successfully uploaded 3 files from 'photos'"));
        QCOMPARE(agent->requests("/api/files/write").size(), 3u);
        for (const LoggedRequest& r : file_requests(other))
            QCOMPARE(QString::fromStdString(r.path), QStringLiteral("/api/files/list"));
        // The completion lists the newly selected client.
        QTRY_COMPARE(other.requests("/api/files/list").size(), 1u);
        QCOMPARE(agent->requests("/api/files/list").size(), 0u);
        QVERIFY(progress->isHidden());
    }

    // --- downloads -------------------------------------------------------

    void download_streams_a_large_file() {
        const QByteArray body = random_bytes(8 * 1024 * 1024 + 123);
        agent->reply("GET", "/api/files/download",
                     AgentReply::text(body.toStdString(), "application/octet-stream"));
        select(*agent);
        const QString target = tmp->filePath(QStringLiteral("big.bin"));
        write_file(target, "old content, to be replaced");
        QString proposed;
        files_tab->choose_save_file = [&](const QString& name) {
            proposed = name;
            return target;
        };
        ModalDriver driver;
        files_tab->_download_file(Json{{"name", "big.bin"}, {"path", "/data/big file+1&2.bin"}});
        QCOMPARE(proposed, QStringLiteral("big.bin"));
        QCOMPARE(driver.seen.size(), 0);  // nothing is shown on success
        QVERIFY(read_file(target) == body);
        QCOMPARE(entries_of(tmp->path()), QStringList({"big.bin"}));

        const auto requests = agent->requests("/api/files/download");
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(QString::fromStdString(requests[0].method), QStringLiteral("GET"));
        QCOMPARE(param(requests[0], "path"), QStringLiteral("/data/big file+1&2.bin"));
        QCOMPARE(QString::fromStdString(requests[0].header("X-Auth-Token")), kToken);

        // The same download seen chunk by chunk: never more than 8 KiB at once.
        std::size_t largest = 0;
        int chunks = 0;
        bc::net::DirectRequest request = bc::net::DirectRequest::to(
            *window->workspace().selected_client(), QStringLiteral("/api/files/download?path=x"));
        const QString copy = tmp->filePath(QStringLiteral("copy.bin"));
        const bc::transfer::DownloadResult result =
            bc::transfer::download_to_file(request, copy, [&](std::size_t chunk, qint64) {
                largest = std::max(largest, chunk);
                ++chunks;
            });
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(result.status, 200);
        QCOMPARE(result.bytes, qint64(body.size()));
        QVERIFY(largest <= 8192);
        QVERIFY(chunks >= body.size() / 8192);
        QVERIFY(read_file(copy) == body);
    }

    void failed_download_leaves_no_file_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("message");  // "": the failure's text
        for (bool existing : {false, true}) {
            const char* suffix = existing ? "over a file" : "new file";
            QTest::addRow("401, %s", suffix) << "401" << existing << "Unauthorized";
            QTest::addRow("500, %s", suffix) << "500" << existing << "Disk on fire";
            QTest::addRow("404 page, %s", suffix) << "404" << existing << "HTTP error 404";
            QTest::addRow("stall, %s", suffix) << "stall" << existing << "";
            QTest::addRow("drop, %s", suffix) << "drop" << existing << "";
            QTest::addRow("closed port, %s", suffix) << "closed" << existing << "";
        }
    }
    void failed_download_leaves_no_file() {
        QFETCH(QString, fault);
        QFETCH(bool, existing);
        QFETCH(QString, message);
        const std::string body(200000, 'x');
        if (fault == QLatin1String("401")) {
            agent->reply("GET", "/api/files/download",
                         AgentReply::json({{"success", false}, {"error", "Unauthorized"}}, 401));
        } else if (fault == QLatin1String("500")) {
            agent->reply("GET", "/api/files/download",
                         AgentReply::json({{"success", false}, {"error", "Disk on fire"}}, 500));
        } else if (fault == QLatin1String("404")) {
            agent->reply("GET", "/api/files/download",
                         AgentReply::text("<html>not here</html>", "text/html", 404));
        } else if (fault == QLatin1String("stall")) {
            agent->reply(
                "GET", "/api/files/download",
                AgentReply::text(body, "application/octet-stream").stalled_after(20000, 5s));
        } else if (fault == QLatin1String("drop")) {
            agent->reply("GET", "/api/files/download",
                         AgentReply::text(body, "application/octet-stream").dropped_after(20000));
        }
        if (fault == QLatin1String("closed")) {
            bc::test::select_client(*window,
                                    bc::test::connection(*window, QStringLiteral("127.0.0.5"),
                                                         bc::test::closed_port("127.0.0.5")));
        } else {
            select(*agent);
        }
        files_tab->download_stall_timeout = 1.0;
        const QString target = tmp->filePath(QStringLiteral("chosen.bin"));
        if (existing) write_file(target, "keep me");
        files_tab->choose_save_file = [target](const QString&) { return target; };
        ModalDriver driver;
        files_tab->_download_file(Json{{"name", "chosen.bin"}, {"path", "/x"}});

        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
        if (message.isEmpty())  // a transport failure, in the agent link's words
            QVERIFY2(driver.seen[0].text.contains(QStringLiteral("Connection")),
                     qPrintable(driver.seen[0].text));
        else
            QCOMPARE(driver.seen[0].text, message);
        if (existing) {
            QCOMPARE(read_file(target), QByteArray("keep me"));
            QCOMPARE(entries_of(tmp->path()), QStringList({"chosen.bin"}));
        } else {
            QVERIFY(!QFileInfo::exists(target));
            QCOMPARE(entries_of(tmp->path()), QStringList());
        }
    }

    // The chosen name holds a link to a file the download must not touch:
    // the link is replaced by the downloaded file, its target left alone.
    void download_replaces_a_planted_link() {
        agent->reply("GET", "/api/files/download",
                     AgentReply::text("downloaded", "application/octet-stream"));
        select(*agent);
        const QString victim = tmp->filePath(QStringLiteral("victim.txt"));
        write_file(victim, "precious");
        const QString target = tmp->filePath(QStringLiteral("chosen.bin"));
        QVERIFY(QFile::link(victim, target));
        files_tab->choose_save_file = [target](const QString&) { return target; };
        ModalDriver driver;
        files_tab->_download_file(Json{{"name", "chosen.bin"}, {"path", "/x"}});
        QCOMPARE(driver.seen.size(), 0);
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(read_file(target), QByteArray("downloaded"));
        QCOMPARE(read_file(victim), QByteArray("precious"));
        QCOMPARE(entries_of(tmp->path()), QStringList({"chosen.bin", "victim.txt"}));
    }

    void download_proposes_file_without_a_name() {
        agent->reply("GET", "/api/files/download",
                     AgentReply::text("x", "application/octet-stream"));
        select(*agent);
        QString proposed;
        files_tab->choose_save_file = [&](const QString& name) {
            proposed = name;
            return QString();  // cancelled
        };
        files_tab->_download_file(Json{{"path", "/x"}});
        QCOMPARE(proposed, QStringLiteral("file"));
        QCOMPARE(file_requests(*agent).size(), 0u);
    }

    void download_without_client_does_nothing() {
        bool asked = false;
        files_tab->choose_save_file = [&](const QString&) {
            asked = true;
            return tmp->filePath(QStringLiteral("x"));
        };
        ModalDriver driver;
        files_tab->_download_file(Json{{"name", "a"}, {"path", "/a"}});
        QVERIFY(!asked);
        QCOMPARE(driver.seen.size(), 0);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestTransfers test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_transfers.moc"
