// The typed API of the per-client tools (terminal, command history, DNS
// history, applications) against a fake agent on loopback: the requests as
// the agent receives them, the reply readers with tables of replies, and
// the round trip from our agent's to_json() to the console's from_json().

#include <QtTest>
#include <limits>

#include "api/apps.h"
#include "api/dns.h"
#include "api/history.h"
#include "api/terminal.h"
#include "fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/transport.h"
#include "net/client_connection.h"
#include "test_ports.h"

using bc::ClientConnection;
using bc::Json;
using bc::test::AgentReply;
using bc::test::FakeAgent;
namespace terminal = bc::api::terminal;
namespace history = bc::api::history;
namespace dns = bc::api::dns;
namespace apps = bc::api::apps;

namespace {

QByteArray body(const Json& reply) { return QByteArray::fromStdString(reply.dump()); }

// The execute request's body exactly as sent: its fields in their order.
const std::string kExecuteBody =
    "{\"command\":\" ls -la \\\"\u00e4\\\" "
    "\",\"as_root\":false,\"password\":\"\",\"cwd\":\"/home\"}";
Json parsed(const QByteArray& text) { return Json::parse(text.toStdString()); }

bc::api::terminal::ExecuteRequest ls_request() {
    bc::api::terminal::ExecuteRequest request;
    request.command = "ls";
    return request;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

QStringList q(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& text : texts) out << q(text);
    return out;
}

}  // namespace

class TestApiTools : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // --- terminal --------------------------------------------------------

    void output_text_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("trailing line break") << "hello\n"
                                             << "" << qint64(0) << "hello";
        QTest::newRow("both streams") << "a"
                                      << "b" << qint64(0) << "a\nError: b";
        QTest::newRow("only stderr") << ""
                                     << "denied\n"
                                     << qint64(1) << "Error: denied";
        QTest::newRow("blanks around both") << "  x \n\n"
                                            << "\t y \r\n"
                                            << qint64(3) << "x\nError: y";
        QTest::newRow("inner lines kept") << "l1\n  l2\n"
                                          << "" << qint64(0) << "l1\n  l2";
        QTest::newRow("nothing, code 0")
            << ""
            << "" << qint64(0) << "(Command executed successfully with no output)";
        QTest::newRow("nothing, code 2")
            << ""
            << "" << qint64(2) << "(Command exited with code 2 and no output)";
        QTest::newRow("only blanks, code 1")
            << " \n\t"
            << "\n"
            << qint64(1) << "(Command exited with code 1 and no output)";
        QTest::newRow("killed by a signal")
            << ""
            << "" << qint64(-9) << "(Command exited with code -9 and no output)";
        QTest::newRow("output hides the code") << "done"
                                               << "" << qint64(7) << "done";
    }
    void output_text() {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(qint64, code);
        QFETCH(QString, shown);
        QCOMPARE(terminal::output_text({out.toStdString(), err.toStdString(), code, {}}), shown);
    }

    void command_output_fields_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<qint64>("code");
        QTest::newRow("whole") << body({{"stdout", "o"}, {"stderr", "e"}, {"returncode", 4}}) << "o"
                               << "e" << qint64(4);
        QTest::newRow("missing") << body(Json::object()) << ""
                                 << "" << qint64(0);
        QTest::newRow("code as 2.0") << body({{"returncode", 2.0}}) << ""
                                     << "" << qint64(2);
        QTest::newRow("code as text") << body({{"returncode", "2"}}) << ""
                                      << "" << qint64(0);
        QTest::newRow("code as fraction") << body({{"returncode", 2.5}}) << ""
                                          << "" << qint64(0);
        QTest::newRow("code out of range") << QByteArray(R"({"returncode": 1e300})") << ""
                                           << "" << qint64(0);
        QTest::newRow("code past int64")
            << QByteArray(R"({"returncode": 18446744073709551615})") << ""
            << "" << std::numeric_limits<qint64>::max();
        QTest::newRow("code null") << body({{"returncode", nullptr}}) << ""
                                   << "" << qint64(0);
        QTest::newRow("streams not text") << body({{"stdout", 5}, {"stderr", Json::array()}}) << ""
                                          << "" << qint64(0);
        QTest::newRow("not an object") << QByteArray("[1]") << ""
                                       << "" << qint64(0);
    }
    void command_output_fields() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(qint64, code);
        const terminal::CommandOutput output = terminal::CommandOutput::from_json(parsed(reply));
        QCOMPARE(q(output.stdout_text), out);
        QCOMPARE(q(output.stderr_text), err);
        QCOMPARE(qint64(output.returncode), code);
    }

    void execute_request_as_sent() {
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/terminal/execute",
                    AgentReply::json({{"success", true}, {"stdout", "x\n"}}));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        terminal::ExecuteRequest request;
        request.command = " ls -la \"\u00e4\" ";
        const bc::Result<terminal::CommandOutput> ran = terminal::execute(client, request);
        QVERIFY(ran);
        QCOMPARE(ran.value().stdout_text, std::string("x\n"));
        const auto sent = agent.requests("/api/terminal/execute");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].method, std::string("POST"));
        // The fields in their order, the command untrimmed, "cwd" the fixed folder.
        QCOMPARE(sent[0].body, kExecuteBody);

        request.as_root = true;
        request.password = "r00t pw";
        QVERIFY(terminal::execute(client, request));
        QCOMPARE(agent.requests().back().json(), (Json{{"command", " ls -la \"ä\" "},
                                                       {"as_root", true},
                                                       {"password", "r00t pw"},
                                                       {"cwd", "/home"}}));
    }

    void execute_failures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");  // the whole text, or its start followed by "*"
        QTest::newRow("agent error") << "error"
                                     << "Permission denied";
        QTest::newRow("no error text") << "bare"
                                       << "Unknown error";
        QTest::newRow("not json") << "html"
                                  << "*";
        QTest::newRow("nothing listens") << "closed"
                                         << "Connection refused*";
        QTest::newRow("too slow") << "slow"
                                  << "Connection timed out*";
    }
    void execute_failures() {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        FakeAgent agent("127.0.0.2");
        int port = agent.port();
        if (fault == QLatin1String("error"))
            agent.reply(
                "POST", "/api/terminal/execute",
                AgentReply::json({{"success", false}, {"error", "Permission denied"}}, 500));
        if (fault == QLatin1String("bare"))
            agent.reply("POST", "/api/terminal/execute", AgentReply::json({{"success", false}}));
        if (fault == QLatin1String("html"))
            agent.reply("POST", "/api/terminal/execute", AgentReply::text("<html>oops</html>"));
        if (fault == QLatin1String("slow"))
            agent.reply(
                "POST", "/api/terminal/execute",
                AgentReply::json({{"success", true}}).after(std::chrono::milliseconds(3000)));
        if (fault == QLatin1String("closed")) port = bc::test::closed_port("127.0.0.2");
        const ClientConnection client(bc::test::transport(), agent.qhost(), port);
        const bc::Result<terminal::CommandOutput> ran =
            terminal::execute(client, ls_request(), 0.5);
        QVERIFY(!ran);
        if (error.endsWith(QLatin1Char('*'))) {
            QVERIFY2(ran.error().startsWith(error.chopped(1)), qPrintable(ran.error()));
            QVERIFY(!ran.error().isEmpty());
        } else {
            QCOMPARE(ran.error(), error);
        }
    }

    void root_check_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << body({{"success", true}}) << true;
        QTest::newRow("wrong password")
            << body({{"success", false}, {"error", "Wrong password"}}) << false;
        QTest::newRow("no success field") << body(Json::object()) << false;
        QTest::newRow("success as text") << body({{"success", "true"}}) << false;
    }
    void root_check() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/terminal/root",
                    AgentReply::text(reply.toStdString(), "application/json"));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        QCOMPARE(bool(terminal::check_root(client, QStringLiteral("pw ä"))), accepted);
        QCOMPARE(agent.requests("/api/terminal/root").back().body,
                 std::string(R"({"password":"pw ä"})"));
    }

    // --- command history -------------------------------------------------

    void history_entries_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("texts") << body({{"commands", {"ls", "cd /tmp", ""}}})
                               << QStringList({"ls", "cd /tmp", ""});
        QTest::newRow("missing") << body(Json::object()) << QStringList();
        QTest::newRow("not an array") << body({{"commands", "ls"}}) << QStringList();
        // Each element counts; one that is not a text shows what the agent sent.
        QTest::newRow("mixed") << QByteArray(R"({"commands": ["ls", 5, null, {"a": 1}]})")
                               << QStringList({"ls", "5", "", "{\"a\":1}"});
    }
    void history_entries() {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, commands);
        QCOMPARE(q(history::CommandHistory::from_json(parsed(reply)).commands), commands);
    }

    void history_requests() {
        FakeAgent agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        agent.reply("GET", "/api/history/commands",
                    AgentReply::json({{"success", true}, {"commands", {"a", "b"}}}));
        const bc::Result<history::CommandHistory> listed = history::commands(client);
        QVERIFY(listed);
        QCOMPARE(q(listed.value().commands), QStringList({"a", "b"}));
        QCOMPARE(agent.requests().back().target, std::string("/api/history/commands"));

        agent.reply("GET", "/api/history/commands",
                    AgentReply::json({{"success", false}, {"error", "No history"}}));
        QCOMPARE(history::commands(client).error(), QStringLiteral("No history"));
    }

    void history_clear_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");  // the message, or the error
        QTest::newRow("with message")
            << body({{"success", true}, {"message", "Cleared 12 entries"}}) << true
            << "Cleared 12 entries";
        QTest::newRow("without message") << body({{"success", true}}) << true << "History cleared";
        QTest::newRow("refused") << body({{"success", false}, {"error", "Read-only file system"}})
                                 << false << "Read-only file system";
        QTest::newRow("refused without error")
            << body({{"success", false}}) << false << "Failed to clear";
        QTest::newRow("not json") << QByteArray("<html>") << false << "*";
    }
    void history_clear() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        FakeAgent agent("127.0.0.2");
        agent.reply("POST", "/api/history/clear",
                    AgentReply::text(reply.toStdString(), "application/json"));
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        const bc::Result<history::ClearReply> cleared = history::clear(client);
        QCOMPARE(cleared.ok(), ok);
        if (text == QLatin1String("*"))
            QVERIFY(!cleared.error().isEmpty());  // the parser's words
        else
            QCOMPARE(ok ? q(cleared.value().message) : cleared.error(), text);
        // A POST without a body.
        const auto sent = agent.requests("/api/history/clear");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent[0].method, std::string("POST"));
        QVERIFY(sent[0].body.empty());
        QVERIFY(!sent[0].has_header("Content-Type"));
    }

    // --- DNS history -----------------------------------------------------

    void dns_entry_fields_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("timestamp");  // as shown
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("domain");
        QTest::newRow("long timestamp") << body({{"timestamp", "2024-05-01T08:30:15.123456"},
                                                 {"query_type", "AAAA"},
                                                 {"domain", "example.org"}})
                                        << "2024-05-01T08:30:15"
                                        << "AAAA"
                                        << "example.org";
        QTest::newRow("exactly 19")
            << body({{"timestamp", "2024-05-01 08:30:15"}}) << "2024-05-01 08:30:15"
            << ""
            << "";
        QTest::newRow("short timestamp") << body({{"timestamp", "08:30"}}) << "08:30"
                                         << ""
                                         << "";
        // Characters, not UTF-16 units: nineteen emoji are kept whole.
        QTest::newRow("wide characters")
            << body({{"timestamp", QString(QStringLiteral("🕒")).repeated(25).toStdString()}})
            << QString(QStringLiteral("🕒")).repeated(19) << ""
            << "";
        QTest::newRow("missing fields") << body(Json::object()) << ""
                                        << ""
                                        << "";
        QTest::newRow("not text") << body({{"timestamp", 1714552215}, {"domain", nullptr}})
                                  << "1714552215"
                                  << ""
                                  << "";
        QTest::newRow("not an object") << QByteArray(R"("example.org")") << ""
                                       << ""
                                       << "";
    }
    void dns_entry_fields() {
        QFETCH(QByteArray, entry);
        QFETCH(QString, timestamp);
        QFETCH(QString, type);
        QFETCH(QString, domain);
        const dns::DnsEntry read = dns::DnsEntry::from_json(parsed(entry));
        QCOMPARE(dns::shown_timestamp(read), timestamp);
        QCOMPARE(q(read.query_type), type);
        QCOMPARE(q(read.domain), domain);
    }

    void dns_listing_keys_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("history");
        QTest::addColumn<int>("results");
        QTest::newRow("history") << body({{"history", Json::array({Json::object(), 1})}}) << 2 << 0;
        QTest::newRow("results") << body({{"results", Json::array({Json::object()})}}) << 0 << 1;
        QTest::newRow("missing") << body(Json::object()) << 0 << 0;
        QTest::newRow("wrong type") << body({{"history", {{"a", 1}}}, {"results", 3}}) << 0 << 0;
    }
    void dns_listing_keys() {
        QFETCH(QByteArray, reply);
        QFETCH(int, history);
        QFETCH(int, results);
        QCOMPARE(int(dns::DnsListing::from_json(parsed(reply), dns::kHistoryKey).entries.size()),
                 history);
        QCOMPARE(int(dns::DnsListing::from_json(parsed(reply), dns::kResultsKey).entries.size()),
                 results);
    }

    void dns_requests() {
        FakeAgent agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        dns::DnsListing log;
        for (int i = 0; i < 1200; ++i)
            log.entries.push_back({"2024-05-01 08:30:" + std::to_string(10 + i % 50), "A",
                                   "host" + std::to_string(i) + ".example"});
        agent.reply("GET", "/api/dns/history", AgentReply::json(log.to_json(dns::kHistoryKey)));
        agent.reply("GET", "/api/dns/search",
                    AgentReply::json({{"success", true}, {"results", Json::array()}}));
        agent.reply("POST", "/api/dns/clear", AgentReply::json({{"success", true}}));

        const bc::Result<dns::DnsListing> whole = dns::history(client);
        QVERIFY(whole);
        QCOMPARE(whole.value().entries.size(), 1200u);  // every entry: the tab cuts, not the reader
        QCOMPARE(whole.value().entries[1199].domain, std::string("host1199.example"));

        // The search text goes as typed, blanks and all.
        QVERIFY(dns::search(client, QStringLiteral(" exa mple&x=1 ")));
        QCOMPARE(agent.requests().back().path, std::string("/api/dns/search"));
        QCOMPARE(agent.requests().back().param("domain"), std::string(" exa mple&x=1 "));

        QVERIFY(dns::clear(client));
        QCOMPARE(agent.requests().back().method, std::string("POST"));
        QVERIFY(agent.requests().back().body.empty());
        agent.reply("POST", "/api/dns/clear", AgentReply::json({{"success", false}}));
        QCOMPARE(dns::clear(client).error(), QStringLiteral("Failed to clear"));
        agent.reply("POST", "/api/dns/clear",
                    AgentReply::json({{"success", false}, {"error", "Log is locked"}}));
        QCOMPARE(dns::clear(client).error(), QStringLiteral("Log is locked"));
        agent.reply("GET", "/api/dns/history",
                    AgentReply::json({{"success", false}, {"error", "Not logging"}}));
        QCOMPARE(dns::history(client).error(), QStringLiteral("Not logging"));

        QCOMPARE(dns::download_request(client).url,
                 client.base_url().toStdString() + "/api/dns/download");
    }

    // --- applications ----------------------------------------------------

    void app_entries_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("category");
        QTest::newRow("whole") << body({{"name", "Firefox"}, {"category", "Internet"}})
                               << "📦 Firefox"
                               << "Internet";
        QTest::newRow("no name") << body({{"category", "Games"}}) << "📦 Unknown"
                                 << "Games";
        QTest::newRow("null name") << body({{"name", nullptr}}) << "📦 Unknown"
                                   << "";
        QTest::newRow("no category") << body({{"name", "Vim"}}) << "📦 Vim"
                                     << "";
        QTest::newRow("empty name") << body({{"name", ""}}) << "📦 "
                                    << "";
        QTest::newRow("name not text") << body({{"name", 7}, {"category", true}}) << "📦 7"
                                       << "true";
        QTest::newRow("not an object") << QByteArray("42") << "📦 Unknown"
                                       << "";
    }
    void app_entries() {
        QFETCH(QByteArray, entry);
        QFETCH(QString, shown);
        QFETCH(QString, category);
        const apps::AppEntry app = apps::AppEntry::from_json(parsed(entry));
        QCOMPARE(apps::shown_name(app), shown);
        QCOMPARE(q(app.category), category);
    }

    void app_list_requests() {
        FakeAgent agent("127.0.0.2");
        const ClientConnection client(bc::test::transport(), agent.qhost(), agent.port());
        agent.reply(
            "GET", "/api/apps/list",
            AgentReply::json({{"success", true},
                              {"apps", Json::array({{{"name", "a"}}, {{"category", "b"}}})}}));
        const bc::Result<apps::AppList> listed = apps::list(client);
        QVERIFY(listed);
        QCOMPARE(listed.value().apps.size(), 2u);
        QCOMPARE(agent.requests().back().target, std::string("/api/apps/list"));
        agent.reply("GET", "/api/apps/list", AgentReply::json({{"success", true}}));
        QVERIFY(apps::list(client));
        QCOMPARE(apps::list(client).value().apps.size(), 0u);
        agent.reply("GET", "/api/apps/list",
                    AgentReply::json({{"success", false}, {"error", "No package manager"}}));
        QCOMPARE(apps::list(client).error(), QStringLiteral("No package manager"));
    }

    // --- the requests as our agent reads them ------------------------------

    void requests_as_the_agent_reads_them_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");  // "" when it is read
        QTest::newRow("execute, whole")
            << "execute"
            << body({{"command", "ls"}, {"as_root", true}, {"password", "p"}, {"cwd", "/tmp"}})
            << "";
        QTest::newRow("execute, only the command") << "execute" << body({{"command", "ls"}}) << "";
        QTest::newRow("execute without command")
            << "execute" << body({{"as_root", false}}) << "Missing field \"command\"";
        QTest::newRow("execute, command not text")
            << "execute" << body({{"command", 5}}) << "Field \"command\" must be text, not number";
        QTest::newRow("execute, as_root not a boolean")
            << "execute" << body({{"command", "ls"}, {"as_root", "yes"}})
            << "Field \"as_root\" must be true or false, not string";
        QTest::newRow("execute, not an object")
            << "execute" << QByteArray("[1]") << "The request must be a JSON object, not array";
        QTest::newRow("root") << "root" << body({{"password", "pw"}}) << "";
        QTest::newRow("root without password")
            << "root" << body(Json::object()) << "Missing field \"password\"";
        QTest::newRow("search") << "search" << body({{"domain", "example"}}) << "";
        QTest::newRow("search without domain") << "search" << body(Json::object()) << "";
        QTest::newRow("search, domain not text")
            << "search" << body({{"domain", 3}}) << "Field \"domain\" must be text, not number";
    }
    void requests_as_the_agent_reads_them() {
        QFETCH(QString, which);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        const Json json = parsed(body);
        QString got;
        if (which == QLatin1String("execute"))
            got = terminal::ExecuteRequest::from_json(json).error();
        if (which == QLatin1String("root")) got = terminal::RootRequest::from_json(json).error();
        if (which == QLatin1String("search")) got = dns::SearchRequest::from_json(json).error();
        QCOMPARE(got, error);
    }

    // What the console sends is what our agent reads; what our agent sends
    // is what the console reads.
    void round_trips() {
        const terminal::ExecuteRequest request{"id -u", true, "pw", "/root"};
        const bc::Result<terminal::ExecuteRequest> request_back =
            terminal::ExecuteRequest::from_json(request.to_json());
        QVERIFY(request_back);
        QCOMPARE(request_back.value().command, request.command);
        QCOMPARE(request_back.value().as_root, true);
        QCOMPARE(request_back.value().password, request.password);
        QCOMPARE(request_back.value().cwd, request.cwd);
        QCOMPARE(terminal::ExecuteRequest{}.cwd, std::string("/home"));
        QCOMPARE(
            terminal::RootRequest::from_json(terminal::RootRequest{"x"}.to_json()).value().password,
            std::string("x"));
        QCOMPARE(dns::SearchRequest::from_json(dns::SearchRequest{"a b"}.to_json()).value().domain,
                 std::string("a b"));

        const terminal::CommandOutput output{"o", "e", -2, "/home"};
        const Json output_json = output.to_json();
        QCOMPARE(bc::api::succeeded(output_json), true);
        const terminal::CommandOutput output_back = terminal::CommandOutput::from_json(output_json);
        QCOMPARE(output_back.stdout_text, output.stdout_text);
        QCOMPARE(output_back.stderr_text, output.stderr_text);
        QCOMPARE(output_back.returncode, output.returncode);
        QCOMPARE(output_back.cwd, output.cwd);

        const history::CommandHistory commands{{"ls", "pwd"}};
        QCOMPARE(history::CommandHistory::from_json(commands.to_json()).commands,
                 commands.commands);
        QCOMPARE(history::ClearReply::from_json(history::ClearReply{"m"}.to_json()).message,
                 std::string("m"));

        dns::DnsListing listing;
        listing.entries.push_back({"t", "MX", "d"});
        for (const char* key : {dns::kHistoryKey, dns::kResultsKey}) {
            const Json reply = listing.to_json(key);
            QVERIFY(bc::api::succeeded(reply));
            const dns::DnsListing back = dns::DnsListing::from_json(reply, key);
            QCOMPARE(back.entries.size(), 1u);
            QCOMPARE(back.entries[0].query_type, std::string("MX"));
        }

        apps::AppList list;
        list.apps.push_back({"Vim", "Editors"});
        const apps::AppList list_back = apps::AppList::from_json(list.to_json());
        QCOMPARE(list_back.apps.size(), 1u);
        QCOMPARE(list_back.apps[0].name, std::string("Vim"));
        QCOMPARE(list_back.apps[0].category, std::string("Editors"));
    }
};

BC_TEST_GUILESS_MAIN(TestApiTools)
#include "test_api_tools.moc"
