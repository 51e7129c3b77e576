/*
 * Buffers shell output between the SSH side, which calls onOutput() and onEnd(), and a reader that
 * calls takeOutput() once notified. m_mutex guards the pending bytes, filter, end state, throttle
 * flag and notifier, while m_watchMutex guards the watchers and recent bytes; no method here holds
 * both at once. The session is held weakly, so once it is gone writes, resizes and closes reach no
 * shell. Whichever of close() and onEnd() comes first fixes the end reason.
 */
#include "server/terminal/Terminal.h"

#include "server/util/Utf8.h"

namespace corvane::server {

namespace {
// Past this much output nobody has taken, the SSH worker stops reading the shell and
// SSH flow control holds the remote program back; reading resumes below the low mark.
constexpr std::size_t kHighWater = 4 * 1024 * 1024;
constexpr std::size_t kLowWater = 1024 * 1024;
constexpr std::size_t kRecentBytes = 64 * 1024;
} // namespace

Terminal::Terminal(std::string id, std::string connectionId, std::shared_ptr<SshSession> session)
    : m_id(std::move(id))
    , m_connectionId(std::move(connectionId))
    , m_session(session)
    , m_lastActivity(Clock::now().time_since_epoch().count())
{
}

void Terminal::setNotifier(std::function<void()> notifier)
{
    std::lock_guard lock(m_mutex);
    m_notifier = std::move(notifier);
}

// Call this without m_mutex held, since it locks it. The callback runs from a copy after the lock
// is released, so it can call takeOutput() without deadlock; a notifier just replaced may
// therefore still run once.
void Terminal::notify()
{
    std::function<void()> notifier;
    {
        std::lock_guard lock(m_mutex);
        notifier = m_notifier;
    }
    m_outputArrived.notify_all();
    if (notifier)
        notifier();
}

std::string Terminal::takeOutput()
{
    std::string bytes;
    bool resume = false;
    {
        std::lock_guard lock(m_mutex);
        // With 10 bytes pending whose last two are E4 BD, the start of a three-byte character, n
        // is 8 and those two stay behind.
        std::size_t n = m_end == End::None ? completeUtf8Prefix(m_pending) : m_pending.size();
        if (n == m_pending.size()) {
            bytes.swap(m_pending);
        } else {
            bytes.assign(m_pending, 0, n);
            m_pending.erase(0, n);
        }
        // An unfinished character leaves at most three bytes, so any take lifts the throttle.
        if (m_throttled && m_pending.size() < kLowWater) {
            m_throttled = false;
            resume = true;
        }
    }
    // Done outside m_mutex, so that a session asking wantsOutput() in return is not blocked.
    if (resume) {
        if (auto session = m_session.lock())
            session->wake();
    }
    sanitizeUtf8InPlace(bytes);
    return bytes;
}

std::string Terminal::takeInitialOutput(std::chrono::milliseconds firstWait, std::chrono::milliseconds quiet)
{
    std::unique_lock lock(m_mutex);
    auto deadline = Clock::now() + firstWait;
    m_outputArrived.wait_until(lock, deadline, [&] { return !m_pending.empty() || m_end != End::None; });
    // The prompt often comes in several pieces; wait until it has settled.
    for (std::size_t seen = m_pending.size(); m_end == End::None;) {
        m_outputArrived.wait_for(lock, quiet, [&] { return m_pending.size() != seen || m_end != End::None; });
        // With a firstWait of 3 s, a shell that keeps printing is cut off at the first wake-up
        // past 6 s.
        if (m_pending.size() == seen || Clock::now() > deadline + firstWait)
            break;
        seen = m_pending.size();
    }
    // takeOutput() locks the same non-recursive mutex.
    lock.unlock();
    return takeOutput();
}

Terminal::End Terminal::end() const
{
    std::lock_guard lock(m_mutex);
    return m_end;
}

bool Terminal::hasPendingOutput() const
{
    std::lock_guard lock(m_mutex);
    return !m_pending.empty();
}

bool Terminal::write(std::string input)
{
    m_lastActivity = Clock::now().time_since_epoch().count();
    auto session = m_session.lock();
    // With the session gone the result is true, so false only ever comes from writeShell().
    return !session || session->writeShell(m_shellId, std::move(input));
}

void Terminal::resize(int cols, int rows)
{
    if (auto session = m_session.lock())
        session->resizeShell(m_shellId, cols, rows);
}

void Terminal::close(End reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_end != End::None)
            return;
        // Set before closeShell(), so an onEnd() that follows from it returns early and cannot
        // replace IdleTimeout with Closed.
        m_end = reason;
    }
    if (auto session = m_session.lock())
        session->closeShell(m_shellId);
    notify();
}

Terminal::Clock::time_point Terminal::lastActivity() const
{
    return Clock::time_point(Clock::duration(m_lastActivity.load()));
}

void Terminal::onOutput(std::string_view bytes)
{
    m_lastActivity = Clock::now().time_since_epoch().count();
    {
        std::lock_guard lock(m_mutex);
        if (m_filter)
            m_pending += m_filter->pass(bytes);
        else
            m_pending.append(bytes);
        // Nothing is dropped at the mark: this piece is already stored, and wantsOutput() stays
        // false until a take.
        if (m_pending.size() >= kHighWater)
            m_throttled = true;
    }
    {
        // Watchers run under this lock, which makes removeWatcher() wait for a running one. A
        // watcher that called addWatcher(), removeWatcher() or recentOutput() would deadlock.
        std::lock_guard lock(m_watchMutex);
        m_recent.append(bytes);
        // With 65,000 bytes kept and 1,000 arriving, the oldest 464 go, leaving 65,536. The cut
        // may fall inside a character.
        if (m_recent.size() > kRecentBytes)
            m_recent.erase(0, m_recent.size() - kRecentBytes);
        for (auto &[id, watcher] : m_watchers)
            watcher(bytes);
    }
    notify();
}

void Terminal::setOutputFilter(std::shared_ptr<OutputFilter> filter)
{
    bool released = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_filter) {
            // Released under the same lock, so the held bytes precede whatever comes through the
            // next filter.
            std::string held = m_filter->release();
            released = !held.empty();
            m_pending += held;
        }
        m_filter = std::move(filter);
    }
    if (released)
        notify();
}

int Terminal::addWatcher(std::function<void(std::string_view)> watcher)
{
    std::lock_guard lock(m_watchMutex);
    m_watchers[++m_nextWatcher] = std::move(watcher);
    return m_nextWatcher;
}

void Terminal::removeWatcher(int id)
{
    std::lock_guard lock(m_watchMutex);
    m_watchers.erase(id);
}

std::string Terminal::recentOutput() const
{
    std::lock_guard lock(m_watchMutex);
    return m_recent;
}

void Terminal::onEnd(ShellSink::End reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_end != End::None)
            return;
        // Held bytes must go out ahead of the disconnect marker added below.
        if (m_filter) {
            m_pending += m_filter->release();
            m_filter.reset();
        }
        switch (reason) {
        case ShellSink::End::Exited:
            m_end = End::Exited;
            break;
        case ShellSink::End::Dropped:
            m_end = End::Dropped;
            // The client recognises a lost connection by this marker in the output.
            m_pending += std::string("\r\n") + kDisconnectMarker + "\r\n";
            break;
        case ShellSink::End::Closed:
            m_end = End::Closed;
            break;
        }
    }
    notify();
}

bool Terminal::wantsOutput() const
{
    std::lock_guard lock(m_mutex);
    return !m_throttled;
}

} // namespace corvane::server
