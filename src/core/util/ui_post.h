#pragma once
// Handing work from a worker thread to the UI thread.
//
// post_to_ui(target, fn) queues fn on the UI thread. The QPointer must have
// been made on the UI thread (typically when the worker was started); when
// the target is gone by the time the call comes up, the call is dropped.
//
// The calls wait in a queue behind a std::mutex and Qt carries only a bare
// wake-up event, so the hand-off is one that thread checkers can follow.

#include <QPointer>
#include <functional>
#include <utility>

namespace bc {

namespace detail {
void post_call(std::function<void()> call);
}  // namespace detail

template <typename Fn>
void post_to_ui(QPointer<QObject> target, Fn&& fn) {
    detail::post_call([target = std::move(target), fn = std::forward<Fn>(fn)]() mutable {
        if (target) fn();
    });
}

}  // namespace bc
