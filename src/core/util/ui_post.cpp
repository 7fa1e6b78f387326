#include "util/ui_post.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <deque>
#include <mutex>

namespace bc::detail {
namespace {

// Lives on the application's thread for the rest of the process.
class UiMailbox : public QObject {
  public:
    static UiMailbox& instance() {
        static UiMailbox* box = [] {
            auto* created = new UiMailbox;
            created->moveToThread(QCoreApplication::instance()->thread());
            return created;
        }();
        return *box;
    }

    void post(std::function<void()> call) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(call));
            wake = !wake_posted_;
            wake_posted_ = true;
        }
        // One wake-up for all the calls queued until it is handled: a room of
        // clients whose results come at once costs the UI thread an event or
        // two, not one each.
        if (wake) QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

  protected:
    // The queue is reached through instance() so that its making, perhaps on
    // a worker, is ordered before this use.
    void customEvent(QEvent*) override { instance().run_queued(); }

  private:
    // Runs the queued calls in order, for at most kSliceMs; what is left
    // waits behind the events that came meanwhile (input, painting). While
    // a call runs and others wait, a wake-up is pending, so a call that
    // opens a nested event loop (a message box) lets the next ones run
    // inside it, as one event per call did.
    void run_queued() {
        QElapsedTimer slice;
        slice.start();
        {
            std::lock_guard lock(mutex_);
            wake_posted_ = false;  // this one
        }
        for (;;) {
            std::function<void()> call;
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                if (slice.elapsed() >= kSliceMs) {
                    wake = !wake_posted_;
                    wake_posted_ = true;
                } else {
                    call = std::move(queue_.front());
                    queue_.pop_front();
                    if (!queue_.empty() && !wake_posted_) wake = wake_posted_ = true;
                }
            }
            if (wake) QCoreApplication::postEvent(this, new QEvent(QEvent::User));
            if (!call) return;
            call();
        }
    }

    static constexpr qint64 kSliceMs = 8;

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wake_posted_ = false;  // a wake-up event is on its way (under mutex_)
};

}  // namespace

void post_call(std::function<void()> call) {
    if (!QCoreApplication::instance()) return;
    UiMailbox::instance().post(std::move(call));
}

}  // namespace bc::detail
