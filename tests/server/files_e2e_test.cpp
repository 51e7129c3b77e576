// The file endpoints against a real OpenSSH server on loopback. The sshd runs on this
// machine, so the test prepares fixtures and checks results straight on the disk of the
// test user's home folder.

#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/SuiteSshd.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane::test;
using corvane::server::Json;
namespace fs = std::filesystem;

namespace {

// Reads through the local disk, not through the service, and in binary so that line ends and zero
// bytes compare exactly. A file that cannot be opened reads as an empty string, so a missing file
// shows up as a failed comparison and not as an error of its own.
std::string readLocal(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Encodes the UTF-8 form of the text and leaves just letters, digits and "-._~" as they are, so
// slashes, quotes, line breaks and "&" travel inside one query value: "a b&c" becomes "a%20b%26c".
QString encoded(const std::string &text)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(text)));
}

// Gives the text with its leading "?", so it can be appended straight to an endpoint: a path of
// "/a b" becomes "?path=%2Fa%20b". An empty list gives an empty string. Keys go in unencoded, so
// they must be plain words.
std::string query(std::initializer_list<std::pair<const char *, std::string>> pairs)
{
    std::string out;
    for (const auto &[key, value] : pairs)
        out += (out.empty() ? "?" : "&") + std::string(key) + "=" + encoded(value).toStdString();
    return out;
}

// Random content makes a lost, repeated or shifted block visible in a comparison. It is filled
// four bytes at a time, and a remainder stays zero: a size of 6 MiB + 123 ends in three zero
// bytes, because 123 is 30 times 4 plus 3.
std::string randomBytes(std::size_t size)
{
    std::string out(size, '\0');
    auto *generator = QRandomGenerator::global();
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        quint32 value = generator->generate();
        std::memcpy(out.data() + i, &value, 4);
    }
    return out;
}

} // namespace

// Gives each test its own service harness, one connected SSH connection and a folder of its own
// under the test user's home. JSON calls go through the harness; transfers whose raw reply matters
// go through the network manager below. Several tests hand fixtures to root, which works only if
// the test process has root's rights.
class FilesE2E : public SuiteSshd<>
{
protected:
    void SetUp() override
    {
        SuiteSshd::SetUp();
        // A skip raised inside the base set-up leaves just that function, so it has to be asked
        // for here before the sshd is used.
        if (IsSkipped())
            return;
        harness = std::make_unique<ServiceHarness>();
        // The entry points into static storage that a later lookup may overwrite, so the ids and
        // the home path are copied out right away.
        passwd *entry = getpwnam(sshd()->user().c_str());
        ASSERT_NE(entry, nullptr);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        home = entry->pw_dir;
        dir = home + "/files-e2e-" + std::to_string(getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id keeps parallel runs apart and the test name keeps tests apart, but a
        // process id can come round again after a run that died, so old content under the same
        // name is cleared first.
        fs::remove_all(dir);
        makeDir(dir);
        // Connecting takes two requests: the first stores the connection's settings and returns
        // its id, the second opens the session for that id with the password. Nearly all later
        // requests name this id.
        Json created = harness->post("/api/v1/ssh/create_connection",
            { { "connectionName", "files" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
                { "username", sshd()->user() }, { "authType", 1 } });
        ASSERT_TRUE(created["data"].is_object()) << created.dump();
        connectionId = created["data"].value("connectionId", "");
        Json reply = harness->post("/api/v1/ssh/connect?connectionId=" + connectionId,
            { { "authType", 1 }, { "password", sshd()->password() } });
        ASSERT_EQ(reply.value("code", ""), "0000") << reply.dump();
        // Keeps loopback requests direct even where the machine has a proxy configured.
        manager.setProxy(QNetworkProxy::NoProxy);
    }
    void TearDown() override
    {
        // The harness goes before the folder: while it is alive, a transfer could still be writing
        // in the folder that is being removed.
        harness.reset();
        // The name is still empty when set-up was skipped or stopped early, and then there is
        // nothing to remove.
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // Fixtures belong to the test user, as if it had made them.
    void makeDir(const std::string &path, mode_t mode = 0755)
    {
        // Missing parents are created too, but just the last folder gets the mode and the owner
        // below. A nested fixture that must belong to the test user therefore needs one call per
        // level.
        fs::create_directories(path);
        // An explicit chmod gives the exact mode, whatever umask the process has.
        chmod(path.c_str(), mode);
        // A failed ASSERT leaves this helper only; the calling test goes on with the failure
        // recorded.
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    void makeFile(const std::string &path, const std::string &content, mode_t mode = 0644)
    {
        // The stream is a temporary, so the content is flushed and the file closed at the end of
        // this statement, before mode and owner are changed.
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), mode);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    void makeLink(const std::string &target, const std::string &path)
    {
        fs::create_symlink(target, path);
        // lchown changes the link itself. A plain chown would follow it, altering the target's
        // owner, and would fail on the looping and dangling links that some tests create.
        ASSERT_EQ(lchown(path.c_str(), uid, gid), 0);
    }
    // A large file that costs no disk: it reads as zeros.
    void makeSparse(const std::string &path, std::uint64_t size)
    {
        // Created empty first so that owner and mode are set in the usual way, then stretched to
        // its size.
        makeFile(path, "");
        fs::resize_file(path, size);
    }
    // Another SSH connection of the same user, for what must keep working beside this one.
    std::string secondConnection()
    {
        // The same two steps as in the set-up. A helper that returns a value cannot use the ASSERT
        // macros, so a failed connect is recorded and the id is returned all the same.
        Json created = harness->post("/api/v1/ssh/create_connection",
            { { "connectionName", "other" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
                { "username", sshd()->user() }, { "authType", 1 } });
        std::string id = created["data"].value("connectionId", "");
        Json reply = harness->post("/api/v1/ssh/connect?connectionId=" + id,
            { { "authType", 1 }, { "password", sshd()->password() } });
        EXPECT_EQ(reply.value("code", ""), "0000") << reply.dump();
        return id;
    }
    // auth/me and a terminal of another connection answer within a second.
    void expectServiceAnswers(SocketClient &terminal, const std::string &label)
    {
        // Started without waiting for it, so that the wait can have its own limit of one second.
        QNetworkReply *me = harness->start("GET", "/api/v1/auth/me", nullptr);
        EXPECT_TRUE(waitUntil([me] { return me->isFinished(); }, 1000)) << label << ": auth/me";
        harness->finish(me);
        // The counter makes each marker new, so output left from an earlier round cannot satisfy
        // this wait.
        std::string marker = label + "-" + std::to_string(++echoes);
        // The terminal also shows the typed line itself, which holds "$((40+2))". The awaited text
        // ends in "-42", which appears only once the shell has run the command, so an echo of the
        // input alone does not pass.
        terminal.send({ { "type", "input" }, { "input", "echo " + marker + "-$((40+2))\r" } });
        EXPECT_TRUE(terminal.waitForOutput(marker + "-42", 1000)) << label << ": terminal echo";
    }
    int echoes = 0;

    Json get(const std::string &op, std::initializer_list<std::pair<const char *, std::string>> params)
    {
        return harness->get("/api/v1/ssh/file/" + op + query(params));
    }
    Json post(const std::string &op, std::initializer_list<std::pair<const char *, std::string>> params,
        const Json &body = nullptr)
    {
        return harness->post("/api/v1/ssh/file/" + op + query(params), body);
    }
    std::string cid() const { return connectionId; }

    QNetworkRequest request(
        const std::string &op, std::initializer_list<std::pair<const char *, std::string>> params)
    {
        // For calls that need the reply object itself, to read headers, limit its buffer, follow
        // its progress or abort it. The harness's token is added by hand because these requests do
        // not pass through the harness.
        QNetworkRequest r(
            QUrl(QString::fromStdString(harness->baseUrl() + "/api/v1/ssh/file/" + op + query(params))));
        r.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + harness->token()));
        return r;
    }

    // The status stays 0 when no HTTP answer arrived at all. An empty size header stands for a
    // missing one too.
    struct Download
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        std::string body;
        std::string sizeHeader;
    };
    Download download(const std::string &path, const std::string &connection = {})
    {
        // An empty connection argument means the fixture's own connection. The whole body is
        // collected in memory before it is returned, so this suits small and medium files; the
        // huge sparse ones are read through a bare reply instead.
        QNetworkReply *reply = manager.get(request(
            "download", { { "connectionId", connection.empty() ? cid() : connection }, { "path", path } }));
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60000));
        Download out { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
            reply->readAll().toStdString(), reply->rawHeader("X-File-Size").toStdString() };
        reply->deleteLater();
        return out;
    }

    QNetworkReply *startUpload(const std::string &path, const QByteArray &bytes)
    {
        // Returns while the upload is still running. The caller has to wait for the reply or abort
        // it, and then release it with deleteLater.
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="x.bin")");
        part.setBody(bytes);
        multi->append(part);
        QNetworkReply *reply
            = manager.post(request("upload", { { "connectionId", cid() }, { "path", path } }), multi);
        // The reply reads the body out of the multipart object while sending, so the object must
        // live as long as the reply. As its child it is freed together with it.
        multi->setParent(reply);
        return reply;
    }
    Json upload(const std::string &path, const QByteArray &bytes)
    {
        QNetworkReply *reply = startUpload(path, bytes);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60000));
        auto parsed = corvane::server::parseJson(reply->readAll().toStdString());
        reply->deleteLater();
        // An answer that does not parse becomes an object with a code of its own, so a caller's
        // check for "0000" fails normally and its other field lookups still work.
        return parsed ? *parsed : Json { { "code", "NOT_JSON" } };
    }

    std::vector<std::string> leftovers(const std::string &folder)
    {
        // The service writes new content into a temporary file with this mark in its name, beside
        // the target. Tests use the list both to see that a transfer is under way and to check
        // that it cleaned up. Subfolders are not searched, so a target elsewhere needs a call for
        // its own folder.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.find(".corvane-") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<ServiceHarness> harness;
    QNetworkAccessManager manager;
    std::string connectionId, home, dir;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Sets up names that upset a listing built on text output: a leading dash looks like an option, a
// line break splits an entry in two, and quotes end a shell word. The comparison covers order,
// spelling and the folder flag together.
TEST_F(FilesE2E, ListsFoldersFirstWithAwkwardNamesLinksAndErrors)
{
    makeDir(dir + "/b dir");
    makeDir(dir + "/Adir");
    makeFile(dir + "/a.txt", "hello");
    makeFile(dir + "/.hidden", "");
    makeFile(dir + "/-rf", "x");
    makeFile(dir + "/quote'\"name", "q");
    makeFile(dir + "/new\nline", "n");
    makeFile(dir + "/中文 名.txt", "zh");
    makeLink(dir + "/Adir", dir + "/link-to-dir");
    // The two links point at each other, so neither can be resolved to a file or a folder.
    makeLink(dir + "/loop-a", dir + "/loop-b");
    makeLink(dir + "/loop-b", dir + "/loop-a");

    // The path is sent with a trailing slash, and the answer must come back without it, or the
    // item paths built from it would hold a double slash.
    Json reply = get("tree", { { "connectionId", cid() }, { "path", dir + "/" } });
    ASSERT_EQ(reply.value("code", ""), "0000") << reply.dump();
    const Json &data = reply["data"];
    EXPECT_EQ(data["currentPath"], dir);
    EXPECT_EQ(data["rootPath"], "/");
    EXPECT_EQ(data["homePath"], home);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto &item : data["items"]) {
        seen.emplace_back(item["name"].get<std::string>(), item["directory"].get<bool>());
        EXPECT_EQ(item["path"], dir + "/" + item["name"].get<std::string>());
        // rfind with position 0 can match only at the start of the name, so this is a test for the
        // prefix "loop-".
        if (item["directory"].get<bool>() || item["name"].get<std::string>().rfind("loop-", 0) == 0)
            EXPECT_TRUE(item["size"].is_null()) << item.dump(); // a loop has no size to show
        else
            EXPECT_TRUE(item["size"].is_number()) << item.dump();
    }
    // Folders come first and a link to a folder sorts among them, while the looping links count as
    // non-folders. Within each group the order follows the character values: "-" comes before ".",
    // then the letters, then the Chinese name.
    std::vector<std::pair<std::string, bool>> expected
        = { { "Adir", true }, { "b dir", true }, { "link-to-dir", true }, { "-rf", false },
              { ".hidden", false }, { "a.txt", false }, { "loop-a", false }, { "loop-b", false },
              { "new\nline", false }, { "quote'\"name", false }, { "中文 名.txt", false } };
    EXPECT_EQ(seen, expected);

    // The empty path lists the home folder.
    Json homeReply = get("tree", { { "connectionId", cid() } });
    EXPECT_EQ(homeReply["data"]["currentPath"], home);

    // Mode 0700 shuts the test user out only once the folder belongs to root, so both steps are
    // needed to get the permission error below.
    makeDir(dir + "/locked", 0700);
    ASSERT_EQ(chown((dir + "/locked").c_str(), 0, 0), 0);
    struct Case
    {
        std::string path;
        std::string info;
    };
    for (const Case &c : { Case { dir + "/missing", "No such file or directory: " + dir + "/missing" },
             Case { dir + "/a.txt", "Not a directory: " + dir + "/a.txt" },
             Case { dir + "/locked", "Permission denied: " + dir + "/locked" } }) {
        Json failed = get("tree", { { "connectionId", cid() }, { "path", c.path } });
        EXPECT_NE(failed.value("code", ""), "0000");
        EXPECT_EQ(failed.value("info", ""), c.info);
    }
}

// Reads a large text the way a client does, first the opening content and then chunk after chunk,
// and checks that the pieces join up to the original. Offsets count UTF-16 units while the
// reported size counts bytes, so the two differ as soon as the text leaves ASCII.
TEST_F(FilesE2E, ContentAndChunksLineUpWithTheClientsUtf16Count)
{
    // More than the first read returns, mixing one-, three- and four-byte characters
    // (the last are two UTF-16 units each), so chunk edges fall everywhere.
    std::string text;
    for (int i = 0; text.size() < 1536 * 1024; ++i)
        text += "line " + std::to_string(i) + " 中文字符 😀 end\n";
    makeFile(dir + "/big.txt", text);
    // The explicit length keeps the zero byte and what follows it: three letters, the zero and
    // three more make 7. Without it the literal would end at "abc".
    makeFile(dir + "/blob.bin", std::string("abc\0def", 7));

    Json first = get("content", { { "connectionId", cid() }, { "path", dir + "/big.txt" } });
    ASSERT_EQ(first.value("code", ""), "0000") << first.dump().substr(0, 300);
    EXPECT_FALSE(first["data"]["binary"].get<bool>());
    EXPECT_TRUE(first["data"]["truncated"].get<bool>());
    EXPECT_EQ(first["data"]["size"], text.size());
    // Held as a QString because its size is counted in UTF-16 units, the unit of the offset. The
    // emoji, for example, takes four bytes in UTF-8 but two units here.
    QString held = QString::fromStdString(first["data"]["content"].get<std::string>());
    bool truncated = true;
    int rounds = 0;
    // The limit on rounds ends the loop if the service keeps reporting more to come without
    // delivering it.
    while (truncated && rounds++ < 100) {
        // The offset is exactly what is held so far. A gap or an overlap at a chunk edge, or a
        // character cut in two there, would show in the final comparison with the original text.
        Json chunk = get("content-chunk",
            { { "connectionId", cid() }, { "path", dir + "/big.txt" },
                { "offset", std::to_string(held.size()) }, { "limit", "262144" } });
        ASSERT_EQ(chunk.value("code", ""), "0000");
        QString piece = QString::fromStdString(chunk["data"]["content"].get<std::string>());
        EXPECT_LE(piece.size(), 262144);
        held += piece;
        truncated = chunk["data"]["truncated"].get<bool>();
    }
    EXPECT_EQ(held.toStdString(), text);

    // Binary content is recognised and reported with its size, but none of it is sent.
    Json binary = get("content", { { "connectionId", cid() }, { "path", dir + "/blob.bin" } });
    EXPECT_TRUE(binary["data"]["binary"].get<bool>());
    EXPECT_EQ(binary["data"]["size"], 7);
    EXPECT_EQ(binary["data"]["content"], "");

    Json missing = get("content", { { "connectionId", cid() }, { "path", dir + "/nope" } });
    EXPECT_EQ(missing.value("info", ""), "No such file or directory: " + dir + "/nope");
}

// The mode 0640 is chosen because it differs from the usual 0644: a new file put in place of the
// old one without copying its mode would be noticed.
TEST_F(FilesE2E, SaveReplacesTheFileAtomicallyAndKeepsItsMode)
{
    makeFile(dir + "/conf.ini", "old", 0640);
    Json saved = post("save-content",
        { { "connectionId", cid() }, { "path", dir + "/conf.ini" }, { "sudo", "false" } },
        { { "content", "新的内容\nnew" } });
    ASSERT_EQ(saved.value("code", ""), "0000") << saved.dump();
    EXPECT_EQ(readLocal(dir + "/conf.ini"), "新的内容\nnew");
    struct stat info
    {
    };
    stat((dir + "/conf.ini").c_str(), &info);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(leftovers(dir).empty());

    // A save that cannot be written leaves nothing behind.
    Json refused = post("save-content", { { "connectionId", cid() }, { "path", dir + "/no/such/dir/x" } },
        { { "content", "x" } });
    // The message names the folder that is missing, not the file that was to be saved.
    EXPECT_EQ(refused.value("info", ""), "No such file or directory: " + dir + "/no/such/dir");
}

// Walks one file through its life: created, refused on a second creation, moved into a subfolder,
// and removed along with that folder. The quotes and spaces in its name must survive each step.
TEST_F(FilesE2E, CreatesRenamesAndDeletesWithoutFollowingLinksOut)
{
    std::string file = dir + "/made by 'me'.txt";
    EXPECT_EQ(post("create-file", { { "connectionId", cid() }, { "path", file }, { "sudo", "false" } })
                  .value("code", ""),
        "0000");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(post("create-file", { { "connectionId", cid() }, { "path", file } }).value("info", ""),
        "File exists: " + file);
    EXPECT_EQ(
        post("create-directory", { { "connectionId", cid() }, { "path", dir + "/sub" } }).value("code", ""),
        "0000");
    EXPECT_EQ(
        post("rename", { { "connectionId", cid() }, { "oldPath", file }, { "newPath", dir + "/sub/b.txt" } })
            .value("code", ""),
        "0000");
    EXPECT_TRUE(fs::exists(dir + "/sub/b.txt"));
    makeFile(dir + "/other.txt", "keep");
    // A plain rename on a POSIX system silently replaces an existing file, so the service has to
    // refuse this case itself. The content check below shows that the other file was not touched.
    EXPECT_EQ(post("rename",
                  { { "connectionId", cid() }, { "oldPath", dir + "/sub/b.txt" },
                      { "newPath", dir + "/other.txt" } })
                  .value("info", ""),
        "File exists: " + dir + "/other.txt");
    EXPECT_EQ(readLocal(dir + "/other.txt"), "keep");

    // A folder holding a link to another folder: deleting it removes the link only.
    makeDir(dir + "/outside");
    makeFile(dir + "/outside/precious", "p");
    // A folder can be removed only when it is empty, so the delete has to go down to the innermost
    // file and work its way back up.
    makeDir(dir + "/sub/deeper");
    makeDir(dir + "/sub/deeper/deepest");
    makeFile(dir + "/sub/deeper/deepest/f", "f");
    makeLink(dir + "/outside", dir + "/sub/deeper/link");
    Json removed = post("delete", { { "connectionId", cid() }, { "path", dir + "/sub" } });
    EXPECT_EQ(removed.value("code", ""), "0000") << removed.dump();
    EXPECT_FALSE(fs::exists(dir + "/sub"));
    EXPECT_EQ(readLocal(dir + "/outside/precious"), "p");

    EXPECT_NE(post("delete", { { "connectionId", cid() }, { "path", "/" } }).value("code", ""), "0000");
    EXPECT_EQ(post("delete", { { "connectionId", cid() }, { "path", dir + "/gone" } }).value("info", ""),
        "No such file or directory: " + dir + "/gone");
}

// Sends a file up and reads it back, comparing the bytes on disk and in the reply. The odd size
// leaves a short last block, and the old mode 0600 must survive the replacement.
TEST_F(FilesE2E, UploadAndDownloadStreamTheExactBytes)
{
    QByteArray bytes = QByteArray::fromStdString(randomBytes(6 * 1024 * 1024 + 123));
    // A boundary-like run inside the content must not end the part.
    bytes.insert(1000, "\r\n--boundary_.oOo._\r\n");
    makeFile(dir + "/target.bin", "old", 0600);
    Json uploaded = upload(dir + "/target.bin", bytes);
    ASSERT_EQ(uploaded.value("code", ""), "0000") << uploaded.dump();
    EXPECT_EQ(readLocal(dir + "/target.bin"), bytes.toStdString());
    struct stat info
    {
    };
    stat((dir + "/target.bin").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(leftovers(dir).empty());

    Download back = download(dir + "/target.bin");
    EXPECT_EQ(back.status, 200);
    // Compared as a truth value so that a mismatch does not print megabytes of binary data. Other
    // large comparisons in these tests do the same.
    EXPECT_EQ(back.body == bytes.toStdString(), true);

    makeFile(dir + "/empty", "");
    EXPECT_EQ(download(dir + "/empty").body, "");
    Download missing = download(dir + "/missing");
    EXPECT_EQ(missing.status, 404);

    // As with a save, the answer names the missing folder and not the target inside it.
    EXPECT_EQ(upload(dir + "/no/such/dir/x", "x").value("info", ""),
        "No such file or directory: " + dir + "/no/such/dir");
}

// The client goes away in mid-upload. New content gathers in a temporary file, so the target must
// still hold its old text and the temporary file must disappear.
TEST_F(FilesE2E, AnUploadThatBreaksOffLeavesTheTargetAlone)
{
    makeFile(dir + "/target.bin", "original");
    // Large enough that the upload is still running when the temporary file passes 1 MiB and the
    // abort comes.
    QByteArray bytes = QByteArray::fromStdString(randomBytes(64 * 1024 * 1024));
    QNetworkReply *reply = startUpload(dir + "/target.bin", bytes);
    // Abort once part of the body has gone out.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto &name : leftovers(dir))
                if (fs::file_size(dir + "/" + name) > 1024 * 1024)
                    return true;
            return false;
        },
        30000));
    reply->abort();
    reply->deleteLater();
    // The service notices the break and cleans up in its own time after the client's abort, so
    // this is waited for and not checked at once.
    EXPECT_TRUE(waitUntil([&] { return leftovers(dir).empty(); }, 20000));
    EXPECT_EQ(readLocal(dir + "/target.bin"), "original");
}

// Here the SSH side breaks and the client stays. The upload has to end by itself within the limit,
// without a success and with the target's old content in place.
TEST_F(FilesE2E, AConnectionDroppedMidUploadSaysSoAndNeverTouchesTheTarget)
{
    makeFile(dir + "/target.bin", "original");
    QByteArray bytes = QByteArray::fromStdString(randomBytes(64 * 1024 * 1024));
    QNetworkReply *reply = startUpload(dir + "/target.bin", bytes);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto &name : leftovers(dir))
                if (fs::file_size(dir + "/" + name) > 1024 * 1024)
                    return true;
            return false;
        },
        30000));
    // A count above zero proves that a session was really cut; otherwise the rest would be testing
    // an undisturbed upload.
    EXPECT_GT(sshd()->killSessions(), 0);
    ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 30000));
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    // The service answers as soon as the host is gone, while the body is still coming;
    // the client may see that answer or only the closed connection, never a success.
    if (!body.isEmpty()) {
        auto parsed = corvane::server::parseJson(body.toStdString());
        ASSERT_TRUE(parsed) << body.toStdString();
        EXPECT_NE(parsed->value("code", ""), "0000");
        EXPECT_EQ(parsed->value("info", ""), "SSH session is not connected. Reconnect and try again.");
    } else {
        EXPECT_NE(reply->error(), QNetworkReply::NoError);
    }
    EXPECT_EQ(readLocal(dir + "/target.bin"), "original");
    // The next request on the connection says plainly that it is gone.
    Json after = get("tree", { { "connectionId", cid() }, { "path", dir } });
    EXPECT_NE(after.value("code", ""), "0000");
}

TEST_F(FilesE2E, SudoThatWantsAPasswordIsRefusedPlainly)
{
    // Put unescaped between single quotes, this name would end the quoted word, run touch as a
    // command and turn the rest into a comment. A file at /tmp/pwned would betray that.
    Json reply = post("create-directory",
        { { "connectionId", cid() }, { "path", dir + "/x'; touch /tmp/pwned #" }, { "sudo", "true" } });
    EXPECT_NE(reply.value("code", ""), "0000");
    std::string info = reply.value("info", "");
    // Either message is right, depending on whether the machine has sudo installed.
    EXPECT_TRUE(info.find("sudo needs a password") != std::string::npos
        || info.find("sudo is not installed") != std::string::npos)
        << info;
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

namespace {
// Lets the test user run anything through `sudo -n` while it lives, so the sudo paths of
// the file endpoints run for real; a drop-in under /etc/sudoers.d, removed again at the
// end of the test (the test above needs sudo to refuse).
class SudoGrant
{
public:
    explicit SudoGrant(const std::string &user)
        : path("/etc/sudoers.d/" + user)
    {
        // Without sudo or its drop-in folder nothing is granted and the reason is kept. The caller
        // has to look at "granted" and skip the test.
        if (access("/usr/bin/sudo", X_OK) != 0 || !fs::is_directory("/etc/sudoers.d")) {
            why = "sudo is not installed";
            return;
        }
        std::ofstream(path) << user << " ALL=(root) NOPASSWD: ALL\n";
        // sudo rejects a rules file that others may write to, so the mode is set explicitly and
        // does not depend on the umask.
        chmod(path.c_str(), 0440);
        granted = true;
    }
    ~SudoGrant()
    {
        // Removes the file only if this object wrote it.
        if (granted)
            fs::remove(path);
    }
    // A copy would remove the rules file when it is destroyed, while the first object still counts
    // on it.
    SudoGrant(const SudoGrant &) = delete;
    SudoGrant &operator=(const SudoGrant &) = delete;
    std::string path, why;
    bool granted = false;
};
} // namespace

// The sudo paths act on what the user means, as root: a root-owned private file keeps its
// owner and mode; a link is saved through; a folder, a named pipe or a device is refused at
// once and left as it was; a hostile name stays a name.
TEST_F(FilesE2E, SudoActsOnTheFileMeantAndRefusesWhatItMustNotTouch)
{
    // Must stay in scope to the end of the test, because the grant ends with the object.
    SudoGrant grant(sshd()->user());
    if (!grant.granted)
        GTEST_SKIP() << grant.why;
    const std::string roots = dir + "/roots";
    makeDir(roots);
    makeFile(roots + "/secret.conf", "old", 0600);
    ASSERT_EQ(chown((roots + "/secret.conf").c_str(), 0, 0), 0);
    // With the folder owned by root and closed to writing by others, the test user could neither
    // replace nor create anything in it. A success below must therefore come from the sudo path.
    ASSERT_EQ(chown(roots.c_str(), 0, 0), 0);
    auto sudoPost = [&](const std::string &op, const std::string &path, const Json &body = nullptr) {
        return post(op, { { "connectionId", cid() }, { "path", path }, { "sudo", "true" } }, body);
    };

    Json saved = sudoPost("save-content", roots + "/secret.conf", { { "content", "新 root\n" } });
    ASSERT_EQ(saved.value("code", ""), "0000") << saved.dump();
    EXPECT_EQ(readLocal(roots + "/secret.conf"), "新 root\n");
    struct stat info
    {
    };
    ASSERT_EQ(stat((roots + "/secret.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_TRUE(leftovers(roots).empty());

    // The link belongs to the test user and lies in the user's folder, while its target is root's.
    // The save must change the target and leave the link in place.
    makeLink(roots + "/secret.conf", dir + "/secret-link");
    ASSERT_EQ(sudoPost("save-content", dir + "/secret-link", { { "content", "via link" } }).value("code", ""),
        "0000");
    EXPECT_TRUE(fs::is_symlink(dir + "/secret-link"));
    EXPECT_EQ(readLocal(roots + "/secret.conf"), "via link");

    ASSERT_EQ(sudoPost("create-file", roots + "/new.txt").value("code", ""), "0000");
    ASSERT_EQ(stat((roots + "/new.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_size == 0 && info.st_uid == 0);
    ASSERT_EQ(sudoPost("create-directory", roots + "/made").value("code", ""), "0000");
    EXPECT_TRUE(fs::is_directory(roots + "/made"));
    ASSERT_EQ(post("rename",
                  { { "connectionId", cid() }, { "oldPath", roots + "/new.txt" },
                      { "newPath", roots + "/renamed.txt" }, { "sudo", "true" } })
                  .value("code", ""),
        "0000");
    EXPECT_TRUE(fs::exists(roots + "/renamed.txt"));
    ASSERT_EQ(sudoPost("delete", roots + "/made").value("code", ""), "0000");
    EXPECT_FALSE(fs::exists(roots + "/made"));

    // Opening a pipe for writing waits until someone reads from it. A save that opened this one
    // would hang, which is why the refusals below are also timed.
    ASSERT_EQ(mkfifo((roots + "/pipe").c_str(), 0644), 0);
    struct Case
    {
        const char *op;
        std::string path;
        std::string info;
    };
    // Collects the names directly inside a folder as a set, so two snapshots compare equal
    // regardless of the order in which the disk returns them.
    auto entries = [](const std::string &folder) {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto before = entries(dir);
    for (const Case &c : { Case { "save-content", dir, "Is a directory: " + dir },
             Case { "save-content", roots + "/pipe", "Not a regular file: " + roots + "/pipe" },
             Case { "create-file", roots + "/pipe", "File exists: " + roots + "/pipe" },
             Case { "create-file", "/dev/null", "File exists: /dev/null" } }) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path);
        QElapsedTimer took;
        took.start();
        // Only the save carries a body; the other operations are sent with a null one.
        Json refused = sudoPost(
            c.op, c.path, std::string(c.op) == "save-content" ? Json { { "content", "x" } } : Json());
        EXPECT_NE(refused.value("code", ""), "0000") << refused.dump();
        EXPECT_EQ(refused.value("info", ""), c.info);
        EXPECT_LT(took.elapsed(), 5000);
    }
    EXPECT_EQ(entries(dir), before); // nothing written into the folder a save was aimed at
    EXPECT_TRUE(leftovers(roots).empty());
    // lstat looks at the entry itself, so a pipe swapped for a link would be noticed as well.
    ASSERT_EQ(lstat((roots + "/pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // A name that would break out of a quoted shell word is one odd name under sudo too.
    const std::string hostile = roots + "/x'$(touch pwned)'; touch pwned #";
    Json made = sudoPost("create-directory", hostile);
    ASSERT_EQ(made.value("code", ""), "0000") << made.dump();
    EXPECT_TRUE(fs::is_directory(hostile));
    // The commands hidden in the name use a relative path, so their file would land in the working
    // folder of the shell that ran them. Both likely folders are checked.
    EXPECT_FALSE(fs::exists(home + "/pwned"));
    EXPECT_FALSE(fs::exists(roots + "/pwned"));
}

// A host that stops answering in the middle of a session (its sshd stopped, as under a
// frozen VM) costs the request waiting on it no more than its bound, and costs the service
// nothing: the read ends with a plain message, the service answers meanwhile, and once the
// host answers again the connection serves the next read.
TEST_F(FilesE2E, AHostThatStopsAnsweringCostsOnlyTheWaitingRequestItsBound)
{
    makeFile(dir + "/a.txt", "alpha");
    // Proves that the connection works before the host is frozen, so a later failure comes from
    // the freeze.
    ASSERT_EQ(
        get("content", { { "connectionId", cid() }, { "path", dir + "/a.txt" } }).value("code", ""), "0000");
    // Wakes the stopped processes on each way out of the test, including the early return of a
    // failed ASSERT. Left stopped, they would hold up the tear-down.
    struct Resume
    {
        TestSshd *sshd;
        ~Resume() { sshd->signalSessionServers(SIGCONT); }
    } resume { sshd() };
    ASSERT_GT(sshd()->signalSessionServers(SIGSTOP), 0);
    QElapsedTimer took;
    took.start();
    QNetworkReply *read = harness->start("GET",
        "/api/v1/ssh/file/content" + query({ { "connectionId", cid() }, { "path", dir + "/a.txt" } }),
        nullptr);
    // Runs longer than the 50 s allowed below, so a read that is too slow is still measured. Each
    // turn checks that auth/me answers within a second and then gives the read up to two seconds
    // to end.
    while (!read->isFinished() && took.elapsed() < 70000) {
        QNetworkReply *me = harness->start("GET", "/api/v1/auth/me", nullptr);
        EXPECT_TRUE(waitUntil([me] { return me->isFinished(); }, 1000)) << "auth/me at " << took.elapsed();
        harness->finish(me);
        waitUntil([read] { return read->isFinished(); }, 2000);
    }
    ASSERT_TRUE(read->isFinished());
    // The SFTP reply bound (20 s) or, inside a libssh call, the worker's job bound (45 s).
    EXPECT_LT(took.elapsed(), 50000);
    Json answer = harness->finish(read);
    EXPECT_NE(answer.value("code", ""), "0000") << answer.dump();
    EXPECT_FALSE(answer.value("info", "").empty()) << answer.dump();

    // The next read needs the host awake, so it is woken here already. The second signal from the
    // guard does nothing to processes that are running.
    sshd()->signalSessionServers(SIGCONT);
    Json again = get("content", { { "connectionId", cid() }, { "path", dir + "/a.txt" } });
    // Either the connection lived through it, or it says plainly that it was cut.
    if (again.value("code", "") == "0000") {
        EXPECT_EQ(again["data"].value("content", ""), "alpha") << again.dump();
    } else {
        EXPECT_EQ(again.value("info", ""), "SSH session is not connected. Reconnect and try again.");
    }
}

// Two ordinary operations must leave their entries in the audit log, and after a disconnect the
// same connection id must be refused with a clear message.
TEST_F(FilesE2E, EveryOperationIsAuditedAndNeedsALiveConnection)
{
    get("tree", { { "connectionId", cid() }, { "path", dir } });
    post("create-directory", { { "connectionId", cid() }, { "path", dir + "/a" } });
    Json recent = harness->get("/api/v1/audit_logs/recent?limit=10");
    // Searching the dumped JSON keeps the check independent of how the entries are laid out.
    std::string dump = recent.dump();
    EXPECT_NE(dump.find("FILE_LIST"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FILE_MKDIR"), std::string::npos) << dump;

    harness->post("/api/v1/ssh/disconnect?connectionId=" + cid());
    Json reply = get("tree", { { "connectionId", cid() }, { "path", dir } });
    EXPECT_EQ(reply.value("info", ""), "SSH session is not connected. Reconnect and try again.");
    // A download reports the same refusal through its HTTP status.
    EXPECT_EQ(download(dir + "/a").status, 409);
}

// What a request with only its headers sent gets back: uploads are judged on their
// headers (peer, host, token, declared length) before a byte of the body is read, and
// every other route keeps the usual 1 MiB limit.
TEST_F(FilesE2E, StreamedRoutesAreJudgedOnTheirHeadersAlone)
{
    const QUrl base(QString::fromStdString(harness->baseUrl()));
    // Sends the given header text over a bare socket and returns the start of the answer. No body
    // follows, so a service that waited for the declared bytes would send nothing and the
    // comparison would fail.
    auto answerTo = [&](const std::string &head) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(base.port()));
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(QByteArray::fromStdString(head));
        socket.flush();
        QByteArray reply;
        // Reads on to the blank line that ends the headers, or until ten seconds pass without
        // data. An answer that does not come leaves an empty string.
        while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        return reply.left(12).toStdString(); // "HTTP/1.1 401"
    };
    // Left without its closing blank line so that each case can add its own host, token and
    // length.
    const std::string upload = "POST /api/v1/ssh/file/upload?connectionId=" + cid() + "&path=" + dir
        + "/big.bin HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n";
    const std::string bearer = "Authorization: Bearer " + harness->token() + "\r\n";
    struct Case
    {
        std::string head;
        const char *status;
    };
    // The first case has no token, the second a token but a foreign host, the third a declared
    // length of 2 to the power of 50 bytes. The last declares 2 MiB on an ordinary route, twice
    // its limit, although that is far less than the upload lengths judged on other grounds above
    // it.
    for (const Case &c : {
             Case { upload + "Host: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n", "401" },
             Case { upload + "Host: evil.example\r\n" + bearer + "Content-Length: 100000000\r\n\r\n", "403" },
             Case { upload + "Host: 127.0.0.1\r\n" + bearer + "Content-Length: 1125899906842624\r\n\r\n",
                 "413" },
             Case { "POST /api/v1/ssh/file/create-file?connectionId=" + cid() + "&path=" + dir
                     + "/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Content-Length: 2097152\r\n\r\n",
                 "413" },
         })
        EXPECT_EQ(answerTo(c.head), std::string("HTTP/1.1 ") + c.status) << c.head;
    EXPECT_FALSE(fs::exists(dir + "/big.bin"));
    EXPECT_TRUE(leftovers(dir).empty());
}

// Two downloads, a content read and a listing on one connection at once all complete with
// the exact bytes. They once shared one SFTP channel, where a reader waited for good for
// a reply that another had already taken off the channel.
TEST_F(FilesE2E, ConcurrentReadsOnOneConnectionAllComplete)
{
    const std::string a = randomBytes(12 * 1024 * 1024);
    const std::string b = randomBytes(9 * 1024 * 1024 + 17);
    std::string text;
    // About 300 KiB still fits into one content answer, unlike the 1.5 MiB text of the chunk test,
    // so the whole text can be compared without fetching chunks.
    for (int i = 0; text.size() < 300 * 1024; ++i)
        text += "line " + std::to_string(i) + "\n";
    makeFile(dir + "/a.bin", a);
    makeFile(dir + "/b.bin", b);
    makeFile(dir + "/t.txt", text);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QNetworkReply *first
            = manager.get(request("download", { { "connectionId", cid() }, { "path", dir + "/a.bin" } }));
        QNetworkReply *second
            = manager.get(request("download", { { "connectionId", cid() }, { "path", dir + "/b.bin" } }));
        // Waiting until both downloads have delivered something makes sure they have started
        // before the content and the listing are requested beside them.
        ASSERT_TRUE(
            waitUntil([&] { return first->bytesAvailable() > 0 && second->bytesAvailable() > 0; }, 20000));
        Json content = get("content", { { "connectionId", cid() }, { "path", dir + "/t.txt" } });
        EXPECT_EQ(content["data"].value("content", ""), text) << content.dump().substr(0, 200);
        Json listing = get("tree", { { "connectionId", cid() }, { "path", dir } });
        EXPECT_EQ(listing.value("code", ""), "0000");
        EXPECT_TRUE(waitUntil([&] { return first->isFinished() && second->isFinished(); }, 60000));
        EXPECT_TRUE(first->readAll().toStdString() == a);
        EXPECT_TRUE(second->readAll().toStdString() == b);
        first->deleteLater();
        second->deleteLater();
    }
}

// A client that reads a little of two downloads and closes both: the service, the other
// connections and this one go on answering, every time.
TEST_F(FilesE2E, ClientsWalkingAwayFromDownloadsHoldNothingUp)
{
    // Shifting a 64-bit value gives 2 GiB; a plain int would overflow.
    makeSparse(dir + "/huge.bin", std::uint64_t(2) << 30);
    makeFile(dir + "/small.txt", "small");
    SocketClient terminal(harness->baseUrl());
    // The terminal runs on the second connection, so it shows whether trouble on the first one
    // spreads.
    terminal.open(secondConnection(), harness->token());
    ASSERT_TRUE(terminal.waitForType("ready"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<QNetworkReply *> downloads;
        for (int i = 0; i < 2; ++i) {
            QNetworkReply *reply = manager.get(
                request("download", { { "connectionId", cid() }, { "path", dir + "/huge.bin" } }));
            // Without a limit the reply would take in the whole 2 GiB as fast as it comes. With 64
            // KiB the client soon stops reading, and the service is left with data it cannot send.
            reply->setReadBufferSize(64 * 1024);
            downloads.push_back(reply);
        }
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::all_of(downloads.begin(), downloads.end(),
                    [](QNetworkReply *r) { return r->bytesAvailable() > 0; });
            },
            20000));
        for (QNetworkReply *reply : downloads) {
            reply->read(1000);
            reply->abort();
            reply->deleteLater();
        }
        expectServiceAnswers(terminal, "closed");
        // And this connection still serves its files.
        QNetworkReply *listing = harness->start(
            "GET", "/api/v1/ssh/file/tree" + query({ { "connectionId", cid() }, { "path", dir } }), nullptr);
        EXPECT_TRUE(waitUntil([listing] { return listing->isFinished(); }, 5000));
        EXPECT_EQ(harness->finish(listing).value("code", ""), "0000");
        EXPECT_EQ(download(dir + "/small.txt").body, "small");
    }
}

// A named pipe, a device or a link to one is shown for what it is and never opened: the
// open of a pipe waits on the host until something writes to it, and a device may never
// end. Refusals come at once, and nothing of the service waits on them.
TEST_F(FilesE2E, SpecialFilesAreShownForWhatTheyAreAndNeverOpened)
{
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
    ASSERT_EQ(chown((dir + "/pipe").c_str(), uid, gid), 0);
    makeLink(dir + "/pipe", dir + "/pipe-link");
    makeFile(dir + "/plain.txt", "plain");
    Json listing = get("tree", { { "connectionId", cid() }, { "path", dir } });
    // Indexed by name so that single entries can be checked whatever their place in the list.
    std::map<std::string, Json> items;
    for (const auto &item : listing["data"]["items"])
        items[item.value("name", "")] = item;
    // The link is expected to report the type of what it points to. The default of true makes a
    // missing folder flag fail instead of passing for false.
    for (const char *name : { "pipe", "pipe-link" }) {
        EXPECT_EQ(items[name].value("type", ""), "fifo") << name;
        EXPECT_TRUE(items[name]["size"].is_null()) << name;
        EXPECT_FALSE(items[name].value("directory", true)) << name;
    }
    EXPECT_EQ(items["plain.txt"].value("type", ""), "file");

    SocketClient terminal(harness->baseUrl());
    terminal.open(secondConnection(), harness->token());
    ASSERT_TRUE(terminal.waitForType("ready"));
    struct Case
    {
        std::string path;
        std::string what;
    };
    for (const Case &c : { Case { dir + "/pipe", "a named pipe" },
             Case { dir + "/pipe-link", "a named pipe" }, Case { "/dev/zero", "a character device" } }) {
        SCOPED_TRACE(c.path);
        // Only the start of the message is compared below, so it may carry further advice after
        // the path.
        std::string expected = "Not a regular file (" + c.what + "): " + c.path;
        EXPECT_EQ(get("content", { { "connectionId", cid() }, { "path", c.path } })
                      .value("info", "")
                      .rfind(expected, 0),
            0u);
        // The far offset matters for the device: it has no end, so reading up to that point would
        // go on for a very long time.
        Json chunk = get("content-chunk",
            { { "connectionId", cid() }, { "path", c.path }, { "offset", "1000000000000" },
                { "limit", "10" } });
        EXPECT_EQ(chunk.value("info", "").rfind(expected, 0), 0u) << chunk.dump();
        EXPECT_EQ(download(c.path).status, 400);
        Json saved
            = post("save-content", { { "connectionId", cid() }, { "path", c.path } }, { { "content", "x" } });
        EXPECT_NE(saved.value("code", ""), "0000");
    }
    struct stat info
    {
    };
    ASSERT_EQ(lstat((dir + "/pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe is still a pipe";
    EXPECT_TRUE(fs::is_symlink(dir + "/pipe-link"));
    EXPECT_EQ(post("create-file", { { "connectionId", cid() }, { "path", dir + "/pipe" } }).value("info", ""),
        "File exists: " + dir + "/pipe");

    // Sixteen endless reads at once, as a client that keeps asking would send them.
    std::vector<QNetworkReply *> endless;
    // Odd turns ask for the device and even ones for the pipe, eight of each. They are only
    // started here, so the check that follows runs with them outstanding.
    for (int i = 0; i < 16; ++i)
        endless.push_back(harness->start("GET",
            "/api/v1/ssh/file/content-chunk"
                + query({ { "connectionId", cid() }, { "path", i % 2 ? "/dev/zero" : dir + "/pipe" },
                    { "offset", "1000000000000" } }),
            nullptr));
    expectServiceAnswers(terminal, "endless");
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::all_of(
                endless.begin(), endless.end(), [](QNetworkReply *r) { return r->isFinished(); });
        },
        5000));
    for (QNetworkReply *reply : endless)
        EXPECT_NE(harness->finish(reply).value("code", ""), "0000");
    EXPECT_EQ(get("tree", { { "connectionId", cid() }, { "path", dir } }).value("code", ""), "0000");

    // A chunk far past the end of a regular file is empty, not a wait.
    Json past = get("content-chunk",
        { { "connectionId", cid() }, { "path", dir + "/plain.txt" }, { "offset", "1000000000000" } });
    EXPECT_EQ(past.value("code", ""), "0000");
    // The default "?" tells a missing content field from one that is present and empty.
    EXPECT_EQ(past["data"].value("content", "?"), "");

    // What the host cannot measure has no size to promise.
    Download proc = download("/proc/self/status");
    EXPECT_EQ(proc.status, 200);
    EXPECT_NE(proc.body.find("Pid:"), std::string::npos);
    // Files under /proc report a size of 0 although they have content, so the size header has to
    // be left out and the body read to its end. The regular file below holds "plain", so its
    // header says 5.
    EXPECT_EQ(proc.sizeHeader, "");
    EXPECT_EQ(download(dir + "/plain.txt").sizeHeader, "5");
}

// The new content of a private file is never readable by others, not even while it is
// still being written beside the target.
TEST_F(FilesE2E, ATransferIsAsPrivateAsItsTargetFromTheFirstByte)
{
    makeFile(dir + "/secret.bin", "old", 0600);
    // Large enough for the polling below to catch the temporary file while it grows.
    QByteArray bytes = QByteArray::fromStdString(randomBytes(48 * 1024 * 1024));
    QNetworkReply *reply = startUpload(dir + "/secret.bin", bytes);
    std::set<unsigned> modes;
    bool sawData = false;
    // The condition doubles as the sampler: each poll notes the mode of the temporary files it
    // finds, and the wait ends only when the upload is finished.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto &name : leftovers(dir)) {
                struct stat info
                {
                };
                // The file may be moved into place between the listing and this call. A failed
                // stat is then no error, just nothing to note.
                if (stat((dir + "/" + name).c_str(), &info) == 0) {
                    modes.insert(info.st_mode & 07777);
                    sawData |= info.st_size > 0;
                }
            }
            return reply->isFinished();
        },
        60000));
    reply->deleteLater();
    // Without this the loop over the modes could run over an empty set and pass without having
    // checked a thing.
    EXPECT_TRUE(sawData) << "the temporary file was never seen";
    // The mask 077 picks the rights of the group and of others: 0600 gives 0, while 0644 gives 044
    // and fails.
    for (unsigned mode : modes)
        EXPECT_EQ(mode & 077, 0u) << std::oct << mode;
    struct stat info
    {
    };
    ASSERT_EQ(stat((dir + "/secret.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(readLocal(dir + "/secret.bin") == bytes.toStdString());
}

// Saving through a link writes the file it points to (replaced beside itself) and
// leaves the link a link; a link to nothing, or to a folder, is refused.
TEST_F(FilesE2E, SavingThroughALinkReplacesTheFileItPointsTo)
{
    makeDir(dir + "/real");
    makeFile(dir + "/real/conf.ini", "old", 0640);
    makeLink(dir + "/real/conf.ini", dir + "/absolute-link");
    // A relative target counts from the folder the link lies in, so the service must resolve it
    // there and not from its own working folder.
    makeLink("real/conf.ini", dir + "/relative-link");
    for (const char *link : { "absolute-link", "relative-link" }) {
        SCOPED_TRACE(link);
        std::string content = std::string("saved through ") + link;
        Json saved = post("save-content", { { "connectionId", cid() }, { "path", dir + "/" + link } },
            { { "content", content } });
        ASSERT_EQ(saved.value("code", ""), "0000") << saved.dump();
        EXPECT_TRUE(fs::is_symlink(dir + "/" + link));
        EXPECT_EQ(readLocal(dir + "/real/conf.ini"), content);
        struct stat info
        {
        };
        stat((dir + "/real/conf.ini").c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    Json uploaded = upload(dir + "/absolute-link", "uploaded");
    EXPECT_EQ(uploaded.value("code", ""), "0000") << uploaded.dump();
    EXPECT_TRUE(fs::is_symlink(dir + "/absolute-link"));
    EXPECT_EQ(readLocal(dir + "/real/conf.ini"), "uploaded");
    // Both folders are searched because the temporary file belongs beside the real file, not
    // beside the link, and a mix-up could leave one in either place.
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_TRUE(leftovers(dir + "/real").empty());

    makeLink(dir + "/nowhere", dir + "/dangling");
    makeLink(dir + "/real", dir + "/folder-link");
    struct Case
    {
        std::string path;
        std::string info;
    };
    for (const Case &c :
        { Case { dir + "/dangling", "The link points to nothing that exists: " + dir + "/dangling" },
            Case { dir + "/folder-link", "Is a directory: " + dir + "/folder-link" } }) {
        Json refused
            = post("save-content", { { "connectionId", cid() }, { "path", c.path } }, { { "content", "x" } });
        EXPECT_EQ(refused.value("info", ""), c.info);
        EXPECT_TRUE(fs::is_symlink(c.path));
    }
    // Opening a dangling link to create a file would bring its target into being, so the target's
    // absence shows that the refusal came first.
    EXPECT_FALSE(fs::exists(dir + "/nowhere"));
}

// A delete either happens, or says exactly what it left; the home folder, the root and
// (with sudo) the system's own folders are refused before anything runs, and audited.
TEST_F(FilesE2E, DeleteSaysWhatItDidAndRefusesWhatNoClickShouldRemove)
{
    // The user's folder inside one of root's cannot leave it: nothing in it goes.
    makeDir(dir + "/roots");
    makeDir(dir + "/roots/mine");
    makeFile(dir + "/roots/mine/keep.txt", "k");
    // Deleting "mine" needs write permission on its parent, which now belongs to root. The file
    // inside could still be removed by its owner, so the service must find the obstacle before it
    // starts emptying the folder.
    ASSERT_EQ(chown((dir + "/roots").c_str(), 0, 0), 0);
    Json whole = post("delete", { { "connectionId", cid() }, { "path", dir + "/roots/mine" } });
    EXPECT_EQ(whole.value("info", "").rfind("Nothing was deleted: " + dir + "/roots/mine", 0), 0u)
        << whole.dump();
    EXPECT_EQ(readLocal(dir + "/roots/mine/keep.txt"), "k");

    // A folder holding something of root's: the rest goes, and the answer names what stayed.
    makeDir(dir + "/mixed");
    makeFile(dir + "/mixed/a.txt", "a");
    makeDir(dir + "/mixed/rootsub");
    makeFile(dir + "/mixed/rootsub/f", "f");
    // The inner file still belongs to the test user, but removing an entry needs write permission
    // on its folder. So a.txt goes, which is the one entry counted below, and the refusal names f.
    ASSERT_EQ(chown((dir + "/mixed/rootsub").c_str(), 0, 0), 0);
    Json partial = post("delete", { { "connectionId", cid() }, { "path", dir + "/mixed" } });
    std::string info = partial.value("info", "");
    EXPECT_NE(partial.value("code", ""), "0000");
    EXPECT_NE(info.find("Deleted 1 entries, but " + dir + "/mixed is still there"), std::string::npos)
        << info;
    EXPECT_NE(info.find("Permission denied: " + dir + "/mixed/rootsub/f"), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(dir + "/mixed/a.txt"));
    EXPECT_TRUE(fs::exists(dir + "/mixed/rootsub/f"));

    struct Case
    {
        std::string path;
        const char *sudo;
        std::string info;
    };
    // Two paths end in a slash, yet the answers name the folder without it, so a spelling variant
    // does not slip past the guard. No sudo grant is in place here; these refusals come before
    // sudo is run.
    for (const Case &c : { Case { home, "false", "Refusing to delete the home folder " + home },
             Case { home + "/", "true", "Refusing to delete the home folder " + home },
             Case { "/", "false", "Refusing to delete the root folder" },
             Case { "/etc", "true", "Refusing to delete the system folder /etc" },
             Case { "/usr/", "true", "Refusing to delete the system folder /usr" } }) {
        Json refused = post("delete", { { "connectionId", cid() }, { "path", c.path }, { "sudo", c.sudo } });
        EXPECT_EQ(refused.value("info", ""), c.info) << c.path;
    }
    EXPECT_TRUE(fs::exists(home));
    std::string audit = harness->get("/api/v1/audit_logs/recent?limit=20").dump();
    // The refused attempts must be in the log too, with sudo marked in front of the path. The
    // second search looks for the root folder as a quoted value of its own.
    EXPECT_NE(audit.find("sudo /etc"), std::string::npos) << audit;
    EXPECT_NE(audit.find("\"/\""), std::string::npos) << audit;
}

// A form that goes wrong after the file's part leaves the target as it was; a name with
// line breaks is audited on one line.
TEST_F(FilesE2E, AFormThatGoesWrongAfterTheFileLeavesTheTargetAlone)
{
    makeFile(dir + "/t.txt", "original");
    QNetworkRequest r = request("upload", { { "connectionId", cid() }, { "path", dir + "/t.txt" } });
    r.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=b");
    // After the file's part a form may go on with another part or close with two dashes. One body
    // here puts junk in that place and the other simply stops. In both the file itself has arrived
    // whole, so the target may be replaced only when the entire form has been read.
    for (const char *tail : { "JUNK", "" }) {
        QByteArray body
            = QByteArray("--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n")
            + "replaced\r\n--b" + tail;
        QNetworkReply *reply = manager.post(r, body);
        ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 20000));
        auto parsed = corvane::server::parseJson(reply->readAll().toStdString());
        reply->deleteLater();
        ASSERT_TRUE(parsed);
        EXPECT_NE(parsed->value("code", ""), "0000") << tail;
        EXPECT_EQ(readLocal(dir + "/t.txt"), "original") << tail;
    }
    EXPECT_TRUE(leftovers(dir).empty());

    // Written raw, the line break in this name would start a new log line that looks like a real
    // entry for a successful delete.
    std::string forged = dir + "/x\nFILE_DELETE SUCCESS forged";
    post("create-directory", { { "connectionId", cid() }, { "path", forged } });
    std::string audit = harness->get("/api/v1/audit_logs/recent?limit=5").dump();
    // The log is to hold a backslash and the letter n in place of the line break. Dumping it as
    // JSON doubles that backslash, and the string literal doubles it once more. A raw line break
    // would be dumped with a single backslash and would not match.
    EXPECT_NE(audit.find("x\\\\nFILE_DELETE SUCCESS forged"), std::string::npos) << audit;
}

namespace {
// Resident memory of this process (the service runs in it), after handing freed memory
// back to the system: the many threads' malloc arenas keep it otherwise.
long residentBytes()
{
    // Returns unused heap pages first, so that the figure reflects memory in use and not what the
    // allocator keeps for later.
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The second number is the resident size in pages; the first is read only to get past it.
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}
} // namespace

// Random downloads (whole or walked away from), contents, chunks and uploads (whole or
// aborted) on two connections at once while their terminals echo: every request ends
// within its bound, the terminals keep answering, the bytes are right, and the memory
// goes back near where it was. CORVANE_SOAK_SECONDS sets the length (a short run by
// default; 60 for the full soak).
TEST_F(FilesE2E, SoakOfConcurrentTransfersOnTwoConnections)
{
    int seconds = 8;
    if (const char *text = std::getenv("CORVANE_SOAK_SECONDS"))
        seconds = std::max(1, std::atoi(text));
    const std::string big = randomBytes(6 * 1024 * 1024);
    std::string text;
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i)
        text += "soak line " + std::to_string(i) + " 中文 😀\n";
    makeFile(dir + "/big.bin", big);
    makeFile(dir + "/text.txt", text);
    makeSparse(dir + "/huge.bin", std::uint64_t(1) << 30);
    const std::vector<std::string> connections = { cid(), secondConnection() };
    std::vector<std::unique_ptr<SocketClient>> terminals;
    for (const auto &id : connections) {
        terminals.push_back(std::make_unique<SocketClient>(harness->baseUrl()));
        terminals.back()->open(id, harness->token());
        ASSERT_TRUE(terminals.back()->waitForType("ready"));
    }

    // An operation is drawn by casting a random number below 6 to this type, so a new kind also
    // needs a higher limit there. Failure messages print the kind as its number, counted from 0.
    enum class Kind { Download, WalkAway, Content, Chunk, Upload, AbortedUpload };
    struct Operation
    {
        Kind kind;
        QNetworkReply *reply;
        QElapsedTimer started;
        std::string target;
        // Shared because the operations move about in memory as the list grows and shrinks. The
        // progress handler holds its own reference, so it stays valid wherever the operation has
        // gone.
        std::shared_ptr<qint64> sent = std::make_shared<qint64>(0); // upload bytes sent so far
    };
    std::vector<Operation> running;
    auto *random = QRandomGenerator::global();
    const QByteArray uploadBytes = QByteArray::fromStdString(randomBytes(3 * 1024 * 1024));
    int uploads = 0, finished = 0, echoes = 0;
    long baseline = 0;
    // Starts one random operation on a random connection and adds it to the running list without
    // waiting for it.
    auto startOne = [&] {
        const std::string &connection = connections[random->bounded(2)];
        Kind kind = Kind(random->bounded(6));
        Operation op { kind, nullptr, {}, {} };
        op.started.start();
        switch (kind) {
        case Kind::Download:
            op.reply = manager.get(
                request("download", { { "connectionId", connection }, { "path", dir + "/big.bin" } }));
            break;
        case Kind::WalkAway:
            op.reply = manager.get(
                request("download", { { "connectionId", connection }, { "path", dir + "/huge.bin" } }));
            op.reply->setReadBufferSize(64 * 1024);
            break;
        case Kind::Content:
            op.reply = harness->start("GET",
                "/api/v1/ssh/file/content"
                    + query({ { "connectionId", connection }, { "path", dir + "/text.txt" } }),
                nullptr);
            break;
        case Kind::Chunk:
            // The text is 2 MiB in bytes but roughly 1.6 million UTF-16 units, so an offset below
            // 1500000 lies inside it.
            op.reply = harness->start("GET",
                "/api/v1/ssh/file/content-chunk"
                    + query({ { "connectionId", connection }, { "path", dir + "/text.txt" },
                        { "offset", std::to_string(random->bounded(1500000)) }, { "limit", "262144" } }),
                nullptr);
            break;
        case Kind::Upload:
        case Kind::AbortedUpload: {
            // Each upload gets a target of its own, so a finished one can be compared on disk
            // without another overwriting it.
            op.target = dir + "/up-" + std::to_string(uploads++) + ".bin";
            auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setHeader(
                QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="x")");
            part.setBody(uploadBytes);
            multi->append(part);
            op.reply = manager.post(
                request("upload", { { "connectionId", connection }, { "path", op.target } }), multi);
            multi->setParent(op.reply);
            QObject::connect(op.reply, &QNetworkReply::uploadProgress,
                [sent = op.sent](qint64 bytes, qint64) { *sent = bytes; });
            break;
        }
        }
        running.push_back(std::move(op));
    };
    auto echo = [&] {
        for (auto &terminal : terminals) {
            std::string marker = "soak-" + std::to_string(++echoes);
            terminal->send({ { "type", "input" }, { "input", "echo " + marker + "-$((40+2))\r" } });
            EXPECT_TRUE(terminal->waitForOutput(marker + "-42", 2000)) << marker;
        }
    };

    QElapsedTimer soak;
    soak.start();
    QElapsedTimer lastEcho;
    lastEcho.start();
    // Taken after the fixtures are in memory and before the first transfer, so the final
    // difference shows what the transfers left behind.
    baseline = residentBytes();
    // Once the time is up nothing new starts, but the loop goes on until the running operations
    // have ended.
    while (soak.elapsed() < seconds * 1000 || !running.empty()) {
        while (soak.elapsed() < seconds * 1000 && running.size() < 6)
            startOne();
        // Ends early as soon as one operation needs attention. The limit of 250 ms lets the echo
        // and the waiting-time check have their turn even when nothing happens; whether it ran out
        // makes no difference.
        waitUntil(
            [&] {
                return std::any_of(running.begin(), running.end(), [](const Operation &op) {
                    return op.reply->isFinished()
                        || (op.kind == Kind::WalkAway && op.reply->bytesAvailable() > 0)
                        || (op.kind == Kind::AbortedUpload && *op.sent > 1024 * 1024);
                });
            },
            250);
        if (lastEcho.elapsed() > 500) {
            echo();
            lastEcho.restart();
        }
        // Erasing returns the next position, so the iterator moves on by itself only when the
        // operation stays.
        for (auto it = running.begin(); it != running.end();) {
            Operation &op = *it;
            bool done = op.reply->isFinished();
            // A download to walk away from is dropped at its first bytes, and an upload to abort
            // once more than 1 MiB has been sent. Operations ended this way are not counted as
            // finished.
            if (!done && op.kind == Kind::WalkAway && op.reply->bytesAvailable() > 0) {
                op.reply->abort();
                done = true;
            } else if (!done && op.kind == Kind::AbortedUpload && *op.sent > 1024 * 1024) {
                op.reply->abort();
                done = true;
            } else if (done) {
                QByteArray body = op.reply->readAll();
                std::string label = "operation " + std::to_string(int(op.kind));
                if (op.kind == Kind::Download) {
                    EXPECT_TRUE(body.toStdString() == big) << label << ": " << body.size() << " bytes";
                } else if (op.kind != Kind::WalkAway && op.kind != Kind::AbortedUpload) {
                    auto parsed = corvane::server::parseJson(body.toStdString());
                    EXPECT_TRUE(parsed && parsed->value("code", "") == "0000")
                        << label << ": " << body.left(300).toStdString();
                    if (op.kind == Kind::Upload) {
                        EXPECT_TRUE(readLocal(op.target) == uploadBytes.toStdString()) << op.target;
                    }
                }
                // Every request ends well within the client's own patience.
                EXPECT_LT(op.started.elapsed(), 30000) << label;
                ++finished;
            } else if (op.started.elapsed() > 60000) {
                ADD_FAILURE() << "a request of kind " << int(op.kind) << " has waited over 60 s";
                op.reply->abort();
                done = true;
            }
            if (done) {
                op.reply->deleteLater();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    echo();
    // Asks for more than one finished request per second on average, at least 9 in the default run
    // of 8 seconds, so a soak that barely moved does not pass.
    EXPECT_GT(finished, seconds);
    // Everything let go: the reader channels and buffers of the transfers are returned.
    QCoreApplication::processEvents();
    // Aborted uploads are cleaned up by the service in its own time, so their temporary files get
    // ten seconds to disappear.
    EXPECT_TRUE(waitUntil([&] { return leftovers(dir).empty(); }, 10000));
    // (With glibc's default of an arena per busy thread this grew by 67 MiB in the short
    // run and 108 MiB in the full one, nearly all of it free but fragmented.)
    EXPECT_LT(residentBytes() - baseline, 56l * 1024 * 1024)
        << "resident memory grew from " << baseline << " to " << residentBytes();
    // Shifting right by 20 turns bytes into whole MiB.
    std::fprintf(stderr, "[soak] %d s, %d requests, resident %ld -> %ld MiB\n", seconds, finished,
        baseline >> 20, residentBytes() >> 20);
}
