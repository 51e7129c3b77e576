#include "server/files/SftpWorker.h"

#include "server/util/Log.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <random>

namespace corvane::server::files {

namespace {

constexpr std::uint32_t kReadRequest = 64 * 1024;
constexpr std::size_t kReadsInFlight = 32;
constexpr std::size_t kWriteRequest = 64 * 1024;
constexpr std::size_t kWritesInFlight = 32;
constexpr int kMaxDepth = 256;

constexpr std::uint8_t kFxpWrite = 6;
constexpr std::uint8_t kFxpStatus = 101;
constexpr std::uint8_t kFxpExtended = 200;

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

void putString(std::string &out, std::string_view text)
{
    putU32(out, std::uint32_t(text.size()));
    out.append(text);
}

std::uint32_t getU32(const char *p)
{
    auto b = reinterpret_cast<const unsigned char *>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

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
    static thread_local std::mt19937_64 engine { std::random_device {}() };
    static const char digits[] = "0123456789abcdef";
    std::string out;
    std::uint64_t value = engine();
    for (int i = 0; i < 12; ++i, value >>= 4)
        out += digits[value & 15];
    return out;
}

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

} // namespace

std::string normalizePath(const std::string &path, const std::string &base)
{
    std::string full = !path.empty() && path.front() == '/' ? path : base + "/" + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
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
    return directory == "/" ? "/" + name : directory + "/" + name;
}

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

ReadTransfer::ReadTransfer(sftp_session sftp, sftp_file file, std::uint64_t size)
    : m_sftp(sftp)
    , m_file(file)
    , m_size(size)
    , m_buffer(kReadRequest)
{
}

ReadTransfer::~ReadTransfer()
{
    drain();
    sftp_close(m_file);
}

void ReadTransfer::fill()
{
    while (!m_ended && m_pending.size() < kReadsInFlight) {
        std::uint64_t offset = sftp_tell64(m_file);
        int id = sftp_async_read_begin(m_file, kReadRequest);
        if (id < 0)
            throw FileFailure(statusText(sftp_get_error(m_sftp), m_file->name ? m_file->name : ""));
        m_pending.push_back({ std::uint32_t(id), offset, kReadRequest });
    }
}

// Collects the replies still outstanding so none is left queued in libssh.
void ReadTransfer::drain()
{
    while (!m_pending.empty()) {
        Request request = m_pending.front();
        m_pending.pop_front();
        m_file->eof = 0; // libssh answers 0 at once after an end of file without reading
        if (sftp_async_read(m_file, m_buffer.data(), request.length, request.id) == SSH_ERROR
            && !ssh_is_connected(m_sftp->session))
            break;
    }
    m_pending.clear();
}

std::string ReadTransfer::read(std::size_t maxBytes)
{
    std::string out;
    while (out.size() < maxBytes) {
        fill();
        if (m_pending.empty())
            break;
        Request request = m_pending.front();
        m_pending.pop_front();
        int n = sftp_async_read(m_file, m_buffer.data(), request.length, request.id);
        if (n == SSH_ERROR)
            throw FileFailure(statusText(sftp_get_error(m_sftp), m_file->name ? m_file->name : ""));
        if (n <= 0 || m_file->eof) { // 0 (or SSH_EOF): the end of the file
            m_ended = true;
            drain();
            break;
        }
        out.append(m_buffer.data(), std::size_t(n));
        if (std::uint32_t(n) < request.length) {
            // A short read that is not the end (the server capped the length): the
            // requests behind it asked for later offsets, so drop them and go on from here.
            drain();
            sftp_seek64(m_file, request.offset + std::uint64_t(n));
        }
    }
    return out;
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
    Attributes existing(sftp_stat(m_sftp, target.c_str()));
    if (existing) {
        if (isDirectory(existing.value))
            throw FileFailure("Is a directory: " + target);
        if (existing->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
            m_mode = existing->permissions & 07777;
    } else if (int code = sftp_get_error(m_sftp); code != SSH_FX_NO_SUCH_FILE) {
        throw FileFailure(statusText(code, target));
    }
    std::string directory = parentOf(target);
    m_temp = joinPath(directory, "." + baseName(target) + ".corvane-" + randomSuffix() + ".part");
    m_file = sftp_open(m_sftp, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!m_file) {
        int code = sftp_get_error(m_sftp);
        // The temporary file is our business; the user asked about the target's folder.
        throw FileFailure(statusText(code, code == SSH_FX_NO_SUCH_FILE ? directory : target));
    }
    m_handle.assign(
        static_cast<const char *>(ssh_string_data(m_file->handle)), ssh_string_len(m_file->handle));
}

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
    const char *data = m_packet.data();
    std::size_t left = m_packet.size();
    while (left > 0) {
        int n = ssh_channel_write(m_sftp->channel, data, std::uint32_t(left));
        if (n <= 0)
            throw FileFailure(kNotConnected);
        data += n;
        left -= std::size_t(n);
    }
}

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

void WriteTransfer::readStatus(std::uint32_t expectId, const std::string &what)
{
    char head[4];
    readExact(head, 4);
    std::uint32_t length = getU32(head);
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
    putU32(m_packet, std::uint32_t(1 + 4 + 4 + m_handle.size() + 8 + 4 + size));
    m_packet += char(kFxpWrite);
    putU32(m_packet, id);
    putString(m_packet, m_handle);
    putU64(m_packet, m_offset);
    putString(m_packet, std::string_view(data, size));
    sendPacket();
    m_inFlight.push_back(id);
    m_offset += size;
    while (m_inFlight.size() >= kWritesInFlight) {
        std::uint32_t oldest = m_inFlight.front();
        m_inFlight.pop_front();
        readStatus(oldest, m_target);
    }
}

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
    m_staged.append(data, size);
}

void WriteTransfer::commit()
{
    if (!m_staged.empty()) {
        sendWrite(m_staged.data(), m_staged.size());
        m_staged.clear();
    }
    while (!m_inFlight.empty()) {
        std::uint32_t id = m_inFlight.front();
        m_inFlight.pop_front();
        readStatus(id, m_target);
    }
    if (sftp_close(m_file) != SSH_OK) {
        m_file = nullptr;
        throw FileFailure(statusText(sftp_get_error(m_sftp), m_target));
    }
    m_file = nullptr;
    if (m_mode && sftp_chmod(m_sftp, m_temp.c_str(), *m_mode) != SSH_OK)
        throw FileFailure(statusText(sftp_get_error(m_sftp), m_target));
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
        bool hadTarget = sftp_rename(m_sftp, m_target.c_str(), aside.c_str()) == SSH_OK;
        if (sftp_rename(m_sftp, m_temp.c_str(), m_target.c_str()) != SSH_OK) {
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
    m_done = true;
    if (!m_sftp || !ssh_is_connected(m_session) || ssh_channel_is_closed(m_sftp->channel))
        return; // the temporary file stays behind on the host; nothing can reach it now
    try {
        while (!m_inFlight.empty()) {
            std::uint32_t id = m_inFlight.front();
            m_inFlight.pop_front();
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

SftpState::~SftpState()
{
    m_readers.clear();
    m_writers.clear();
    if (m_shared)
        sftp_free(m_shared);
}

SftpState &SftpState::of(ssh_session session, std::unique_ptr<WorkerState> &slot)
{
    if (!slot)
        slot = std::make_unique<SftpState>(session);
    auto *state = dynamic_cast<SftpState *>(slot.get());
    if (!state)
        throw FileFailure("Internal error: the connection holds other state");
    return *state;
}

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

bool SftpState::exists(const std::string &path)
{
    Attributes attributes(sftp_lstat(shared(), path.c_str()));
    return bool(attributes);
}

Listing SftpState::list(const std::string &requested)
{
    sftp_session sftp = shared();
    if (m_home.empty()) {
        char *home = sftp_canonicalize_path(sftp, ".");
        m_home = home ? home : "/";
        ssh_string_free_char(home);
    }
    Listing listing;
    listing.homePath = m_home;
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
        RemoteEntry item { name, joinPath(path, name), isDirectory(entry.value), std::nullopt };
        bool hasSize = entry->flags & SSH_FILEXFER_ATTR_SIZE;
        std::uint64_t size = entry->size;
        if (entry->type == SSH_FILEXFER_TYPE_SYMLINK) {
            // A link to a folder browses like a folder. A dangling link or a loop
            // cannot be followed and shows as a plain entry.
            Attributes resolved(sftp_stat(sftp, item.path.c_str()));
            item.directory = resolved && isDirectory(resolved.value);
            hasSize = resolved && (resolved->flags & SSH_FILEXFER_ATTR_SIZE);
            size = resolved ? resolved->size : 0;
        }
        if (!item.directory && hasSize)
            item.size = size;
        listing.items.push_back(std::move(item));
    }
    bool complete = sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (!complete)
        fail(path);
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
        if (exists(from) && exists(to))
            throw FileFailure("File exists: " + to);
        throw FileFailure(why);
    }
}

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
        if (code == SSH_FX_NO_SUCH_FILE)
            return;
        throw FileFailure(statusText(code, path));
    }
    sftp_close(file);
}

void SftpState::removeTree(const std::string &path, int depth)
{
    if (depth > kMaxDepth)
        throw FileFailure("Folders nested too deeply to delete: " + path);
    sftp_session sftp = shared();
    // lstat: a link is removed itself and never followed, so deleting a folder can
    // never reach outside it.
    Attributes attributes(sftp_lstat(sftp, path.c_str()));
    if (!attributes)
        fail(path);
    if (!isDirectory(attributes.value)) {
        if (sftp_unlink(sftp, path.c_str()) != SSH_OK)
            fail(path);
        return;
    }
    std::vector<std::string> children;
    sftp_dir dir = sftp_opendir(sftp, path.c_str());
    if (!dir)
        fail(path);
    while (sftp_attributes raw = sftp_readdir(sftp, dir)) {
        Attributes entry(raw);
        std::string name = entry->name ? entry->name : "";
        if (!name.empty() && name != "." && name != "..")
            children.push_back(joinPath(path, name));
    }
    sftp_closedir(dir);
    for (const auto &child : children)
        removeTree(child, depth + 1);
    if (sftp_rmdir(sftp, path.c_str()) != SSH_OK)
        fail(path);
}

void SftpState::remove(const std::string &path)
{
    if (path == "/")
        throw FileFailure("Refusing to delete the root folder");
    removeTree(path, 0);
}

int SftpState::openRead(const std::string &path)
{
    sftp_session sftp = shared();
    sftp_file file = sftp_open(sftp, path.c_str(), O_RDONLY, 0);
    if (!file)
        fail(path);
    Attributes attributes(sftp_fstat(file));
    if (attributes && isDirectory(attributes.value)) {
        sftp_close(file);
        throw FileFailure("Is a directory: " + path);
    }
    std::uint64_t size = attributes && (attributes->flags & SSH_FILEXFER_ATTR_SIZE) ? attributes->size : 0;
    int id = m_nextId++;
    m_readers[id] = std::make_unique<ReadTransfer>(sftp, file, size);
    return id;
}

int SftpState::openWrite(const std::string &path)
{
    int id = m_nextId++;
    m_writers[id] = std::make_unique<WriteTransfer>(m_session, path);
    return id;
}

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

void SftpState::close(int id)
{
    m_readers.erase(id);
    m_writers.erase(id);
}

} // namespace corvane::server::files
