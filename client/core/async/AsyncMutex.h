#pragma once

// A mutex for coroutines on the event loop. Coroutines interleave at every co_await,
// so a read-modify-write that awaits in the middle needs this to run one at a time:
//
//     auto guard = co_await m_mutex.lock();
//     ... awaits ...
//     // released when guard goes out of scope
//
// Waiters are served in arrival order. A released lock is handed to the next waiter
// directly, and that waiter is resumed from the event loop, never from inside the
// releasing coroutine, so a long queue cannot build a deep stack.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace corvane {

class AsyncMutex
{
    struct State
    {
        bool locked = false;
        std::deque<std::coroutine_handle<>> waiters;
    };

public:
    class Guard
    {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        Guard(Guard &&other) noexcept = default;
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                unlock();
                m_state = std::move(other.m_state);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        void unlock()
        {
            auto state = std::exchange(m_state, nullptr);
            if (!state)
                return;
            if (state->waiters.empty()) {
                state->locked = false;
                return;
            }
            // Hand over: the lock stays taken on behalf of the next waiter.
            auto next = state->waiters.front();
            state->waiters.pop_front();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    class LockAwaiter
    {
    public:
        explicit LockAwaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        bool await_ready() const noexcept
        {
            if (m_state->locked)
                return false;
            m_state->locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) { m_state->waiters.push_back(waiting); }
        Guard await_resume() { return Guard(m_state); }

    private:
        std::shared_ptr<State> m_state;
    };

    LockAwaiter lock() { return LockAwaiter(m_state); }
    bool isLocked() const { return m_state->locked; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace corvane
