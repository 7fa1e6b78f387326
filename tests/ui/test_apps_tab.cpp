// The Apps tab against a fake agent: the rows with their names and
// categories (also without either), the count, and the failures that
// change nothing.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <memory>

#include "console_application.h"
#include "features/apps/apps_tab.h"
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
using bc::test::ModalDriver;
using bc::ui::BrindlecoveAdmin;
using namespace std::chrono_literals;

namespace {

const std::string kList = "/api/apps/list";

QStringList row_texts(bc::ui::RowList* list) {
    QStringList out;
    for (QWidget* row : list->row_widgets())
        if (auto* text_row = qobject_cast<bc::ui::TextRow*>(row))
            out << text_row->texts().join(QStringLiteral(" | "));
    return out;
}

const Json kApps = Json::parse(R"({"success": true, "apps": [
  {"name": "Firefox", "category": "Internet"},
  {"category": "Games"},
  {"name": "Vim"},
  {"name": "<i>LibreOffice</i> Writer", "category": "Office"},
  {}
]})");

}  // namespace

class TestAppsTab : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgent> agent;
    std::unique_ptr<BrindlecoveAdmin> window;
    bc::ui::AppsTab* apps = nullptr;

    void select(const FakeAgent& a) { bc::test::select_client(*window, bc::test::client_of(a)); }
    QString count() const { return apps->apps_count_label()->text(); }
    QStringList rows() const { return row_texts(apps->apps_frame()); }
    QPushButton* refresh_button() const {
        return window->tab(QStringLiteral("📦 Apps"))->findChild<QPushButton*>();
    }
    void list_now(const QString& expected_count) {
        refresh_button()->click();
        QTRY_COMPARE(count(), expected_count);
    }
    static void settle() {
        QVERIFY(bc::wait_for_workers(10000));
        QCoreApplication::processEvents();
    }

  private Q_SLOTS:
    void init() {
        agent = std::make_unique<FakeAgent>("127.0.0.10");
        window = bc::test::make_window();
        apps = &bc::test::feature<bc::ui::AppsTab>(*window);
        window->select_tab(QStringLiteral("📦 Apps"));
    }
    void cleanup() {
        settle();
        window.reset();
        agent.reset();
    }

    void toolbar() {
        QCOMPARE(refresh_button()->text(), QStringLiteral("🔄 Refresh Apps"));
        QCOMPARE(refresh_button()->property("tone").toString(), QStringLiteral("primary"));
        QCOMPARE(count(), QStringLiteral("0 applications"));
        QVERIFY(apps->apps_count_label()->x() > refresh_button()->x());
        QVERIFY(rows().isEmpty());
    }

    void rows_with_and_without_name_or_category() {
        agent->reply("GET", kList, AgentReply::json(kApps));
        select(*agent);
        list_now(QStringLiteral("5 applications"));
        QCOMPARE(rows(), QStringList({"📦 Firefox | Internet", "📦 Unknown | Games", "📦 Vim | ",
                                      "📦 <i>LibreOffice</i> Writer | Office", "📦 Unknown | "}));
        QCOMPARE(agent->requests(kList).size(), 1u);
        QCOMPARE(agent->requests(kList)[0].target, kList);

        // The name at the left edge, the category at the right in "text_secondary".
        auto* row = qobject_cast<bc::ui::TextRow*>(apps->apps_frame()->row_widgets()[0]);
        QTRY_VERIFY(row->isVisible() && row->width() > 200);  // laid out
        const std::vector<QRect> cells = row->cell_rects();
        QCOMPARE(cells[0].left(), bc::ui::TextRow::kPadding);
        QCOMPARE(cells[1].right() + 1, row->width() - bc::ui::TextRow::kPadding);
        QCOMPARE(int(row->cells()[0].alignment), int(Qt::AlignLeft));
        QCOMPARE(int(row->cells()[1].alignment), int(Qt::AlignRight));
        QCOMPARE(*row->cells()[1].color, bc::ui::color(QStringLiteral("text_secondary")));
        QVERIFY(row->cells()[1].width == bc::ui::TextCell::kFitText);
        QCOMPARE(row->accessibleName(), QStringLiteral("📦 Firefox Internet"));
        QVERIFY(!row->grab().isNull());
    }

    void empty_or_missing_list_empties_the_rows_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("empty array") << QByteArray(R"({"success": true, "apps": []})");
        QTest::newRow("no apps field") << QByteArray(R"({"success": true})");
        QTest::newRow("apps not an array") << QByteArray(R"({"success": true, "apps": {"a": 1}})");
    }
    void empty_or_missing_list_empties_the_rows() {
        QFETCH(QByteArray, reply);
        agent->reply("GET", kList, AgentReply::json(kApps));
        select(*agent);
        list_now(QStringLiteral("5 applications"));
        agent->reply("GET", kList, AgentReply::text(reply.toStdString(), "application/json"));
        list_now(QStringLiteral("0 applications"));
        QVERIFY(rows().isEmpty());
    }

    void failure_changes_nothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("refused") << "refused";
        QTest::newRow("not json") << "html";
        QTest::newRow("unreachable") << "closed";
    }
    void failure_changes_nothing() {
        QFETCH(QString, fault);
        agent->reply("GET", kList, AgentReply::json(kApps));
        select(*agent);
        list_now(QStringLiteral("5 applications"));
        if (fault == QLatin1String("refused"))
            agent->reply("GET", kList,
                         AgentReply::json({{"success", false}, {"error", "No package database"}}));
        if (fault == QLatin1String("html")) agent->reply("GET", kList, AgentReply::text("<html>"));
        if (fault == QLatin1String("closed"))
            bc::test::select_client(*window,
                                    bc::test::connection(*window, QStringLiteral("127.0.0.10"),
                                                         bc::test::closed_port("127.0.0.10")));
        ModalDriver driver;
        apps->_refresh_apps();
        settle();
        QCOMPARE(count(), QStringLiteral("5 applications"));
        QCOMPARE(rows().size(), 5);
        QCOMPARE(driver.seen.size(), 0);
    }

    void no_client_sends_nothing() {
        refresh_button()->click();
        settle();
        QCOMPARE(agent->request_count(), 0u);
        QCOMPARE(count(), QStringLiteral("0 applications"));
    }

    void selection_change_does_not_refresh() {
        agent->reply("GET", kList, AgentReply::json(kApps));
        select(*agent);
        list_now(QStringLiteral("5 applications"));
        FakeAgent other("127.0.0.11");
        other.reply("GET", kList, AgentReply::json({{"success", true}, {"apps", Json::array()}}));
        select(other);
        window->workspace()._select_client(window->workspace().selected());  // a click on it
        settle();
        QCOMPARE(other.requests(kList).size(), 0u);
        QCOMPARE(count(), QStringLiteral("5 applications"));
    }

    void the_listing_that_arrives_last_is_shown() {
        auto calls = std::make_shared<std::atomic<int>>(0);
        agent->on("GET", kList, [calls](const bc::test::LoggedRequest&) {
            // The first press is answered late, after the second.
            if (++*calls == 1) return AgentReply::json(kApps).after(600ms);
            return AgentReply::json({{"success", true}, {"apps", {{{"name", "Only"}}}}});
        });
        select(*agent);
        refresh_button()->click();
        QTRY_COMPARE(agent->requests(kList).size(), 1u);
        refresh_button()->click();
        QTRY_COMPARE(count(), QStringLiteral("1 applications"));
        QTRY_COMPARE(count(), QStringLiteral("5 applications"));
        QCOMPARE(rows().size(), 5);
    }

    void many_apps_have_no_limit() {
        Json list = Json::array();
        for (int i = 0; i < 2500; ++i)
            list.push_back({{"name", "App " + std::to_string(i)}, {"category", "Utility"}});
        agent->reply("GET", kList, AgentReply::json({{"success", true}, {"apps", list}}));
        select(*agent);
        list_now(QStringLiteral("2500 applications"));
        QCOMPARE(rows().size(), 2500);
        QCOMPARE(rows().last(), QStringLiteral("📦 App 2499 | Utility"));
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestAppsTab test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_apps_tab.moc"
