// A room of a hundred agents: every one is added, gets a tile and keeps
// getting thumbnails at the window's own 3 s cadence, while the UI thread
// stays responsive. Timings are reported, not asserted (bench/ has them).

#include <QElapsedTimer>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "console_application.h"
#include "features/overview/overview_tab.h"
#include "fixtures/console_capture.h"
#include "fixtures/fake_agent.h"
#include "fixtures/socket_guard.h"
#include "fixtures/test_window.h"
#include "main_window.h"
#include "roster_test_support.h"
#include "theme.h"

using bc::ClientPtr;
using bc::test::FakeAgent;
using bc::ui::BrindlecoveAdmin;

namespace {

constexpr int kAgents = 100;
constexpr int kFirstHost = 10;  // 127.0.0.10 ... 127.0.0.109

// Longest gap between ticks of a 50 ms timer on the UI thread.
class GapProbe {
  public:
    GapProbe() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            max_gap_ = std::max(max_gap_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        max_gap_ = 0;
        timer_.start();
    }
    qint64 max_gap() const { return max_gap_; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 max_gap_ = 0;
};

}  // namespace

class TestRosterScale : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void a_hundred_agents_get_tiles_and_thumbnails() {
        bc::test::ConsoleCapture quiet;  // a hundred add lines
        const std::string thumbnail = bc::test::image_base64(230, 150);
        std::vector<std::unique_ptr<FakeAgent>> agents;
        for (int i = 0; i < kAgents; ++i) {
            agents.push_back(
                std::make_unique<FakeAgent>("127.0.0." + std::to_string(kFirstHost + i)));
            agents.back()->set_hostname("lab-" + std::to_string(i));
            bc::test::serve_thumbnail(*agents.back(), thumbnail);
        }

        bc::ui::WindowOptions options;
        options.discovery_port = 0;  // the agents are added by hand
        BrindlecoveAdmin window(bc::test::transport(), options);
        window.show();

        QElapsedTimer adding;
        adding.start();
        qint64 longest_add = 0;
        for (const auto& agent : agents) {
            // Each add is an event of its own, as when announcements come in.
            QElapsedTimer one;
            one.start();
            bc::test::add_client(window, agent->qhost(), agent->port());
            longest_add = std::max(longest_add, one.elapsed());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        qInfo(
            "adding %d clients: %lld ms in all, the longest add (ping and rebuilds, blocking) "
            "%lld ms",
            kAgents, adding.elapsed(), longest_add);

        const std::vector<ClientPtr> clients = window.workspace().roster().snapshot();
        QCOMPARE(clients.size(), std::size_t(kAgents));
        QCOMPARE(bc::test::feature<bc::ui::OverviewTab>(window).tiles_layout()->count(), kAgents);
        QCOMPARE(bc::test::feature<bc::ui::OverviewTab>(window).tiles_layout()->rowCount(),
                 kAgents / bc::GRID_COLS);
        for (const ClientPtr& client : clients) {
            QVERIFY(client->connected);
            QVERIFY(bc::test::thumb_label(window, client));
        }

        GapProbe probe;
        probe.start();
        QElapsedTimer cycles;
        cycles.start();

        // Every tile gets a picture, then a fresh one in each of two more turns.
        QHash<QString, qint64> last_picture;
        for (int turn = 0; turn < 3; ++turn) {
            QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(clients.begin(), clients.end(),
                            [&](const ClientPtr& c) {
                                const QPixmap p = bc::test::thumb_label(window, c)->pixmap();
                                return !p.isNull() && p.cacheKey() != last_picture.value(c->key());
                            }),
                12000);
            for (const ClientPtr& c : clients)
                last_picture.insert(c->key(),
                                    bc::test::thumb_label(window, c)->pixmap().cacheKey());
            qInfo("turn %d: every tile has a new picture after %lld ms", turn + 1,
                  cycles.elapsed());
        }
        for (const ClientPtr& client : clients) {
            QVERIFY(client->connected);
            QCOMPARE(bc::test::thumb_image(window, client).size(), QSize(230, 150));
        }

        std::size_t requests = 0, connections = 0;
        for (const auto& agent : agents) {
            requests += agent->requests(bc::test::kThumbnailPath).size();
            connections += agent->connection_count();
        }
        qInfo("UI thread: longest gap of a 50 ms timer while fetching: %lld ms", probe.max_gap());
        qInfo("%zu thumbnail requests over %zu connections (pool keeps %d hosts)", requests,
              connections, 20);
    }
};

int main(int argc, char** argv) {
    bc::ui::ConsoleApplication app(argc, argv);
    bc::ui::apply_appearance(app);
    TestRosterScale test;
    return bc::test::loopback_only(QTest::qExec(&test, argc, argv));
}

#include "test_roster_scale.moc"
