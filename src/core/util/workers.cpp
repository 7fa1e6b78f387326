#include "util/workers.h"

#include <QThreadPool>

namespace bc {
namespace {

// Room for one fetch per client of a large room plus the per-tab workers;
// idle threads go after 30 s.
constexpr int kMaxWorkers = 512;

QThreadPool& pool() {
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;  // lives to the end of the process
        p->setMaxThreadCount(kMaxWorkers);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *instance;
}

}  // namespace

void start_worker(std::function<void()> job) { pool().start(std::move(job)); }

bool wait_for_workers(int msecs) { return pool().waitForDone(msecs); }

}  // namespace bc
