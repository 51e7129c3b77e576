#pragma once

// The file operations as the HTTP handlers call them, on any thread: each one is handed
// to the connection's worker (SftpWorker.h) and waited for. Streams move a file in
// steps, so the worker also serves the connection's terminals during a long transfer.

#include "server/files/SftpWorker.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::server::files {

template<typename F> auto onSftp(SshSession &session, F fn) -> decltype(fn(std::declval<SftpState &>()))
{
    using R = decltype(fn(std::declval<SftpState &>()));
    if constexpr (std::is_void_v<R>) {
        bool ran = session.runOnWorker([&](ssh_session_struct *raw, std::unique_ptr<WorkerState> &slot) {
            fn(SftpState::of(raw, slot));
        });
        if (!ran)
            throw FileFailure(kNotConnected);
    } else {
        std::optional<R> result;
        bool ran = session.runOnWorker([&](ssh_session_struct *raw, std::unique_ptr<WorkerState> &slot) {
            result.emplace(fn(SftpState::of(raw, slot)));
        });
        if (!ran)
            throw FileFailure(kNotConnected);
        return std::move(*result);
    }
}

class RemoteReader
{
public:
    RemoteReader(std::shared_ptr<SshSession> session, const std::string &path);
    ~RemoteReader();
    RemoteReader(const RemoteReader &) = delete;
    RemoteReader &operator=(const RemoteReader &) = delete;

    std::uint64_t size() const { return m_size; }
    // The next bytes, up to about `maxBytes`; empty at the end.
    std::string read(std::size_t maxBytes);

private:
    std::shared_ptr<SshSession> m_session;
    std::string m_path;
    int m_id = 0;
    std::uint64_t m_size = 0;
};

// A file written to the host while its bytes still arrive. write() only queues the bytes
// (a few MiB at most, then it waits) and a thread of the writer's own hands them to the
// connection's worker in steps, so reading the request body and writing to the host
// overlap instead of taking turns. A failure on the host surfaces at the next write() or
// at commit().
class RemoteWriter
{
public:
    RemoteWriter(std::shared_ptr<SshSession> session, const std::string &path);
    // Without commit() the temporary file is removed and the target left as it was.
    ~RemoteWriter();
    RemoteWriter(const RemoteWriter &) = delete;
    RemoteWriter &operator=(const RemoteWriter &) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    void feed();
    void throwIfFailed();

    std::shared_ptr<SshSession> m_session;
    int m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::size_t m_queued = 0;
    bool m_busy = false; // the feeder holds bytes taken from the queue
    bool m_stopping = false; // commit or destruction: no more bytes come
    std::optional<std::string> m_failure;
    std::thread m_feeder;
};

// Runs `argv` through `sudo -n` on an exec channel with `input` on its standard input.
// Every argument is quoted for the remote shell, so a path is never read as syntax.
// Throws FileFailure with a readable text when sudo or the command fails.
void runSudo(SshSession &session, const std::vector<std::string> &argv, const std::string &input = {});
std::string shellQuote(const std::string &argument);

} // namespace corvane::server::files
