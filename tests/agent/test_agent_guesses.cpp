// Guessing passwords at the agent: the client password ("X-Auth-Token")
// and the terminal's root password, each slowed down and then locked out
// per client address, so a student's machine can neither guess at network
// speed nor lock the administrator out. On the handlers (the fake root
// check) and against the real brindlecove-agent on loopback, whose log
// must stay short under a flood.

#include <sys/stat.h>

#include <QProcess>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "agent_test_support.h"
#include "fixtures/http_exchange.h"
#include "guess_guard.h"
#include "socket_guard.h"

using bc::Json;
using bc::agent::GuessGuard;
using bc::agent::RefusalLog;
using bc::agent::Reply;
using bc::agent::Request;
using bc::agent::test::Fixture;
using bc::agent::test::write_text;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAgentHost = "127.0.0.1";
constexpr const char* kToken = "guesses-token";
constexpr const char* kRoot = "guesses-root-password";

std::string root_body(const QString& endpoint, const std::string& password) {
    if (endpoint == QLatin1String("/api/terminal/root")) return Json{{"password", password}}.dump();
    return Json{{"command", "true"}, {"as_root", true}, {"password", password}, {"cwd", "/"}}
        .dump();
}

// What a root password check came to, whatever the endpoint.
QString root_verdict(const Reply& reply) {
    if (reply.status == 429) return QStringLiteral("locked");
    if (reply.error_text() == "The root password was not accepted")
        return QStringLiteral("refused");
    return QStringLiteral("accepted");
}

// One step of a guard's script: at `at` ms, a right ('r') or wrong ('w')
// password from `from`, or the answer of its waiting request going out
// ('d'); with the verdict expected: 'A' answer now, 'W' answer after `ms`,
// 'L' locked out for `ms` more.
struct GuardStep {
    long long at;
    const char* from;
    char what;
    char expect = 0;
    long long ms = 0;
};
using GuardScript = std::vector<GuardStep>;

// One script (or list of refusals) after another.
template <typename Step>
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The default limits from the first wrong password at 0 to the lock-out,
// which begins at 7750 ms when the fifth wait (4 s) has been answered.
GuardScript until_locked(const char* from) {
    GuardScript steps;
    for (int i = 0; i < 5; ++i) steps.push_back({0, from, 'w', 'A'});
    long long at = 0;
    for (long long delay = 250; delay <= 4000; delay *= 2) {
        steps.push_back({at, from, 'w', 'W', delay});
        at += delay;
        steps.push_back({at, from, 'd'});
    }
    return steps;
}

// One refusal for a RefusalLog: at `at` s, from `from`, for `why`.
struct Refusal {
    long long at;
    const char* from;
    const char* why;
};
using Refusals = std::vector<Refusal>;

// A real agent on 127.0.0.1 with a port of its own, PAM through a service
// of the test's own that accepts one root password.
class RealAgent {
  public:
    explicit RealAgent(const QTemporaryDir& dir) {
        const std::string d = dir.path().toStdString();
        const std::string check = d + "/check-root.sh";
        write_text(check, std::string("#!/bin/sh\nread -r pw\n[ \"$pw\" = \"") + kRoot + "\" ]\n");
        chmod(check.c_str(), 0755);
        write_text(d + "/pam.d/brindlecove-agent",
                   "auth required pam_exec.so expose_authtok quiet " + check +
                       "\naccount required pam_permit.so\n");
        const std::string conf = d + "/agent.conf";
        write_text(conf, std::string("password = ") + kToken + "\nport = 0\nbind = " + kAgentHost +
                             "\nannounce_interval = 0\nfiles_root = " + d +
                             "\nsession_socket = " + d +
                             "/session.sock\nsession_check = none\ndns_capture = no\n"
                             "usb_source = none\npam_confdir = " +
                             d + "/pam.d\nrun_as_user = nobody\ncommand_timeout = 3\n");
        // The agent's key and trusted set stay in the sandbox, never /var/lib;
        // these tests speak plain HTTP, which the agent then keeps open.
        std::ofstream(conf, std::ios::app) << "key_dir = " << d << "/keys\ntrusted_consoles = " << d
                                           << "/consoles\nallow_plain_consoles = yes\n";
        chmod(conf.c_str(), 0600);
        process_.setProgram(QStringLiteral(BRINDLECOVE_BIN_DIR "/brindlecove-agent"));
        process_.setArguments({QStringLiteral("--config"), QString::fromStdString(conf)});
    }
    ~RealAgent() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool start() {
        process_.start();
        if (!process_.waitForStarted()) return false;
        const QByteArray serving = QByteArray("Serving on ") + kAgentHost + ":";
        QElapsedTimer clock;
        clock.start();
        while (!log().contains(serving) && clock.elapsed() < 10000) process_.waitForReadyRead(100);
        const qsizetype at = log_.indexOf(serving);
        if (at < 0) return false;
        const qsizetype from = at + serving.size();
        port_ = log_.mid(from, log_.indexOf('\n', from) - from).toInt();
        return port_ > 0;
    }
    // Ends the agent as its service does (SIGTERM); its log then is whole.
    bool stop() {
        process_.terminate();
        const bool ended = process_.waitForFinished(20000);
        log();
        return ended && process_.exitCode() == 0;
    }
    int port() const { return port_; }
    const QByteArray& log() {
        log_ += process_.readAllStandardError();
        return log_;
    }
    // The log's lines that contain `text`.
    QList<QByteArray> lines_with(const QByteArray& text) {
        QList<QByteArray> out;
        for (const QByteArray& line : log().split('\n'))
            if (line.contains(text)) out << line;
        return out;
    }

  private:
    QProcess process_;
    QByteArray log_;
    int port_ = 0;
};

bc::test::RawResponse exchange(const RealAgent& agent, const std::string& from,
                               const std::string& method, const std::string& path,
                               const std::string& token, const std::string& body = {}) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + kAgentHost +
                          "\r\nConnection: close\r\nX-Auth-Token: " + token + "\r\n";
    if (!body.empty())
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    request += "\r\n" + body;
    return bc::test::http_exchange(kAgentHost, agent.port(), request, 15000, from);
}

std::string error_of(const bc::test::RawResponse& response) {
    return bc::field(Json::parse(response.body, nullptr, false), "error", "");
}

// The counts of the log's summary lines ("Refused N requests from ADDR in
// the last minute: WHY") for one reason, added up.
int summed(const QList<QByteArray>& lines, const QByteArray& why) {
    int sum = 0;
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ', 8);
        if (!line.startsWith("Refused ") || !line.endsWith(" in the last minute: " + why) ||
            space < 0)
            continue;
        sum += line.mid(8, space - 8).toInt();
    }
    return sum;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

Q_DECLARE_METATYPE(GuardScript)
Q_DECLARE_METATYPE(Refusals)

class TestAgentGuesses : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // --- the client password's guard, with the time given by the test ---

    void guard_schedule_data() {
        QTest::addColumn<GuardScript>("script");
        const char* a = "127.0.0.2";
        const char* b = "127.0.0.3";
        QTest::newRow("five at once, waits that double, then locked")
            << until_locked(a) +
                   GuardScript{{7750, a, 'r', 'L', 60000}, {8750, a, 'w', 'L', 59000}};
        QTest::newRow("after the lock one check; a wrong one locks again")
            << until_locked(a) + GuardScript{{67750, a, 'w', 'A'},
                                             {67750, a, 'w', 'L', 60000},
                                             {127750, a, 'w', 'A'},
                                             {127751, a, 'r', 'L', 59999}};
        QTest::newRow("after the lock a right one starts afresh")
            << until_locked(a) +
                   GuardScript{{67750, a, 'r', 'A'}, {67751, a, 'w', 'A'}, {67752, a, 'w', 'A'}};
        QTest::newRow("one request of an address waits at a time")
            << GuardScript{{0, a, 'w', 'A'},        {0, a, 'w', 'A'},        {0, a, 'w', 'A'},
                           {0, a, 'w', 'A'},        {0, a, 'w', 'A'},        {0, a, 'w', 'W', 250},
                           {100, a, 'w', 'L', 150}, {100, a, 'r', 'L', 150}, {250, a, 'd'},
                           {250, a, 'w', 'W', 500}};
        QTest::newRow("a right one that waits counts once answered") << GuardScript{
            {0, a, 'w', 'A'},   {0, a, 'w', 'A'},      {0, a, 'w', 'A'},        {0, a, 'w', 'A'},
            {0, a, 'w', 'A'},   {0, a, 'r', 'W', 250}, {100, a, 'w', 'L', 150}, {250, a, 'd'},
            {250, a, 'w', 'A'}, {250, a, 'w', 'A'}};
        QTest::newRow("another address is never slowed down")
            << until_locked(a) + GuardScript{{8000, b, 'r', 'A'},
                                             {8000, b, 'w', 'A'},
                                             {8000, b, 'r', 'A'},
                                             {8000, a, 'r', 'L', 59750}};
        QTest::newRow("forgotten after ten minutes without a wrong one")
            << GuardScript{{0, a, 'w', 'A'},      {0, a, 'w', 'A'},          {0, a, 'w', 'A'},
                           {0, a, 'w', 'A'},      {0, a, 'w', 'A'},          {600000, a, 'w', 'A'},
                           {600000, a, 'w', 'A'}, {600000, a, 'w', 'A'},     {600000, a, 'w', 'A'},
                           {600000, a, 'w', 'A'}, {600000, a, 'w', 'W', 250}};
        QTest::newRow("not forgotten before")
            << GuardScript{{0, a, 'w', 'A'}, {0, a, 'w', 'A'}, {0, a, 'w', 'A'},
                           {0, a, 'w', 'A'}, {0, a, 'w', 'A'}, {599999, a, 'w', 'W', 250}};
    }
    void guard_schedule() {
        QFETCH(GuardScript, script);
        GuessGuard guard;
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < script.size(); ++i) {
            const GuardStep& step = script[i];
            const auto now = t0 + std::chrono::milliseconds(step.at);
            const QByteArray where = "step " + QByteArray::number(static_cast<int>(i));
            if (step.what == 'd') {
                guard.answered(step.from, now);
                continue;
            }
            const GuessGuard::Verdict v = guard.judge(step.from, step.what == 'r', now);
            using Action = GuessGuard::Verdict::Action;
            const char got = v.action == Action::Answer        ? 'A'
                             : v.action == Action::AnswerAfter ? 'W'
                                                               : 'L';
            QVERIFY2(got == step.expect, where + ": " + got);
            if (got == 'W') QVERIFY2(v.delay.count() == step.ms, where);
            if (got == 'L')
                QVERIFY2(
                    std::chrono::duration_cast<std::chrono::milliseconds>(v.until - now).count() ==
                        step.ms,
                    where);
        }
    }

    // The bounds: requests of all addresses that wait at once, and the
    // addresses remembered (the one seen longest ago is forgotten, and a
    // request of it that waited no longer counts as waiting).
    void guard_bounds() {
        using Action = GuessGuard::Verdict::Action;
        const auto t0 = Clock::now();
        const auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
        const auto wrong = [](GuessGuard& guard, const char* from, int times,
                              Clock::time_point when) {
            for (int i = 0; i < times; ++i) guard.judge(from, false, when);
        };
        {
            GuessGuard::Limits limits;
            limits.max_waiting = 2;
            GuessGuard guard(limits);
            for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
                wrong(guard, from, limits.free_guesses, at(0));
            QCOMPARE(guard.judge("127.0.0.2", false, at(1)).action, Action::AnswerAfter);
            QCOMPARE(guard.judge("127.0.0.3", false, at(1)).action, Action::AnswerAfter);
            const GuessGuard::Verdict third = guard.judge("127.0.0.4", false, at(1));
            QCOMPARE(third.action, Action::LockedOut);
            QCOMPARE(third.until, at(1) + limits.first_delay);
            guard.answered("127.0.0.2", at(251));
            QCOMPARE(guard.judge("127.0.0.4", false, at(251)).action, Action::AnswerAfter);
        }
        {
            GuessGuard::Limits limits;
            limits.max_addresses = 2;
            limits.max_waiting = 1;
            GuessGuard guard(limits);
            wrong(guard, "127.0.0.2", limits.free_guesses, at(0));
            QCOMPARE(guard.judge("127.0.0.2", false, at(0)).action, Action::AnswerAfter);
            wrong(guard, "127.0.0.3", limits.free_guesses, at(1));
            wrong(guard, "127.0.0.4", 1, at(2));  // 127.0.0.2 goes, and its wait with it
            QCOMPARE(guard.judge("127.0.0.3", false, at(3)).action, Action::AnswerAfter);
            guard.answered("127.0.0.2", at(250));
            QCOMPARE(guard.judge("127.0.0.2", false, at(251)).action, Action::Answer);
        }
    }

    // --- the log of refusals, with the time given by the test ---

    void refusal_log_data() {
        QTest::addColumn<Refusals>("refusals");
        QTest::addColumn<bool>("flush");
        QTest::addColumn<QStringList>("lines");
        const char* a = "127.0.0.2";
        const char* b = "127.0.0.3";
        const char* invalid = "Invalid X-Auth-Token";
        const char* many = bc::agent::kTooManyGuesses;
        const QString first = QStringLiteral("Refused GET /api/files/list from %1: %2");
        const QString summary = QStringLiteral("Refused %1 from %2 in the last minute: %3");
        Refusals burst;
        for (int i = 0; i < 100; ++i) burst.push_back({i / 2, a, invalid});
        QTest::newRow("a burst: the first in full, the count at the next refusal after the minute")
            << burst + Refusals{{61, b, invalid}} << false
            << QStringList{first.arg(a, invalid), summary.arg("99 requests", a, invalid),
                           first.arg(b, invalid)};
        QTest::newRow("the count at the end")
            << burst << true
            << QStringList{first.arg(a, invalid), summary.arg("99 requests", a, invalid)};
        Refusals steady;
        for (int s = 0; s < 185; ++s) steady.push_back({s, a, invalid});
        QTest::newRow("refusals that go on: one line a minute")
            << steady << false
            << QStringList{first.arg(a, invalid), summary.arg("59 requests", a, invalid),
                           summary.arg("60 requests", a, invalid),
                           summary.arg("60 requests", a, invalid)};
        QTest::newRow("after a quiet minute, in full again")
            << Refusals{{0, a, invalid}, {10, a, invalid}, {130, a, invalid}, {131, a, invalid}}
            << true
            << QStringList{first.arg(a, invalid), summary.arg("1 request", a, invalid),
                           first.arg(a, invalid), summary.arg("1 request", a, invalid)};
        QTest::newRow("each address and reason on its own")
            << Refusals{{0, a, invalid}, {0, a, many}, {0, b, invalid}, {1, a, many}} << true
            << QStringList{first.arg(a, invalid), first.arg(a, many), first.arg(b, invalid),
                           summary.arg("1 request", a, many)};
        QTest::newRow("a single refusal: one line")
            << Refusals{{0, a, invalid}} << true << QStringList{first.arg(a, invalid)};
    }
    void refusal_log() {
        QFETCH(Refusals, refusals);
        QFETCH(bool, flush);
        QFETCH(QStringList, lines);
        QStringList logged;
        RefusalLog log(
            [&logged](const std::string& line) { logged << QString::fromStdString(line); });
        const auto t0 = Clock::now();
        for (const Refusal& r : refusals)
            log.note("GET", "/api/files/list", r.from, r.why, t0 + std::chrono::seconds(r.at));
        if (flush) log.flush();
        QCOMPARE(logged, lines);
    }

    // An address pushed out of the full table logs its count first; an
    // address shown in a line has its control characters escaped.
    void refusal_log_bounds() {
        QStringList logged;
        RefusalLog log(
            [&logged](const std::string& line) { logged << QString::fromStdString(line); });
        const auto t0 = Clock::now();
        log.note("GET", "/x", "127.0.0.2", "Invalid X-Auth-Token", t0);
        log.note("GET", "/x", "127.0.0.2", "Invalid X-Auth-Token", t0);
        for (std::size_t i = 0; i < RefusalLog::kMaxEntries; ++i)
            log.note("GET", "/x", "10.0." + std::to_string(i), "Invalid X-Auth-Token",
                     t0 + std::chrono::milliseconds(1));
        QCOMPARE(logged.size(), static_cast<qsizetype>(RefusalLog::kMaxEntries + 2));
        QVERIFY(logged.contains(QStringLiteral(
            "Refused 1 request from 127.0.0.2 in the last minute: Invalid X-Auth-Token")));
        logged.clear();
        log.note("GET", "/a\nb\x1b", "bad\naddress", "Invalid X-Auth-Token",
                 t0 + std::chrono::milliseconds(2));
        QCOMPARE(logged, QStringList{QStringLiteral(
                             "Refused GET /a\\x0ab\\x1b from bad\\x0aaddress: Invalid "
                             "X-Auth-Token")});
    }

    // --- root mode, on the handlers with the fake root check ---

    // Five wrong root passwords from one address lock that address out, its
    // right password included; another address's right one is accepted.
    void root_lockout_is_per_address_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("root switch") << QStringLiteral("/api/terminal/root");
        QTest::newRow("command as root") << QStringLiteral("/api/terminal/execute");
    }
    void root_lockout_is_per_address() {
        QFETCH(QString, endpoint);
        Fixture f;
        const auto ask = [&](const char* from, const std::string& password) {
            Request r;
            r.method = "POST";
            r.path = endpoint.toStdString();
            r.remote_addr = from;
            r.headers["x-auth-token"] = bc::agent::test::kToken;
            r.body = root_body(endpoint, password);
            return root_verdict(f.agent->handle(r));
        };
        for (int i = 0; i < 5; ++i) QCOMPARE(ask("127.0.0.2", "guess"), QStringLiteral("refused"));
        QCOMPARE(ask("127.0.0.2", bc::agent::test::kRootPassword), QStringLiteral("locked"));
        QCOMPARE(ask("127.0.0.3", bc::agent::test::kRootPassword), QStringLiteral("accepted"));
        QCOMPARE(ask("127.0.0.3", "guess"), QStringLiteral("refused"));
        QCOMPARE(ask("127.0.0.2", "guess"), QStringLiteral("locked"));
    }

    // --- the real agent on loopback ---

    // The same through PAM: a student's machine (127.0.0.4) guessing the
    // root password leaves the administrator's (127.0.0.5) root mode alone.
    void real_agent_root_lockout_per_address() {
        QTemporaryDir dir;
        RealAgent agent(dir);
        QVERIFY(agent.start());
        const auto root = [&](const char* from, const std::string& password) {
            return exchange(agent, from, "POST", "/api/terminal/root", kToken,
                            Json{{"password", password}}.dump());
        };
        for (int i = 0; i < 5; ++i) QCOMPARE(root("127.0.0.4", "guess").status, 403);
        const auto locked = root("127.0.0.4", kRoot);
        QCOMPARE(locked.status, 429);
        QCOMPARE(error_of(locked),
                 std::string("Too many wrong root passwords; try again in a minute"));
        const auto admin = root("127.0.0.5", kRoot);
        QCOMPARE(admin.status, 200);
        QCOMPARE(bc::field(Json::parse(admin.body, nullptr, false), "message", ""),
                 std::string("Root password accepted"));
        QVERIFY(agent.stop());
    }

    // A flood of wrong client passwords from one address, four at a time:
    // fewer than 200 of them are checked in the first minute, a right
    // password from another address is answered at once all along, the
    // flooding address is refused even its right password once locked out,
    // and the log holds a few lines, not one per request.
    void real_agent_flood_of_wrong_passwords() {
        QTemporaryDir dir;
        RealAgent agent(dir);
        QVERIFY(agent.start());
        constexpr const char* kFlooder = "127.0.0.2";
        constexpr double kMinute = 60.0;
        std::atomic<int> checked{0};   // 401: a wrong password answered as wrong
        std::atomic<int> held_off{0};  // 429: refused without saying whether it was right
        std::atomic<int> unexpected{0};
        std::atomic<bool> done{false};
        std::mutex mutex;
        std::string unexpected_text;
        double two_hundred_after = 0;
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&, w] {
                for (int n = 0; !done; ++n) {
                    const auto r = exchange(agent, kFlooder, "GET", "/api/system/live",
                                            "guess-" + std::to_string(w) + "-" + std::to_string(n));
                    if (r.status == 401 && error_of(r) == "Invalid X-Auth-Token") {
                        if (++checked == 200) {
                            const std::lock_guard lock(mutex);
                            two_hundred_after = seconds_since(start);
                            done = true;
                        }
                    } else if (r.status == 429 &&
                               error_of(r).rfind("Too many wrong client passwords from this "
                                                 "address; try again in ",
                                                 0) == 0) {
                        ++held_off;
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    } else {
                        const std::lock_guard lock(mutex);
                        ++unexpected;
                        unexpected_text = std::to_string(r.status) + " " + r.body;
                    }
                }
            });
        }
        std::vector<double> right_answers;  // seconds, from 127.0.0.3 during the flood
        bool flooder_refused_right_one = false;
        std::string flooder_right_reply;
        while (!done && seconds_since(start) < kMinute) {
            const auto asked = Clock::now();
            const auto r = exchange(agent, "127.0.0.3", "GET", "/api/system/live", kToken);
            right_answers.push_back(r.status == 200 ? seconds_since(asked) : 99.0);
            if (!flooder_refused_right_one && checked >= 10 && seconds_since(start) > 20) {
                const auto own = exchange(agent, kFlooder, "GET", "/api/system/live", kToken);
                flooder_right_reply = std::to_string(own.status) + " " + own.body;
                flooder_refused_right_one = own.status == 429;
                if (!flooder_refused_right_one) break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        done = true;
        for (std::thread& t : workers) t.join();
        // Each lock-out that runs out lets one more guess be checked (and
        // lock the address again); a slow run may outlast the first.
        const int lockouts_over = static_cast<int>(seconds_since(start) / 60.0);
        QVERIFY(agent.stop());

        QVERIFY2(two_hundred_after == 0,
                 qPrintable(QStringLiteral("200 wrong passwords from one address were checked "
                                           "in %1 s")
                                .arg(two_hundred_after, 0, 'f', 2)));
        QVERIFY2(unexpected == 0, unexpected_text.c_str());
        // The first few are answered as usual, then slowly, then not at all.
        QVERIFY2(checked >= 5 && checked <= 10 + lockouts_over,
                 qPrintable(QString::number(checked)));
        QVERIFY(held_off > 0);
        QVERIFY2(flooder_refused_right_one, flooder_right_reply.c_str());
        QVERIFY(right_answers.size() >= 10);
        for (const double s : right_answers) QVERIFY2(s < 1.0, qPrintable(QString::number(s)));

        // Today's line for the first refusal of each kind, then one line a
        // minute with the count (the last one as the agent stops).
        const QList<QByteArray> lines = agent.lines_with(QByteArray("from ") + kFlooder);
        qInfo("flood: %d checked, %d refused (429), %d log lines of the flooder", checked.load(),
              held_off.load(), static_cast<int>(lines.size()));
        QVERIFY2(lines.size() <= 6, lines.join('\n').constData());
        QVERIFY2(
            lines.contains("Refused GET /api/system/live from 127.0.0.2: Invalid X-Auth-Token"),
            lines.join('\n').constData());
        QCOMPARE(summed(lines, "Invalid X-Auth-Token"), checked.load() - 1);
        // Every 429 the flood got, and the one of the flooder's right
        // password, less the first, which was logged in full.
        QCOMPARE(summed(lines, "Too many wrong client passwords from this address"),
                 held_off.load());
        QVERIFY(!agent.log().contains(kToken));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestAgentGuesses test;
    QTEST_SET_MAIN_SOURCE_PATH
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}
#include "test_agent_guesses.moc"
