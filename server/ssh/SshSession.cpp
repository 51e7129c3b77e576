#include "server/ssh/SshSession.h"

#include "server/ssh/JumpForwarder.h"
#include "server/ssh/SshHandshake.h"
#include "server/util/Log.h"

#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include <atomic>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace corvane::server {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerPass = 8; // per shell, so one busy shell cannot starve the others
constexpr std::size_t kMaxPendingInput = 16 * 1024 * 1024;
// Input sent but not yet acknowledged by a window adjustment. OpenSSH answers every
// write to a terminal with echo off by an IGNORE packet of the same size, and a write
// can take all it has received: with more than 256 KiB in flight that packet is larger
// than any packet libssh accepts, and the whole connection fails. OpenSSH acknowledges
// after 96 KiB, so this never holds a paste back for long, and its silence means it is
// busy, not waiting for more: an OpenSSH server never gets more. Another server that
// acknowledges later gets a larger allowance once it stays silent.
constexpr std::size_t kMaxInputInFlight = 128 * 1024;
constexpr auto kInFlightPatience = std::chrono::milliseconds(300);
constexpr std::size_t kMaxExecOutput = 8 * 1024 * 1024;
// A command past its time gets TERM, and KILL when it still has not ended after this.
constexpr auto kExecKillGrace = std::chrono::seconds(2);

void wipe(std::string &secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
}

int drainWake(socket_t fd, int, void *)
{
    eventfd_t value;
    eventfd_read(fd, &value);
    return 0;
}
} // namespace

SshEndpoint::~SshEndpoint()
{
    wipe(password);
    wipe(privateKey);
    wipe(passphrase);
}

struct SshSession::Shell
{
    ssh_channel channel = nullptr;
    std::shared_ptr<ShellSink> sink;
    std::string pendingInput;
    std::uint32_t windowReference = 0; // the largest remote window seen
    std::size_t inFlightAllowance = kMaxInputInFlight;
    std::uint32_t blockedAtWindow = 0;
    Clock::time_point blockedSince {};
    std::uint32_t windowSeen = 0; // the remote window after the last write attempt
};

struct SshSession::ExecJob
{
    ssh_channel channel = nullptr;
    std::string output;
    Clock::time_point deadline;
    std::shared_ptr<std::promise<ExecResult>> promise;
    bool truncated = false;
    // Past its deadline: the caller was answered and the command was told to end; the
    // channel stays until the remote side closes it or the KILL at the deadline.
    bool ending = false;
    std::shared_ptr<std::atomic<bool>> stop; // the caller gave up on the command
};

struct SshSession::Impl
{
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    int wakeFd = -1;
    std::unique_ptr<JumpForwarder> jump;
    std::unordered_map<int, Shell> shells;
    std::vector<ExecJob> execs;
    int nextShellId = 1;
    int keepaliveSeconds = 0;
    Clock::time_point lastKeepalive = Clock::now();
    bool finished = false; // the worker ended; jobs run inline and fail
    bool broken = false; // libssh failed the connection but still calls it connected
    bool acknowledgesEarly = false; // the server adjusts the window within kMaxInputInFlight
    std::unique_ptr<WorkerState> workerState;
    std::vector<char> buffer = std::vector<char>(kReadChunk);
};

SshSession::SshSession()
    : m(std::make_unique<Impl>())
{
}

std::shared_ptr<SshSession> SshSession::connect(
    const SshEndpoint &target, const SshEndpoint *jump, HostKeyStore &hostKeys, std::string &error)
{
    std::shared_ptr<SshSession> self(new SshSession());
    int fd = -1;
    if (jump) {
        self->m->jump = JumpForwarder::open(*jump, target.host, target.port, hostKeys, error);
        if (!self->m->jump)
            return nullptr;
        fd = self->m->jump->takeTargetFd();
    }
    self->m->session = newSshSession(target, fd);
    if (!self->m->session && fd >= 0)
        close(fd);
    error = handshake(self->m->session, target, hostKeys);
    if (!error.empty())
        return nullptr;
    self->m->keepaliveSeconds = target.keepaliveSeconds;
    self->m->acknowledgesEarly = ssh_get_openssh_version(self->m->session) != 0;
    self->start();
    return self;
}

void SshSession::start()
{
    m_socket = ssh_get_fd(m->session);
    m->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->event = ssh_event_new();
    ssh_event_add_session(m->event, m->session);
    ssh_event_add_fd(m->event, m->wakeFd, POLLIN, drainWake, nullptr);
    // The worker holds the session alive until it has finished with libssh.
    m_thread = std::thread([self = shared_from_this()]() mutable {
        self->run();
        self.reset();
    });
}

SshSession::~SshSession()
{
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach(); // the worker dropped the last reference on its way out
        } else {
            shutdown();
        }
    }
    // Only reached without a worker (failed connect) or after it cleaned up.
    if (m->session) {
        if (ssh_is_connected(m->session))
            ssh_disconnect(m->session);
        ssh_free(m->session);
    }
    if (m->jump)
        m->jump.reset();
    if (m->wakeFd >= 0)
        close(m->wakeFd);
}

void SshSession::setDroppedHandler(DroppedHandler handler)
{
    std::lock_guard lock(m_jobsMutex);
    m_dropped = std::move(handler);
}

void SshSession::wake()
{
    if (m->wakeFd >= 0)
        eventfd_write(m->wakeFd, 1);
}

void SshSession::post(std::function<void()> job)
{
    {
        std::unique_lock lock(m_jobsMutex);
        if (!m->finished) {
            m_jobs.push_back(std::move(job));
            lock.unlock();
            wake();
            return;
        }
    }
    job(); // the worker is gone: the job sees a dead session and fails at once
}

int SshSession::openShell(int cols, int rows, std::shared_ptr<ShellSink> sink, std::string &error)
{
    auto promise = std::make_shared<std::promise<std::pair<int, std::string>>>();
    auto future = promise->get_future();
    post([this, promise, cols, rows, sink = std::move(sink)]() mutable {
        if (!m_alive) {
            promise->set_value({ 0, "SSH session is not connected" });
            return;
        }
        ssh_channel channel = ssh_channel_new(m->session);
        if (!channel || ssh_channel_open_session(channel) != SSH_OK
            || ssh_channel_request_pty_size(channel, "xterm-256color", cols, rows) != SSH_OK
            || ssh_channel_request_shell(channel) != SSH_OK) {
            std::string message = std::string("Could not open a shell: ") + ssh_get_error(m->session);
            if (channel)
                ssh_channel_free(channel);
            promise->set_value({ 0, message });
            return;
        }
        int id = m->nextShellId++;
        Shell shell;
        shell.channel = channel;
        shell.sink = std::move(sink);
        shell.windowReference = ssh_channel_window_size(channel);
        m->shells[id] = std::move(shell);
        promise->set_value({ id, {} });
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        error = "Opening the shell timed out";
        return 0;
    }
    auto [id, message] = future.get();
    error = message;
    return id;
}

bool SshSession::writeShell(int shellId, std::string data)
{
    std::size_t size = data.size();
    if (m_queuedInput.fetch_add(size) + size > kMaxPendingInput) {
        m_queuedInput -= size;
        logLine("ssh", "input dropped: the shell is not reading");
        return false;
    }
    post([this, shellId, size, data = std::move(data)]() mutable {
        auto it = m->shells.find(shellId);
        if (!m_alive || it == m->shells.end()) {
            m_queuedInput -= size;
            return;
        }
        it->second.pendingInput += data;
    });
    return true;
}

void SshSession::resizeShell(int shellId, int cols, int rows)
{
    post([this, shellId, cols, rows] {
        auto it = m->shells.find(shellId);
        if (m_alive && it != m->shells.end())
            ssh_channel_change_pty_size(it->second.channel, cols, rows);
    });
}

void SshSession::closeShell(int shellId)
{
    post([this, shellId] {
        if (m_alive)
            finishShell(shellId, ShellSink::End::Closed);
    });
}

ExecResult SshSession::exec(const std::string &command, std::chrono::milliseconds timeout)
{
    return exec(command, timeout, nullptr);
}

ExecResult SshSession::exec(
    const std::string &command, std::chrono::milliseconds timeout, const std::function<bool()> &stopped)
{
    auto promise = std::make_shared<std::promise<ExecResult>>();
    auto future = promise->get_future();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    post([this, promise, command, timeout, stop] {
        if (!m_alive) {
            promise->set_value(ExecResult { false, {}, -1, "SSH session is not connected" });
            return;
        }
        ssh_channel channel = ssh_channel_new(m->session);
        if (!channel || ssh_channel_open_session(channel) != SSH_OK
            || ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) {
            std::string message = std::string("Could not run the command: ") + ssh_get_error(m->session);
            if (channel)
                ssh_channel_free(channel);
            promise->set_value(ExecResult { false, {}, -1, message });
            return;
        }
        m->execs.push_back(ExecJob { channel, {}, Clock::now() + timeout, promise, false, false, stop });
    });
    auto limit = Clock::now() + timeout + std::chrono::seconds(30);
    for (;;) {
        // Without a stop condition one wait does; with one, look at it every 100 ms.
        auto slice = stopped
            ? std::chrono::milliseconds(100)
            : std::chrono::duration_cast<std::chrono::milliseconds>(timeout + std::chrono::seconds(30));
        if (future.wait_for(slice) == std::future_status::ready)
            return future.get();
        if (Clock::now() >= limit)
            return ExecResult { false, {}, -1, "The command did not finish in time" };
        if (stopped && !stop->load() && stopped()) {
            stop->store(true);
            wake();
        }
    }
}

bool SshSession::runOnWorker(const WorkerJob &job)
{
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    post([this, promise, &job] {
        if (!m_alive) {
            promise->set_value(false);
            return;
        }
        try {
            job(m->session, m->workerState);
            promise->set_value(true);
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    // libssh's SFTP calls wait for their reply without any time-out (a read that times
    // out is simply retried), so a host that stops answering would hold this thread and
    // the worker for good. Past the bound the connection is cut under libssh: the call
    // fails, the job ends, and only then may this return (the job refers to the caller).
    if (future.wait_for(kJobBound) != std::future_status::ready) {
        logLine("ssh", "a job on the connection ran past its bound; closing the connection");
        interrupt();
    }
    return future.get();
}

void SshSession::postToWorker(WorkerJob job)
{
    post([this, job = std::move(job)] {
        if (!m_alive)
            return;
        try {
            job(m->session, m->workerState);
        } catch (const std::exception &error) {
            logLine("ssh", std::string("a clean-up on the connection failed: ") + error.what());
        }
    });
}

void SshSession::interrupt()
{
    std::lock_guard lock(m_socketMutex);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void SshSession::shutdown()
{
    m_stopping = true;
    wake();
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    {
        // A job inside a libssh call that waits for the host does not see m_stopping.
        std::unique_lock lock(m_jobsMutex);
        if (!m_endedChanged.wait_for(lock, std::chrono::seconds(2), [this] { return m_ended; })) {
            lock.unlock();
            interrupt();
        }
    }
    m_thread.join();
}

void SshSession::finishShell(int id, ShellSink::End reason)
{
    auto it = m->shells.find(id);
    if (it == m->shells.end())
        return;
    Shell shell = std::move(it->second);
    m->shells.erase(it);
    m_queuedInput -= shell.pendingInput.size();
    if (m_alive && ssh_channel_is_open(shell.channel)) {
        ssh_channel_send_eof(shell.channel);
        ssh_channel_close(shell.channel);
    }
    ssh_channel_free(shell.channel);
    shell.sink->onEnd(reason);
}

void SshSession::failAll(ShellSink::End reason)
{
    std::vector<int> ids;
    for (auto &[id, shell] : m->shells)
        ids.push_back(id);
    for (int id : ids)
        finishShell(id, reason);
    for (auto &job : m->execs) {
        ssh_channel_free(job.channel);
        if (!job.ending)
            job.promise->set_value(
                ExecResult { false, std::move(job.output), -1, "The SSH connection was lost" });
    }
    m->execs.clear();
}

bool SshSession::connectionLost() const
{
    return m->broken || !ssh_is_connected(m->session)
        || (ssh_get_status(m->session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

// Moves data between the channels and their consumers. True when anything moved.
bool SshSession::pump()
{
    bool moved = false;
    char *buffer = m->buffer.data();
    std::vector<std::pair<int, ShellSink::End>> ended;
    for (auto &[id, shell] : m->shells) {
        // Input first, within the remote window, so a large paste never blocks the
        // worker while the remote side waits for us to read its output.
        if (!shell.pendingInput.empty()) {
            std::uint32_t window = ssh_channel_window_size(shell.channel);
            shell.windowReference = std::max(shell.windowReference, window);
            std::size_t inFlight = shell.windowReference - window;
            if (inFlight >= shell.inFlightAllowance) {
                auto now = Clock::now();
                if (shell.blockedSince == Clock::time_point() || shell.blockedAtWindow != window) {
                    shell.blockedSince = now;
                    shell.blockedAtWindow = window;
                } else if (!m->acknowledgesEarly && now - shell.blockedSince > kInFlightPatience) {
                    shell.inFlightAllowance = std::min<std::size_t>(
                        shell.inFlightAllowance * 2, std::max<std::size_t>(shell.windowReference, 1));
                    shell.blockedSince = now;
                }
            } else {
                shell.blockedSince = {};
            }
            std::size_t room = inFlight < shell.inFlightAllowance ? shell.inFlightAllowance - inFlight : 0;
            std::size_t n = std::min({ std::size_t(window), shell.pendingInput.size(), room });
            if (n > 0) {
                int written
                    = ssh_channel_write(shell.channel, shell.pendingInput.data(), static_cast<uint32_t>(n));
                if (written > 0) {
                    shell.pendingInput.erase(0, static_cast<std::size_t>(written));
                    m_queuedInput -= static_cast<std::size_t>(written);
                    moved = true;
                }
            }
            shell.windowSeen = ssh_channel_window_size(shell.channel);
        }
        bool failed = false;
        for (int round = 0; round < kReadsPerPass && shell.sink->wantsOutput(); ++round) {
            int n = ssh_channel_read_nonblocking(shell.channel, buffer, kReadChunk, 0);
            if (n <= 0)
                n = ssh_channel_read_nonblocking(shell.channel, buffer, kReadChunk, 1);
            if (n > 0) {
                shell.sink->onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
                moved = true;
                continue;
            }
            failed = n == SSH_ERROR;
            break;
        }
        // A read error on a channel the remote side has neither closed nor ended means the
        // connection itself failed (libssh keeps reporting it as connected then).
        if (failed && !ssh_channel_is_closed(shell.channel) && !ssh_channel_is_eof(shell.channel))
            m->broken = true;
        if (failed || ssh_channel_is_closed(shell.channel)
            || (ssh_channel_is_eof(shell.channel) && ssh_channel_poll(shell.channel, 0) <= 0
                && ssh_channel_poll(shell.channel, 1) <= 0)) {
            ended.emplace_back(id, connectionLost() ? ShellSink::End::Dropped : ShellSink::End::Exited);
        }
    }
    for (auto [id, reason] : ended)
        finishShell(id, reason);

    for (auto it = m->execs.begin(); it != m->execs.end();) {
        ExecJob &job = *it;
        int n = 0;
        for (int round = 0; round < kReadsPerPass; ++round) {
            n = ssh_channel_read_nonblocking(job.channel, buffer, kReadChunk, 0);
            if (n <= 0)
                n = ssh_channel_read_nonblocking(job.channel, buffer, kReadChunk, 1);
            if (n <= 0)
                break;
            if (!job.ending) {
                std::size_t keep
                    = std::min<std::size_t>(static_cast<std::size_t>(n), kMaxExecOutput - job.output.size());
                job.output.append(buffer, keep);
                job.truncated |= keep < static_cast<std::size_t>(n);
            }
            moved = true;
        }
        // The remote side closes the channel after the exit status, so waiting for the
        // close (not just end of output) gives the status too.
        if (n == SSH_ERROR && !ssh_channel_is_closed(job.channel) && !ssh_channel_is_eof(job.channel))
            m->broken = true;
        bool done = n == SSH_ERROR || (n <= 0 && ssh_channel_is_closed(job.channel));
        bool stopping = !done && !job.ending && job.stop && job.stop->load();
        bool late = !done && (Clock::now() >= job.deadline || stopping);
        if (job.ending) {
            if (late) {
                // TERM was not enough: KILL, and give up on the channel.
                ssh_channel_request_send_signal(job.channel, "KILL");
                done = true;
            }
            if (!done) {
                ++it;
                continue;
            }
            if (ssh_channel_is_open(job.channel))
                ssh_channel_close(job.channel);
            ssh_channel_free(job.channel);
            it = m->execs.erase(it);
            continue;
        }
        if (!done && !late) {
            ++it;
            continue;
        }
        ExecResult result;
        result.output = std::move(job.output);
        result.truncated = job.truncated;
        if (done) {
            result.ok = true;
            if (ssh_channel_is_closed(job.channel))
                result.exitStatus = ssh_channel_get_exit_status(job.channel);
        } else {
            result.error = stopping ? "stopped" : "The command did not finish in time";
        }
        job.promise->set_value(std::move(result));
        if (late && ssh_channel_is_open(job.channel)) {
            // Closing the channel alone leaves the command running on the host (without a
            // terminal nothing hangs it up). sshd delivers a signal to the command's whole
            // process group, so whatever it started ends with it.
            ssh_channel_request_send_signal(job.channel, "TERM");
            ssh_channel_send_eof(job.channel);
            job.ending = true;
            job.deadline = Clock::now() + kExecKillGrace;
            ++it;
            continue;
        }
        if (ssh_channel_is_open(job.channel))
            ssh_channel_close(job.channel);
        ssh_channel_free(job.channel);
        it = m->execs.erase(it);
    }
    return moved;
}

// libssh reads the socket inside many of its calls (a read of one channel, a write) and
// files what it got under whichever channel it belongs to; it also polls the wake-up
// descriptor then, since that shares its poll context. So data can sit in a channel's
// buffer, and a job in the queue, with nothing left for the poll to wake up on: look
// before sleeping.
bool SshSession::workWaiting()
{
    for (auto &[id, shell] : m->shells) {
        // Input held back for the window, which an adjustment taken meanwhile opened.
        if (!shell.pendingInput.empty() && ssh_channel_window_size(shell.channel) != shell.windowSeen)
            return true;
        if (shell.sink->wantsOutput()
            && (ssh_channel_poll(shell.channel, 0) > 0 || ssh_channel_poll(shell.channel, 1) > 0))
            return true;
    }
    for (auto &job : m->execs) {
        if (ssh_channel_poll(job.channel, 0) > 0 || ssh_channel_poll(job.channel, 1) > 0)
            return true;
    }
    std::lock_guard lock(m_jobsMutex);
    return !m_jobs.empty();
}

void SshSession::run()
{
    while (!m_stopping) {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(m_jobsMutex);
            jobs.swap(m_jobs);
        }
        for (auto &job : jobs)
            job();
        if (m_stopping)
            break;
        bool moved = pump();
        if (connectionLost())
            break;
        if (m->keepaliveSeconds > 0
            && Clock::now() - m->lastKeepalive > std::chrono::seconds(m->keepaliveSeconds)) {
            ssh_send_ignore(m->session, "keepalive");
            m->lastKeepalive = Clock::now();
        }
        if (moved || workWaiting())
            continue;
        int timeout = 1000;
        for (auto &job : m->execs) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(job.deadline - Clock::now()).count();
            timeout = std::max(0, std::min<int>(timeout, static_cast<int>(left)));
        }
        ssh_event_dopoll(m->event, timeout);
    }
    bool dropped = !m_stopping;
    m_alive = false;
    failAll(dropped ? ShellSink::End::Dropped : ShellSink::End::Closed);
    m->workerState.reset(); // may hold channels: free them while the session exists
    ssh_event_remove_fd(m->event, m->wakeFd);
    ssh_event_remove_session(m->event, m->session);
    ssh_event_free(m->event);
    m->event = nullptr;
    // The goodbye (and the channel closes above) can block on a stalled host; a stop
    // that waits for this worker cuts the socket after a moment (shutdown()).
    if (ssh_is_connected(m->session))
        ssh_disconnect(m->session);
    {
        std::lock_guard lock(m_socketMutex);
        m_socket = -1; // freed with the session below
    }
    ssh_free(m->session);
    m->session = nullptr;
    if (m->jump) {
        m->jump->shutdown();
        m->jump.reset();
    }
    std::deque<std::function<void()>> late;
    DroppedHandler dropHandler;
    {
        std::lock_guard lock(m_jobsMutex);
        m->finished = true;
        m_ended = true;
        late.swap(m_jobs);
        dropHandler = m_dropped;
    }
    m_endedChanged.notify_all();
    for (auto &job : late)
        job();
    if (dropped && dropHandler)
        dropHandler();
}

} // namespace corvane::server
