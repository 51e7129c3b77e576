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
    // "file", "directory", "fifo", "socket", "character-device", "block-device", or
    // "link" for a link that cannot be followed (links that can be show their target's).
    std::string type = "file";
};

// The kind of entry `attributes` describe, as RemoteEntry::type names it.
std::string entryType(sftp_attributes attributes);
// Throws unless `attributes` describe a regular file: "Is a directory: ..." or a text
// naming what the path is.
void requireRegularFile(sftp_attributes attributes, const std::string &path);

struct Listing
{
    std::string homePath;
    std::string currentPath;
    std::vector<RemoteEntry> items;
};

// One file read sequentially with many read requests in flight. The requests and
// their replies are framed here, on an SFTP channel nobody else uses while the transfer
// runs, and every reply is matched to its request by id: libssh's own reader looks for
// a new packet before it looks at the replies it has already filed, so two readers on
// one channel (or a reader beside a listing) wait for good on a reply that came long
// ago. Every wait for the host is bounded.
class ReadTransfer
{
public:
    // `path` was checked to be a regular file of `size` bytes; `sftp` is initialised.
    ReadTransfer(sftp_session sftp, const std::string &path, std::uint64_t size);
    ~ReadTransfer() = default;
    ReadTransfer(const ReadTransfer &) = delete;
    ReadTransfer &operator=(const ReadTransfer &) = delete;
    // Up to about `maxBytes` more bytes; empty at the end of the file.
    std::string read(std::size_t maxBytes);
    std::uint64_t size() const { return m_size; }
    sftp_session channel() const { return m_sftp; }
    // Collects the replies still owed and closes the file on the host: true when the
    // channel is clean and may carry another transfer.
    bool finish();

private:
    struct Request
    {
        std::uint32_t id;
        std::uint64_t offset;
        std::uint32_t length;
    };
    struct Reply
    {
        std::uint8_t type = 0;
        std::string body; // after the id
    };
    std::uint32_t sendRead(std::uint64_t offset, std::uint32_t length);
    Reply await(std::uint32_t id);
    void fill();

    sftp_session m_sftp;
    std::string m_path;
    std::uint64_t m_size;
    std::string m_handle;
    std::uint64_t m_nextOffset = 0;
    std::uint32_t m_nextId = 0x50000000;
    std::deque<Request> m_pending;
    std::map<std::uint32_t, Reply> m_replies;
    bool m_ended = false;
    bool m_broken = false; // a wait failed: the channel is out of step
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
    // The signed-in user's home folder, as the host names it.
    std::string home();
    void createFile(const std::string &path);
    void createDirectory(const std::string &path);
    void rename(const std::string &from, const std::string &to);
    void remove(const std::string &path);
    // Throws "Permission denied" when `path` is a file the signed-in user may not write:
    // replacing it through a temporary file would otherwise get past its mode. A missing
    // file passes (the save creates it).
    void requireWritable(const std::string &path);

    // Only a regular file is opened: opening a named pipe waits for a writer, and a
    // device may never end. Throws a text saying what the path is instead.
    int openRead(const std::string &path);
    int openWrite(const std::string &path);
    ReadTransfer *reader(int id);
    WriteTransfer *writer(int id);
    void close(int id);

    // The text for the user of the last SFTP failure on `sftp`.
    static std::string describe(sftp_session sftp, const std::string &path);
    [[noreturn]] void fail(const std::string &path);

private:
    struct Removal
    {
        std::uint64_t removed = 0;
        std::vector<std::string> failures; // what could not be deleted, and why
    };
    bool removeTree(const std::string &path, int depth, Removal &removal);
    bool exists(const std::string &path);
    sftp_session takeChannel();

    ssh_session m_session;
    sftp_session m_shared = nullptr;
    std::string m_home;
    int m_nextId = 1;
    std::map<int, std::unique_ptr<ReadTransfer>> m_readers;
    std::vector<sftp_session> m_idle; // reader channels kept for the next transfer
    std::map<int, std::unique_ptr<WriteTransfer>> m_writers;
};

// Lexically normalised absolute path: "." and ".." resolved, repeated and trailing
// slashes removed. Relative paths are taken below `base`.
std::string normalizePath(const std::string &path, const std::string &base = "/");
std::string joinPath(const std::string &directory, const std::string &name);
std::string parentOf(const std::string &path);
std::string baseName(const std::string &path);

} // namespace corvane::server::files
