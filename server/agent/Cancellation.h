#pragma once

// A run's stop signal: set once from any thread; whoever is blocked on the run's behalf
// (a provider request, a command in the terminal) subscribes to be woken.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace corvane::server::agent {

class Cancellation
{
public:
    void cancel()
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true))
            return;
        for (auto &[id, fn] : m_subscribers)
            fn();
    }
    bool cancelled() const { return m_cancelled; }

    // Runs `fn` on cancel (at once when already cancelled). After unsubscribe() returns,
    // `fn` is not running and never runs again.
    int subscribe(std::function<void()> fn)
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) {
            fn();
            return 0;
        }
        m_subscribers[++m_next] = std::move(fn);
        return m_next;
    }
    void unsubscribe(int id)
    {
        std::lock_guard lock(m_mutex);
        m_subscribers.erase(id);
    }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_cancelled { false };
    std::map<int, std::function<void()>> m_subscribers;
    int m_next = 0;
};

} // namespace corvane::server::agent
