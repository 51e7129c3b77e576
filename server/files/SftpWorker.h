#pragma once

// The SFTP side of the file endpoints. Everything here runs on the connection's worker
// thread (inside SshSession::runOnWorker jobs) and may block there, bounded by the
// session's time-out. Failures throw FileFailure with a text meant for the user.

#include "server/ssh/SshSession.h"
#include "server/util/Json.h"

#include <libssh/sftp.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::server::files {

struct FileFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

inline constexpr const char *kNotConnected = "SSH session is not connected. Reconnect and try again.";

struct RemoteEntry
{
    std::string name;
    std::string path;
    bool directory = false;
    std::optional<std::uint64_t> size;
};

struct Listing
{
    std::string homePath;
    std::string currentPath;
    std::vector<RemoteEntry> items;
};

// One file read sequentially with many read requests in flight (libssh's
// sftp_async_read_begin / sftp_async_read): one request at a time would wait a round
// trip per 64 KiB.
class ReadTransfer
{
public:
    ReadTransfer(sftp_session sftp, sftp_file file, std::uint64_t size);
    ~ReadTransfer();
    // Up to about `maxBytes` more bytes; empty at the end of the file.
    std::string read(std::size_t maxBytes);
    std::uint64_t size() const { return m_size; }

private:
    struct Request
    {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
    };
    void fill();
    void drain();

    sftp_session m_sftp;
    sftp_file m_file;
    std::uint64_t m_size;
    std::deque<Request> m_pending;
    bool m_ended = false;
    std::vector<char> m_buffer;
};

// A new file written through its own SFTP channel with several write requests in
// flight. libssh 0.10 only has a synchronous sftp_write, so the write requests and
// their status replies are framed here, on a channel nobody else reads. The data goes
// to a temporary name beside the target; commit() renames it over the target (keeping
// the target's mode), so the target is never seen half written.
class WriteTransfer
{
public:
    WriteTransfer(ssh_session session, const std::string &target);
    ~WriteTransfer();
    void write(const char *data, std::size_t size);
    void commit();
    void abort();

private:
    void sendWrite(const char *data, std::size_t size);
    void readStatus(std::uint32_t expectId, const std::string &what);
    std::uint32_t send(std::uint8_t type, const std::string &payloadAfterId);
    void sendPacket();
    void readExact(char *into, std::size_t size);

    ssh_session m_session;
    sftp_session m_sftp = nullptr;
    sftp_file m_file = nullptr;
    std::string m_target;
    std::string m_temp;
    std::optional<std::uint32_t> m_mode;
    std::string m_handle;
    std::uint64_t m_offset = 0;
    std::uint32_t m_nextId = 0x40000000;
    std::deque<std::uint32_t> m_inFlight;
    std::string m_staged;
    std::string m_packet;
    bool m_done = false;
};

// Per connection: the shared SFTP channel for short operations and the transfers in
// progress, by id. Destroyed with the connection, on the worker.
class SftpState : public WorkerState
{
public:
    explicit SftpState(ssh_session session);
    ~SftpState() override;

    static SftpState &of(ssh_session session, std::unique_ptr<WorkerState> &slot);

    sftp_session shared();
    ssh_session session() const { return m_session; }

    Listing list(const std::string &path);
    void createFile(const std::string &path);
    void createDirectory(const std::string &path);
    void rename(const std::string &from, const std::string &to);
    void remove(const std::string &path);
    // Throws "Permission denied" when `path` is a file the signed-in user may not write:
    // replacing it through a temporary file would otherwise get past its mode. A missing
    // file passes (the save creates it).
    void requireWritable(const std::string &path);

    int openRead(const std::string &path);
    int openWrite(const std::string &path);
    ReadTransfer *reader(int id);
    WriteTransfer *writer(int id);
    void close(int id);

    // The text for the user of the last SFTP failure on `sftp`.
    static std::string describe(sftp_session sftp, const std::string &path);
    [[noreturn]] void fail(const std::string &path);

private:
    void removeTree(const std::string &path, int depth);
    bool exists(const std::string &path);

    ssh_session m_session;
    sftp_session m_shared = nullptr;
    std::string m_home;
    int m_nextId = 1;
    std::map<int, std::unique_ptr<ReadTransfer>> m_readers;
    std::map<int, std::unique_ptr<WriteTransfer>> m_writers;
};

// Lexically normalised absolute path: "." and ".." resolved, repeated and trailing
// slashes removed. Relative paths are taken below `base`.
std::string normalizePath(const std::string &path, const std::string &base = "/");
std::string joinPath(const std::string &directory, const std::string &name);
std::string parentOf(const std::string &path);
std::string baseName(const std::string &path);

} // namespace corvane::server::files
