#pragma once

// Coroutine tasks for the single-threaded client.
//
// A Task starts running as soon as it is called, like an async function, and runs
// until its first suspension. Awaiting it from another coroutine resumes that
// coroutine once the task finishes; awaiting a finished task resumes at once. One
// coroutine at a time may wait for a task; a second one stops the program.
// Dropping a Task (or calling detach()) lets it finish on its own: an exception that
// nobody observes is logged when the task's state goes away, never swallowed.
//
// The frame of a coroutine frees itself when the body ends, and the result lives in a
// shared state owned by both the frame and the Task, so neither outliving the other is
// an error.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {

// Raised inside a coroutine that was waiting on behalf of an object that has been
// destroyed meanwhile. It unwinds the coroutine without running the rest of its
// body; detached tasks swallow it silently because it is the expected end of a task
// whose owner went away.
struct OwnerDestroyed : std::exception
{
    const char *what() const noexcept override { return "owner destroyed while waiting"; }
};

namespace detail {

// Logs an exception that escaped a task and was never awaited.
void reportEscapedException(std::exception_ptr error) noexcept;

// A task has room for one waiting coroutine. A second one would silently take the
// first one's place, and the first would never resume (its caller would hang with no
// error): that is a programming error, so it stops the program with a message.
[[noreturn]] void failSecondAwaiter() noexcept;

struct StateBase
{
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool done = false;
    bool observed = false;

    StateBase() = default;
    StateBase(const StateBase &) = delete;
    StateBase &operator=(const StateBase &) = delete;
    ~StateBase()
    {
        if (exception && !observed)
            reportEscapedException(exception);
    }
};

template<typename T> struct State : StateBase
{
    std::optional<T> value;
};

template<> struct State<void> : StateBase
{
};

template<typename Promise> struct FinalAwaiter
{
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept
    {
        auto state = self.promise().state;
        self.destroy();
        state->done = true;
        if (auto next = std::exchange(state->continuation, nullptr))
            return next;
        return std::noop_coroutine();
    }
    void await_resume() const noexcept { }
};

template<typename T> struct PromiseBase
{
    std::shared_ptr<State<T>> state = std::make_shared<State<T>>();

    std::suspend_never initial_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { state->exception = std::current_exception(); }
};

template<typename T> struct StateAwaiter
{
    std::shared_ptr<State<T>> state;

    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept
    {
        if (state->continuation)
            failSecondAwaiter();
        state->continuation = waiting;
    }
    T await_resume()
    {
        state->observed = true;
        if (state->exception)
            std::rethrow_exception(state->exception);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state->value);
    }
};

} // namespace detail

template<typename T = void> class [[nodiscard]] Task
{
public:
    struct promise_type : detail::PromiseBase<T>
    {
        Task get_return_object() { return Task(this->state); }
        detail::FinalAwaiter<promise_type> final_suspend() const noexcept { return {}; }
        template<typename U> void return_value(U &&value)
        {
            this->state->value.emplace(std::forward<U>(value));
        }
    };

    Task() = default;
    Task(Task &&) noexcept = default;
    Task &operator=(Task &&) noexcept = default;
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    bool isValid() const { return bool(m_state); }
    bool isDone() const { return m_state && m_state->done; }

    // The result of a finished task (rethrows its exception). Only for code that knows
    // the task is done, such as tests; coroutines use co_await.
    T result() { return detail::StateAwaiter<T> { m_state }.await_resume(); }

    // Let the task run to its end without anyone waiting for it.
    void detach() { m_state.reset(); }

    auto operator co_await() const noexcept { return detail::StateAwaiter<T> { m_state }; }

private:
    explicit Task(std::shared_ptr<detail::State<T>> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::State<T>> m_state;
};

template<> struct Task<void>::promise_type : detail::PromiseBase<void>
{
    Task get_return_object() { return Task(this->state); }
    detail::FinalAwaiter<promise_type> final_suspend() const noexcept { return {}; }
    void return_void() const noexcept { }
};

} // namespace corvane
