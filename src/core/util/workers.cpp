#include "util/workers.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>

// Qt's thread pool is not built with ThreadSanitizer, so the hand-off of a
// job to its thread is made visible to it by hand.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define BC_HANDOFF_RELEASE(tag) __tsan_release(tag)
#define BC_HANDOFF_ACQUIRE(tag) __tsan_acquire(tag)
#else
#define BC_HANDOFF_RELEASE(tag) static_cast<void>(tag)
#define BC_HANDOFF_ACQUIRE(tag) static_cast<void>(tag)
#endif

namespace bc {
namespace {

// Room for one fetch per client of a large room plus the per-tab workers;
// idle threads go after 30 s.
constexpr int kMaxWorkers = 512;

char g_handoff;

QThreadPool& pool() {
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;  // lives to the end of the process
        p->setMaxThreadCount(kMaxWorkers);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *instance;
}

QThreadPool& compute_pool() {
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;  // lives to the end of the process
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *instance;
}

}  // namespace

void start_compute(std::function<void()> job) {
    std::function<void()> run = [job = std::move(job)] {
        BC_HANDOFF_ACQUIRE(&g_handoff);
        job();
    };
    BC_HANDOFF_RELEASE(&g_handoff);
    compute_pool().start(std::move(run));
}

void start_worker(std::function<void()> job) {
    std::function<void()> run = [job = std::move(job)] {
        BC_HANDOFF_ACQUIRE(&g_handoff);
        job();
    };
    BC_HANDOFF_RELEASE(&g_handoff);
    pool().start(std::move(run));
}

bool wait_for_workers(int msecs) {
    const bool workers = pool().waitForDone(msecs);
    return compute_pool().waitForDone(msecs) && workers;
}

}  // namespace bc
