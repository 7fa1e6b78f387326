#pragma once
// The one hand-off between the UI thread and the workers.
//
//   run_then(owner, [client] { return api::files::list(*client, path); },
//            [this](Result<Json> listing) { _display_files(...); });
//
// run_then() runs `work` on a worker thread and, when it has returned, calls
// `apply` with its result on the UI thread, but only if `owner` still lives
// by then. It is called on the UI thread (the guard on `owner` is made
// there). `work` holds shared_ptrs to what it uses, never raw pointers into
// widgets. An exception escaping either half goes to the callback-error
// handler, and the console goes on.
//
// post_back() is the second half alone, for a worker that reports several
// times (a progress count): made on the UI thread, called on the worker.

#include <QObject>
#include <QPointer>
#include <memory>
#include <type_traits>
#include <utility>

#include "util/callback_error.h"
#include "util/ui_post.h"
#include "util/workers.h"

namespace bc {

namespace detail {
template <typename Fn>
void guarded(Fn& fn) {
    try {
        fn();
    } catch (...) {
        report_current_exception();
    }
}
}  // namespace detail

// A callable that a worker may call any number of times: each call runs
// fn(args...) on the UI thread while `owner` lives.
template <typename Fn>
auto post_back(QObject* owner, Fn fn) {
    return
        [guard = QPointer<QObject>(owner), fn = std::make_shared<Fn>(std::move(fn))](auto... args) {
            post_to_ui(guard, [fn, args...]() mutable {
                auto call = [&] { (*fn)(std::move(args)...); };
                detail::guarded(call);
            });
        };
}

template <typename Work, typename Apply>
void run_then(QObject* owner, Work work, Apply apply) {
    QPointer<QObject> guard(owner);
    start_worker([guard, work = std::move(work), apply = std::move(apply)]() mutable {
        using R = std::invoke_result_t<Work&>;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                post_to_ui(guard, [apply]() mutable { detail::guarded(apply); });
            } else {
                auto result = std::make_shared<R>(work());
                post_to_ui(guard, [apply, result]() mutable {
                    auto call = [&] { apply(std::move(*result)); };
                    detail::guarded(call);
                });
            }
        } catch (...) {
            report_current_exception();
        }
    });
}

// Runs `work` on a worker with the same central catch, reporting nothing back.
template <typename Work>
void run_detached(Work work) {
    start_worker([work = std::move(work)]() mutable { detail::guarded(work); });
}

}  // namespace bc
