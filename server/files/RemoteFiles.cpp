#include "server/files/RemoteFiles.h"

#include "server/util/Log.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace corvane::server::files {

namespace {
// Below SshSession::kJobBound, so a command that hangs on the host fails itself rather
// than the whole connection.
constexpr auto kSudoBound = std::chrono::seconds(30);
} // namespace

RemoteReader::RemoteReader(std::shared_ptr<SshSession> session, const std::string &path)
    : m_session(std::move(session))
    , m_path(path)
{
    m_id = onSftp(*m_session, [&](SftpState &state) {
        int id = state.openRead(path);
        m_size = state.reader(id)->size();
        return id;
    });
}

RemoteReader::~RemoteReader()
{
    // Nobody waits for the close: a reader may end on any thread, and the transfer's
    // replies still owed are collected on the worker in its own time.
    m_session->postToWorker([id = m_id](ssh_session_struct *raw, std::unique_ptr<WorkerState> &slot) {
        SftpState::of(raw, slot).close(id);
    });
}

std::string RemoteReader::read(std::size_t maxBytes)
{
    return onSftp(*m_session, [&](SftpState &state) {
        ReadTransfer *reader = state.reader(m_id);
        if (!reader)
            throw FileFailure(kNotConnected);
        return reader->read(maxBytes);
    });
}

namespace {
// Bytes waiting for the host per upload: enough to ride out the host's pauses while the
// request keeps arriving, small enough that memory stays flat.
constexpr std::size_t kQueueLimit = 8 * 1024 * 1024;
// One job on the worker: the connection's terminals wait at most this long for their turn.
constexpr std::size_t kFeedStep = 512 * 1024;
// Queued pieces are merged up to this size, so a job is a few large writes.
constexpr std::size_t kPiece = 256 * 1024;
} // namespace

RemoteWriter::RemoteWriter(std::shared_ptr<SshSession> session, const std::string &path)
    : m_session(std::move(session))
{
    m_id = onSftp(*m_session, [&](SftpState &state) { return state.openWrite(path); });
    m_feeder = std::thread([this] { feed(); });
}

RemoteWriter::~RemoteWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
        m_queued = 0;
    }
    m_changed.notify_all();
    if (m_feeder.joinable())
        m_feeder.join();
    try {
        onSftp(*m_session, [this](SftpState &state) { state.close(m_id); });
    } catch (...) {
    }
}

void RemoteWriter::feed()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty())
            return; // stopping with nothing left
        std::vector<std::string> batch;
        std::size_t size = 0;
        while (!m_queue.empty() && size < kFeedStep) {
            size += m_queue.front().size();
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        m_busy = true;
        lock.unlock();
        std::optional<std::string> failure;
        try {
            onSftp(*m_session, [&](SftpState &state) {
                WriteTransfer *writer = state.writer(m_id);
                if (!writer)
                    throw FileFailure(kNotConnected);
                for (const auto &piece : batch)
                    writer->write(piece.data(), piece.size());
            });
        } catch (const FileFailure &error) {
            failure = error.what();
        } catch (const std::exception &error) {
            failure = std::string("The upload failed: ") + error.what();
        }
        lock.lock();
        m_busy = false;
        m_queued -= std::min(m_queued, size);
        if (failure) {
            m_failure = std::move(failure);
            m_queue.clear();
            m_queued = 0;
            m_changed.notify_all();
            return;
        }
        m_changed.notify_all();
    }
}

void RemoteWriter::throwIfFailed()
{
    if (m_failure)
        throw FileFailure(*m_failure);
}

void RemoteWriter::write(std::string_view bytes)
{
    std::unique_lock lock(m_mutex);
    while (!bytes.empty()) {
        // The limit holds for every piece, not only at the start: a whole saved text
        // handed over at once is copied in as the host takes it, not all at once.
        if (m_queued >= kQueueLimit) {
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_queued < kQueueLimit || m_failure; });
        }
        throwIfFailed();
        if (m_stopping)
            throw FileFailure("The upload has already ended");
        if (m_queue.empty() || m_queue.back().size() >= kPiece) {
            m_queue.emplace_back();
            m_queue.back().reserve(kPiece);
        }
        std::string &last = m_queue.back();
        std::size_t take = std::min(bytes.size(), kPiece - last.size());
        last.append(bytes.data(), take);
        bytes.remove_prefix(take);
        m_queued += take;
    }
    lock.unlock();
    m_changed.notify_all();
}

void RemoteWriter::commit()
{
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_failure; });
        throwIfFailed();
    }
    if (m_feeder.joinable())
        m_feeder.join();
    {
        std::lock_guard lock(m_mutex);
        throwIfFailed();
    }
    onSftp(*m_session, [&](SftpState &state) {
        WriteTransfer *writer = state.writer(m_id);
        if (!writer)
            throw FileFailure(kNotConnected);
        writer->commit();
    });
}

std::string shellQuote(const std::string &argument)
{
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void runSudo(SshSession &session, const std::vector<std::string> &argv, const std::string &input)
{
    std::string command = "sudo -n --";
    for (const auto &argument : argv)
        command += " " + shellQuote(argument);
    std::string out, err;
    int status = -1;
    bool timedOut = false;
    bool ran = session.runOnWorker([&](ssh_session_struct *raw, std::unique_ptr<WorkerState> &) {
        ssh_session s = raw;
        ssh_channel channel = ssh_channel_new(s);
        if (!channel || ssh_channel_open_session(channel) != SSH_OK
            || ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) {
            std::string why = ssh_get_error(s);
            if (channel)
                ssh_channel_free(channel);
            throw FileFailure(ssh_is_connected(s) ? "Could not run sudo: " + why : kNotConnected);
        }
        // sudo -n never waits for anything, so writing the input first cannot
        // deadlock; a command that fails early closes the channel and the write ends.
        std::size_t sent = 0;
        while (sent < input.size() && ssh_channel_is_open(channel) && !ssh_channel_is_eof(channel)) {
            int n = ssh_channel_write(channel, input.data() + sent, std::uint32_t(input.size() - sent));
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        ssh_channel_send_eof(channel);
        auto deadline = std::chrono::steady_clock::now() + kSudoBound;
        char buffer[8192];
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
            if (n > 0 && out.size() < 65536)
                out.append(buffer, std::size_t(n));
            int e = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 1);
            if (e > 0 && err.size() < 65536)
                err.append(buffer, std::size_t(e));
            if (n == SSH_ERROR || e == SSH_ERROR) {
                ended = true;
                break;
            }
            if (n <= 0 && e <= 0 && (ssh_channel_is_closed(channel) || ssh_channel_is_eof(channel))
                && ssh_channel_poll(channel, 0) <= 0 && ssh_channel_poll(channel, 1) <= 0) {
                // Wait for the close that carries the exit status.
                for (int i = 0; i < 50 && !ssh_channel_is_closed(channel); ++i)
                    ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 20);
                ended = true;
                break;
            }
        }
        timedOut = !ended;
        status = ssh_channel_get_exit_status(channel);
        if (ssh_channel_is_open(channel))
            ssh_channel_close(channel);
        ssh_channel_free(channel);
        if (!ssh_is_connected(s))
            throw FileFailure(kNotConnected);
    });
    if (!ran)
        throw FileFailure(kNotConnected);
    if (timedOut)
        throw FileFailure("The command under sudo did not finish within " + std::to_string(kSudoBound.count())
            + " s; it may still be running on the host");
    if (status == 0)
        return;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' '))
        err.pop_back();
    // Our own scripts refuse with a text meant for the user as it stands, on a line of its
    // own: sudo may warn before it (a host name it cannot resolve, on many a real host).
    const std::size_t refusal = err.rfind("refused: ", 0) == 0 ? 0 : err.rfind("\nrefused: ");
    if (refusal != std::string::npos)
        throw FileFailure(err.substr(refusal == 0 ? 9 : refusal + 10));
    if (err.find("a password is required") != std::string::npos
        || err.find("a terminal is required") != std::string::npos)
        throw FileFailure("sudo needs a password on this host, and the service cannot type one. Allow "
                          "the command without a password in sudoers, or run it in a terminal.");
    if (status == 127 && err.find("sudo") != std::string::npos && err.find("not found") != std::string::npos)
        throw FileFailure("sudo is not installed on this host");
    if (err.find("Permission denied") != std::string::npos
        || err.find("not in the sudoers") != std::string::npos
        || err.find("not allowed to execute") != std::string::npos)
        throw FileFailure("sudo refused: " + err);
    throw FileFailure(err.empty()
            ? "The command failed under sudo (exit status " + std::to_string(status) + ")"
            : "The command failed under sudo: " + err);
}

} // namespace corvane::server::files
