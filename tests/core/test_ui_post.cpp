// The hand-off to the UI thread (util/ui_post.h) under bursts: calls from
// many threads run in the order each thread posted them, a burst of slow
// calls leaves room for the other events between its slices, and a call
// that opens a nested event loop lets the calls after it run inside it.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "fixtures/socket_guard.h"
#include "util/ui_post.h"

namespace {

void busy(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
    }
}

}  // namespace

class TestUiPost : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void calls_run_in_the_order_posted() {
        constexpr int kThreads = 4;
        constexpr int kCalls = 500;
        QObject target;
        const QPointer<QObject> guard(&target);
        std::vector<std::vector<int>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i)
                    bc::post_to_ui(guard, [&seen, t, i] { seen[std::size_t(t)].push_back(i); });
            });
        for (std::thread& thread : threads) thread.join();
        QTRY_VERIFY([&] {
            for (const auto& s : seen)
                if (s.size() != std::size_t(kCalls)) return false;
            return true;
        }());
        for (const auto& s : seen)
            for (int i = 0; i < kCalls; ++i) QCOMPARE(s[std::size_t(i)], i);
    }

    void a_burst_leaves_room_for_other_events() {
        constexpr int kCalls = 20;
        QObject target;
        const QPointer<QObject> guard(&target);
        int ran = 0;
        int ran_when_timer_fired = -1;
        QTimer::singleShot(0, [&] { ran_when_timer_fired = ran; });
        std::thread([&] {
            for (int i = 0; i < kCalls; ++i)
                bc::post_to_ui(guard, [&ran] {
                    busy(2);
                    ++ran;
                });
        }).join();
        QTRY_COMPARE(ran, kCalls);
        QVERIFY(ran_when_timer_fired >= 0);
        QVERIFY2(ran_when_timer_fired < kCalls, qPrintable(QString::number(ran_when_timer_fired)));
    }

    void a_nested_event_loop_runs_the_calls_after_it() {
        QObject target;
        const QPointer<QObject> guard(&target);
        bool later_ran = false;
        bool inner_ended_by_it = false;
        std::thread([&] {
            bc::post_to_ui(guard, [&] {
                QEventLoop inner;
                QTimer::singleShot(5000, &inner, &QEventLoop::quit);
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, &inner, [&] {
                    if (later_ran) {
                        inner_ended_by_it = true;
                        inner.quit();
                    }
                });
                poll.start(1);
                inner.exec();
            });
            bc::post_to_ui(guard, [&] { later_ran = true; });
        }).join();
        QTRY_VERIFY(later_ran);
        QTRY_VERIFY(inner_ended_by_it);
    }
};

BC_TEST_GUILESS_MAIN(TestUiPost)
#include "test_ui_post.moc"
