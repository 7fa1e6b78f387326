// The DNS History tab against a fake agent: the toolbar, the 500-row list
// with its full count, search, the clear with its question, and the
// download, which never leaves a wrong file behind.

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "console_application.h"
#include "features/dns/dns_tab.h"
#include "files_test_support.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_ports.h"
#include "theme.h"
#include "util/workers.h"
#include "widgets/row_list.h"
#include "widgets/text_row.h"

using bc::Json;
using bc::test::AgentReply;
using bc::test::FakeAgent;
using bc::test::LoggedRequest;
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("dns-token-1");
const std::string kHistory = "/api/dns/history";
const std::string kSearch = "/api/dns/search";
const std::string kDownload = "/api/dns/download";
const std::string kClear = "/api/dns/clear";

Json entry(int i) {
    return Json{{"timestamp", "2024-05-01T08:30:" + std::to_string(10 + i % 50) + ".123456"},
                {"query_type", i % 2 ? "AAAA" : "A"},
                {"domain", "host" + std::to_string(i) + ".example.org"}};
}

Json log_of(int count, const char* key = "history") {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(entry(i));
    return Json{{"success", true}, {key, list}};
}

QStringList row_texts(bc::ui::RowList* list) {
    QStringList out;
    for (QWidget* row : list->row_widgets())
        if (auto* text_row = qobject_cast<bc::ui::TextRow*>(row))
            out << text_row->texts().join(QStringLiteral(" | "));
    return out;
}

QStringList entries_of(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestDnsTab : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<BrindlecoveAdmin> window;
    bc::ui::DnsTab* dns = nullptr;
    std::unique_ptr<QTemporaryDir> tmp;

    void select(const FakeAgent& a) {
        bc::test::select_client(*window, bc::test::client_of(*window, a));
    }
    void select_closed_port() {
        bc::test::select_client(*window, bc::test::connection(*window, QStringLiteral("127.0.0.9"),
                                                              bc::test::closed_port("127.0.0.9")));
    }
    QString count() const { return dns->dns_count_label()->text(); }
    QStringList rows() const { return row_texts(dns->dns_frame()); }
    void list_now(const QString& expected_count) {
        dns->_refresh_dns();
        QTRY_COMPARE(count(), expected_count);
    }
    static void settle() {
        QVERIFY(bc::wait_for_workers(10000));
        QCoreApplication::processEvents();
    }
    QPushButton* button(const QString& text) const {
        for (auto* b : window->tab(QStringLiteral("🌐 DNS History"))->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

  private Q_SLOTS:
    void init() {
        agent = std::make_unique<FakeAgent>("127.0.0.9");
        window = bc::test::make_window(bc::test::quiet_window(), true, bc::test::transport(kToken));
        dns = &bc::test::feature<bc::ui::DnsTab>(*window);
        window->select_tab(QStringLiteral("🌐 DNS History"));
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
    }
    void cleanup() {
        settle();
        window.reset();
        agent.reset();
        tmp.reset();
    }

    void toolbar() {
        struct Expected {
            const char* text;
            const char* tone;
            int width;  // 0: its text's width
        };
        const Expected buttons[] = {
            {"🔄 Refresh", "primary", 0},
            {"📥 Download History", "update", 0},  // "success"
            {"🗑️ Clear History", "danger", 0},
            {"Search", "primary", 80},
        };
        int x = -1;
        for (const Expected& e : buttons) {
            QPushButton* b = button(QString::fromUtf8(e.text));
            QVERIFY2(b, e.text);
            QCOMPARE(b->property("tone").toString(), QString::fromLatin1(e.tone));
            if (e.width) QCOMPARE(b->width(), e.width);
            QVERIFY(b->x() > x);  // left to right
            x = b->x();
        }
        QCOMPARE(dns->dns_search()->width(), 200);
        QCOMPARE(dns->dns_search()->placeholderText(), QStringLiteral("Search domain..."));
        QVERIFY(dns->dns_search()->x() < button(QStringLiteral("Search"))->x());
        QCOMPARE(count(), QStringLiteral("0 queries"));
        QVERIFY(dns->dns_count_label()->x() > button(QStringLiteral("Search"))->x());
        QVERIFY(rows().isEmpty());
    }

    void long_log_shows_500_rows_and_counts_all() {
        agent->reply("GET", kHistory, AgentReply::json(log_of(1200)));
        select(*agent);
        button(QStringLiteral("🔄 Refresh"))->click();
        QTRY_COMPARE(count(), QStringLiteral("1200 queries"));
        const QStringList shown = rows();
        QCOMPARE(shown.size(), 501);  // the header and the first 500 entries
        QCOMPARE(shown[0], QStringLiteral("Timestamp | Type | Domain"));
        QCOMPARE(shown[1], QStringLiteral("2024-05-01T08:30:10 | A | host0.example.org"));
        QCOMPARE(shown[500], QStringLiteral("2024-05-01T08:30:59 | AAAA | host499.example.org"));

        const QList<QWidget*> widgets = dns->dns_frame()->row_widgets();
        QCOMPARE(widgets[0]->objectName(), QStringLiteral("dnsHeader"));  // on "tile_bg"
        QCOMPARE(widgets[1]->objectName(), QStringLiteral("plainRow"));
        for (QWidget* w : {widgets[0], widgets[1]}) {
            auto* row = qobject_cast<bc::ui::TextRow*>(w);
            QTRY_VERIFY(row->isVisible() && !row->size().isEmpty());  // laid out
            const std::vector<QRect> cells = row->cell_rects();
            QCOMPARE(cells.size(), 3u);
            QCOMPARE(cells[0].width(), 180);
            QCOMPARE(cells[1].width(), 60);
            QCOMPARE(cells[2].width(), 300);
            for (const bc::ui::TextCell& cell : row->cells())
                QCOMPARE(int(cell.alignment), int(Qt::AlignLeft));
        }
        QVERIFY(!widgets[1]->grab().isNull());
    }

    void timestamps_are_cut_to_19_characters() {
        agent->reply("GET", kHistory,
                     AgentReply::json(Json{{"success", true},
                                           {"history",
                                            {{{"timestamp", "2024-05-01 08:30:15.999"},
                                              {"query_type", "MX"},
                                              {"domain", "mail.example"}},
                                             {{"timestamp", "08:30"}},
                                             {{"domain", "<b>bold</b>.example"}},
                                             "not an entry"}}}));
        select(*agent);
        list_now(QStringLiteral("4 queries"));
        QCOMPARE(rows(), QStringList({"Timestamp | Type | Domain",
                                      "2024-05-01 08:30:15 | MX | mail.example", "08:30 |  | ",
                                      " |  | <b>bold</b>.example", " |  | "}));
    }

    void search_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("found");
        QTest::newRow("a domain") << "example" << 3;
        QTest::newRow("blanks kept") << " exa mple " << 1;
        QTest::newRow("nothing found") << "nowhere" << 0;
    }
    void search() {
        QFETCH(QString, typed);
        QFETCH(int, found);
        agent->reply("GET", kHistory, AgentReply::json(log_of(7)));
        agent->reply("GET", kSearch, AgentReply::json(log_of(found, "results")));
        select(*agent);
        list_now(QStringLiteral("7 queries"));
        dns->dns_search()->setText(typed);
        button(QStringLiteral("Search"))->click();
        QTRY_COMPARE(count(), QStringLiteral("%1 queries").arg(found));
        QCOMPARE(rows().size(), 1 + found);  // the header row always
        QCOMPARE(rows()[0], QStringLiteral("Timestamp | Type | Domain"));
        const auto sent = agent->requests(kSearch);
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(QString::fromStdString(sent[0].param("domain")), typed);
        QCOMPARE(dns->dns_search()->text(), typed);  // kept after the search
        // Refresh brings the whole log back.
        list_now(QStringLiteral("7 queries"));
        QCOMPARE(rows().size(), 8);
    }

    void empty_search_sends_nothing() {
        agent->reply("GET", kHistory, AgentReply::json(log_of(2)));
        select(*agent);
        list_now(QStringLiteral("2 queries"));
        dns->dns_search()->clear();
        dns->_search_dns();
        settle();
        QCOMPARE(agent->requests(kSearch).size(), 0u);
        QCOMPARE(count(), QStringLiteral("2 queries"));
        QCOMPARE(rows().size(), 3);
    }

    void without_client_nothing_is_sent() {
        dns->dns_search()->setText(QStringLiteral("x"));
        dns->_search_dns();
        dns->_refresh_dns();
        bool asked = false;
        dns->choose_save_file = [&](const QString&) {
            asked = true;
            return tmp->filePath(QStringLiteral("x.txt"));
        };
        dns->_download_dns();
        settle();
        QVERIFY(!asked);
        QCOMPARE(agent->request_count(), 0u);
        QCOMPARE(count(), QStringLiteral("0 queries"));
    }

    void failed_listing_or_search_keeps_the_list_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("fault");
        for (const char* which : {"listing", "search"}) {
            QTest::addRow("%s refused", which) << which << "refused";
            QTest::addRow("%s not json", which) << which << "html";
            QTest::addRow("%s unreachable", which) << which << "closed";
        }
    }
    void failed_listing_or_search_keeps_the_list() {
        QFETCH(QString, which);
        QFETCH(QString, fault);
        agent->reply("GET", kHistory, AgentReply::json(log_of(3)));
        select(*agent);
        list_now(QStringLiteral("3 queries"));
        const std::string path = which == QLatin1String("listing") ? kHistory : kSearch;
        if (fault == QLatin1String("refused"))
            agent->reply("GET", path, AgentReply::json({{"success", false}, {"error", "No log"}}));
        if (fault == QLatin1String("html")) agent->reply("GET", path, AgentReply::text("<html>"));
        if (fault == QLatin1String("closed")) select_closed_port();
        ModalDriver driver;
        dns->dns_search()->setText(QStringLiteral("host"));
        if (which == QLatin1String("listing"))
            dns->_refresh_dns();
        else
            dns->_search_dns();
        settle();
        QCOMPARE(count(), QStringLiteral("3 queries"));
        QCOMPARE(rows().size(), 4);
        QCOMPARE(driver.seen.size(), 0);
    }

    void the_reply_that_arrives_last_is_shown() {
        agent->reply("GET", kHistory, AgentReply::json(log_of(5)).after(600ms));
        agent->reply("GET", kSearch, AgentReply::json(log_of(1, "results")));
        select(*agent);
        dns->_refresh_dns();
        dns->dns_search()->setText(QStringLiteral("host0"));
        dns->_search_dns();
        QTRY_COMPARE(count(), QStringLiteral("1 queries"));
        QTRY_COMPARE(count(), QStringLiteral("5 queries"));
        QCOMPARE(rows().size(), 6);
    }

    // --- clear -------------------------------------------------------------

    void clear_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("reply");  // JSON, or "closed"
        QTest::addColumn<QString>("title");  // of the message after the question; "" for none
        QTest::addColumn<QString>("text");   // "…*" checks the start
        QTest::newRow("answered no") << false << R"({"success":true})"
                                     << ""
                                     << "";
        QTest::newRow("cleared") << true << R"({"success":true,"message":"ignored"})"
                                 << "Success"
                                 << "DNS history cleared";
        QTest::newRow("refused") << true << R"({"success":false,"error":"Log is locked"})"
                                 << "Error"
                                 << "Log is locked";
        QTest::newRow("refused without a reason") << true << R"({"success":false})"
                                                  << "Error"
                                                  << "Failed to clear";
        QTest::newRow("unreachable") << true << "closed"
                                     << "Error"
                                     << "Connection refused*";
    }
    void clear() {
        QFETCH(bool, yes);
        QFETCH(QString, reply);
        QFETCH(QString, title);
        QFETCH(QString, text);
        agent->reply("GET", kHistory, AgentReply::json(log_of(4)));
        select(*agent);
        list_now(QStringLiteral("4 queries"));
        agent->reply("GET", kHistory, AgentReply::json(log_of(0)));
        if (reply == QLatin1String("closed"))
            select_closed_port();
        else
            agent->reply("POST", kClear, AgentReply::text(reply.toStdString(), "application/json"));
        ModalDriver driver;
        driver.press(yes ? QMessageBox::Yes : QMessageBox::No);
        button(QStringLiteral("🗑️ Clear History"))->click();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Confirm"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("Clear all DNS history for this client?"));
        if (title.isEmpty()) {
            settle();
            QCOMPARE(agent->requests(kClear).size(), 0u);
            QCOMPARE(driver.seen.size(), 1);
            QCOMPARE(count(), QStringLiteral("4 queries"));
            return;
        }
        QTRY_COMPARE(driver.seen.size(), 2);
        QCOMPARE(driver.seen[1].title, title);
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(driver.seen[1].text.startsWith(text.chopped(1)),
                     qPrintable(driver.seen[1].text));
        else
            QCOMPARE(driver.seen[1].text, text);
        if (title == QLatin1String("Success")) {
            QCOMPARE(agent->requests(kClear).size(), 1u);
            QVERIFY(agent->requests(kClear)[0].body.empty());
            // Listed again after the message.
            QTRY_COMPARE(count(), QStringLiteral("0 queries"));
            QCOMPARE(agent->requests(kHistory).size(), 2u);
        } else {
            settle();
            QCOMPARE(count(), QStringLiteral("4 queries"));  // the list as it was
            QCOMPARE(agent->requests(kHistory).size(), 1u);
        }
    }

    void clear_without_client_says_so() {
        ModalDriver driver;
        dns->_clear_dns_history();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(driver.seen[0].text, QStringLiteral("No client selected"));
        QCOMPARE(agent->request_count(), 0u);
    }

    // --- download ----------------------------------------------------------

    void download_saves_the_log_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("saved");
        QTest::newRow("proposed name") << "dns_history.txt"
                                       << "dns_history.txt";
        QTest::newRow("no extension gets .txt") << "lab-3 log"
                                                << "lab-3 log.txt";
        QTest::newRow("other extension kept") << "log.csv"
                                              << "log.csv";
    }
    void download_saves_the_log() {
        QFETCH(QString, chosen);
        QFETCH(QString, saved);
        std::string log;
        for (int i = 0; i < 20000; ++i)
            log += "2024-05-01 08:30:15 A host" + std::to_string(i) + ".example\n";
        agent->reply("GET", kDownload, AgentReply::text(log, "text/plain"));
        select(*agent);
        QString proposed;
        dns->choose_save_file = [&](const QString& name) {
            proposed = name;
            return tmp->filePath(chosen);
        };
        ModalDriver driver;
        button(QStringLiteral("📥 Download History"))->click();
        QCOMPARE(proposed, QStringLiteral("dns_history.txt"));
        QCOMPARE(driver.seen.size(), 0);  // nothing is shown on success
        QCOMPARE(entries_of(tmp->path()), QStringList({saved}));
        QVERIFY(read_file(tmp->filePath(saved)) == QByteArray::fromStdString(log));
        const auto sent = agent->requests(kDownload);
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].method, std::string("GET"));
        QCOMPARE(sent[0].target, kDownload);
        QCOMPARE(QString::fromStdString(sent[0].header("X-Auth-Token")), kToken);
    }

    void failed_download_leaves_no_file_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("message");  // "": the failure's text, naming the connection
        for (bool existing : {false, true}) {
            const char* suffix = existing ? "over a file" : "new file";
            QTest::addRow("401, %s", suffix) << "401" << existing << "Unauthorized";
            QTest::addRow("500, %s", suffix) << "500" << existing << "Log unreadable";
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
        if (fault == QLatin1String("401"))
            agent->reply("GET", kDownload,
                         AgentReply::json({{"success", false}, {"error", "Unauthorized"}}, 401));
        if (fault == QLatin1String("500"))
            agent->reply("GET", kDownload,
                         AgentReply::json({{"success", false}, {"error", "Log unreadable"}}, 500));
        if (fault == QLatin1String("404"))
            agent->reply("GET", kDownload, AgentReply::text("<html>gone</html>", "text/html", 404));
        if (fault == QLatin1String("stall"))
            agent->reply("GET", kDownload,
                         AgentReply::text(body, "text/plain").stalled_after(20000, 5s));
        if (fault == QLatin1String("drop"))
            agent->reply("GET", kDownload,
                         AgentReply::text(body, "text/plain").dropped_after(20000));
        if (fault == QLatin1String("closed"))
            select_closed_port();
        else
            select(*agent);
        dns->download_stall_timeout = 1.0;
        const QString target = tmp->filePath(QStringLiteral("dns_history.txt"));
        if (existing) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        dns->choose_save_file = [target](const QString&) { return target; };
        ModalDriver driver;
        dns->_download_dns();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(driver.seen[0].title, QStringLiteral("Error"));
        if (message.isEmpty())
            QVERIFY2(driver.seen[0].text.contains(QStringLiteral("Connection")),
                     qPrintable(driver.seen[0].text));
        else
            QCOMPARE(driver.seen[0].text, message);
        if (existing) {
            QCOMPARE(read_file(target), QByteArray("keep me"));
            QCOMPARE(entries_of(tmp->path()), QStringList({"dns_history.txt"}));
        } else {
            QCOMPARE(entries_of(tmp->path()), QStringList());
        }
    }

    void cancelled_download_sends_nothing() {
        select(*agent);
        dns->choose_save_file = [](const QString&) { return QString(); };
        ModalDriver driver;
        dns->_download_dns();
        settle();
        QCOMPARE(agent->requests(kDownload).size(), 0u);
        QCOMPARE(driver.seen.size(), 0);
    }

    // The console's own save dialog: a plain name in the download folder.
    void save_dialog_proposes_a_plain_name_in_the_download_folder() {
        select(*agent);
        ModalDriver driver;
        QString name;
        QString folder;
        QString suffix;
        driver.expect([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            if (auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name = entry->text();
            folder = dialog->directory().absolutePath();
            suffix = dialog->defaultSuffix();
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            dialog->reject();
        });
        dns->_download_dns();
        QCOMPARE(driver.seen.size(), 1);
        QCOMPARE(name, QStringLiteral("dns_history.txt"));
        QCOMPARE(suffix, QStringLiteral("txt"));
        const QString downloads =
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (QDir(downloads).exists()) QCOMPARE(folder, QDir(downloads).absolutePath());
        QCOMPARE(agent->requests(kDownload).size(), 0u);
    }

    void default_suffix_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("saved");
        QTest::newRow("bare name") << "/tmp/d/log"
                                   << "/tmp/d/log.txt";
        QTest::newRow("with extension") << "/tmp/d/log.csv"
                                        << "/tmp/d/log.csv";
        QTest::newRow("dotted folder, bare name") << "/tmp/d.x/log"
                                                  << "/tmp/d.x/log.txt";
        QTest::newRow("hidden name") << "/tmp/d/.log"
                                     << "/tmp/d/.log.txt";
        QTest::newRow("ending in a dot") << "/tmp/d/log."
                                         << "/tmp/d/log.";
    }
    void default_suffix() {
        QFETCH(QString, path);
        QFETCH(QString, saved);
        QCOMPARE(bc::ui::with_default_suffix(path, QStringLiteral(".txt")), saved);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestDnsTab test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_dns_tab.moc"
