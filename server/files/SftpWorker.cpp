/*
 * Carries out the file operations of one SSH connection over SFTP. SftpState::of keeps the state
 * in the worker's slot, and listing, creating, renaming and deleting share one libssh session that
 * is opened on first use. Each transfer gets an SFTP channel of its own and is known to callers by
 * a number: openRead or openWrite hands it out, reader or writer looks it up, and close ends it.
 * Reads and writes frame their own SFTP packets, so that many requests can be on the way at once.
 * A write fills a temporary file that replaces the target only in commit(). No locks are taken
 * here, so the calls must stay on the connection's worker.
 */
#include "server/files/SftpWorker.h"

#include "server/util/Log.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

namespace corvane::server::files {

namespace {

constexpr std::uint32_t kReadRequest = 64 * 1024;
// With 64 KiB requests this asks for up to 2 MiB ahead of the caller, so a long round trip does
// not limit a read to one block per trip.
constexpr std::size_t kReadsInFlight = 32;
constexpr std::size_t kWriteRequest = 64 * 1024;
// sendWrite() waits for the oldest answer as soon as this many are outstanding, so 31 at most are
// left unanswered when it returns, just under 2 MiB.
constexpr std::size_t kWritesInFlight = 32;
// Bounds the recursion of removeTree(), which runs on the worker's stack. The path to delete is
// depth 0, so entries at depth 256 are still handled and those at 257 are reported as failures.
constexpr int kMaxDepth = 256;
// Reader channels kept open between transfers: a content read and its chunks follow one
// another closely, and a channel costs a round trip or two to open.
constexpr std::size_t kIdleChannels = 2;

constexpr std::uint8_t kFxpWrite = 6;
constexpr std::uint8_t kFxpStatus = 101;
constexpr std::uint8_t kFxpExtended = 200;

// SFTP numbers are big-endian, so the bytes are shifted out from the top instead of copied from
// memory: 65536 becomes 00 01 00 00 on any machine.
void putU32(std::string &out, std::uint32_t value)
{
    char bytes[4] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
    out.append(bytes, 4);
}

void putU64(std::string &out, std::uint64_t value)
{
    putU32(out, std::uint32_t(value >> 32));
    putU32(out, std::uint32_t(value));
}

// An SFTP string is a 32-bit length and then the raw bytes, with no terminator. Paths, file
// handles and file data are all sent this way.
void putString(std::string &out, std::string_view text)
{
    putU32(out, std::uint32_t(text.size()));
    out.append(text);
}

std::uint32_t getU32(const char *p)
{
    // Read as unsigned: a plain char of 0x80 or more could be negative and would spread its sign
    // over the higher bytes when widened.
    auto b = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// Turns an SFTP status into the text the user sees. The host's own `detail` is used only for codes
// without a text here, and a lost connection gives kNotConnected without the path, the same text
// the other connection checks throw.
std::string statusText(int code, const std::string &path, const std::string &detail = {})
{
    switch (code) {
    case SSH_FX_NO_SUCH_FILE:
        return "No such file or directory: " + path;
    case SSH_FX_PERMISSION_DENIED:
        return "Permission denied: " + path;
    case SSH_FX_FILE_ALREADY_EXISTS:
        return "File exists: " + path;
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return kNotConnected;
    case SSH_FX_OP_UNSUPPORTED:
        return "The host does not support this operation";
    default:
        return "Operation failed: " + path + (detail.empty() ? "" : " (" + detail + ")");
    }
}

std::string randomSuffix()
{
    // One engine per thread, seeded once, so no lock is needed.
    static thread_local std::mt19937_64 engine { std::random_device {}() };
    static const char digits[] = "0123456789abcdef";
    std::string out;
    std::uint64_t value = engine();
    // Takes the lowest four bits for each digit and shifts them out, so 12 digits use 48 of the 64
    // random bits.
    for (int i = 0; i < 12; ++i, value >>= 4)
        out += digits[value & 15];
    return out;
}

// Owns one libssh attributes record and frees it on every way out, including a throw. Copying is
// disabled because two owners would free the same record twice. It may hold null, the result of a
// failed stat, so test it before using `->`.
struct Attributes
{
    sftp_attributes value;
    explicit Attributes(sftp_attributes v)
        : value(v)
    {
    }
    ~Attributes()
    {
        if (value)
            sftp_attributes_free(value);
    }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    sftp_attributes operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

bool isDirectory(sftp_attributes attributes)
{
    return attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
}

// The S_IFMT bits of the mode, or 0 when the host sent no mode.
unsigned fileFormat(sftp_attributes attributes)
{
    // The permissions field means something only when its flag is set; without the check a missing
    // mode would be read as a real one.
    return (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? (attributes->permissions & S_IFMT) : 0;
}

} // namespace

// Names the kind of an entry. The mode comes first because it tells pipes, sockets and devices
// apart; the coarser SFTP type is the fallback when the host sent no mode or one with an unknown
// format. The returned words are also the keys requireRegularFile() looks up.
std::string entryType(sftp_attributes attributes)
{
    switch (fileFormat(attributes)) {
    case S_IFREG:
        return "file";
    case S_IFDIR:
        return "directory";
    case S_IFLNK:
        return "link";
    case S_IFIFO:
        return "fifo";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
        return "character-device";
    case S_IFBLK:
        return "block-device";
    default:
        break;
    }
    if (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY)
        return "directory";
    if (attributes->type == SSH_FILEXFER_TYPE_SYMLINK)
        return "link";
    return attributes->type == SSH_FILEXFER_TYPE_REGULAR ? "file" : "special";
}

// Passes regular files and throws for everything else, with a message that names the kind. Callers
// run it before they open anything, since opening a pipe or a device can block or have effects of
// its own.
void requireRegularFile(sftp_attributes attributes, const std::string &path)
{
    std::string type = entryType(attributes);
    if (type == "file")
        return;
    if (type == "directory")
        throw FileFailure("Is a directory: " + path);
    static const std::map<std::string, std::string> names = { { "fifo", "a named pipe" },
        { "socket", "a socket" }, { "character-device", "a character device" },
        { "block-device", "a block device" }, { "link", "a link" } };
    // "special" has no entry in the table and falls back to the general wording.
    auto it = names.find(type);
    throw FileFailure("Not a regular file ("
        + (it == names.end() ? std::string("a special file") : it->second) + "): " + path
        + ". Only regular files are opened, saved or transferred here; use a terminal for it.");
}

// Makes a path absolute and resolves "." and ".." by text alone, without asking the host, so links
// in the path are not considered. With base "/home/a", the path "../b/./c" becomes "/home/b/c". An
// empty path gives the base.
std::string normalizePath(const std::string &path, const std::string &base)
{
    std::string full = !path.empty() && path.front() == '/' ? path : base + "/" + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` lets the loop see an empty last part, which is dropped like those from doubled slashes.
    // `start` then moves past the end and the loop stops.
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing left to drop, so "/../../x" stays inside and becomes
            // "/x".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto &part : parts)
        out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string joinPath(const std::string &directory, const std::string &name)
{
    // The root already ends in a slash; without this case its children would start with "//".
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Gives "/a" for "/a/b" and "/" for "/a". A path without a slash also gives "/", so callers should
// pass absolute paths.
std::string parentOf(const std::string &path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string &path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- reads ----

namespace {

using Clock = std::chrono::steady_clock;
// How long the host may take to answer one request before the transfer gives up. Under
// SshSession::kJobBound, so a silent host fails the transfer, not the connection.
constexpr auto kReplyBound = std::chrono::seconds(20);
constexpr std::uint8_t kFxpOpen = 3;
constexpr std::uint8_t kFxpClose = 4;
constexpr std::uint8_t kFxpRead = 5;
constexpr std::uint8_t kFxpHandle = 102;
constexpr std::uint8_t kFxpData = 103;
// The largest reply a read accepts. The length comes from the host and sizes a buffer, so it is
// checked before anything is allocated.
constexpr std::uint32_t kMaxPacket = 1024 * 1024;

// One call may take only part of the packet, so it repeats until all of it is handed over. A
// packet cut short would leave the host reading the next one from the wrong place.
void sendAll(sftp_session sftp, const std::string &packet)
{
    const char *data = packet.data();
    std::size_t left = packet.size();
    while (left > 0) {
        int n = ssh_channel_write(sftp->channel, data, std::uint32_t(left));
        if (n <= 0)
            throw FileFailure(kNotConnected);
        data += n;
        left -= std::size_t(n);
    }
}

// Fills the whole buffer or throws. The deadline is a point in time and not a duration, so a
// caller can spread one limit over several reads, and a host that trickles bytes cannot extend it.
void readExactBy(sftp_session sftp, char *into, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw FileFailure("The host did not answer in time");
        // Waits in slices of at most 500 ms, so a dropped connection is noticed soon and not only
        // at the deadline. A slice that brings nothing returns 0 and the loop goes round again.
        int n = ssh_channel_read_timeout(
            sftp->channel, into, std::uint32_t(size), 0, int(std::min<long long>(left, 500)));
        if (n == SSH_ERROR || !ssh_is_connected(sftp->session))
            throw FileFailure(kNotConnected);
        if (n > 0) {
            into += n;
            size -= std::size_t(n);
            continue;
        }
        // Checked only after a read that brought no bytes, so data that arrived ahead of the close
        // is still used.
        if (n == SSH_EOF || ssh_channel_is_eof(sftp->channel) || ssh_channel_is_closed(sftp->channel))
            throw FileFailure("The host closed the SFTP channel");
    }
}

std::string packet(std::uint8_t type, std::uint32_t id, const std::string &payload)
{
    std::string out;
    out.reserve(9 + payload.size());
    // The length field does not count its own four bytes: a payload of 10 bytes gives a length of
    // 15 in a packet of 19 bytes.
    putU32(out, std::uint32_t(1 + 4 + payload.size()));
    out += char(type);
    putU32(out, id);
    out += payload;
    return out;
}

// The status code and message of a STATUS reply's body (after the id).
std::pair<std::uint32_t, std::string> statusOf(const std::string &body)
{
    if (body.size() < 4)
        throw FileFailure("The host sent a malformed SFTP reply");
    std::uint32_t code = getU32(body.data());
    std::string message;
    // The message is optional. If it is missing, or claims more bytes than the body has, the code
    // is returned with an empty message and the reply still counts.
    if (body.size() >= 8) {
        std::uint32_t size = getU32(body.data() + 4);
        if (8 + std::size_t(size) <= body.size())
            message = body.substr(8, size);
    }
    return { code, message };
}

} // namespace

// Opens the file on a channel the caller supplies and keeps ownership of: if this throws, the
// caller must free it. `size` only guides how far fill() asks ahead; the end of the file is what
// the host reports.
ReadTransfer::ReadTransfer(sftp_session sftp, const std::string &path, std::uint64_t size)
    : m_sftp(sftp)
    , m_path(path)
    , m_size(size)
{
    std::string payload;
    putString(payload, path);
    putU32(payload, SSH_FXF_READ);
    putU32(payload, 0); // no attributes
    std::uint32_t id = m_nextId++;
    sendAll(m_sftp, packet(kFxpOpen, id, payload));
    Reply reply = await(id);
    if (reply.type == kFxpStatus) {
        auto [code, message] = statusOf(reply.body);
        throw FileFailure(statusText(int(code), path, message));
    }
    // The handle's stated length must fit in the body before it is used to cut the handle out.
    if (reply.type != kFxpHandle || reply.body.size() < 4
        || 4 + std::size_t(getU32(reply.body.data())) > reply.body.size())
        throw FileFailure("The host sent an unexpected SFTP reply");
    // Kept without its length prefix, which putString() adds again in each request. The bytes mean
    // something only to the host and may include zeros.
    m_handle = reply.body.substr(4, getU32(reply.body.data()));
}

// Sends the request and returns at once; the id is what await() later needs to find the answer.
std::uint32_t ReadTransfer::sendRead(std::uint64_t offset, std::uint32_t length)
{
    std::string payload;
    putString(payload, m_handle);
    putU64(payload, offset);
    putU32(payload, length);
    std::uint32_t id = m_nextId++;
    sendAll(m_sftp, packet(kFxpRead, id, payload));
    return id;
}

// Waits for the reply to `id`, filing the replies to other requests that come first.
ReadTransfer::Reply ReadTransfer::await(std::uint32_t id)
{
    auto deadline = Clock::now() + kReplyBound;
    for (;;) {
        if (auto it = m_replies.find(id); it != m_replies.end()) {
            Reply reply = std::move(it->second);
            m_replies.erase(it);
            return reply;
        }
        try {
            char head[9];
            readExactBy(m_sftp, head, 4, deadline);
            std::uint32_t length = getU32(head);
            // A reply holds at least the type byte and the four-byte id, so a length under 5 would
            // make the subtraction below wrap round.
            if (length < 5 || length > kMaxPacket)
                throw FileFailure("The host sent a malformed SFTP reply");
            readExactBy(m_sftp, head + 4, 5, deadline);
            Reply reply;
            reply.type = std::uint8_t(head[4]);
            std::uint32_t replyId = getU32(head + 5);
            reply.body.resize(length - 5);
            readExactBy(m_sftp, reply.body.data(), reply.body.size(), deadline);
            m_replies[replyId] = std::move(reply);
        } catch (...) {
            // The failure may have struck in the middle of a packet, and then the start of the
            // next one is unknown. finish() sees the mark and reports the channel as unfit for
            // another transfer.
            m_broken = true;
            throw;
        }
    }
}

// Tops up the requests on the way. For a file of 150 KiB it asks at 0, 64 and 128 KiB; the next
// offset, 192 KiB, is past the size, so it stops at three. While the end is not reached it leaves
// at least one request pending, which read() relies on.
void ReadTransfer::fill()
{
    while (!m_ended && m_pending.size() < kReadsInFlight) {
        // Past the size the file had, one request at a time finds out whether it grew
        // (or, for a file whose size the host does not know, reads it to its end).
        if (m_nextOffset >= m_size && !m_pending.empty())
            break;
        m_pending.push_back({ sendRead(m_nextOffset, kReadRequest), m_nextOffset, kReadRequest });
        m_nextOffset += kReadRequest;
    }
}

// Returns whole replies, so the result can pass `maxBytes` by nearly one request: asking for 100
// KiB can bring 128 KiB. While `maxBytes` is above 0, an empty result means the end. Requests left
// over stay pending for the next call.
std::string ReadTransfer::read(std::size_t maxBytes)
{
    std::string out;
    while (out.size() < maxBytes && !m_ended) {
        fill();
        // Replies are used in file order whatever order they arrive in, because only the front
        // request is waited for.
        Request request = m_pending.front();
        Reply reply = await(request.id);
        m_pending.pop_front();
        if (reply.type == kFxpStatus) {
            auto [code, message] = statusOf(reply.body);
            if (code != SSH_FX_EOF)
                throw FileFailure(statusText(int(code), m_path, message));
            // Requests behind this one may still be unanswered; finish() collects their replies.
            m_ended = true;
            break;
        }
        if (reply.type != kFxpData || reply.body.size() < 4
            || 4 + std::size_t(getU32(reply.body.data())) > reply.body.size())
            throw FileFailure("The host sent an unexpected SFTP reply");
        std::uint32_t n = getU32(reply.body.data());
        if (n == 0) {
            m_ended = true;
            break;
        }
        // Never takes more than was asked for, since extra bytes would overlap the next request's
        // range.
        n = std::min(n, request.length);
        out.append(reply.body.data() + 4, n);
        if (n < request.length) {
            // A short read that is not the end (the host capped the length): the bytes
            // between it and the next request are asked for next.
            std::uint64_t offset = request.offset + n;
            // Goes to the front to keep the file order. In the 150 KiB example the request at 128
            // KiB brings 22 KiB, so the remaining 42 KiB are asked for at 150 KiB, and the host's
            // end-of-file answer ends the read.
            m_pending.push_front({ sendRead(offset, request.length - n), offset, request.length - n });
        }
    }
    return out;
}

// Closes the file on the host and tells whether the channel can serve another transfer. Every
// outstanding reply has to be read first: one left behind would be met by the next transfer on the
// channel, which could take it for its own.
bool ReadTransfer::finish()
{
    if (m_broken)
        return false;
    try {
        while (!m_pending.empty()) {
            std::uint32_t id = m_pending.front().id;
            m_pending.pop_front();
            await(id);
        }
        m_replies.clear();
        if (m_handle.empty())
            return true;
        std::string payload;
        putString(payload, m_handle);
        std::uint32_t id = m_nextId++;
        sendAll(m_sftp, packet(kFxpClose, id, payload));
        await(id);
        // A reply that nobody asked for means the two sides are out of step, so the channel is not
        // reused.
        return m_replies.empty();
    } catch (const FileFailure &) {
        return false;
    }
}

// ---- writes ----

WriteTransfer::WriteTransfer(ssh_session session, const std::string &target)
    : m_session(session)
    , m_target(target)
{
    m_sftp = sftp_new(session);
    if (!m_sftp || sftp_init(m_sftp) != SSH_OK) {
        std::string why = ssh_get_error(session);
        if (m_sftp)
            sftp_free(m_sftp);
        m_sftp = nullptr;
        throw FileFailure(ssh_is_connected(session) ? "Could not start SFTP: " + why : kNotConnected);
    }
    // A link is saved through: the file it points to gets the new content (replaced
    // beside itself, in its own folder), and the link stays a link.
    Attributes link(sftp_lstat(m_sftp, target.c_str()));
    if (link && link->type == SSH_FILEXFER_TYPE_SYMLINK) {
        Attributes pointed(sftp_stat(m_sftp, target.c_str()));
        char *real = pointed ? sftp_canonicalize_path(m_sftp, target.c_str()) : nullptr;
        if (!real)
            throw FileFailure("The link points to nothing that exists: " + target);
        m_target = real;
        ssh_string_free_char(real);
    } else if (!link) {
        // Only "no such file" means a new file is being made. Any other error is reported now,
        // before bytes are sent.
        if (int code = sftp_get_error(m_sftp); code != SSH_FX_NO_SUCH_FILE)
            throw FileFailure(statusText(code, target));
    }
    Attributes existing(sftp_stat(m_sftp, m_target.c_str()));
    if (existing) {
        requireRegularFile(existing.value, target);
        // The mode is remembered so that commit() can give the new file the same one. It stays
        // unset for a new file, or when the host sent no permissions.
        if (existing->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
            m_mode = existing->permissions & 07777;
    } else if (int code = sftp_get_error(m_sftp); code != SSH_FX_NO_SUCH_FILE) {
        throw FileFailure(statusText(code, target));
    }
    std::string directory = parentOf(m_target);
    // Placed in the target's own folder so that the final rename stays within it. "/srv/a.txt"
    // gives a name like "/srv/.a.txt.corvane-0123456789ab.part".
    m_temp = joinPath(directory, "." + baseName(m_target) + ".corvane-" + randomSuffix() + ".part");
    // The new content is as private as the old from its first byte: the temporary file
    // is made with the target's permissions, never readable by more people than the
    // target. A new file is made as any new file is (0644 less the host's umask).
    unsigned createMode = m_mode ? (*m_mode & 0777) : 0644;
    // O_EXCL makes the open fail if the name is taken, so an existing file or link is never
    // written through.
    m_file = sftp_open(m_sftp, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, createMode);
    if (!m_file) {
        int code = sftp_get_error(m_sftp);
        // The temporary file is our business; the user asked about the target's folder.
        throw FileFailure(statusText(code, code == SSH_FX_NO_SUCH_FILE ? directory : target));
    }
    // The raw handle is copied for the WRITE packets built here, while m_file stays with libssh
    // for the close.
    m_handle.assign(
        static_cast<const char *>(ssh_string_data(m_file->handle)), ssh_string_len(m_file->handle));
}

// An upload that never reached the end of commit() is undone here. The channel is freed last,
// because abort() still needs it to remove the temporary file.
WriteTransfer::~WriteTransfer()
{
    if (!m_done)
        abort();
    if (m_sftp)
        sftp_free(m_sftp);
}

std::uint32_t WriteTransfer::send(std::uint8_t type, const std::string &payloadAfterId)
{
    std::uint32_t id = m_nextId++;
    m_packet.clear();
    putU32(m_packet, std::uint32_t(1 + 4 + payloadAfterId.size()));
    m_packet += char(type);
    putU32(m_packet, id);
    m_packet += payloadAfterId;
    sendPacket();
    return id;
}

void WriteTransfer::sendPacket()
{
    sendAll(m_sftp, m_packet);
}

// Unlike readExactBy() it has no deadline of its own: a blocking read that ends with 0 bytes on a
// live channel is taken as the host's failure to answer.
void WriteTransfer::readExact(char *into, std::size_t size)
{
    while (size > 0) {
        int n = ssh_channel_read(m_sftp->channel, into, std::uint32_t(size), 0);
        if (n < 0 || (n == 0 && (ssh_channel_is_eof(m_sftp->channel) || !ssh_is_connected(m_session))))
            throw FileFailure(kNotConnected);
        if (n == 0)
            throw FileFailure("The host did not answer in time");
        into += n;
        size -= std::size_t(n);
    }
}

// Expects the very next packet to answer `expectId`, so statuses must be read in the order the
// requests were sent. It throws the host's error in terms of `what`, the path shown to the user.
void WriteTransfer::readStatus(std::uint32_t expectId, const std::string &what)
{
    char head[4];
    readExact(head, 4);
    std::uint32_t length = getU32(head);
    // Type, id and code take 1 + 4 + 4 = 9 bytes, the shortest valid status. A message needs four
    // more for its length, hence the 13 below.
    if (length < 9 || length > 256 * 1024)
        throw FileFailure("The host sent a malformed SFTP reply");
    std::string body(length, '\0');
    readExact(body.data(), length);
    if (std::uint8_t(body[0]) != kFxpStatus || getU32(body.data() + 1) != expectId)
        throw FileFailure("The host sent an unexpected SFTP reply");
    std::uint32_t code = getU32(body.data() + 5);
    if (code == SSH_FX_OK)
        return;
    std::string message;
    if (length >= 13) {
        std::uint32_t size = getU32(body.data() + 9);
        if (13 + std::size_t(size) <= length)
            message = body.substr(13, size);
    }
    throw FileFailure(statusText(int(code), what, message));
}

void WriteTransfer::sendWrite(const char *data, std::size_t size)
{
    // The request is framed around the data in one buffer: one copy of the bytes before
    // libssh takes them.
    std::uint32_t id = m_nextId++;
    m_packet.clear();
    m_packet.reserve(32 + m_handle.size() + size);
    // Counts type, id, handle length, handle, offset, data length and data. A 4-byte handle with
    // 64 KiB of data gives 65561.
    putU32(m_packet, std::uint32_t(1 + 4 + 4 + m_handle.size() + 8 + 4 + size));
    m_packet += char(kFxpWrite);
    putU32(m_packet, id);
    putString(m_packet, m_handle);
    putU64(m_packet, m_offset);
    putString(m_packet, std::string_view(data, size));
    sendPacket();
    m_inFlight.push_back(id);
    m_offset += size;
    // A refused write therefore shows up some requests later, thrown from the sendWrite() that
    // reads its status.
    while (m_inFlight.size() >= kWritesInFlight) {
        std::uint32_t oldest = m_inFlight.front();
        m_inFlight.pop_front();
        readStatus(oldest, m_target);
    }
}

// Cuts the caller's pieces into 64 KiB requests and keeps the rest in m_staged. With 10 KiB staged
// and 100 KiB coming in, 54 KiB complete the first request and 46 KiB are staged.
void WriteTransfer::write(const char *data, std::size_t size)
{
    if (m_done)
        throw FileFailure("The upload has already ended");
    // Whole requests straight from the caller's bytes; only a remainder is staged.
    if (!m_staged.empty()) {
        std::size_t take = std::min(size, kWriteRequest - m_staged.size());
        m_staged.append(data, take);
        data += take;
        size -= take;
        if (m_staged.size() == kWriteRequest) {
            sendWrite(m_staged.data(), m_staged.size());
            m_staged.clear();
        }
    }
    while (size >= kWriteRequest) {
        sendWrite(data, kWriteRequest);
        data += kWriteRequest;
        size -= kWriteRequest;
    }
    // By now the stage is empty or nothing is left to add, so the bytes keep their order and the
    // stage stays below one full request.
    m_staged.append(data, size);
}

// Finishes the file and puts it in the target's place. If any step throws, m_done stays false and
// the destructor removes the temporary file.
void WriteTransfer::commit()
{
    if (!m_staged.empty()) {
        sendWrite(m_staged.data(), m_staged.size());
        m_staged.clear();
    }
    // Every write must be confirmed before the rename, or a file with missing parts could replace
    // the good one. It also clears the channel of statuses before libssh uses it for its own
    // requests.
    while (!m_inFlight.empty()) {
        std::uint32_t id = m_inFlight.front();
        m_inFlight.pop_front();
        readStatus(id, m_target);
    }
    if (sftp_close(m_file) != SSH_OK) {
        // sftp_close frees the file object even when it fails, so the pointer is cleared before
        // the throw; otherwise abort() would close it again.
        m_file = nullptr;
        throw FileFailure(statusText(sftp_get_error(m_sftp), m_target));
    }
    m_file = nullptr;
    // The host's umask may have removed bits at creation, and the bits above 0777 were never asked
    // for. With a umask of 022, a target of 0664 was created as 0644 and gets its 0664 back here.
    if (m_mode && sftp_chmod(m_sftp, m_temp.c_str(), *m_mode) != SSH_OK)
        throw FileFailure(statusText(sftp_get_error(m_sftp), m_target));
    // This extension replaces an existing target in one step, so no reader on the host finds the
    // name missing in between.
    if (sftp_extension_supported(m_sftp, "posix-rename@openssh.com", "1")) {
        std::string payload;
        putString(payload, "posix-rename@openssh.com");
        putString(payload, m_temp);
        putString(payload, m_target);
        readStatus(send(kFxpExtended, payload), m_target);
    } else {
        // Plain SFTP renames refuse to replace: move the old file aside first and put it
        // back if the new one cannot take its place.
        std::string aside = m_temp + ".old";
        // Fails harmlessly when there is no target yet; the flag then keeps the later steps from
        // restoring or deleting a file that was never moved.
        bool hadTarget = sftp_rename(m_sftp, m_target.c_str(), aside.c_str()) == SSH_OK;
        if (sftp_rename(m_sftp, m_temp.c_str(), m_target.c_str()) != SSH_OK) {
            // Taken before the rename back, which would overwrite the session's last error.
            std::string why = statusText(sftp_get_error(m_sftp), m_target);
            if (hadTarget)
                sftp_rename(m_sftp, aside.c_str(), m_target.c_str());
            throw FileFailure(why);
        }
        if (hadTarget)
            sftp_unlink(m_sftp, aside.c_str());
    }
    m_done = true;
}

void WriteTransfer::abort()
{
    if (m_done)
        return;
    // Set first, so a second call does nothing and a later write() is refused.
    m_done = true;
    if (!m_sftp || !ssh_is_connected(m_session) || ssh_channel_is_closed(m_sftp->channel))
        return; // the temporary file stays behind on the host; nothing can reach it now
    try {
        while (!m_inFlight.empty()) {
            std::uint32_t id = m_inFlight.front();
            m_inFlight.pop_front();
            // Each failure is dropped on its own so that the remaining statuses are still read: a
            // refused write is no reason to leave the temporary file behind.
            try {
                readStatus(id, m_target);
            } catch (const FileFailure &) {
            }
        }
    } catch (...) {
    }
    if (m_file)
        sftp_close(m_file);
    m_file = nullptr;
    sftp_unlink(m_sftp, m_temp.c_str());
}

// ---- the connection's state ----

SftpState::SftpState(ssh_session session)
    : m_session(session)
{
}

// Readers do not own their channels, so those are freed here one by one. Writers free their own,
// and destroying an uncommitted one also tries to remove its temporary file, so the SSH session
// must still exist at this point.
SftpState::~SftpState()
{
    for (auto &[id, reader] : m_readers)
        sftp_free(reader->channel());
    m_readers.clear();
    for (sftp_session channel : m_idle)
        sftp_free(channel);
    m_writers.clear();
    if (m_shared)
        sftp_free(m_shared);
}

// Creates the state on the connection's first file operation and returns the same one afterwards.
// The slot's type is general, so the cast checks that it really holds this kind of state.
SftpState &SftpState::of(ssh_session session, std::unique_ptr<WorkerState> &slot)
{
    if (!slot)
        slot = std::make_unique<SftpState>(session);
    auto *state = dynamic_cast<SftpState *>(slot.get());
    if (!state)
        throw FileFailure("Internal error: the connection holds other state");
    return *state;
}

// Opens the session when it is first needed. A session whose channel has closed is replaced, but
// only while no reader is open. On failure m_shared goes back to null, so the next call tries
// again.
sftp_session SftpState::shared()
{
    if (m_shared && ssh_channel_is_closed(m_shared->channel) && m_readers.empty()) {
        sftp_free(m_shared);
        m_shared = nullptr;
    }
    if (!m_shared) {
        m_shared = sftp_new(m_session);
        if (!m_shared || sftp_init(m_shared) != SSH_OK) {
            std::string why = ssh_get_error(m_session);
            if (m_shared)
                sftp_free(m_shared);
            m_shared = nullptr;
            throw FileFailure(ssh_is_connected(m_session)
                    ? "Could not start SFTP on the host (is the sftp subsystem enabled?): " + why
                    : kNotConnected);
        }
    }
    return m_shared;
}

// Describes the session's last error, so it has to be called before another request on the same
// session replaces it. If SFTP itself recorded no error, the cause lies in the SSH layer, and its
// text is used.
std::string SftpState::describe(sftp_session sftp, const std::string &path)
{
    int code = sftp_get_error(sftp);
    if (code == SSH_FX_OK && !ssh_is_connected(sftp->session))
        return kNotConnected;
    if (code == SSH_FX_OK)
        return "Operation failed: " + path + " (" + ssh_get_error(sftp->session) + ")";
    return statusText(code, path);
}

void SftpState::fail(const std::string &path)
{
    throw FileFailure(describe(shared(), path));
}

// Uses lstat, so a dangling link counts as existing: its name is taken. Any failure of the call,
// not only a missing file, gives false.
bool SftpState::exists(const std::string &path)
{
    Attributes attributes(sftp_lstat(shared(), path.c_str()));
    return bool(attributes);
}

Listing SftpState::list(const std::string &requested)
{
    sftp_session sftp = shared();
    Listing listing;
    // Must come before the next line: home() is what fills m_home.
    listing.homePath = home();
    listing.currentPath = requested.empty() ? m_home : normalizePath(requested, m_home);
    const std::string &path = listing.currentPath;
    Attributes target(sftp_stat(sftp, path.c_str()));
    if (!target)
        fail(path);
    if (!isDirectory(target.value))
        throw FileFailure("Not a directory: " + path);
    sftp_dir dir = sftp_opendir(sftp, path.c_str());
    if (!dir)
        fail(path);
    while (sftp_attributes raw = sftp_readdir(sftp, dir)) {
        Attributes entry(raw);
        std::string name = entry->name ? entry->name : "";
        if (name.empty() || name == "." || name == "..")
            continue;
        RemoteEntry item { name, joinPath(path, name), isDirectory(entry.value), std::nullopt,
            entryType(entry.value) };
        bool hasSize = entry->flags & SSH_FILEXFER_ATTR_SIZE;
        std::uint64_t size = entry->size;
        if (entry->type == SSH_FILEXFER_TYPE_SYMLINK) {
            // A link to a folder browses like a folder. A dangling link or a loop
            // cannot be followed and shows as a plain entry.
            Attributes resolved(sftp_stat(sftp, item.path.c_str()));
            // The listing describes a link itself, so the target's kind and size have to be asked
            // for separately, at one more request per link.
            item.directory = resolved && isDirectory(resolved.value);
            hasSize = resolved && (resolved->flags & SSH_FILEXFER_ATTR_SIZE);
            size = resolved ? resolved->size : 0;
            if (resolved)
                item.type = entryType(resolved.value);
        }
        // Only a regular file has a size worth showing (a device's or a pipe's is 0).
        if (item.type == "file" && hasSize)
            item.size = size;
        listing.items.push_back(std::move(item));
    }
    // sftp_readdir returns null both at the end and on an error. Only the end-of-folder flag tells
    // them apart, so a listing cut short is reported as a failure and not shown as complete.
    bool complete = sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (!complete)
        fail(path);
    // Folders come first, then names without regard to case. Names that differ only in case are
    // compared byte by byte, so "Makefile" and "makefile" always sort the same way.
    std::sort(listing.items.begin(), listing.items.end(), [](const RemoteEntry &a, const RemoteEntry &b) {
        if (a.directory != b.directory)
            return a.directory;
        int folded = strcasecmp(a.name.c_str(), b.name.c_str());
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return listing;
}

void SftpState::createFile(const std::string &path)
{
    // O_EXCL makes this fail on an existing file, so nothing is ever emptied by creating it.
    sftp_file file = sftp_open(shared(), path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file) {
        if (exists(path))
            throw FileFailure("File exists: " + path);
        fail(path);
    }
    sftp_close(file);
}

void SftpState::createDirectory(const std::string &path)
{
    if (sftp_mkdir(shared(), path.c_str(), 0755) != SSH_OK) {
        // The reason is taken before exists(), whose own request replaces the last error.
        std::string why = describe(shared(), path);
        if (exists(path))
            throw FileFailure("File exists: " + path);
        throw FileFailure(why);
    }
}

void SftpState::rename(const std::string &from, const std::string &to)
{
    if (sftp_rename(shared(), from.c_str(), to.c_str()) != SSH_OK) {
        std::string why = describe(shared(), from);
        // The target is blamed only if both names are there; if the source is missing, the
        // original reason is the useful one.
        if (exists(from) && exists(to))
            throw FileFailure("File exists: " + to);
        throw FileFailure(why);
    }
}

// Tests whether a save could open the file, before any content is sent. It throws only on a
// refusal: a missing file passes, because a save would create it.
void SftpState::requireWritable(const std::string &path)
{
    sftp_session sftp = shared();
    Attributes existing(sftp_stat(sftp, path.c_str()));
    if (!existing) {
        if (int code = sftp_get_error(sftp); code != SSH_FX_NO_SUCH_FILE)
            throw FileFailure(statusText(code, path));
        return;
    }
    // Only a regular file is opened: opening a FIFO for writing would wait for a reader.
    if (existing->type != SSH_FILEXFER_TYPE_REGULAR)
        return;
    // Opened for writing without truncating, then closed: nothing on the host changes.
    sftp_file file = sftp_open(sftp, path.c_str(), O_WRONLY, 0);
    if (!file) {
        int code = sftp_get_error(sftp);
        // The file vanished between the stat and the open, which counts as missing, as above.
        if (code == SSH_FX_NO_SUCH_FILE)
            return;
        throw FileFailure(statusText(code, path));
    }
    sftp_close(file);
}

// Deletes what it can and notes what it cannot; true when `path` is gone.
bool SftpState::removeTree(const std::string &path, int depth, Removal &removal)
{
    auto failed = [&](const std::string &why) {
        removal.failures.push_back(why);
        return false;
    };
    if (depth > kMaxDepth)
        return failed("Folders nested too deeply to delete: " + path);
    sftp_session sftp = shared();
    // lstat: a link is removed itself and never followed, so deleting a folder can
    // never reach outside it.
    Attributes attributes(sftp_lstat(sftp, path.c_str()));
    if (!attributes)
        return failed(describe(sftp, path));
    if (!isDirectory(attributes.value)) {
        if (sftp_unlink(sftp, path.c_str()) != SSH_OK)
            return failed(describe(sftp, path));
        ++removal.removed;
        return true;
    }
    // The names are collected and the folder closed before the recursion, so only one folder
    // handle is open at a time however deep the tree is, and nothing is deleted from a folder
    // while it is being read.
    std::vector<std::string> children;
    sftp_dir dir = sftp_opendir(sftp, path.c_str());
    if (!dir)
        return failed(describe(sftp, path));
    while (sftp_attributes raw = sftp_readdir(sftp, dir)) {
        Attributes entry(raw);
        std::string name = entry->name ? entry->name : "";
        if (!name.empty() && name != "." && name != "..")
            children.push_back(joinPath(path, name));
    }
    bool listed = sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (!listed)
        return failed(describe(sftp, path));
    bool emptied = true;
    // The call stands before `&&` on purpose: the other way round, the first failure would skip
    // the remaining children.
    for (const auto &child : children)
        emptied = removeTree(child, depth + 1, removal) && emptied;
    if (!emptied)
        return false; // the folder stays, holding what could not be deleted
    if (sftp_rmdir(sftp, path.c_str()) != SSH_OK)
        return failed(describe(sftp, path));
    ++removal.removed;
    return true;
}

// Asks the host once where "." leads and keeps the answer for the connection. If the host gives
// none, "/" is kept instead.
std::string SftpState::home()
{
    if (m_home.empty()) {
        char *home = sftp_canonicalize_path(shared(), ".");
        m_home = home ? home : "/";
        ssh_string_free_char(home);
    }
    return m_home;
}

void SftpState::remove(const std::string &path)
{
    if (path == "/")
        throw FileFailure("Refusing to delete the root folder");
    sftp_session sftp = shared();
    Attributes attributes(sftp_lstat(sftp, path.c_str()));
    if (!attributes)
        fail(path);
    if (isDirectory(attributes.value)) {
        // A folder that cannot leave its parent (the parent is not ours to write) would
        // lose its whole content and then stay: find that out first, by moving it aside
        // and back, before anything is deleted.
        std::string probe = joinPath(parentOf(path), "." + baseName(path) + ".corvane-" + randomSuffix());
        if (sftp_rename(sftp, path.c_str(), probe.c_str()) != SSH_OK) {
            std::string why = describe(sftp, parentOf(path));
            throw FileFailure(
                "Nothing was deleted: " + path + " cannot be removed from its folder (" + why + ")");
        }
        if (sftp_rename(sftp, probe.c_str(), path.c_str()) != SSH_OK)
            throw FileFailure("Nothing was deleted, but the folder could not be put back in its place: "
                + path + " is now " + probe);
    }
    Removal removal;
    if (removeTree(path, 0, removal))
        return;
    // When nothing was deleted and there is one reason, that reason says it all, without the
    // summary of a partial deletion.
    if (removal.removed == 0 && removal.failures.size() == 1)
        throw FileFailure(removal.failures.front());
    std::string text = "Deleted " + std::to_string(removal.removed) + " entries, but " + path
        + " is still there. Not deleted: ";
    // Lists five reasons at most: with seven failures, five are written out and "and 2 more"
    // follows.
    for (std::size_t i = 0; i < removal.failures.size() && i < 5; ++i)
        text += (i ? "; " : "") + removal.failures[i];
    if (removal.failures.size() > 5)
        text += "; and " + std::to_string(removal.failures.size() - 5) + " more";
    throw FileFailure(text);
}

// Prefers a channel kept from an earlier read and frees those that have died while idle. The
// caller owns the result and has to free it or give it to a reader.
sftp_session SftpState::takeChannel()
{
    while (!m_idle.empty()) {
        sftp_session sftp = m_idle.back();
        m_idle.pop_back();
        if (ssh_channel_is_open(sftp->channel) && !ssh_channel_is_eof(sftp->channel))
            return sftp;
        sftp_free(sftp);
    }
    sftp_session sftp = sftp_new(m_session);
    if (!sftp || sftp_init(sftp) != SSH_OK) {
        std::string why = ssh_get_error(m_session);
        if (sftp)
            sftp_free(sftp);
        // OpenSSH allows ten channels per connection by default (MaxSessions): each
        // terminal and each transfer in progress takes one.
        throw FileFailure(ssh_is_connected(m_session)
                ? "The host refused another SFTP channel (too many terminals and transfers on this "
                  "connection at once?): "
                    + why
                : kNotConnected);
    }
    return sftp;
}

int SftpState::openRead(const std::string &path)
{
    // The type is checked before the open: the open of a named pipe waits on the host
    // until something writes to it.
    Attributes attributes(sftp_stat(shared(), path.c_str()));
    if (!attributes)
        fail(path);
    requireRegularFile(attributes.value, path);
    // A host that sends no size gives 0, which makes the transfer ask for one block at a time
    // until the end.
    std::uint64_t size = (attributes->flags & SSH_FILEXFER_ATTR_SIZE) ? attributes->size : 0;
    sftp_session channel = takeChannel();
    std::unique_ptr<ReadTransfer> transfer;
    try {
        transfer = std::make_unique<ReadTransfer>(channel, path, size);
    } catch (...) {
        // No reader is registered yet, so close() could never reach this channel; it has to be
        // freed here.
        sftp_free(channel);
        throw;
    }
    int id = m_nextId++;
    m_readers[id] = std::move(transfer);
    return id;
}

int SftpState::openWrite(const std::string &path)
{
    // Readers and writers draw from one counter, so a number belongs to one of the two maps at
    // most and close() needs no hint about the kind.
    int id = m_nextId++;
    m_writers[id] = std::make_unique<WriteTransfer>(m_session, path);
    return id;
}

// Returns null for a number that is unknown, already closed or belongs to a writer. The pointer is
// valid only until close().
ReadTransfer *SftpState::reader(int id)
{
    auto it = m_readers.find(id);
    return it == m_readers.end() ? nullptr : it->second.get();
}

WriteTransfer *SftpState::writer(int id)
{
    auto it = m_writers.find(id);
    return it == m_writers.end() ? nullptr : it->second.get();
}

// Ends a transfer of either kind; an unknown number does nothing. Erasing a writer that was not
// committed discards its upload through its destructor.
void SftpState::close(int id)
{
    m_writers.erase(id);
    auto it = m_readers.find(id);
    if (it == m_readers.end())
        return;
    std::unique_ptr<ReadTransfer> reader = std::move(it->second);
    m_readers.erase(it);
    sftp_session channel = reader->channel();
    // The reader's channel is kept only if it was left with no reply outstanding and fewer than
    // two are idle already; otherwise it is freed.
    bool clean = reader->finish();
    reader.reset();
    if (clean && m_idle.size() < kIdleChannels)
        m_idle.push_back(channel);
    else
        sftp_free(channel);
}

} // namespace corvane::server::files
