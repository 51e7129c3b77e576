#pragma once

// Runs blocking work (key derivation, walking a folder, packing an archive) on Qt's
// thread pool and resumes the awaiting coroutine on the main thread's event loop, so
// the window keeps repainting meanwhile:
//
//     QByteArray key = co_await runInBackground([=] { return slowDerive(passphrase); });
//
// The function must not touch objects that live on the main thread. An exception it
// throws is rethrown in the awaiting coroutine.

#include "Awaiters.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace corvane {

namespace detail {
template<typename R> struct BackgroundOutcome
{
    std::optional<R> value;
    std::exception_ptr error;
};
} // namespace detail

template<typename F> auto runInBackground(F work) -> Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<R>, "return a value from background work");
    using Outcome = detail::BackgroundOutcome<R>;
    QFutureWatcher<Outcome> watcher;
    // Connected (inside nextSignal) before the event loop runs again, so the watcher's
    // finished signal, which it always delivers through the loop, cannot be missed.
    watcher.setFuture(QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
    co_await nextSignal(static_cast<QFutureWatcherBase *>(&watcher), &QFutureWatcherBase::finished);
    Outcome outcome = watcher.result();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

} // namespace corvane
