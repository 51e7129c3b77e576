#pragma once

// A value that is set once and awaited by one coroutine. The first set() wins, later
// ones are ignored; the waiting coroutine is resumed from the event loop, never inside
// the caller of set(). Used where several events race to decide one outcome.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace corvane::terminal {

template<typename T> class Latch
{
public:
    bool isSet() const { return m_state->value.has_value(); }

    void set(T value) const
    {
        if (m_state->value)
            return;
        m_state->value.emplace(std::move(value));
        if (auto waiting = std::exchange(m_state->waiting, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiting) noexcept { state->waiting = waiting; }
            T await_resume() { return *state->value; }
        };
        return Awaiter { m_state };
    }

private:
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace corvane::terminal
