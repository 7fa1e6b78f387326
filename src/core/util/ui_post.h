#pragma once
// Handing work from a worker thread to the UI thread.
//
// post_to_ui(target, fn) queues fn on the UI thread. The QPointer must have
// been made on the UI thread (typically when the worker was started); when
// the target is gone by the time the call comes up, the call is dropped.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <utility>

namespace bc {

template <typename Fn>
void post_to_ui(QPointer<QObject> target, Fn&& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [target = std::move(target), fn = std::forward<Fn>(fn)]() mutable {
            if (target) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace bc
