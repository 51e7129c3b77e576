#pragma once

// One terminal session: a shell on a live SSH connection and the output it produced
// that no client has taken yet. The SSH worker appends; the socket writer or the REST
// read takes. Each piece of output is handed out once and in order.

#include "server/ssh/SshSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

inline constexpr const char *kDisconnectMarker = "[连接已断开]";

// Changes what the clients are shown of a terminal's output; watchers and recentOutput()
// still see the shell's own bytes. The agent uses it to keep the end-of-command marker it
// types out of the user's view (agent/TerminalCommand). Called on the SSH worker with the
// terminal's lock held, so it must be cheap and must not call the terminal.
class OutputFilter
{
public:
    virtual ~OutputFilter() = default;
    // What the clients get for this piece (may hold bytes back for later).
    virtual std::string pass(std::string_view bytes) = 0;
    // Everything still held back, when the filter is removed.
    virtual std::string release() = 0;
};

class Terminal : public ShellSink, public std::enable_shared_from_this<Terminal>
{
public:
    enum class End { None, Exited, Dropped, Closed, IdleTimeout };
    using Clock = std::chrono::steady_clock;

    Terminal(std::string id, std::string connectionId, std::shared_ptr<SshSession> session);

    const std::string &id() const { return m_id; }
    const std::string &connectionId() const { return m_connectionId; }
    void setShellId(int shellId) { m_shellId = shellId; }

    // Called from any thread whenever output or the end arrives; must be cheap.
    void setNotifier(std::function<void()> notifier);
    // Output not taken yet, as whole UTF-8 characters (a split character waits for
    // its remaining bytes unless the terminal has ended).
    std::string takeOutput();
    // Waits for the shell's first output and then for a short quiet spell.
    std::string takeInitialOutput(std::chrono::milliseconds firstWait, std::chrono::milliseconds quiet);
    End end() const;
    bool hasPendingOutput() const;

    // False when the input was dropped (the shell has not taken 16 MiB of earlier input).
    bool write(std::string input);
    void resize(int cols, int rows);
    // Ends the terminal (closing the shell) with `reason` unless it already ended.
    void close(End reason);
    Clock::time_point lastActivity() const;

    // Watchers see each piece of output as it arrives, beside the client that takes it
    // (the agent follows the commands it typed this way). Called on the SSH worker, so
    // they must be cheap. After removeWatcher() returns, the watcher never runs again.
    int addWatcher(std::function<void(std::string_view)> watcher);
    void removeWatcher(int id);
    // The last output of the shell (up to 64 KiB), whether or not a client took it.
    std::string recentOutput() const;
    // Installs `filter` (or none); the bytes an earlier filter held go to the clients.
    void setOutputFilter(std::shared_ptr<OutputFilter> filter);

    // ShellSink, called on the SSH worker.
    void onOutput(std::string_view bytes) override;
    void onEnd(ShellSink::End reason) override;
    bool wantsOutput() const override;

private:
    void notify();

    const std::string m_id;
    const std::string m_connectionId;
    std::weak_ptr<SshSession> m_session;
    std::atomic<int> m_shellId { 0 };
    mutable std::mutex m_mutex;
    std::condition_variable m_outputArrived;
    std::string m_pending;
    std::shared_ptr<OutputFilter> m_filter;
    End m_end = End::None;
    bool m_throttled = false;
    std::function<void()> m_notifier;
    std::atomic<Clock::rep> m_lastActivity;
    mutable std::mutex m_watchMutex;
    std::map<int, std::function<void(std::string_view)>> m_watchers;
    int m_nextWatcher = 0;
    std::string m_recent;
};

} // namespace corvane::server
