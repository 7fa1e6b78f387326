// Every endpoint of our agent as a plain function from a request to a
// reply: no socket, a sandbox folder of the test's own, fakes for the root
// password check and the desktop session.

#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <filesystem>
#include <set>

#include "agent_test_support.h"
#include "protocol/endpoints.h"

using bc::field;
using bc::Json;
using bc::agent::Reply;
using namespace bc::agent::test;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(Json)

namespace {

// A body handed over in pieces of `size` bytes, as the server streams one.
class Pieces : public bc::agent::BodySource {
  public:
    Pieces(std::string body, std::size_t size) : body_(std::move(body)), size_(size) {}
    bool next(std::string& piece) override {
        if (at_ >= body_.size()) return false;
        piece = body_.substr(at_, size_);
        at_ += piece.size();
        return true;
    }
    std::optional<Failure> failure() const override { return std::nullopt; }

  private:
    std::string body_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The names of a listing reply, in order.
QStringList names(const Reply& reply) {
    QStringList out;
    for (const Json& item : reply.json_body().value("items", Json::array()))
        out << QString::fromStdString(field(item, "name", ""));
    return out;
}

QString error_of(const Reply& r) { return QString::fromStdString(r.error_text()); }

Json test_record() {
    return Json{
        {"id", "ab12cd34"},
        {"name", "Maths"},
        {"duration_seconds", 600},
        {"questions",
         {{{"id", 1}, {"text", "2+2?"}, {"options", {"3", "4", "5", "6"}}, {"correct", 1}},
          {{"id", 3}, {"text", "3*3?"}, {"options", {"9", "6", "3", "0"}}, {"correct", 0}}}},
        {"created", "2024-05-01 10:00"}};
}

}  // namespace

class TestAgentHandlers : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // --- access ---
    void access_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");  // "-" sends no header
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("ping without token") << "GET"
                                            << "/api/ping"
                                            << "-" << 200 << "";
        QTest::newRow("ping with a wrong token") << "GET"
                                                 << "/api/ping"
                                                 << "nope" << 200 << "";
        QTest::newRow("no token") << "GET"
                                  << "/api/files/list"
                                  << "-" << 401 << "Missing X-Auth-Token";
        QTest::newRow("empty token") << "GET"
                                     << "/api/files/list"
                                     << "" << 401 << "Invalid X-Auth-Token";
        QTest::newRow("wrong token") << "GET"
                                     << "/api/files/list"
                                     << "s3cret-tokeN" << 401 << "Invalid X-Auth-Token";
        QTest::newRow("token prefix") << "GET"
                                      << "/api/files/list"
                                      << "s3cret" << 401 << "Invalid X-Auth-Token";
        QTest::newRow("token and more") << "GET"
                                        << "/api/files/list"
                                        << "s3cret-token " << 401 << "Invalid X-Auth-Token";
        QTest::newRow("unknown endpoint")
            << "GET"
            << "/api/nothing" << kToken << 404 << "No such endpoint: /api/nothing";
        QTest::newRow("wrong method") << "POST"
                                      << "/api/ping" << kToken << 405 << "not allowed";
        QTest::newRow("wrong method, files")
            << "GET"
            << "/api/files/write" << kToken << 405 << "not allowed";
    }
    void access() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        bc::agent::Request r;
        r.method = method.toStdString();
        r.path = path.toStdString();
        r.params["path"] = "/";
        if (token != QLatin1String("-")) r.headers["x-auth-token"] = token.toStdString();
        const Reply reply = f.agent->handle(r);
        QCOMPARE(reply.status, status);
        if (!error.isEmpty())
            QVERIFY2(error_of(reply).contains(error), qPrintable(error_of(reply)));
        else
            QVERIFY(reply.succeeded());
    }

    // Every endpoint but ping refuses a request without the token, and none
    // of them acts on it: the sandbox and the stores stay as they were.
    void every_endpoint_needs_the_token() {
        Fixture f;
        f.services.usb->record({"add", "1234", "5678", "V", "P", "", ""});
        const std::pair<const char*, const char*> endpoints[] = {
            {"GET", "/api/screen/thumbnail"},  {"GET", "/api/screen/capture"},
            {"GET", "/api/system/info"},       {"GET", "/api/system/live"},
            {"GET", "/api/files/list"},        {"GET", "/api/files/properties"},
            {"GET", "/api/files/download"},    {"POST", "/api/files/mkdir"},
            {"POST", "/api/files/write"},      {"POST", "/api/files/rename"},
            {"POST", "/api/files/delete"},     {"POST", "/api/terminal/execute"},
            {"POST", "/api/terminal/root"},    {"GET", "/api/history/commands"},
            {"POST", "/api/history/clear"},    {"GET", "/api/dns/history"},
            {"GET", "/api/dns/search"},        {"GET", "/api/dns/download"},
            {"POST", "/api/dns/clear"},        {"GET", "/api/apps/list"},
            {"POST", "/api/control/lock"},     {"POST", "/api/control/reboot"},
            {"POST", "/api/control/shutdown"}, {"POST", "/api/control/openurl"},
            {"GET", "/api/usb/alerts"},        {"POST", "/api/usb/acknowledge"},
            {"POST", "/api/vnc/start"},        {"POST", "/api/vnc/stop"},
            {"POST", "/api/screen/receive"},   {"POST", "/api/test/start"},
            {"GET", "/api/test/result"},       {"POST", "/api/test/leaderboard"}};
        for (const auto& [method, path] : endpoints) {
            const Reply reply =
                f.call(method, path, Json{{"path", "/docs/a.txt"}, {"command", "touch /x"}}, false);
            QCOMPARE(reply.status, 401);
            QCOMPARE(reply.error_text(), std::string("Missing X-Auth-Token"));
        }
        QVERIFY(fs::exists(f.root + "/docs/a.txt"));
        QCOMPARE(f.services.usb->size(), 1u);
        QVERIFY(f.session->asked.empty());
        QVERIFY(f.services.history->entries().empty());
    }

    // The route table and the protocol's list of endpoints name the same
    // endpoints, each once: a new endpoint without a handler, or a handler
    // left behind by an endpoint that went, fails here. Through the agent
    // itself, every endpoint is routed (401 without the token, not 404 or
    // 405), and only ping is open.
    void routes_match_the_endpoints() {
        using Key = std::pair<std::string, std::string>;
        std::set<Key> endpoints;
        for (const bc::protocol::Endpoint& e : bc::protocol::all_endpoints())
            QVERIFY2(endpoints.insert({e.method, e.path}).second, e.path);
        std::set<Key> routed;
        for (const bc::agent::handlers::Route& r : bc::agent::handlers::routes()) {
            QVERIFY2(routed.insert({r.endpoint.method, r.endpoint.path}).second, r.endpoint.path);
            QVERIFY2(r.handler != nullptr, r.endpoint.path);
            QVERIFY2(endpoints.count({r.endpoint.method, r.endpoint.path}),
                     qPrintable(QStringLiteral("a handler without an endpoint: %1 %2")
                                    .arg(r.endpoint.method, r.endpoint.path)));
            QCOMPARE(r.access == bc::agent::handlers::Access::Open,
                     std::string(r.endpoint.path) == "/api/ping");
        }
        for (const Key& e : endpoints)
            QVERIFY2(routed.count(e),
                     qPrintable(QStringLiteral("an endpoint without a handler: %1 %2")
                                    .arg(e.first.c_str(), e.second.c_str())));

        Fixture f;
        for (const auto& [method, path] : endpoints) {
            const Reply reply = f.call(method, path, nullptr, false);
            QCOMPARE(reply.status, path == "/api/ping" ? 200 : 401);
        }
    }

    void no_password_configured_refuses_all_but_ping() {
        Fixture f([](bc::agent::AgentConfig& c) { c.password.clear(); });
        QCOMPARE(f.call("GET", "/api/files/list", Json{{"path", "/"}}).status, 401);
        QCOMPARE(f.call("GET", "/api/files/list", Json{{"path", "/"}}).error_text(),
                 std::string("No client password is configured on this agent"));
        QCOMPARE(f.call("GET", "/api/ping", nullptr, false).status, 200);
    }

    void ping() {
        Fixture f;
        const Json reply = f.call("GET", "/api/ping", nullptr, false).json_body();
        QCOMPARE(reply, (Json{{"success", true}, {"hostname", bc::agent::machine_name()}}));
    }

    // --- files ---
    void files_list_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("names");
        const QStringList docs = {"sub", "a.txt", "abs-link", "inner-link", "rel-link"};
        QTest::newRow("root") << "/" << 200 << "" << QStringList{"docs", "outdir"};
        QTest::newRow("folder") << "/docs" << 200 << "" << docs;
        QTest::newRow("trailing slash") << "/docs/" << 200 << "" << docs;
        QTest::newRow("double slashes") << "//docs//" << 200 << "" << docs;
        QTest::newRow("dot") << "/./docs/." << 200 << "" << docs;
        QTest::newRow("missing") << "/missing" << 404 << "No such file or folder: /missing"
                                 << QStringList{};
        QTest::newRow("a file") << "/docs/a.txt" << 400 << "Not a folder" << QStringList{};
        QTest::newRow("dot dot") << "/docs/../.." << 400 << "must not contain \"..\""
                                 << QStringList{};
        QTest::newRow("dot dot inside")
            << "/docs/sub/.." << 400 << "must not contain \"..\"" << QStringList{};
        QTest::newRow("relative") << "docs" << 400 << "must be absolute" << QStringList{};
        QTest::newRow("empty") << "" << 400 << "The path is empty" << QStringList{};
        QTest::newRow("link to a folder outside")
            << "/outdir" << 404 << "No such file" << QStringList{};
        QTest::newRow("NUL byte") << QString::fromLatin1("/docs\0/x", 8) << 400 << "NUL byte"
                                  << QStringList{};
        QTest::newRow("too long") << "/" + QString(5000, QLatin1Char('a')) << 400
                                  << "longer than 4096" << QStringList{};
    }
    void files_list() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        Fixture f;
        const Reply reply = f.call("GET", "/api/files/list", Json{{"path", path.toStdString()}});
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(::names(reply), names);
        } else {
            QVERIFY2(error_of(reply).contains(error), qPrintable(error_of(reply)));
            QCOMPARE(reply.succeeded(), false);
        }
    }

    void files_list_items() {
        Fixture f;
        const Json items =
            f.call("GET", "/api/files/list", Json{{"path", "/docs"}}).json_body()["items"];
        const Json& sub = items[0];
        QCOMPARE(sub["path"], Json("/docs/sub"));
        QCOMPARE(sub["is_dir"], Json(true));
        QCOMPARE(QString::fromStdString(sub["permissions"].get<std::string>()).at(0),
                 QLatin1Char('d'));
        const Json& a = items[1];
        QCOMPARE(a["size"], Json(5));
        QCOMPARE(a["is_dir"], Json(false));
        QCOMPARE(a["modified"].get<std::string>().size(), 19u);
        // A link inside the sandbox shows what it leads to; one out of it shows nothing of it.
        QCOMPARE(items[3]["name"], Json("inner-link"));
        QCOMPARE(items[3]["size"], Json(5));
        QCOMPARE(items[2]["size"],
                 Json(static_cast<long long>(
                     fs::read_symlink(f.root + "/docs/abs-link").string().size())));
    }

    void files_wrong_request_types_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("list without path")
            << "GET"
            << "/api/files/list" << QByteArray() << "Missing field \"path\"";
        QTest::newRow("mkdir path a number") << "POST"
                                             << "/api/files/mkdir" << QByteArray("{\"path\": 5}")
                                             << "Field \"path\" must be text, not number";
        QTest::newRow("mkdir path null")
            << "POST"
            << "/api/files/mkdir" << QByteArray("{\"path\": null}") << "Missing field \"path\"";
        QTest::newRow("write content an array")
            << "POST"
            << "/api/files/write" << QByteArray("{\"path\": \"/x\", \"content\": [1]}")
            << "Field \"content\" must be text, not array";
        QTest::newRow("write unknown encoding")
            << "POST"
            << "/api/files/write"
            << QByteArray("{\"path\": \"/x\", \"content\": \"aa\", \"encoding\": \"hex\"}")
            << "Unknown encoding \"hex\"";
        QTest::newRow("write invalid base64")
            << "POST"
            << "/api/files/write"
            << QByteArray(
                   "{\"path\": \"/docs/a.txt\", \"content\": \"@@@=\", \"encoding\": \"base64\"}")
            << "not valid Base64";
        QTest::newRow("write base64 with a line break")
            << "POST"
            << "/api/files/write"
            << QByteArray(
                   "{\"path\": \"/docs/a.txt\", \"content\": \"aGk\\n=\", \"encoding\": "
                   "\"base64\"}")
            << "not valid Base64";
        // Strict Base64: padded, nothing after the padding, the unused
        // bits of the last group zero; a cut-off upload is never stored.
        for (const char* content :
             {"QUJ", "Q", "QUJDx", "QQ==QQ==", "QQ=", "QR==", "QUJD===", "Q===", "=QUJ"})
            QTest::newRow(qPrintable(QStringLiteral("write base64 %1").arg(content)))
                << "POST"
                << "/api/files/write"
                << QByteArray("{\"path\": \"/docs/a.txt\", \"content\": \"") + content +
                       "\", \"encoding\": \"base64\"}"
                << "The content is not valid Base64";
        QTest::newRow("rename new_path missing")
            << "POST"
            << "/api/files/rename" << QByteArray("{\"old_path\": \"/docs/a.txt\"}")
            << "Missing field \"new_path\"";
        QTest::newRow("rename old_path an object")
            << "POST"
            << "/api/files/rename" << QByteArray("{\"old_path\": {}, \"new_path\": \"/b\"}")
            << "Field \"old_path\" must be text, not object";
        QTest::newRow("delete body an array") << "POST"
                                              << "/api/files/delete" << QByteArray("[\"/docs\"]")
                                              << "must be a JSON object, not array";
        QTest::newRow("delete body not JSON")
            << "POST"
            << "/api/files/delete" << QByteArray("path=/docs") << "not valid JSON";
        QTest::newRow("delete body cut off")
            << "POST"
            << "/api/files/delete" << QByteArray("{\"path\": \"/do") << "not valid JSON";
        QTest::newRow("nested too deep")
            << "POST"
            << "/api/files/delete"
            << QByteArray(std::string(200, '[').c_str()) + QByteArray(std::string(200, ']').c_str())
            << "nested more than 64 levels";
        // The parser's bound exactly: 64 levels are read (and refused as no
        // object), 65 are not read at all.
        QTest::newRow("nested 64 levels")
            << "POST"
            << "/api/files/delete" << QByteArray(64, '[') + QByteArray(64, ']')
            << "must be a JSON object, not array";
        QTest::newRow("nested 65 levels")
            << "POST"
            << "/api/files/delete" << QByteArray(65, '[') + QByteArray(65, ']')
            << "nested more than 64 levels";
        QTest::newRow("not UTF-8")
            << "POST"
            << "/api/files/delete" << QByteArray("{\"path\": \"/docs/\xff\"}") << "not valid JSON";
    }
    // A bad request is refused with a text naming what is wrong, and
    // touches nothing.
    void files_wrong_request_types() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        Fixture f;
        const Reply reply = f.raw(method.toStdString(), path.toStdString(), body.toStdString());
        QCOMPARE(reply.status, 400);
        QVERIFY2(error_of(reply).contains(error), qPrintable(error_of(reply)));
        QCOMPARE(read_text(f.root + "/docs/a.txt"), std::string("hello"));
        QVERIFY(fs::exists(f.root + "/docs/sub/deep.txt"));
        QVERIFY(!fs::exists(f.root + "/x"));
        // The agent keeps serving.
        QVERIFY(f.call("GET", "/api/files/list", Json{{"path", "/docs"}}).succeeded());
    }

    // The body limit holds for a request handed to the agent itself too, not
    // only in the server: refused unread, with the server's text.
    void body_over_the_limit_is_refused() {
        Fixture f([](bc::agent::AgentConfig& c) { c.max_body_bytes = 1 << 20; });
        const Json write{{"path", "/docs/big.txt"}, {"content", std::string(1 << 20, 'a')}};
        const Reply reply = f.raw("POST", "/api/files/write", write.dump());
        QCOMPARE(reply.status, 413);
        QVERIFY2(error_of(reply).contains("larger than the agent's limit of 1 MiB"),
                 qPrintable(error_of(reply)));
        QVERIFY(!fs::exists(f.root + "/docs/big.txt"));
    }

    void files_properties_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<Json>("expected");  // fields that must match
        QTest::newRow("file") << "/docs/a.txt" << 200
                              << Json{{"name", "a.txt"},
                                      {"path", "/docs/a.txt"},
                                      {"type", "File"},
                                      {"size", 5},
                                      {"size_formatted", "5.0 B"}};
        QTest::newRow("folder") << "/docs/" << 200
                                << Json{{"name", "docs"},
                                        {"type", "Folder"},
                                        {"size_formatted", "6 items"}};
        QTest::newRow("root") << "/" << 200 << Json{{"name", "/"}, {"type", "Folder"}};
        QTest::newRow("link") << "/docs/inner-link" << 200
                              << Json{{"type", "Link"}, {"link_target", "a.txt"}};
        QTest::newRow("missing") << "/docs/none" << 404 << Json::object();
        QTest::newRow("dot dot") << "/docs/../../outside" << 400 << Json::object();
        QTest::newRow("below a link out") << "/outdir/secret.txt" << 404 << Json::object();
    }
    void files_properties() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(Json, expected);
        Fixture f;
        bc::agent::test::write_text(f.root + "/docs/sub2/.keep", "");  // six entries in /docs
        const Reply reply =
            f.call("GET", "/api/files/properties", Json{{"path", path.toStdString()}});
        QCOMPARE(reply.status, status);
        const Json props = reply.json_body().value("properties", Json::object());
        for (const auto& [key, value] : expected.items()) QCOMPARE(props.value(key, Json()), value);
    }

    void files_download_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("file") << "/docs/a.txt" << 200 << QByteArray("hello");
        QTest::newRow("link inside") << "/docs/inner-link" << 200 << QByteArray("hello");
        QTest::newRow("absolute link out") << "/docs/abs-link" << 404 << QByteArray();
        QTest::newRow("relative link out") << "/docs/rel-link" << 404 << QByteArray();
        QTest::newRow("through a link out") << "/outdir/secret.txt" << 404 << QByteArray();
        QTest::newRow("a folder") << "/docs" << 400 << QByteArray();
        QTest::newRow("a FIFO") << "/docs/fifo" << 400 << QByteArray();
        QTest::newRow("dot dot") << "/docs/../../outside/secret.txt" << 400 << QByteArray();
    }
    void files_download() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, content);
        Fixture f;
        QCOMPARE(mkfifo((f.root + "/docs/fifo").c_str(), 0600), 0);
        const Reply reply =
            f.call("GET", "/api/files/download", Json{{"path", path.toStdString()}});
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QVERIFY(reply.stream);
            QCOMPARE(QByteArray::fromStdString(reply.stream->read_all()), content);
            QCOMPARE(reply.content_type, std::string("application/octet-stream"));
        } else {
            QVERIFY(!reply.stream);
            QCOMPARE(reply.succeeded(), false);
        }
    }

    void files_write_data() {
        QTest::addColumn<Json>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("file");  // checked afterwards, relative to the sandbox
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("new file from base64")
            << Json{{"path", "/docs/new.bin"}, {"content", "AAEC/w=="}, {"encoding", "base64"}}
            << 200 << "docs/new.bin" << QByteArray("\x00\x01\x02\xff", 4);
        QTest::newRow("empty text file") << Json{{"path", "/docs/empty.txt"}, {"content", ""}}
                                         << 200 << "docs/empty.txt" << QByteArray();
        QTest::newRow("overwrite")
            << Json{{"path", "/docs/a.txt"}, {"content", "aGk="}, {"encoding", "base64"}} << 200
            << "docs/a.txt" << QByteArray("hi");
        QTest::newRow("a link is replaced, not followed")
            << Json{{"path", "/docs/abs-link"}, {"content", "mine"}} << 200 << "docs/abs-link"
            << QByteArray("mine");
        QTest::newRow("a link inside is replaced too")
            << Json{{"path", "/docs/inner-link"}, {"content", "mine"}} << 200 << "docs/a.txt"
            << QByteArray("hello");
        QTest::newRow("below a link out") << Json{{"path", "/outdir/x.txt"}, {"content", "x"}}
                                          << 404 << "docs/a.txt" << QByteArray("hello");
        QTest::newRow("over a folder") << Json{{"path", "/docs/sub"}, {"content", "x"}} << 409
                                       << "docs/sub/deep.txt" << QByteArray("deep");
        QTest::newRow("missing folder") << Json{{"path", "/nope/x.txt"}, {"content", "x"}} << 404
                                        << "docs/a.txt" << QByteArray("hello");
        QTest::newRow("the root") << Json{{"path", "/"}, {"content", "x"}} << 400 << "docs/a.txt"
                                  << QByteArray("hello");
        QTest::newRow("dot dot out") << Json{{"path", "/../outside/secret.txt"}, {"content", "x"}}
                                     << 400 << "docs/a.txt" << QByteArray("hello");
        QTest::newRow("base64 of two bytes")
            << Json{{"path", "/docs/two.bin"}, {"content", "QUI="}, {"encoding", "base64"}} << 200
            << "docs/two.bin" << QByteArray("AB");
        QTest::newRow("unpadded base64 leaves the file")
            << Json{{"path", "/docs/a.txt"}, {"content", "QUJ"}, {"encoding", "base64"}} << 400
            << "docs/a.txt" << QByteArray("hello");
        // "content" comes before "encoding" (the console sends it so), and
        // here before "path" too: text that looks like Base64 for a while
        // is still stored as the text it is.
        QTest::newRow("text that starts like base64")
            << Json::parse(R"({"content": "QUJDRUZH and then not", "path": "/docs/t.txt"})") << 200
            << "docs/t.txt" << QByteArray("QUJDRUZH and then not");
        QTest::newRow("escaped text")
            << Json{{"path", "/docs/e.txt"}, {"content", "tab\t\u00e9\"\\ \xf0\x9f\x98\x80"}} << 200
            << "docs/e.txt" << QByteArray("tab\t\xc3\xa9\"\\ \xf0\x9f\x98\x80");
    }
    void files_write() {
        QFETCH(Json, body);
        QFETCH(int, status);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        Fixture f;
        const Reply reply = f.call("POST", "/api/files/write", body);
        QCOMPARE(reply.status, status);
        QCOMPARE(QByteArray::fromStdString(read_text(f.root + "/" + file.toStdString())), content);
        QCOMPARE(read_text(f.outside + "/secret.txt"), std::string("outside secret"));
        QVERIFY(!fs::exists(f.outside + "/x.txt"));
        // No temporary file is left behind.
        for (const auto& e : fs::recursive_directory_iterator(f.root))
            QVERIFY2(e.path().filename().string().find(".bc-") == std::string::npos,
                     e.path().c_str());
    }

    // The same requests as the server hands an upload over: in pieces as
    // they arrive, here of a few bytes each, cut anywhere (inside escapes,
    // UTF-8 sequences and Base64 groups).
    void files_write_in_pieces_data() { files_write_data(); }
    void files_write_in_pieces() {
        QFETCH(Json, body);
        QFETCH(int, status);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            Fixture f;
            bc::agent::Request r;
            r.method = "POST";
            r.path = "/api/files/write";
            r.headers["x-auth-token"] = kToken;
            r.body_stream = std::make_shared<Pieces>(body.dump(), size);
            const Reply reply = f.agent->handle(r);
            QCOMPARE(reply.status, status);
            QCOMPARE(QByteArray::fromStdString(read_text(f.root + "/" + file.toStdString())),
                     content);
            for (const auto& e : fs::recursive_directory_iterator(f.root))
                QVERIFY2(e.path().filename().string().find(".bc-") == std::string::npos,
                         e.path().c_str());
        }
    }

    void files_write_keeps_mode() {
        Fixture f;
        QCOMPARE(chmod((f.root + "/docs/a.txt").c_str(), 0640), 0);
        QVERIFY(f.call("POST", "/api/files/write", Json{{"path", "/docs/a.txt"}, {"content", "x"}})
                    .succeeded());
        struct stat st {};
        QCOMPARE(stat((f.root + "/docs/a.txt").c_str(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0640u);
    }

    void files_mkdir_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("made");
        QTest::newRow("new") << "/docs/new" << 200 << "docs/new";
        QTest::newRow("with trailing slash") << "/docs/new2/" << 200 << "docs/new2";
        QTest::newRow("exists") << "/docs/sub" << 409 << "";
        QTest::newRow("exists as a file") << "/docs/a.txt" << 409 << "";
        QTest::newRow("missing parent") << "/a/b/c" << 404 << "";
        QTest::newRow("below a link out") << "/outdir/new" << 404 << "";
        QTest::newRow("dot dot") << "/docs/../x" << 400 << "";
        QTest::newRow("the root") << "/" << 400 << "";
    }
    void files_mkdir() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, made);
        Fixture f;
        const auto before =
            std::distance(fs::recursive_directory_iterator(f.dir.path().toStdString()), {});
        const Reply reply = f.call("POST", "/api/files/mkdir", Json{{"path", path.toStdString()}});
        QCOMPARE(reply.status, status);
        const auto after =
            std::distance(fs::recursive_directory_iterator(f.dir.path().toStdString()), {});
        if (!made.isEmpty()) {
            QVERIFY(fs::is_directory(f.root + "/" + made.toStdString()));
            QCOMPARE(after, before + 1);
        } else {
            QCOMPARE(after, before);
        }
    }

    void files_rename_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("status");
        QTest::newRow("file") << "/docs/a.txt"
                              << "/docs/b.txt" << 200;
        QTest::newRow("folder") << "/docs/sub"
                                << "/moved" << 200;
        QTest::newRow("onto an existing file") << "/docs/a.txt"
                                               << "/docs/sub/deep.txt" << 409;
        QTest::newRow("missing") << "/docs/none"
                                 << "/docs/b.txt" << 404;
        QTest::newRow("into itself") << "/docs"
                                     << "/docs/sub/docs" << 400;
        QTest::newRow("out through a link") << "/docs/a.txt"
                                            << "/outdir/a.txt" << 404;
        QTest::newRow("dot dot") << "/docs/a.txt"
                                 << "/../a.txt" << 400;
        QTest::newRow("the root") << "/"
                                  << "/x" << 400;
    }
    void files_rename() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, status);
        Fixture f;
        const Reply reply =
            f.call("POST", "/api/files/rename",
                   Json{{"old_path", from.toStdString()}, {"new_path", to.toStdString()}});
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QVERIFY(!fs::exists(f.root + from.toStdString()));
            QVERIFY(fs::exists(f.root + to.toStdString()));
        } else {
            QCOMPARE(read_text(f.root + "/docs/a.txt"), std::string("hello"));
            QCOMPARE(read_text(f.root + "/docs/sub/deep.txt"), std::string("deep"));
        }
        QVERIFY(!fs::exists(f.outside + "/a.txt"));
    }

    void files_delete_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("file") << "/docs/a.txt" << 200;
        QTest::newRow("folder with content") << "/docs" << 200;
        QTest::newRow("link to a folder outside") << "/outdir" << 200;
        QTest::newRow("below a link out") << "/outdir/secret.txt" << 404;
        QTest::newRow("missing") << "/nope" << 404;
        QTest::newRow("the root") << "/" << 400;
        QTest::newRow("dot dot") << "/docs/.." << 400;
    }
    // Deleting never reaches through a link: the folder outside and its
    // file survive every case.
    void files_delete() {
        QFETCH(QString, path);
        QFETCH(int, status);
        Fixture f;
        std::filesystem::create_symlink(f.outside, f.root + "/docs/sub/out-link");
        const Reply reply = f.call("POST", "/api/files/delete", Json{{"path", path.toStdString()}});
        QCOMPARE(reply.status, status);
        if (status == 200) QVERIFY(!fs::exists(fs::symlink_status(f.root + path.toStdString())));
        QCOMPARE(read_text(f.outside + "/secret.txt"), std::string("outside secret"));
        QVERIFY(fs::exists(f.root) || status != 200);
    }

    // --- system ---
    void system_info() {
        Fixture f;
        const Json info = f.call("GET", "/api/system/info").json_body();
        QCOMPARE(info["success"], Json(true));
        QCOMPARE(info["hostname"], Json("lab-pc-07"));
        QCOMPARE(info["uptime"], Json("1 day, 1:01:01"));
        QCOMPARE(info["memory"]["percent"], Json(75.0));
        QCOMPARE(info["memory"]["total"], Json(1024000));
        QCOMPARE(info["cpu"]["model"], Json("Test CPU 3000"));
        QVERIFY(info["disk"]["percent"].get<double>() >= 0.0);
        QVERIFY(info["disk"]["total"].get<long long>() > 0);
        const Json live = f.call("GET", "/api/system/live").json_body();
        QCOMPARE(live["success"], Json(true));
        QCOMPARE(live["memory_percent"], Json(75.0));
        QVERIFY(live.contains("cpu_percent") && live.contains("disk_percent"));
    }

    // --- terminal, root mode, history ---
    void terminal_execute_data() {
        QTest::addColumn<Json>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // stdout, or the error text
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("returncode");
        QTest::newRow("output") << Json{{"command", "echo hello"}} << 200 << "hello\n"
                                << "" << 0;
        QTest::newRow("stderr and code") << Json{{"command", "echo oops >&2; exit 3"}} << 200 << ""
                                         << "oops\n"
                                         << 3;
        QTest::newRow("working folder")
            << Json{{"command", "pwd"}, {"cwd", "/tmp"}} << 200 << "/tmp\n"
            << "" << 0;
        QTest::newRow("no stdin") << Json{{"command", "cat"}} << 200 << ""
                                  << "" << 0;
        QTest::newRow("killed by a signal") << Json{{"command", "kill -9 $$"}} << 200 << ""
                                            << "" << 137;
        QTest::newRow("time-out") << Json{{"command", "echo started; sleep 30"}} << 504
                                  << "did not finish within 2 s"
                                  << "" << 0;
        QTest::newRow("a child left behind does not hold the reply")
            << Json{{"command", "sleep 30 & echo quick"}} << 200 << "quick\n"
            << "" << 0;
        QTest::newRow("empty") << Json{{"command", ""}} << 400 << "The command is empty"
                               << "" << 0;
        QTest::newRow("missing working folder")
            << Json{{"command", "pwd"}, {"cwd", "/no/such/folder"}} << 400
            << "working folder does not exist"
            << "" << 0;
        QTest::newRow("as_root not a boolean") << Json{{"command", "id"}, {"as_root", "yes"}} << 400
                                               << "\"as_root\" must be true or false"
                                               << "" << 0;
        QTest::newRow("wrong root password")
            << Json{{"command", "id -u"}, {"as_root", true}, {"password", "guess"}} << 403
            << "root password was not accepted"
            << "" << 0;
        QTest::newRow("command not text")
            << Json{{"command", 5}} << 400 << "\"command\" must be text"
            << "" << 0;
    }
    void terminal_execute() {
        QFETCH(Json, body);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, returncode);
        Fixture f;
        QElapsedTimer clock;
        clock.start();
        const Reply reply = f.call("POST", "/api/terminal/execute", body);
        QCOMPARE(reply.status, status);
        QVERIFY(clock.elapsed() < 5000);
        const Json j = reply.json_body();
        if (status == 200) {
            QCOMPARE(QString::fromStdString(j["stdout"].get<std::string>()), out);
            QCOMPARE(QString::fromStdString(j["stderr"].get<std::string>()), err);
            QCOMPARE(j["returncode"].get<int>(), returncode);
        } else {
            QVERIFY2(error_of(reply).contains(out), qPrintable(error_of(reply)));
        }
    }

    // Without root mode a command runs as the configured user when the
    // agent is root (as itself otherwise); with the accepted root password
    // as root.
    void terminal_users() {
        Fixture f;
        const Json plain =
            f.call("POST", "/api/terminal/execute", Json{{"command", "id -u"}}).json_body();
        const std::string expected = geteuid() == 0 ? "65534\n" : std::to_string(geteuid()) + "\n";
        QCOMPARE(plain["stdout"], Json(expected));
        const Reply root =
            f.call("POST", "/api/terminal/execute",
                   Json{{"command", "id -u"}, {"as_root", true}, {"password", kRootPassword}});
        if (geteuid() == 0) {
            QCOMPARE(root.status, 200);
            QCOMPARE(root.json_body()["stdout"], Json("0\n"));
        } else {
            QCOMPARE(root.status, 403);
            QVERIFY(root.error_text().find("does not run as root") != std::string::npos);
        }
        // The password is checked for every root command.
        QCOMPARE(f.root_auth->checks, 1);
    }

    void terminal_root_data() {
        QTest::addColumn<Json>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << Json{{"password", kRootPassword}} << 200;
        QTest::newRow("refused") << Json{{"password", "wrong"}} << 403;
        QTest::newRow("empty") << Json{{"password", ""}} << 403;
        QTest::newRow("missing") << Json::object() << 400;
        QTest::newRow("a number") << Json{{"password", 1234}} << 400;
    }
    void terminal_root() {
        QFETCH(Json, body);
        QFETCH(int, status);
        Fixture f;
        const Reply reply = f.call("POST", "/api/terminal/root", body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.succeeded(), status == 200);
    }

    void history() {
        Fixture f;
        QVERIFY(f.call("GET", "/api/history/commands").json_body()["commands"].empty());
        for (int i = 0; i < 205; ++i) f.services.history->add("echo " + std::to_string(i), false);
        f.call("POST", "/api/terminal/execute", Json{{"command", "echo last"}});
        const Json commands = f.call("GET", "/api/history/commands").json_body()["commands"];
        QCOMPARE(commands.size(), 200u);
        QVERIFY(commands.back().get<std::string>().find("[user] echo last") != std::string::npos);
        QVERIFY(commands.front().get<std::string>().find("echo 6") != std::string::npos);
        const Json cleared = f.call("POST", "/api/history/clear").json_body();
        QCOMPARE(cleared, (Json{{"success", true}, {"message", "History cleared"}}));
        QVERIFY(f.call("GET", "/api/history/commands").json_body()["commands"].empty());
    }

    // --- DNS, applications ---
    void dns() {
        Fixture f;
        f.dns_off = "DNS capture is not running: no permission";
        for (const char* path : {"/api/dns/history", "/api/dns/search", "/api/dns/download"}) {
            const Reply r = f.call("GET", path, Json{{"domain", "x"}});
            QCOMPARE(r.status, 503);
            QCOMPARE(r.error_text(), f.dns_off);
        }
        f.dns_off.clear();
        f.services.dns->add({"2024-05-01 10:00:00", "A", "Example.org"});
        f.services.dns->add({"2024-05-01 10:00:01", "AAAA", "lab.school.test"});
        f.services.dns->add({"2024-05-01 10:00:02", "HTTPS", "www.example.org"});
        const Json history = f.call("GET", "/api/dns/history").json_body();
        QCOMPARE(history["history"].size(), 3u);
        QCOMPARE(history["history"][1], (Json{{"timestamp", "2024-05-01 10:00:01"},
                                              {"query_type", "AAAA"},
                                              {"domain", "lab.school.test"}}));
        const Json found =
            f.call("GET", "/api/dns/search", Json{{"domain", "EXAMPLE"}}).json_body();
        QCOMPARE(found["results"].size(), 2u);
        QCOMPARE(f.call("GET", "/api/dns/search", Json{{"domain", "none"}})
                     .json_body()["results"]
                     .size(),
                 0u);
        const Reply download = f.call("GET", "/api/dns/download");
        QCOMPARE(download.status, 200);
        QVERIFY(download.body.find("2024-05-01 10:00:02\tHTTPS\twww.example.org\n") !=
                std::string::npos);
        QVERIFY(f.call("POST", "/api/dns/clear").succeeded());
        QCOMPARE(f.services.dns->size(), 0u);
    }

    void apps() {
        Fixture f;
        const Json apps = f.call("GET", "/api/apps/list").json_body();
        QCOMPARE(apps["apps"].size(), 1u);
        QCOMPARE(apps["apps"][0]["name"], Json("Calculator"));
        QCOMPARE(apps["apps"][0]["category"], Json("Utility"));
    }

    // --- control ---
    void control_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Json>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");  // the error, or the URL the session was asked to open
        QTest::newRow("lock") << "/api/control/lock" << Json() << 200 << "";
        QTest::newRow("reboot fails") << "/api/control/reboot" << Json() << 500 << "Reboot failed";
        QTest::newRow("shutdown") << "/api/control/shutdown" << Json() << 200 << "";
        QTest::newRow("open url") << "/api/control/openurl"
                                  << Json{{"url", "https://example.org/a?b=c"}} << 200
                                  << "https://example.org/a?b=c";
        QTest::newRow("open url without scheme")
            << "/api/control/openurl" << Json{{"url", "example.org"}} << 200
            << "http://example.org";
        QTest::newRow("file url") << "/api/control/openurl" << Json{{"url", "file:///etc/shadow"}}
                                  << 400 << "Only http and https";
        QTest::newRow("blank in url") << "/api/control/openurl" << Json{{"url", "http://a b"}}
                                      << 400 << "blanks, control characters";
        QTest::newRow("line break in url")
            << "/api/control/openurl" << Json{{"url", "http://a\n-x"}} << 400
            << "blanks, control characters";
        QTest::newRow("empty url")
            << "/api/control/openurl" << Json{{"url", ""}} << 400 << "1 to 2048";
        QTest::newRow("url a number")
            << "/api/control/openurl" << Json{{"url", 7}} << 400 << "must be text";
    }
    void control() {
        QFETCH(QString, path);
        QFETCH(Json, body);
        QFETCH(int, status);
        QFETCH(QString, text);
        Fixture f;
        const Reply reply = f.call("POST", path.toStdString(), body);
        QCOMPARE(reply.status, status);
        if (path.endsWith(QLatin1String("openurl")) && status == 200) {
            QCOMPARE(f.session->asked.size(), 1u);
            QCOMPARE(f.session->asked[0]["url"], Json(text.toStdString()));
            QCOMPARE(f.session->asked[0]["opener"], Json({"xdg-open"}));
        } else if (status != 200) {
            QVERIFY2(error_of(reply).contains(text), qPrintable(error_of(reply)));
            if (path.endsWith(QLatin1String("openurl"))) QVERIFY(f.session->asked.empty());
        }
    }

    // --- USB ---
    void usb() {
        Fixture f;
        QCOMPARE(f.call("GET", "/api/usb/alerts").json_body()["alerts"].size(), 0u);
        f.services.usb->record({"add", "0781", "5567", "SanDisk", "Cruzer Blade", "123", ""});
        f.services.usb->record({"remove", "0781", "5567", "SanDisk", "Cruzer Blade", "123", ""});
        const Json alerts = f.call("GET", "/api/usb/alerts").json_body()["alerts"];
        QCOMPARE(alerts.size(), 2u);
        QCOMPARE(alerts[0]["action"], Json("add"));
        QCOMPARE(alerts[0]["vendor_id"], Json("0781"));
        QCOMPARE(alerts[0]["product_name"], Json("Cruzer Blade"));
        QCOMPARE(alerts[0]["acknowledged"], Json(0));
        QCOMPARE(alerts[1]["action"], Json("remove"));
        QCOMPARE(f.call("POST", "/api/usb/acknowledge").json_body()["acknowledged"], Json(2));
        QCOMPARE(f.call("GET", "/api/usb/alerts").json_body()["alerts"].size(), 0u);
    }

    // --- the desktop: screen images, VNC, broadcast viewer ---
    void thumbnail_data() {
        QTest::addColumn<Json>("query");
        QTest::addColumn<bool>("session_up");
        QTest::addColumn<int>("status");
        QTest::newRow("default size") << Json::object() << true << 200;
        QTest::newRow("asked size") << Json{{"width", "320"}, {"height", "200"}} << true << 200;
        QTest::newRow("too small") << Json{{"width", "5"}} << true << 400;
        QTest::newRow("too large") << Json{{"height", "99999"}} << true << 400;
        QTest::newRow("not a number") << Json{{"width", "wide"}} << true << 400;
        QTest::newRow("no session") << Json::object() << false << 503;
    }
    void thumbnail() {
        QFETCH(Json, query);
        QFETCH(bool, session_up);
        QFETCH(int, status);
        Fixture f;
        f.session->connected = session_up;
        f.session->answers["thumbnail"] = [](const Json& r) -> bc::agent::Outcome<Json> {
            return Json{{"success", true},
                        {"image", "AAAA"},
                        {"format", "jpeg"},
                        {"width", r["width"]},
                        {"height", r["height"]}};
        };
        const Reply reply = f.call("GET", "/api/screen/thumbnail", query);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            const Json j = reply.json_body();
            QCOMPARE(j["thumbnail"], Json("AAAA"));
            QCOMPARE(j["width"], Json(query.contains("width") ? 320 : 230));
        }
    }

    void capture() {
        Fixture f;
        f.session->answers["capture"] = [](const Json&) -> bc::agent::Outcome<Json> {
            return Json{{"success", true},
                        {"image", QByteArray("\xff\xd8jpeg").toBase64().toStdString()}};
        };
        const Reply reply = f.call("GET", "/api/screen/capture");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.content_type, std::string("image/jpeg"));
        QCOMPARE(reply.body, std::string("\xff\xd8jpeg"));
        f.session->answers["capture"] = [](const Json&) -> bc::agent::Outcome<Json> {
            return bc::agent::Error{502, "The screen cannot be captured in this session"};
        };
        QCOMPARE(f.call("GET", "/api/screen/capture").status, 502);
        QCOMPARE(f.call("GET", "/api/screen/capture").content_type,
                 std::string("application/json"));
    }

    // The session's answer is read with its op's answer type: one that
    // cannot be read so is a 502 with the reader's words, and what the
    // type does not hold never reaches the console.
    void desktop_answers_read_strictly_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Json>("body");
        QTest::addColumn<QString>("op");
        QTest::addColumn<Json>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<Json>("reply");  // the error's words, or the whole reply
        const Json open{{"url", "http://example.org"}};
        QTest::newRow("thumbnail in gif")
            << "GET"
            << "/api/screen/thumbnail" << Json() << "thumbnail"
            << Json{{"success", true}, {"image", "AAAA"}, {"format", "gif"}} << 502
            << Json("\"format\" must be \"jpeg\" or \"png\"");
        QTest::newRow("capture width a text")
            << "GET"
            << "/api/screen/capture" << Json() << "capture"
            << Json{{"success", true}, {"image", "AAAA"}, {"width", "x"}} << 502
            << Json("\"width\" must be a whole number");
        QTest::newRow("vnc port 0") << "POST"
                                    << "/api/vnc/start" << Json{{"password", "pw"}} << "vnc_start"
                                    << Json{{"success", true}, {"port", 0}} << 502
                                    << Json("\"port\" must lie between 1 and 65535");
        QTest::newRow("message a number")
            << "POST"
            << "/api/control/openurl" << open << "open_url"
            << Json{{"success", true}, {"message", 7}} << 502 << Json("\"message\" must be text");
        QTest::newRow("fields of its own stay behind")
            << "POST"
            << "/api/control/openurl" << open << "open_url"
            << Json{{"success", true}, {"message", "Opened"}, {"id", 3}, {"extra", "x"}} << 200
            << Json{{"success", true}, {"message", "Opened"}};
    }
    void desktop_answers_read_strictly() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(Json, body);
        QFETCH(QString, op);
        QFETCH(Json, answer);
        QFETCH(int, status);
        QFETCH(Json, reply);
        Fixture f;
        f.session->answers[op.toStdString()] = [answer](const Json&) -> bc::agent::Outcome<Json> {
            return answer;
        };
        const Reply r = f.call(method.toStdString(), path.toStdString(), body);
        QCOMPARE(r.status, status);
        if (reply.is_string()) {
            QVERIFY2(error_of(r).startsWith(
                         QLatin1String("The desktop session's answer cannot be read: ")),
                     qPrintable(error_of(r)));
            QVERIFY2(error_of(r).contains(QString::fromStdString(reply.get<std::string>())),
                     qPrintable(error_of(r)));
        } else {
            QCOMPARE(r.body, reply.dump());
        }
    }

    void vnc() {
        Fixture f([](bc::agent::AgentConfig& c) { c.vnc_command = "/usr/bin/x11vnc -quiet"; });
        f.session->answers["vnc_start"] = [](const Json&) -> bc::agent::Outcome<Json> {
            return Json{{"success", true}, {"port", 5901}};
        };
        const Json started = f.call("POST", "/api/vnc/start", Json{{"password", "pw"}}).json_body();
        QCOMPARE(started, (Json{{"success", true}, {"host", "127.0.0.2"}, {"vnc_port", 5901}}));
        QCOMPARE(f.session->asked[0]["password"], Json("pw"));
        QCOMPARE(f.session->asked[0]["program"], Json({"/usr/bin/x11vnc", "-quiet"}));
        QCOMPARE(f.call("POST", "/api/vnc/start", Json{{"password", ""}}).status, 400);
        QCOMPARE(f.call("POST", "/api/vnc/start", Json{{"password", "a\nb"}}).status, 400);
        QCOMPARE(f.call("POST", "/api/vnc/start", Json::object()).status, 400);
        QVERIFY(f.call("POST", "/api/vnc/stop").succeeded());  // no body, as the console sends it
        QCOMPARE(f.session->asked.back()["op"], Json("vnc_stop"));
    }

    void screen_receive_data() {
        QTest::addColumn<Json>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("op");
        QTest::newRow("start") << Json{{"broadcast_url", "http://10.0.0.5:5697/frame"},
                                       {"action", "start"}}
                               << 200 << "receive_start";
        QTest::newRow("stop") << Json{{"action", "stop"}} << 200 << "receive_stop";
        QTest::newRow("https") << Json{{"broadcast_url", "https://x/frame"}, {"action", "start"}}
                               << 400 << "";
        QTest::newRow("no url") << Json{{"action", "start"}} << 400 << "";
        QTest::newRow("other action") << Json{{"action", "pause"}} << 400 << "";
        QTest::newRow("action not text") << Json{{"action", true}} << 400 << "";
    }
    void screen_receive() {
        QFETCH(Json, body);
        QFETCH(int, status);
        QFETCH(QString, op);
        Fixture f;
        QCOMPARE(f.call("POST", "/api/screen/receive", body).status, status);
        if (!op.isEmpty())
            QCOMPARE(f.session->asked.at(0)["op"], Json(op.toStdString()));
        else
            QVERIFY(f.session->asked.empty());
    }

    // --- tests (quizzes) ---
    void quiz_round_trip() {
        Fixture f;
        QCOMPARE(f.call("GET", "/api/test/result").json_body(),
                 (Json{{"success", true}, {"result", Json::object()}}));
        QCOMPARE(f.call("POST", "/api/test/start", test_record()).status, 200);
        // The student's window gets the questions without the key.
        const Json shown = f.session->asked.at(0)["test"];
        QCOMPARE(shown["questions"].size(), 2u);
        QVERIFY(!shown["questions"][0].contains("correct"));
        QCOMPARE(shown["duration_seconds"], Json(600));
        f.agent->on_session_event(Json{{"event", "test_result"},
                                       {"test_id", "ab12cd34"},
                                       {"student_name", "Ann"},
                                       {"student_usn", "1XY22CS001"},
                                       {"answers", {1, 2}},
                                       {"score", 99}});
        const Json result = f.call("GET", "/api/test/result").json_body()["result"];
        QCOMPARE(result["student_name"], Json("Ann"));
        QCOMPARE(result["student_usn"], Json("1XY22CS001"));
        QCOMPARE(result["score"], Json(1));  // scored by the agent, not taken from the window
        QCOMPARE(result["total"], Json(2));
        QCOMPARE(result["answers"], Json({1, 2}));
        // A second hand-in does not replace the first.
        f.agent->on_session_event(Json{{"event", "test_result"},
                                       {"test_id", "ab12cd34"},
                                       {"student_name", "Ann"},
                                       {"answers", {1, 0}}});
        QCOMPARE(f.call("GET", "/api/test/result").json_body()["result"]["score"], Json(1));
        // A new test starts empty.
        QCOMPARE(f.call("POST", "/api/test/start", test_record()).status, 200);
        QCOMPARE(f.call("GET", "/api/test/result").json_body()["result"], Json::object());
    }

    void quiz_answers_data() {
        QTest::addColumn<Json>("answers");
        QTest::addColumn<int>("score");
        QTest::addColumn<Json>("kept");
        QTest::newRow("all right") << Json{1, 0} << 2 << Json{1, 0};
        QTest::newRow("one left out") << Json{1, nullptr} << 1 << Json{1, nullptr};
        QTest::newRow("short") << Json{1} << 1 << Json{1, nullptr};
        QTest::newRow("out of range") << Json{4, -1} << 0 << Json{nullptr, nullptr};
        QTest::newRow("wrong types") << Json{"1", 0.5} << 0 << Json{nullptr, nullptr};
    }
    void quiz_answers() {
        QFETCH(Json, answers);
        QFETCH(int, score);
        QFETCH(Json, kept);
        Fixture f;
        QCOMPARE(f.call("POST", "/api/test/start", test_record()).status, 200);
        f.agent->on_session_event(
            Json{{"event", "test_result"}, {"test_id", "ab12cd34"}, {"answers", answers}});
        const Json result = f.call("GET", "/api/test/result").json_body()["result"];
        QCOMPARE(result["score"], Json(score));
        QCOMPARE(result["answers"], kept);
    }

    void quiz_refusals_data() {
        QTest::addColumn<Json>("record");
        QTest::addColumn<QString>("error");
        Json t = test_record();
        t.erase("questions");
        QTest::newRow("no questions") << t << "questions";
        t = test_record();
        t["questions"][0]["options"] = Json{"only one"};
        QTest::newRow("one option") << t << "2 to 10 options";
        t = test_record();
        t["questions"][0]["correct"] = 7;
        QTest::newRow("correct out of range") << t << "\"correct\" must lie between 0 and 3";
        t = test_record();
        t["id"] = 5;
        QTest::newRow("id a number") << t << "\"id\" must be text";
        t = test_record();
        t["questions"] = Json::array();
        for (int i = 0; i < 501; ++i) t["questions"].push_back(test_record()["questions"][0]);
        QTest::newRow("too many questions") << t << "at most 500 questions";
        QTest::newRow("an array") << Json::array({1}) << "must be a JSON object";
    }
    void quiz_refusals() {
        QFETCH(Json, record);
        QFETCH(QString, error);
        Fixture f;
        const Reply reply = f.call("POST", "/api/test/start", record);
        QCOMPARE(reply.status, 400);
        QVERIFY2(error_of(reply).contains(error), qPrintable(error_of(reply)));
        QVERIFY(f.session->asked.empty());
    }

    void quiz_without_session() {
        Fixture f;
        f.session->connected = false;
        const Reply reply = f.call("POST", "/api/test/start", test_record());
        QCOMPARE(reply.status, 503);  // the console counts this client as not reached
    }

    void leaderboard() {
        Fixture f;
        const Json body{{"test_name", "Maths"},
                        {"leaderboard",
                         {{{"student_name", "Ann"},
                           {"score", 2},
                           {"total", 2},
                           {"time_taken", 30},
                           {"client_host", "10.0.0.7"}},
                          {{"client_hostname", "pc-2"}, {"score", 1}, {"total", 2}}}}};
        QVERIFY(f.call("POST", "/api/test/leaderboard", body).succeeded());
        const Json asked = f.session->asked.at(0);
        QCOMPARE(asked["test_name"], Json("Maths"));
        QCOMPARE(asked["entries"][0]["name"], Json("Ann"));
        QCOMPARE(asked["entries"][1]["name"], Json("pc-2"));
        QVERIFY(!asked["entries"][0].contains("client_host"));
        QCOMPARE(f.call("POST", "/api/test/leaderboard", Json{{"leaderboard", "x"}}).status, 400);
    }
};

QTEST_GUILESS_MAIN(TestAgentHandlers)
#include "test_agent_handlers.moc"
