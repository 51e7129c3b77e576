#pragma once

// Tasks scoped to their owner.
//
// A coroutine that outlives a click (an upload, a save, a download) is started by an
// object the user can make go away while it waits: a sign-out deletes the panes and the
// workspaces that started it. The owner holds a TaskScope; every coroutine it starts
// copies the scope's ScopeRef before its first wait and waits only through it:
//
//     Task<void> Pane::upload(...)
//     {
//         const ScopeRef scope = m_scope.ref();
//         const api::CancelToken cancel = scope.newToken();
//         auto reply = co_await scope.wait(service->uploadFile(..., cancel.get()));
//         // here the pane is alive: the wait above threw OwnerDestroyed otherwise
//     }
//
// When the scope goes away (with its owner) every task that waits through it is resumed
// with OwnerDestroyed on the next turn of the event loop, without waiting for the work
// it was waiting for, so no continuation runs against the deleted owner; a wait begun
// after that throws at once. The tokens the scope handed out are aborted too, so the
// requests in flight stop. Cancellation is a shared token that the running work holds
// itself, never an object parented to the owner.
//
// Resuming happens from the event loop, never from inside the owner's destructor, where
// the half-destroyed owner would still be reachable.

#include "client/core/api/CancelToken.h"
#include "client/core/async/Awaiters.h"
#include "client/core/async/Task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

namespace detail {

struct ScopeState
{
    bool open = true;
    std::vector<std::weak_ptr<OneShotResume>> waiting;
    std::vector<std::weak_ptr<api::AbortController>> tokens;

    void prune()
    {
        std::erase_if(waiting, [](const auto &weak) {
            auto resume = weak.lock();
            return !resume || resume->fired;
        });
        std::erase_if(tokens, [](const auto &weak) { return weak.expired(); });
    }
};

template<typename T> struct ScopeSlot
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<> struct ScopeSlot<void>
{
    bool value = false;
    std::exception_ptr error;
};

// Waits for the task on behalf of a scoped waiter and hands it the outcome, unless the
// scope already resumed the waiter (then the outcome goes nowhere).
template<typename T>
Task<void> relayOutcome(
    Task<T> task, std::shared_ptr<ScopeSlot<T>> slot, std::shared_ptr<OneShotResume> resume)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            slot->value = true;
        } else {
            slot->value.emplace(co_await task);
        }
    } catch (...) {
        slot->error = std::current_exception();
    }
    (*resume)();
}

template<typename Awaitable> auto awaitAsTask(Awaitable awaitable) -> Task<decltype(awaitable.await_resume())>
{
    co_return co_await awaitable;
}

template<typename T> class ScopedAwaiter
{
public:
    ScopedAwaiter(std::shared_ptr<ScopeState> scope, Task<T> task)
        : m_scope(std::move(scope))
        , m_task(std::move(task))
    {
    }
    bool await_ready() const noexcept { return !m_scope->open || m_task.isDone(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto resume = std::make_shared<OneShotResume>(OneShotResume { waiting });
        m_slot = std::make_shared<ScopeSlot<T>>();
        m_scope->prune();
        m_scope->waiting.push_back(resume);
        relayOutcome(std::move(m_task), m_slot, resume).detach();
    }
    T await_resume()
    {
        if (!m_scope->open)
            throw OwnerDestroyed();
        if (!m_slot)
            return m_task.result();
        if (m_slot->error)
            std::rethrow_exception(m_slot->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*m_slot->value);
    }

private:
    std::shared_ptr<ScopeState> m_scope;
    Task<T> m_task;
    std::shared_ptr<ScopeSlot<T>> m_slot;
};

template<typename T> struct IsTask : std::false_type
{
};
template<typename T> struct IsTask<Task<T>> : std::true_type
{
};

} // namespace detail

// What a running task keeps of its owner's scope: cheap to copy, safe to use after the
// owner is gone.
class ScopeRef
{
public:
    ScopeRef() = default;

    // True while the owner lives.
    bool isOpen() const { return m_state && m_state->open; }
    // Throws OwnerDestroyed once the owner is gone.
    void check() const
    {
        if (!isOpen())
            throw OwnerDestroyed();
    }

    // A cancellation token for one piece of work: aborted by the owner's cancelAll() and
    // when the owner goes away. A closed scope hands out an aborted one.
    api::CancelToken newToken() const
    {
        api::CancelToken token = api::makeCancelToken();
        if (!isOpen()) {
            token->abort();
            return token;
        }
        m_state->prune();
        m_state->tokens.push_back(token);
        return token;
    }

    // Waits for a task (or any awaitable) and yields its outcome; throws OwnerDestroyed
    // instead when the owner goes away first, at once without waiting for the work.
    template<typename T> detail::ScopedAwaiter<T> wait(Task<T> task) const
    {
        return detail::ScopedAwaiter<T>(state(), std::move(task));
    }
    template<typename Awaitable>
    requires(!detail::IsTask<std::decay_t<Awaitable>>::value) auto wait(Awaitable awaitable) const
    {
        return wait(detail::awaitAsTask(std::move(awaitable)));
    }

private:
    friend class TaskScope;
    explicit ScopeRef(std::shared_ptr<detail::ScopeState> state)
        : m_state(std::move(state))
    {
    }
    // A default-constructed reference belongs to no owner and reads as closed.
    std::shared_ptr<detail::ScopeState> state() const
    {
        if (m_state)
            return m_state;
        auto closed = std::make_shared<detail::ScopeState>();
        closed->open = false;
        return closed;
    }

    std::shared_ptr<detail::ScopeState> m_state;
};

// Held by value by the owner; see the top of this file.
class TaskScope
{
public:
    TaskScope() = default;
    TaskScope(const TaskScope &) = delete;
    TaskScope &operator=(const TaskScope &) = delete;
    ~TaskScope() { close(); }

    ScopeRef ref() const { return ScopeRef(m_state); }
    api::CancelToken newToken() const { return ref().newToken(); }
    bool isOpen() const { return m_state->open; }

    // Tasks waiting through the scope right now.
    int pending() const
    {
        m_state->prune();
        return int(m_state->waiting.size());
    }

    // Aborts every token handed out so far (the user pressed Cancel). The tasks learn it
    // from their work, which ends as cancelled; the owner lives on, and tokens handed out
    // later start fresh.
    void cancelAll()
    {
        auto tokens = std::move(m_state->tokens);
        m_state->tokens.clear();
        for (const auto &weak : tokens)
            if (auto token = weak.lock())
                token->abort();
    }

    // Ends the owner's tasks with OwnerDestroyed. An owner whose members must not be
    // reached by a resumed task calls it first thing in its destructor; the scope's own
    // destructor calls it otherwise. Idempotent.
    void close()
    {
        if (!m_state->open)
            return;
        m_state->open = false;
        auto waiting = std::move(m_state->waiting);
        m_state->waiting.clear();
        for (const auto &weak : waiting) {
            auto resume = weak.lock();
            if (!resume || resume->fired)
                continue;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [resume] { (*resume)(); }, Qt::QueuedConnection);
        }
        for (const auto &weak : m_state->tokens)
            if (auto token = weak.lock())
                api::abortWhenIdle(token);
        m_state->tokens.clear();
    }

private:
    std::shared_ptr<detail::ScopeState> m_state = std::make_shared<detail::ScopeState>();
};

} // namespace corvane
