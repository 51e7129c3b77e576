// The remote file endpoints: listings, reads, streamed downloads and uploads, atomic
// saves and the small operations, over SFTP on the connection's own SSH session, or
// through `sudo -n` when the user asked for elevated rights.

#include "server/files/FileApi.h"

#include "server/api/ServiceContext.h"
#include "server/files/Multipart.h"
#include "server/files/RemoteFiles.h"
#include "server/files/TextDecode.h"
#include "server/http/Router.h"
#include "server/ssh/SessionRegistry.h"
#include "server/store/AuditLog.h"
#include "server/util/Log.h"
#include "server/util/Utf8.h"

#include <chrono>
#include <set>

namespace corvane::server {

using namespace files;

namespace {

// A content read returns at most this much of a file (whole characters); the client
// asks for the rest in chunks.
constexpr std::uint64_t kContentLimit = 1024 * 1024;
constexpr std::size_t kBinaryProbe = 8192;
constexpr std::uint64_t kDefaultChunk = 262144;
constexpr std::uint64_t kMaxChunk = 4 * 1024 * 1024;
constexpr std::size_t kReadStep = 512 * 1024;
// A content or chunk read gives up after this long: a pool thread is not the place to
// decode gigabytes up to a far offset.
constexpr auto kReadBound = std::chrono::seconds(30);

// Between the steps of a read: the client has gone, or the read has run out of time.
void checkStillWanted(const HttpRequest &request, std::chrono::steady_clock::time_point deadline)
{
    if (request.clientLeft())
        throw FileFailure("The client went away before the read ended");
    if (std::chrono::steady_clock::now() > deadline)
        throw FileFailure("Reading the file took too long; open a smaller part of it");
}

const char *kFileBase = "/api/v1/ssh/file/";

HttpResponse failure(const std::string &info)
{
    return envelope("FILE_OPERATION_FAILED", info);
}

// The HTTP status of a failed download, whose body the client does not parse.
int statusFor(const std::string &info)
{
    if (info.rfind("No such file", 0) == 0)
        return 404;
    if (info.find("Permission denied") != std::string::npos)
        return 403;
    if (info == kNotConnected)
        return 409;
    return 400;
}

struct Target
{
    std::string connectionId;
    std::shared_ptr<SshSession> session;
};

std::optional<Target> liveSession(ServiceContext &context, const HttpRequest &request, HttpResponse &refusal)
{
    Target target { request.queryValue("connectionId"), nullptr };
    if (target.connectionId.empty()) {
        refusal = illegal("connectionId is required");
        return std::nullopt;
    }
    target.session = context.sessions.session(target.connectionId);
    if (!target.session || !target.session->isAlive()) {
        refusal = failure(kNotConnected);
        return std::nullopt;
    }
    return target;
}

// An absolute path from the query, normalised; empty (with a refusal) when unusable.
std::string pathParam(const HttpRequest &request, const char *key, HttpResponse &refusal)
{
    std::string path = request.queryValue(key);
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        refusal = illegal(std::string(key) + " must be an absolute path");
        return {};
    }
    return normalizePath(path);
}

// Control characters of a path (a file may be named "a\nFILE_DELETE SUCCESS /etc") are
// written as escapes, so one audit entry always reads as one line of its own.
std::string escapeControls(const std::string &text)
{
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += char(c);
    }
    return out;
}

void audit(ServiceContext &context, const HttpRequest &request, const std::string &action,
    const std::string &connectionId, bool success, const std::string &detail)
{
    context.audit.record({ action, success ? "SUCCESS" : "FAILED", connectionId, request.peer,
        utf8Prefix(escapeControls(sanitizeUtf8(detail)), 500) });
}

// The top-level folders of the system: deleting one with sudo breaks the host.
bool isSystemFolder(const std::string &normalized)
{
    static const std::set<std::string> folders = { "/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32",
        "/lib64", "/libx32", "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/srv", "/sys",
        "/tmp", "/usr", "/var", "/usr/bin", "/usr/lib", "/usr/sbin", "/usr/local", "/var/lib", "/var/log" };
    return folders.count(normalized) > 0;
}

Json listingJson(const Listing &listing)
{
    Json items = Json::array();
    for (const auto &item : listing.items) {
        items.push_back({ { "name", item.name }, { "path", item.path }, { "directory", item.directory },
            { "size", item.size ? Json(*item.size) : Json(nullptr) }, { "type", item.type } });
    }
    return { { "rootPath", "/" }, { "homePath", listing.homePath }, { "currentPath", listing.currentPath },
        { "items", std::move(items) } };
}

std::optional<std::uint64_t> unsignedParam(const HttpRequest &request, const char *key)
{
    Json holder = { { key, request.queryValue(key) } };
    auto value = integerField(holder, key);
    if (!value || *value < 0)
        return std::nullopt;
    return std::uint64_t(*value);
}

// Streams a remote file as the reply body and audits the outcome when it ends.
class DownloadSource : public ChunkSource
{
public:
    DownloadSource(std::unique_ptr<RemoteReader> reader, std::function<void(bool)> done)
        : m_reader(std::move(reader))
        , m_done(std::move(done))
    {
    }
    ~DownloadSource() override
    {
        if (!m_reported)
            m_done(false); // the client went away before the end
    }
    bool next(std::string &chunk) override
    {
        try {
            chunk = m_reader->read(kReadStep);
        } catch (const FileFailure &error) {
            logLine("files", std::string("download broke off: ") + error.what());
            m_failed = true;
            report(false);
            return false;
        }
        if (chunk.empty())
            report(true);
        return !chunk.empty();
    }
    bool failed() const override { return m_failed; }

private:
    void report(bool success)
    {
        if (!m_reported)
            m_done(success);
        m_reported = true;
    }
    std::unique_ptr<RemoteReader> m_reader;
    std::function<void(bool)> m_done;
    bool m_failed = false;
    bool m_reported = false;
};

std::string contentDisposition(const std::string &name)
{
    static const char *hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename*=UTF-8''" + encoded;
}

// The multipart body of an upload, streamed into a temporary file on the host that
// replaces the target once the whole part has arrived.
class UploadSink : public BodySink
{
public:
    UploadSink(std::shared_ptr<SshSession> session, std::string path, std::string boundary,
        std::function<void(bool, const std::string &)> done)
        : m_session(std::move(session))
        , m_path(std::move(path))
        , m_done(std::move(done))
        , m_reader(std::move(boundary),
              { [this](const std::string &name, const std::string &) { return begin(name); },
                  [this](std::string_view bytes) { return data(bytes); }, [this] { return end(); } })
    {
    }

    bool write(std::string_view piece) override { return m_reader.feed(piece); }

    HttpResponse finish(bool complete) override
    {
        std::string error = m_error;
        if (error.empty() && !m_reader.error().empty())
            error = m_reader.error();
        if (error.empty() && !complete)
            error = "The upload broke off before the end";
        if (error.empty() && !m_fileEnded)
            error = m_seenFile ? "The upload ended inside the file" : "The upload has no part named \"file\"";
        if (error.empty() && !m_reader.complete())
            error = "The upload ended without its closing boundary";
        // The target is replaced only once the whole body has been read and found
        // well formed: a form that goes wrong after the file's part leaves it alone.
        if (error.empty())
            attempt([&] { m_writer->commit(); });
        error = error.empty() ? m_error : error;
        m_writer.reset(); // removes the temporary file unless committed
        m_done(error.empty(), error);
        return error.empty() ? ok() : failure(error);
    }

private:
    bool begin(const std::string &name)
    {
        m_inFile = name == "file" && !m_seenFile;
        if (!m_inFile)
            return true; // other fields are read past
        m_seenFile = true;
        return attempt([&] { m_writer = std::make_unique<RemoteWriter>(m_session, m_path); });
    }
    bool data(std::string_view bytes)
    {
        return !m_inFile || attempt([&] { m_writer->write(bytes); });
    }
    bool end()
    {
        if (!m_inFile)
            return true;
        m_inFile = false;
        m_fileEnded = true;
        return true;
    }
    template<typename F> bool attempt(F step)
    {
        try {
            step();
            return true;
        } catch (const FileFailure &error) {
            m_error = error.what();
            return false;
        }
    }

    std::shared_ptr<SshSession> m_session;
    std::string m_path;
    std::function<void(bool, const std::string &)> m_done;
    MultipartReader m_reader;
    std::unique_ptr<RemoteWriter> m_writer;
    std::string m_error;
    bool m_inFile = false;
    bool m_seenFile = false;
    bool m_fileEnded = false;
};

// A save's JSON body, gathered up to its own limit (larger than other requests').
class SaveSink : public BodySink
{
public:
    explicit SaveSink(std::function<HttpResponse(std::string &)> save)
        : m_save(std::move(save))
    {
    }
    bool write(std::string_view piece) override
    {
        m_body.append(piece);
        return true;
    }
    HttpResponse finish(bool complete) override
    {
        if (!complete)
            return failure("The request broke off before the end");
        return m_save(m_body);
    }

private:
    std::function<HttpResponse(std::string &)> m_save;
    std::string m_body;
};

// What a route audits: it names the action and detail before the work that may fail, so
// a failure is audited with them; a route refused before that audits nothing.
struct Audited
{
    std::string action;
    std::string detail;
};

using FileWork = std::function<HttpResponse(const HttpRequest &, const Target &, Audited &)>;

// The shape the plain file routes share: the live session of the request's connection
// (or the refusal), the route's own work, the audit of its outcome, and a failure of the
// file operation answered as FILE_OPERATION_FAILED.
void addFileRoute(
    Router &router, ServiceContext &context, const char *method, const std::string &path, FileWork work)
{
    router.add(method, path, [&context, work = std::move(work)](const HttpRequest &request) {
        HttpResponse refused;
        auto target = liveSession(context, request, refused);
        if (!target)
            return refused;
        Audited audited;
        try {
            HttpResponse reply = work(request, *target, audited);
            if (!audited.action.empty())
                audit(context, request, audited.action, target->connectionId, true, audited.detail);
            return reply;
        } catch (const FileFailure &error) {
            audit(context, request, audited.action, target->connectionId, false, audited.detail);
            return failure(error.what());
        }
    });
}

} // namespace

void registerFileRoutes(Router &router, ServiceContext &context, const FileApiOptions &options)
{
    const std::string base = kFileBase;

    addFileRoute(router, context, "GET", base + "tree",
        [](const HttpRequest &request, const Target &target, Audited &audited) {
            std::string path = request.queryValue("path");
            if (!path.empty() && path.find('\0') != std::string::npos)
                return illegal("path is not valid");
            audited = { "FILE_LIST", path };
            Listing listing = onSftp(*target.session, [&](SftpState &state) { return state.list(path); });
            audited.detail = listing.currentPath;
            return ok(listingJson(listing));
        });

    addFileRoute(router, context, "GET", base + "content",
        [](const HttpRequest &request, const Target &target, Audited &audited) {
            HttpResponse refused;
            std::string path = pathParam(request, "path", refused);
            if (path.empty())
                return refused;
            audited = { "FILE_READ", path };
            auto deadline = std::chrono::steady_clock::now() + kReadBound;
            RemoteReader reader(target.session, path);
            std::string head;
            bool ended = false;
            while (head.size() < kBinaryProbe && !ended) {
                checkStillWanted(request, deadline);
                std::string piece = reader.read(kReadStep);
                ended = piece.empty();
                head += piece;
            }
            std::uint64_t seen = head.size();
            Json data;
            if (looksBinary(
                    std::string_view(head).substr(0, kBinaryProbe), ended && head.size() <= kBinaryProbe)) {
                data = { { "content", "" }, { "binary", true }, { "truncated", false },
                    { "size", std::max<std::uint64_t>(reader.size(), seen) } };
            } else {
                Utf16Window window(0, UINT64_MAX, kContentLimit);
                bool more = window.feed(head, ended);
                while (more && !ended) {
                    checkStillWanted(request, deadline);
                    std::string piece = reader.read(kReadStep);
                    ended = piece.empty();
                    seen += piece.size();
                    more = window.feed(piece, ended);
                }
                data = { { "content", window.text() }, { "binary", false }, { "truncated", window.full() },
                    { "size", std::max<std::uint64_t>(reader.size(), seen) } };
            }
            return ok(std::move(data));
        });

    addFileRoute(router, context, "GET", base + "content-chunk",
        [](const HttpRequest &request, const Target &target, Audited &audited) {
            HttpResponse refused;
            std::string path = pathParam(request, "path", refused);
            if (path.empty())
                return refused;
            auto offset = unsignedParam(request, "offset");
            auto limit = request.queryValue("limit").empty() ? std::optional(kDefaultChunk)
                                                             : unsignedParam(request, "limit");
            if (!offset || !limit)
                return illegal("offset and limit must be whole numbers");
            audited = { "FILE_READ", path };
            auto deadline = std::chrono::steady_clock::now() + kReadBound;
            RemoteReader reader(target.session, path);
            // Offsets count UTF-16 units of the decoded text, so the file is decoded
            // from its start up to the offset. No UTF-16 unit takes more than four bytes
            // of the file, so nothing past that many bytes can belong to the chunk (a
            // file that keeps growing ends there).
            std::uint64_t chunk = std::min(*limit, kMaxChunk);
            std::uint64_t units = *offset > UINT64_MAX / 8 ? UINT64_MAX / 8 : *offset + chunk;
            std::uint64_t byteBound = 4 * units + 4;
            Utf16Window window(*offset, chunk, 4 * kMaxChunk);
            bool more = true;
            bool ended = false;
            std::uint64_t seen = 0;
            while (more && !ended && seen < byteBound) {
                checkStillWanted(request, deadline);
                std::string piece = reader.read(kReadStep);
                ended = piece.empty();
                seen += piece.size();
                more = window.feed(piece, ended);
            }
            return ok({ { "content", window.text() }, { "truncated", window.full() } });
        });

    router.add("GET", base + "download", [&context](const HttpRequest &request) {
        HttpResponse refused;
        auto target = liveSession(context, request, refused);
        if (!target) {
            refused.status = 409;
            return refused;
        }
        std::string path = pathParam(request, "path", refused);
        if (path.empty()) {
            refused.status = 400;
            return refused;
        }
        std::unique_ptr<RemoteReader> reader;
        try {
            reader = std::make_unique<RemoteReader>(target->session, path);
        } catch (const FileFailure &error) {
            audit(context, request, "FILE_DOWNLOAD", target->connectionId, false, path);
            HttpResponse reply = failure(error.what());
            reply.status = statusFor(error.what());
            return reply;
        }
        HttpResponse reply;
        reply.contentType = "application/octet-stream";
        reply.headers.emplace_back("Content-Disposition", contentDisposition(baseName(path)));
        // A size of 0 is what the host says of files it cannot measure (those under /proc),
        // so it is no promise: the client then counts the bytes as they come.
        if (reader->size() > 0)
            reply.headers.emplace_back("X-File-Size", std::to_string(reader->size()));
        reply.stream = std::make_shared<DownloadSource>(
            std::move(reader), [&context, request, id = target->connectionId, path](bool success) {
                audit(context, request, "FILE_DOWNLOAD", id, success, path);
            });
        return reply;
    });

    // The small operations: plain SFTP, or the same through sudo -n when asked.
    struct Simple
    {
        const char *name;
        const char *action;
    };
    for (Simple op : { Simple { "create-file", "FILE_CREATE" }, Simple { "create-directory", "FILE_MKDIR" },
             Simple { "delete", "FILE_DELETE" } }) {
        std::string name = op.name;
        std::string action = op.action;
        addFileRoute(router, context, "POST", base + name,
            [name, action](const HttpRequest &request, const Target &target, Audited &audited) {
                HttpResponse refused;
                std::string path = pathParam(request, "path", refused);
                if (path.empty())
                    return refused;
                bool sudo = request.queryValue("sudo") == "true";
                audited = { action, (sudo ? "sudo " : "") + path };
                if (name == "delete") {
                    // What the user can still do in a terminal, but never by a click that
                    // lands on the wrong row: the system's own folders and the home folder.
                    std::string home = onSftp(*target.session, [](SftpState &state) { return state.home(); });
                    if (path == "/")
                        throw FileFailure("Refusing to delete the root folder");
                    if (path == home)
                        throw FileFailure("Refusing to delete the home folder " + home);
                    if (sudo && isSystemFolder(path))
                        throw FileFailure("Refusing to delete the system folder " + path);
                }
                if (sudo) {
                    if (name == "create-file")
                        // The test first: `: >` opens what is there (a named pipe would
                        // hold root's shell until a reader comes, /dev/null would answer
                        // success), and -C only guards regular files.
                        runSudo(*target.session,
                            { "sh", "-c",
                                "if [ -e \"$1\" ] || [ -L \"$1\" ]; then echo \"refused: File exists: $1\" "
                                ">&2; "
                                "exit 1; fi; set -C && : > \"$1\"",
                                "sh", path });
                    else if (name == "create-directory")
                        runSudo(*target.session, { "mkdir", "--", path });
                    else
                        runSudo(*target.session, { "rm", "-rf", "--", path });
                } else {
                    onSftp(*target.session, [&](SftpState &state) {
                        if (name == "create-file")
                            state.createFile(path);
                        else if (name == "create-directory")
                            state.createDirectory(path);
                        else
                            state.remove(path);
                    });
                }
                return ok();
            });
    }

    addFileRoute(router, context, "POST", base + "rename",
        [](const HttpRequest &request, const Target &target, Audited &audited) {
            HttpResponse refused;
            std::string from = pathParam(request, "oldPath", refused);
            if (from.empty())
                return refused;
            std::string to = pathParam(request, "newPath", refused);
            if (to.empty())
                return refused;
            bool sudo = request.queryValue("sudo") == "true";
            audited = { "FILE_RENAME", (sudo ? "sudo " : "") + from + " -> " + to };
            if (sudo) {
                runSudo(*target.session,
                    { "sh", "-c",
                        "if [ -e \"$2\" ] || [ -L \"$2\" ]; then echo \"File exists: $2\" >&2; exit 1; fi; "
                        "exec mv -- \"$1\" \"$2\"",
                        "sh", from, to });
            } else {
                onSftp(*target.session, [&](SftpState &state) { state.rename(from, to); });
            }
            return ok();
        });

    router.addStreamed("POST", base + "save-content", options.saveLimit,
        [&context](const HttpRequest &request, HttpResponse &refusal) -> std::unique_ptr<BodySink> {
            auto target = liveSession(context, request, refusal);
            if (!target)
                return nullptr;
            std::string path = pathParam(request, "path", refusal);
            if (path.empty())
                return nullptr;
            bool sudo = request.queryValue("sudo") == "true";
            return std::make_unique<SaveSink>(
                [&context, request, target = *target, path, sudo](std::string &body) {
                    auto parsed = parseJson(body);
                    std::string().swap(body); // the text lives on in `parsed` alone
                    if (!parsed || !parsed->is_object() || !parsed->contains("content")
                        || !(*parsed)["content"].is_string())
                        return illegal("The body must be a JSON object with a text \"content\"");
                    const std::string &content = (*parsed)["content"].get_ref<const std::string &>();
                    try {
                        if (sudo) {
                            // Same promise as the plain save: a temporary file beside the
                            // target, the target's mode and owner, then one rename.
                            // A link is saved through to the file it points to, which is
                            // replaced beside itself; a folder or a special file is refused.
                            // mktemp makes the temporary file 0600: private from its first
                            // byte until it takes the target's mode.
                            runSudo(*target.session,
                                { "sh", "-c",
                                    "p=$1; if [ -L \"$p\" ]; then p=$(readlink -e -- \"$1\") || "
                                    "{ echo \"refused: The link points to nothing that exists: $1\" >&2; "
                                    "exit 1; }; fi; "
                                    "if [ -d \"$p\" ]; then echo \"refused: Is a directory: $1\" >&2; exit "
                                    "1; fi; "
                                    "if [ -e \"$p\" ] && [ ! -f \"$p\" ]; then "
                                    "echo \"refused: Not a regular file: $1\" >&2; exit 1; fi; "
                                    "t=$(mktemp \"$p.corvane-XXXXXXXX\") || exit 1; "
                                    "if cat > \"$t\"; then "
                                    "if [ -e \"$p\" ]; then chmod --reference=\"$p\" \"$t\"; "
                                    "chown --reference=\"$p\" \"$t\" 2>/dev/null; else chmod 644 \"$t\"; fi; "
                                    "mv -f -- \"$t\" \"$p\" || { rm -f -- \"$t\"; exit 1; }; "
                                    "else rm -f -- \"$t\"; exit 1; fi",
                                    "sh", path },
                                content);
                        } else {
                            // A file made read-only stays so: only sudo may replace it.
                            onSftp(*target.session, [&](SftpState &state) { state.requireWritable(path); });
                            RemoteWriter writer(target.session, path);
                            writer.write(content);
                            writer.commit();
                        }
                        audit(context, request, "FILE_SAVE", target.connectionId, true,
                            (sudo ? "sudo " : "") + path);
                        return ok();
                    } catch (const FileFailure &error) {
                        audit(context, request, "FILE_SAVE", target.connectionId, false,
                            (sudo ? "sudo " : "") + path);
                        return failure(error.what());
                    }
                });
        });

    router.addStreamed("POST", base + "upload", options.uploadLimit,
        [&context](const HttpRequest &request, HttpResponse &refusal) -> std::unique_ptr<BodySink> {
            auto target = liveSession(context, request, refusal);
            if (!target)
                return nullptr;
            std::string path = pathParam(request, "path", refusal);
            if (path.empty())
                return nullptr;
            if (path == "/") {
                refusal = illegal("path must name the new file");
                return nullptr;
            }
            std::string boundary = MultipartReader::boundaryOf(request.header("content-type"));
            if (boundary.empty()) {
                refusal = illegal("The upload must be multipart/form-data");
                return nullptr;
            }
            return std::make_unique<UploadSink>(target->session, path, boundary,
                [&context, request, id = target->connectionId, path](bool success, const std::string &error) {
                    audit(context, request, "FILE_UPLOAD", id, success, success ? path : path + ": " + error);
                });
        });
}

} // namespace corvane::server
