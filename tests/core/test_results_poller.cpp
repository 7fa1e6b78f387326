// The results of the tests as the pollers collect them: the shared map and
// its file (ResultsStore), and ResultsPoller against fake agents on
// loopback, with a short schedule.

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <memory>

#include "fake_agent.h"
#include "fixtures/console_capture.h"
#include "fixtures/transport.h"
#include "quiz/quiz_store.h"
#include "quiz/results_poller.h"
#include "quiz/results_store.h"
#include "quiz_test_support.h"
#include "roster/roster.h"
#include "socket_guard.h"
#include "test_ports.h"
#include "util/program_dir.h"

using bc::ClientPtr;
using bc::Json;
using bc::quiz::PollSchedule;
using bc::quiz::ResultsPoller;
using bc::quiz::ResultsStore;
using bc::test::AgentReply;
using bc::test::ConsoleCapture;
using bc::test::FakeAgent;
using bc::test::js;
using bc::test::TempHome;

namespace {

constexpr PollSchedule kQuick{3, std::chrono::milliseconds(5), 3.0};

ClientPtr connected_client(const QString& host, int port, const QString& hostname) {
    auto client = std::make_shared<bc::ClientConnection>(bc::test::transport(), host, port);
    client->set_hostname(hostname);
    client->connected = true;
    return client;
}

ClientPtr client_of(const FakeAgent& agent, const QString& hostname) {
    return connected_client(agent.qhost(), agent.port(), hostname);
}

AgentReply result_reply(const Json& result) {
    return AgentReply::json({{"success", true}, {"result", result}});
}

// Serves a new score on every request: a student who changes the answer.
void serve_changing_score(FakeAgent& agent, const char* name) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    agent.on("GET", "/api/test/result", [calls, name](const bc::test::LoggedRequest&) {
        return result_reply({{"student_name", name}, {"score", ++*calls}, {"total", 10}});
    });
}

bool wait_finished(const std::vector<std::unique_ptr<ResultsPoller>>& pollers) {
    QElapsedTimer clock;
    clock.start();
    for (const auto& p : pollers)
        while (!p->finished() && clock.elapsed() < 20000) QTest::qWait(5);
    for (const auto& p : pollers)
        if (!p->finished()) return false;
    return true;
}

}  // namespace

class TestResultsPoller : public QObject {
    Q_OBJECT

    QTemporaryDir program_dir_;

  private Q_SLOTS:
    void init() { bc::set_program_dir(program_dir_.path()); }
    void cleanup() {
        bc::set_program_dir(QString());
        BC_VERIFY_LOOPBACK_ONLY();
    }

    // Two pollers of one test ask the same students: each host's first
    // result is recorded once, a changed result later is not, and a second
    // agent on the same host (another port) counts as that host.
    void two_pollers_of_one_test_record_each_host_once() {
        TempHome home;
        FakeAgent ada("127.0.0.2");
        FakeAgent bo("127.0.0.3");
        FakeAgent ada_again("127.0.0.2");
        ada.reply("GET", "/api/test/result",
                  result_reply({{"student_name", "Ada"}, {"score", 9}, {"total", 10}}));
        serve_changing_score(bo, "Bo");
        ada_again.reply("GET", "/api/test/result",
                        result_reply({{"student_name", "Impostor"}, {"score", 10}}));

        std::mutex lock;
        ResultsStore results(lock);
        bc::Roster roster;
        roster.insert(client_of(ada, "lab-01"));
        roster.insert(client_of(bo, "lab-02"));
        roster.insert(client_of(ada_again, "lab-01b"));
        ConsoleCapture console;
        std::vector<std::unique_ptr<ResultsPoller>> pollers;
        for (int i = 0; i < 2; ++i) {
            pollers.push_back(std::make_unique<ResultsPoller>(
                "t1", [&roster] { return roster.connected(); }, results, kQuick));
        }
        QVERIFY(wait_finished(pollers));
        for (const auto& p : pollers) QCOMPARE(p->cycles_run(), 3);
        // Every poller asked every client in every cycle.
        QCOMPARE(ada.requests("/api/test/result").size(), 6u);
        QCOMPARE(bo.requests("/api/test/result").size(), 6u);
        QCOMPARE(ada_again.requests("/api/test/result").size(), 6u);

        const std::vector<Json> filed = results.entry("t1");
        QCOMPARE(filed.size(), 2u);
        QStringList hosts, names;
        for (const Json& r : filed) {
            hosts << QString::fromStdString(r.value("client_host", ""));
            names << QString::fromStdString(r.value("student_name", ""));
        }
        hosts.sort();
        QCOMPARE(hosts, QStringList({"127.0.0.2", "127.0.0.3"}));
        // Each poller asks Ada's agent before the second one on her host.
        QVERIFY(names.contains("Ada"));
        QVERIFY(!names.contains("Impostor"));
        for (const Json& r : filed) {
            if (r.value("student_name", "") == "Bo") {
                // One of the two offered in the pollers' first cycles (they
                // ask at the same time); the later, changed ones are not kept.
                QVERIFY2(r.value("score", 0) <= 2, r.dump().c_str());
                QCOMPARE(r.value("client_hostname", ""), std::string("lab-02"));
            }
        }
        // The file holds what memory holds, and each filing printed a line.
        const auto on_disk = bc::quiz::read_results_file(bc::quiz::results_file_path());
        QVERIFY(on_disk.ok());
        QCOMPARE(js(on_disk.value()), js(results.snapshot()));
        QCOMPARE(console.starting_with("[DEBUG] Got result from ").size(), 2);
        QCOMPARE(console.starting_with("[DEBUG] Got result from lab-02: ").size(), 1);
    }

    // A failure for one client is printed and the cycle goes on; the client
    // is asked again in the next cycle. Clients that are not connected at a
    // cycle's start are not asked.
    void failures_are_printed_and_retried() {
        TempHome home;
        FakeAgent html("127.0.0.2");
        html.reply("GET", "/api/test/result", AgentReply::text("<html>busy</html>"));
        FakeAgent good("127.0.0.4");
        good.reply("GET", "/api/test/result",
                   result_reply({{"student_name", "Cy"}, {"score", 2.5}, {"total", 4}}));
        FakeAgent away("127.0.0.5");

        std::mutex lock;
        ResultsStore results(lock);
        bc::Roster roster;
        roster.insert(connected_client(QStringLiteral("127.0.0.3"),
                                       bc::test::closed_port("127.0.0.3"),
                                       QStringLiteral("lab\n03")));
        roster.insert(client_of(html, "lab-02"));
        roster.insert(client_of(good, "lab-04"));
        ClientPtr gone = client_of(away, "lab-05");
        gone->connected = false;
        roster.insert(gone);

        ConsoleCapture console;
        {
            ResultsPoller poller("t2", [&roster] { return roster.connected(); }, results,
                                 {2, std::chrono::milliseconds(5), 3.0});
            QTRY_VERIFY(poller.finished());
        }
        const QStringList refused = console.starting_with("[DEBUG] Poll error for lab\\x0a03: ");
        QCOMPARE(refused.size(), 2);
        QVERIFY2(refused[0].contains("Connection refused"), qPrintable(refused[0]));
        QCOMPARE(console.starting_with("[DEBUG] Poll error for lab-02: ").size(), 2);
        QCOMPARE(html.requests("/api/test/result").size(), 2u);
        QCOMPARE(away.requests().size(), 0u);
        QCOMPARE(results.entry("t2").size(), 1u);
        QVERIFY(console.contains("[DEBUG] Got result from lab-04: 2.5/4"));
    }

    // stop() cuts the sleep short: a poller of ten minutes ends at once.
    void stop_ends_the_poller_early() {
        TempHome home;
        std::mutex lock;
        ResultsStore results(lock);
        std::atomic<int> asked{0};
        auto poller = std::make_unique<ResultsPoller>(
            "t3",
            [&asked] {
                ++asked;
                return std::vector<ClientPtr>{};
            },
            results);
        QTRY_COMPARE(asked.load(), 1);
        poller->stop();
        QTRY_VERIFY(poller->finished());
        poller.reset();
        QCOMPARE(asked.load(), 1);
    }

    // A new push empties the entry in memory: a reload does not bring the
    // old results back from the file, it writes the emptied entry out.
    void reload_after_a_push_keeps_the_emptied_entry() {
        TempHome home;
        bc::quiz::ResultsMap stored;
        stored.entry("t4").push_back(Json{{"student_name", "Old"}, {"client_host", "127.0.0.2"}});
        QVERIFY(bc::quiz::save_results(stored).ok());

        std::mutex lock;
        ResultsStore results(lock);
        results.reload();
        QCOMPARE(results.entry("t4").size(), 1u);
        results.clear_entry("t4");
        QVERIFY(results.pending());
        QVERIFY(results.reload_entry("t4").empty());
        QVERIFY(!results.pending());
        const auto on_disk = bc::quiz::read_results_file(bc::quiz::results_file_path());
        QVERIFY(on_disk.ok());
        QCOMPARE(js(on_disk.value()), QStringLiteral(R"({"t4":[]})"));

        // A result of the same host now counts as new.
        Json again = {{"student_name", "New"}};
        QVERIFY(results.file_polled_result("t4", again, "127.0.0.2", ""));
        QCOMPARE(again.value("client_hostname", ""), std::string("Unknown"));
    }

    // A result that only memory holds (its save failed) survives a reload,
    // and reaches the file with the next save that works.
    void reload_keeps_results_a_failed_save_left_out() {
        TempHome home;
        std::mutex lock;
        ResultsStore results(lock);
        const QString path = bc::quiz::results_file_path();
        QVERIFY(QDir().mkpath(path));  // a folder at the name: saves fail
        ConsoleCapture console;
        Json result = {{"student_name", "Dee"}, {"score", 1}};
        QVERIFY(results.file_polled_result("t5", result, "127.0.0.6", "lab-06"));
        QVERIFY(console.contains("[DEBUG] Error saving test results: "));
        QVERIFY(results.pending());
        QCOMPARE(results.reload_entry("t5").size(), 1u);
        QVERIFY(QFileInfo(path).isDir());

        QVERIFY(QDir(path).removeRecursively());
        QCOMPARE(results.reload_entry("t5").size(), 1u);
        QVERIFY(!results.pending());
        const auto on_disk = bc::quiz::read_results_file(path);
        QVERIFY(on_disk.ok());
        QCOMPARE(on_disk.value().find("t5")->size(), 1u);
    }
};

BC_TEST_GUILESS_MAIN(TestResultsPoller)
#include "test_results_poller.moc"
