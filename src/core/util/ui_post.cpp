#include "util/ui_post.h"

#include <QCoreApplication>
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
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(call));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    // One wake-up per queued call. The queue is reached through instance()
    // so that its making, perhaps on a worker, is ordered before this use.
    void customEvent(QEvent*) override { instance().run_next(); }

private:
    void run_next() {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            call = std::move(queue_.front());
            queue_.pop_front();
        }
        call();
    }


    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace

void post_call(std::function<void()> call) {
    if (!QCoreApplication::instance()) return;
    UiMailbox::instance().post(std::move(call));
}

}  // namespace bc::detail
