#pragma once

// One live SSH connection through libssh. A libssh session may only be used by one
// thread at a time, so each connection owns a worker thread that does every libssh call
// after the handshake: it reads the shell channels as data arrives, runs the queued
// writes, resizes, opens and exec jobs, and notices when the connection drops. Other
// threads talk to it only through the job queue.

#include "server/store/HostKeyStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

struct ssh_session_struct; // libssh's session, as `ssh_session` points to it

namespace corvane::server {

// What one side of a connect needs. Secrets are wiped when the endpoint is destroyed.
struct SshEndpoint
{
    std::string host;
    int port = 22;
    std::string username;
    int authType = 1; // 1 password, 2 private key
    std::string password;
    std::string privateKey;
    // Opens `privateKey` in memory when the key is encrypted; never stored.
    std::string passphrase;
    // Off: a host key that differs from the recorded one is accepted for this session
    // (the recorded key stays as it is for every other profile of that host).
    bool strictHostKeyCheck = true;
    // Off for a connection test: it checks against the recorded key but records none.
    bool recordHostKey = true;
    bool compression = false;
    int connectTimeoutSeconds = 15;
    int keepaliveSeconds = 0;

    SshEndpoint() = default;
    SshEndpoint(const SshEndpoint &) = default;
    SshEndpoint &operator=(const SshEndpoint &) = default;
    ~SshEndpoint();
    std::string address() const { return username + "@" + host + ":" + std::to_string(port); }
};

// Where a shell's output goes. Called on the connection's worker thread.
class ShellSink
{
public:
    enum class End { Exited, Dropped, Closed };
    virtual ~ShellSink() = default;
    virtual void onOutput(std::string_view bytes) = 0;
    virtual void onEnd(End reason) = 0;
    // False while the consumer is behind: the worker then stops reading this shell and
    // lets the SSH flow control hold the remote side back.
    virtual bool wantsOutput() const = 0;
};

struct ExecResult
{
    bool ok = false;
    std::string output; // stdout and stderr as they arrived
    int exitStatus = -1;
    std::string error;
    bool truncated = false; // output beyond the limit was dropped
};

class JumpForwarder;

// State a feature keeps beside a connection on its worker thread (the SFTP channels of
// the file endpoints). It is only touched inside worker jobs and is destroyed on the
// worker before the libssh session is freed, so it may hold libssh objects.
class WorkerState
{
public:
    virtual ~WorkerState() = default;
};

class SshSession : public std::enable_shared_from_this<SshSession>
{
public:
    using DroppedHandler = std::function<void()>;

    // Blocking handshake, host-key check and authentication. `jump`, when given, is
    // connected first and the target is reached through a forwarded channel. Returns
    // null with `error` set on any failure.
    static std::shared_ptr<SshSession> connect(
        const SshEndpoint &target, const SshEndpoint *jump, HostKeyStore &hostKeys, std::string &error);

    ~SshSession();
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // Called once, on the worker thread, when the connection drops by itself.
    void setDroppedHandler(DroppedHandler handler);
    bool isAlive() const { return m_alive; }

    // Opens a shell with a PTY; returns its id, or 0 with `error` set.
    int openShell(int cols, int rows, std::shared_ptr<ShellSink> sink, std::string &error);
    // False when the input was dropped: the connection holds too much unwritten input.
    bool writeShell(int shellId, std::string data);
    void resizeShell(int shellId, int cols, int rows);
    void closeShell(int shellId);
    // Runs a command in its own channel (not in a shell) and collects what it prints.
    ExecResult exec(const std::string &command, std::chrono::milliseconds timeout);
    // The same, but `stopped` is asked while it runs; once it says true the command is
    // ended as on a time-out (TERM, then KILL) and the result carries `error` "stopped".
    ExecResult exec(
        const std::string &command, std::chrono::milliseconds timeout, const std::function<bool()> &stopped);
    using WorkerJob = std::function<void(::ssh_session_struct *, std::unique_ptr<WorkerState> &)>;
    // Runs `job` on the worker with the libssh session and this connection's worker
    // state, and waits until it has run. Returns false without running it when the
    // connection is gone. Jobs should be short: shells are not served while one runs.
    // A job still running after kJobBound means the host stopped answering inside a
    // libssh call that has no time-out of its own: the connection is cut (see
    // interrupt()), which ends the call, and the caller gets its answer.
    // Never call this from the network thread: only the pools may wait on a worker.
    bool runOnWorker(const WorkerJob &job);
    // Queues `job` and returns at once (the job owns what it uses). For clean-ups that
    // nobody needs to wait for, such as closing a transfer the client walked away from.
    void postToWorker(WorkerJob job);
    static constexpr std::chrono::seconds kJobBound { 45 };
    // Wakes the worker, e.g. when a consumer caught up with a throttled shell.
    void wake();
    // Closes every channel and the connection; blocks until the worker has ended, at
    // most a few seconds (a worker stuck in a libssh call is interrupted).
    void shutdown();
    // Shuts the connection's socket down under libssh, from any thread: every libssh
    // call blocked on it fails at once, and the worker then ends the connection as lost.
    void interrupt();

private:
    struct Shell;
    struct ExecJob;
    struct Impl;

    SshSession();
    void start();
    void post(std::function<void()> job);
    void run();
    bool pump();
    bool workWaiting();
    bool connectionLost() const;
    void finishShell(int id, ShellSink::End reason);
    void failAll(ShellSink::End reason);

    std::unique_ptr<Impl> m;
    std::atomic<bool> m_alive { true };
    std::atomic<bool> m_stopping { false };
    std::atomic<std::size_t> m_queuedInput { 0 }; // input taken but not yet written
    std::mutex m_jobsMutex;
    std::deque<std::function<void()>> m_jobs;
    DroppedHandler m_dropped;
    std::thread m_thread;
    // The connection's socket while libssh owns it open; -1 once the worker frees it, so
    // interrupt() never touches a descriptor number that was reused since.
    std::mutex m_socketMutex;
    int m_socket = -1;
    std::condition_variable m_endedChanged;
    bool m_ended = false; // the worker has finished with libssh
};

} // namespace corvane::server
