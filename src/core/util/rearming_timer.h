#pragma once
// A timer that calls `tick` at once and then again `interval` ms after each
// call has returned, also when the call threw: the ticks keep their spacing
// whatever the call does, and never overlap.

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace bc {

inline QTimer* start_rearming_timer(QObject* owner, int interval, std::function<void()> tick) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setInterval(interval);
    auto run = [timer, tick = std::move(tick)] {
        struct Rearm {
            QTimer* t;
            ~Rearm() { t->start(); }
        } rearm{timer};
        tick();
    };
    QObject::connect(timer, &QTimer::timeout, owner, run);
    run();
    return timer;
}

}  // namespace bc
