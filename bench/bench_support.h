#pragma once
// Small pieces the benchmarks share: running the event queue dry, timing a
// rebuild with it, the median and longest of samples, and this process's
// memory figures from /proc.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Runs until the event queue is empty, deferred deletions included.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The wall time of `rebuild` and of the events it leaves behind, in ms.
inline double timed_ms(const std::function<void()>& rebuild) {
    QElapsedTimer timer;
    timer.start();
    rebuild();
    settle();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    double median = 0;
    double longest = 0;
};

inline Figures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

// A /proc/self/status figure in KiB ("VmHWM", "VmRSS"); -1 when missing.
inline long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Lowers VmHWM to the current RSS, so the peak of what follows is its own.
inline void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

}  // namespace bench
