// The file endpoints against a real OpenSSH server on loopback. The sshd runs on this
// machine, so the test prepares fixtures and checks results straight on the disk of the
// test user's home folder.

#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/SuiteSshd.h"
#include "tests/support/Wait.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane::test;
using corvane::server::Json;
namespace fs = std::filesystem;

namespace {

std::string readLocal(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QString encoded(const std::string &text)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(text)));
}

std::string query(std::initializer_list<std::pair<const char *, std::string>> pairs)
{
    std::string out;
    for (const auto &[key, value] : pairs)
        out += (out.empty() ? "?" : "&") + std::string(key) + "=" + encoded(value).toStdString();
    return out;
}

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

class FilesE2E : public SuiteSshd<>
{
protected:
    void SetUp() override
    {
        SuiteSshd::SetUp();
        if (IsSkipped())
            return;
        harness = std::make_unique<ServiceHarness>();
        passwd *entry = getpwnam(sshd()->user().c_str());
        ASSERT_NE(entry, nullptr);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        home = entry->pw_dir;
        dir = home + "/files-e2e-" + std::to_string(getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        makeDir(dir);
        Json created = harness->post("/api/v1/ssh/create_connection",
            { { "connectionName", "files" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
                { "username", sshd()->user() }, { "authType", 1 } });
        ASSERT_TRUE(created["data"].is_object()) << created.dump();
        connectionId = created["data"].value("connectionId", "");
        Json reply = harness->post("/api/v1/ssh/connect?connectionId=" + connectionId,
            { { "authType", 1 }, { "password", sshd()->password() } });
        ASSERT_EQ(reply.value("code", ""), "0000") << reply.dump();
        manager.setProxy(QNetworkProxy::NoProxy);
    }
    void TearDown() override
    {
        harness.reset();
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // Fixtures belong to the test user, as if it had made them.
    void makeDir(const std::string &path, mode_t mode = 0755)
    {
        fs::create_directories(path);
        chmod(path.c_str(), mode);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    void makeFile(const std::string &path, const std::string &content, mode_t mode = 0644)
    {
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), mode);
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
    }
    void makeLink(const std::string &target, const std::string &path)
    {
        fs::create_symlink(target, path);
        ASSERT_EQ(lchown(path.c_str(), uid, gid), 0);
    }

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
        QNetworkRequest r(
            QUrl(QString::fromStdString(harness->baseUrl() + "/api/v1/ssh/file/" + op + query(params))));
        r.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + harness->token()));
        return r;
    }

    struct Download
    {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        std::string body;
    };
    Download download(const std::string &path)
    {
        QNetworkReply *reply
            = manager.get(request("download", { { "connectionId", cid() }, { "path", path } }));
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60000));
        Download out { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
            reply->readAll().toStdString() };
        reply->deleteLater();
        return out;
    }

    QNetworkReply *startUpload(const std::string &path, const QByteArray &bytes)
    {
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="x.bin")");
        part.setBody(bytes);
        multi->append(part);
        QNetworkReply *reply
            = manager.post(request("upload", { { "connectionId", cid() }, { "path", path } }), multi);
        multi->setParent(reply);
        return reply;
    }
    Json upload(const std::string &path, const QByteArray &bytes)
    {
        QNetworkReply *reply = startUpload(path, bytes);
        EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60000));
        auto parsed = corvane::server::parseJson(reply->readAll().toStdString());
        reply->deleteLater();
        return parsed ? *parsed : Json { { "code", "NOT_JSON" } };
    }

    std::vector<std::string> leftovers(const std::string &folder)
    {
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
    makeLink(dir + "/loop-a", dir + "/loop-b");
    makeLink(dir + "/loop-b", dir + "/loop-a");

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
        if (item["directory"].get<bool>() || item["name"].get<std::string>().rfind("loop-", 0) == 0)
            EXPECT_TRUE(item["size"].is_null()) << item.dump(); // a loop has no size to show
        else
            EXPECT_TRUE(item["size"].is_number()) << item.dump();
    }
    std::vector<std::pair<std::string, bool>> expected
        = { { "Adir", true }, { "b dir", true }, { "link-to-dir", true }, { "-rf", false },
              { ".hidden", false }, { "a.txt", false }, { "loop-a", false }, { "loop-b", false },
              { "new\nline", false }, { "quote'\"name", false }, { "中文 名.txt", false } };
    EXPECT_EQ(seen, expected);

    // The empty path lists the home folder.
    Json homeReply = get("tree", { { "connectionId", cid() } });
    EXPECT_EQ(homeReply["data"]["currentPath"], home);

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

TEST_F(FilesE2E, ContentAndChunksLineUpWithTheClientsUtf16Count)
{
    // More than the first read returns, mixing one-, three- and four-byte characters
    // (the last are two UTF-16 units each), so chunk edges fall everywhere.
    std::string text;
    for (int i = 0; text.size() < 1536 * 1024; ++i)
        text += "line " + std::to_string(i) + " 中文字符 😀 end\n";
    makeFile(dir + "/big.txt", text);
    makeFile(dir + "/blob.bin", std::string("abc\0def", 7));

    Json first = get("content", { { "connectionId", cid() }, { "path", dir + "/big.txt" } });
    ASSERT_EQ(first.value("code", ""), "0000") << first.dump().substr(0, 300);
    EXPECT_FALSE(first["data"]["binary"].get<bool>());
    EXPECT_TRUE(first["data"]["truncated"].get<bool>());
    EXPECT_EQ(first["data"]["size"], text.size());
    QString held = QString::fromStdString(first["data"]["content"].get<std::string>());
    bool truncated = true;
    int rounds = 0;
    while (truncated && rounds++ < 100) {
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

    Json binary = get("content", { { "connectionId", cid() }, { "path", dir + "/blob.bin" } });
    EXPECT_TRUE(binary["data"]["binary"].get<bool>());
    EXPECT_EQ(binary["data"]["size"], 7);
    EXPECT_EQ(binary["data"]["content"], "");

    Json missing = get("content", { { "connectionId", cid() }, { "path", dir + "/nope" } });
    EXPECT_EQ(missing.value("info", ""), "No such file or directory: " + dir + "/nope");
}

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
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(leftovers(dir).empty());

    // A save that cannot be written leaves nothing behind.
    Json refused = post("save-content", { { "connectionId", cid() }, { "path", dir + "/no/such/dir/x" } },
        { { "content", "x" } });
    EXPECT_EQ(refused.value("info", ""), "No such file or directory: " + dir + "/no/such/dir");
}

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
    EXPECT_EQ(post("rename",
                  { { "connectionId", cid() }, { "oldPath", dir + "/sub/b.txt" },
                      { "newPath", dir + "/other.txt" } })
                  .value("info", ""),
        "File exists: " + dir + "/other.txt");
    EXPECT_EQ(readLocal(dir + "/other.txt"), "keep");

    // A folder holding a link to another folder: deleting it removes the link only.
    makeDir(dir + "/outside");
    makeFile(dir + "/outside/precious", "p");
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
    EXPECT_EQ(back.body == bytes.toStdString(), true);

    makeFile(dir + "/empty", "");
    EXPECT_EQ(download(dir + "/empty").body, "");
    Download missing = download(dir + "/missing");
    EXPECT_EQ(missing.status, 404);

    EXPECT_EQ(upload(dir + "/no/such/dir/x", "x").value("info", ""),
        "No such file or directory: " + dir + "/no/such/dir");
}

TEST_F(FilesE2E, AnUploadThatBreaksOffLeavesTheTargetAlone)
{
    makeFile(dir + "/target.bin", "original");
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
    EXPECT_TRUE(waitUntil([&] { return leftovers(dir).empty(); }, 20000));
    EXPECT_EQ(readLocal(dir + "/target.bin"), "original");
}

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
    Json reply = post("create-directory",
        { { "connectionId", cid() }, { "path", dir + "/x'; touch /tmp/pwned #" }, { "sudo", "true" } });
    EXPECT_NE(reply.value("code", ""), "0000");
    std::string info = reply.value("info", "");
    EXPECT_TRUE(info.find("sudo needs a password") != std::string::npos
        || info.find("sudo is not installed") != std::string::npos)
        << info;
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

TEST_F(FilesE2E, EveryOperationIsAuditedAndNeedsALiveConnection)
{
    get("tree", { { "connectionId", cid() }, { "path", dir } });
    post("create-directory", { { "connectionId", cid() }, { "path", dir + "/a" } });
    Json recent = harness->get("/api/v1/audit_logs/recent?limit=10");
    std::string dump = recent.dump();
    EXPECT_NE(dump.find("FILE_LIST"), std::string::npos) << dump;
    EXPECT_NE(dump.find("FILE_MKDIR"), std::string::npos) << dump;

    harness->post("/api/v1/ssh/disconnect?connectionId=" + cid());
    Json reply = get("tree", { { "connectionId", cid() }, { "path", dir } });
    EXPECT_EQ(reply.value("info", ""), "SSH session is not connected. Reconnect and try again.");
    EXPECT_EQ(download(dir + "/a").status, 409);
}

// What a request with only its headers sent gets back: uploads are judged on their
// headers (peer, host, token, declared length) before a byte of the body is read, and
// every other route keeps the usual 1 MiB limit.
TEST_F(FilesE2E, StreamedRoutesAreJudgedOnTheirHeadersAlone)
{
    const QUrl base(QString::fromStdString(harness->baseUrl()));
    auto answerTo = [&](const std::string &head) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(base.port()));
        EXPECT_TRUE(socket.waitForConnected(5000));
        socket.write(QByteArray::fromStdString(head));
        socket.flush();
        QByteArray reply;
        while (!reply.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
            reply += socket.readAll();
        return reply.left(12).toStdString(); // "HTTP/1.1 401"
    };
    const std::string upload = "POST /api/v1/ssh/file/upload?connectionId=" + cid() + "&path=" + dir
        + "/big.bin HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n";
    const std::string bearer = "Authorization: Bearer " + harness->token() + "\r\n";
    struct Case
    {
        std::string head;
        const char *status;
    };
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
