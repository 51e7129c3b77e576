#pragma once

// Things a coroutine can wait for on the Qt event loop: a delay, a network reply and
// a signal. Each takes an optional owner; when the owner has been destroyed by the
// time the wait ends, the coroutine is resumed with OwnerDestroyed instead of running
// on with a dangling `this`.

#include "Task.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <tuple>

namespace corvane {

namespace detail {

class OwnerGuard
{
public:
    explicit OwnerGuard(const QObject *owner)
        : m_owner(owner)
        , m_hadOwner(owner != nullptr)
    {
    }
    void check() const
    {
        if (m_hadOwner && m_owner.isNull())
            throw OwnerDestroyed();
    }

private:
    QPointer<const QObject> m_owner;
    bool m_hadOwner;
};

// Resumes a coroutine at most once, whichever of several signals comes first.
struct OneShotResume
{
    std::coroutine_handle<> handle;
    bool fired = false;
    void operator()()
    {
        if (fired)
            return;
        fired = true;
        handle.resume();
    }
};

} // namespace detail

class DelayAwaiter
{
public:
    DelayAwaiter(int milliseconds, const QObject *owner)
        : m_ms(milliseconds)
        , m_guard(owner)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QTimer::singleShot(m_ms, Qt::PreciseTimer, [waiting] { waiting.resume(); });
    }
    void await_resume() const { m_guard.check(); }

private:
    int m_ms;
    detail::OwnerGuard m_guard;
};

// Waits `milliseconds` on the event loop; 0 yields to pending events first.
inline DelayAwaiter delay(int milliseconds, const QObject *owner = nullptr)
{
    return DelayAwaiter(milliseconds, owner);
}

// Waits until a reply has finished (or was destroyed). Returns the reply, or null when
// it was destroyed before finishing.
class ReplyAwaiter
{
public:
    ReplyAwaiter(QNetworkReply *reply, const QObject *owner)
        : m_reply(reply)
        , m_guard(owner)
    {
    }
    bool await_ready() const noexcept { return m_reply.isNull() || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto resume = std::make_shared<detail::OneShotResume>(detail::OneShotResume { waiting });
        // Queued, so that the coroutine never runs inside the reply's own signal
        // emission and may delete the reply freely.
        QObject::connect(
            m_reply, &QNetworkReply::finished, m_reply,
            [resume] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [resume] { (*resume)(); }, Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
        QObject::connect(
            m_reply, &QObject::destroyed, QCoreApplication::instance(),
            [resume] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [resume] { (*resume)(); }, Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    }
    QNetworkReply *await_resume() const
    {
        m_guard.check();
        return m_reply.data();
    }

private:
    QPointer<QNetworkReply> m_reply;
    detail::OwnerGuard m_guard;
};

inline ReplyAwaiter finished(QNetworkReply *reply, const QObject *owner = nullptr)
{
    return ReplyAwaiter(reply, owner);
}

// Waits for the next emission of `signal` by `sender` and yields its arguments as a
// tuple. When the sender is destroyed first, the coroutine gets OwnerDestroyed.
template<typename Sender, typename... Args> class SignalAwaiter
{
public:
    using Values = std::tuple<std::decay_t<Args>...>;

    SignalAwaiter(Sender *sender, void (Sender::*signal)(Args...), const QObject *owner)
        : m_sender(sender)
        , m_signal(signal)
        , m_guard(owner)
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_resume = std::make_shared<detail::OneShotResume>(detail::OneShotResume { waiting });
        m_values = std::make_shared<std::optional<Values>>();
        if (!m_sender) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [r = m_resume] { (*r)(); }, Qt::QueuedConnection);
            return;
        }
        auto resume = m_resume;
        auto values = m_values;
        auto onSignal = [resume, values](Args... args) {
            values->emplace(std::decay_t<Args>(args)...);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [resume] { (*resume)(); }, Qt::QueuedConnection);
        };
        m_connection = QObject::connect(
            m_sender.data(), m_signal, QCoreApplication::instance(), onSignal, Qt::SingleShotConnection);
        QObject::connect(
            m_sender.data(), &QObject::destroyed, QCoreApplication::instance(),
            [resume] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [resume] { (*resume)(); }, Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    }
    Values await_resume()
    {
        m_guard.check();
        if (!m_values || !m_values->has_value())
            throw OwnerDestroyed();
        return std::move(**m_values);
    }

private:
    QPointer<Sender> m_sender;
    void (Sender::*m_signal)(Args...);
    detail::OwnerGuard m_guard;
    std::shared_ptr<detail::OneShotResume> m_resume;
    std::shared_ptr<std::optional<Values>> m_values;
    QMetaObject::Connection m_connection;
};

template<typename Sender, typename... Args>
SignalAwaiter<Sender, Args...> nextSignal(
    Sender *sender, void (Sender::*signal)(Args...), const QObject *owner = nullptr)
{
    return SignalAwaiter<Sender, Args...>(sender, signal, owner);
}

} // namespace corvane
