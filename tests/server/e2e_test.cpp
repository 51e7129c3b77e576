// The service against a real OpenSSH server on a loopback port: sign-in, connection
// profiles, connects (password, key, jump host), host-key pinning, terminals over the
// socket and over REST, dropped connections, idle time-out, the monitor and a soak.
// All cases share one test sshd and run in one process.

#include "server/ssh/SessionRegistry.h"
#include "server/terminal/TerminalManager.h"
#include "tests/server/support/GatedProxy.h"
#include "tests/server/support/ServerProcess.h"
#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/SuiteSshd.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace corvane::test;
using corvane::server::Json;

namespace {

int openDescriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

std::string codeOf(const Json &reply)
{
    return reply.value("code", "");
}

// Sends `request` over a fresh loopback connection from a child process running as
// `uid` and returns the raw reply. Everything the child needs is prepared before the
// fork: the child only makes system calls.
std::string rawRequestAs(uid_t uid, gid_t gid, int port, const std::string &request)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(2);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        timeval bound { 10, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            _exit(3);
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            _exit(4);
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            if (write(pipeFds[1], buffer, static_cast<size_t>(n)) != n)
                _exit(5);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return reply;
}

// How many processes of `user` have `text` in their command line.
int processesOf(const std::string &user, const std::string &text)
{
    std::string command = "pgrep -c -u '" + user + "' -f '" + text + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    int count = -1;
    if (std::fscanf(pipe, "%d", &count) != 1)
        count = -1;
    pclose(pipe);
    return count;
}

// Bytes on their way to the sshd on `port` that it has not read yet: what the senders'
// sockets still hold plus what waits in sshd's own.
long bytesQueuedTowards(int port)
{
    long total = 0;
    for (const char *table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            auto portOf = [](const std::string &address) {
                return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
            };
            auto colon = queues.find(':');
            if (colon == std::string::npos || local.find(':') == std::string::npos)
                continue;
            if (portOf(remote) == port)
                total += std::stol(queues.substr(0, colon), nullptr, 16);
            if (portOf(local) == port)
                total += std::stol(queues.substr(colon + 1), nullptr, 16);
        }
    }
    return total;
}

} // namespace

class ServerE2E : public SuiteSshd<>
{
protected:
    void SetUp() override
    {
        SuiteSshd::SetUp();
        if (IsSkipped())
            return;
        harness = std::make_unique<ServiceHarness>();
    }
    void TearDown() override { harness.reset(); }

    std::string createConnection(Json fields = Json::object())
    {
        Json body = { { "connectionName", "test sshd" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
            { "username", sshd()->user() }, { "authType", 1 } };
        for (auto &[key, value] : fields.items())
            body[key] = value;
        Json reply = harness->post("/api/v1/ssh/create_connection", body);
        EXPECT_EQ(codeOf(reply), "0000") << reply.dump();
        return reply["data"].value("connectionId", "");
    }
    Json passwordCredentials() { return { { "authType", 1 }, { "password", sshd()->password() } }; }
    Json keyCredentials() { return { { "authType", 2 }, { "privateKey", sshd()->privateKey() } }; }
    Json connect(const std::string &id, const Json &credentials)
    {
        return harness->post("/api/v1/ssh/connect?connectionId=" + id, credentials);
    }
    int status(const std::string &id)
    {
        return harness->get("/api/v1/ssh/get_connection?connectionId=" + id)["data"].value("status", -1);
    }
    std::string connected()
    {
        std::string id = createConnection();
        Json reply = connect(id, passwordCredentials());
        EXPECT_EQ(codeOf(reply), "0000") << reply.dump();
        return id;
    }

    std::unique_ptr<ServiceHarness> harness;
};

TEST_F(ServerE2E, EveryApiCallNeedsAValidTokenAndTheHandoffDeliversOne)
{
    for (const char *path : { "/api/v1/auth/me", "/api/v1/ssh/connection_list", "/api/v1/billing/status" }) {
        EXPECT_EQ(codeOf(harness->get(path, "")), "401") << path;
        EXPECT_EQ(codeOf(harness->get(path, "not-a-token")), "401") << path;
    }
    // The token is checked on the headers: a body is never waited for (nor held) first.
    std::string port = harness->baseUrl().substr(harness->baseUrl().rfind(':') + 1);
    std::string reply = rawRequestAs(geteuid(), getegid(), std::stoi(port),
        "POST /api/v1/ssh/create_connection HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1000000\r\n\r\n{");
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/create_connection", { { "host", "h" } }, "")), "401")
        << "a small refused body is read, so the client sees the answer";
    Json me = harness->get("/api/v1/auth/me");
    EXPECT_EQ(codeOf(me), "0000");
    EXPECT_FALSE(me["data"].value("email", "").empty());

    // --auto-approve: the first poll signs in; the token it hands out works.
    Json poll = harness->get("/api/tolvern-server/auth/desktop-session?request_id=abc-123", "");
    ASSERT_EQ(poll.value("code", -1), 0) << poll.dump();
    std::string token = poll["data"].value("accessToken", "");
    EXPECT_EQ(poll["data"].value("serverUrl", ""), harness->baseUrl());
    EXPECT_EQ(codeOf(harness->get("/api/v1/auth/me", token)), "0000");

    // Sign-out revokes the token it carries, and only that one.
    EXPECT_EQ(codeOf(harness->post("/api/v1/auth/logout", nullptr, token)), "0000");
    EXPECT_EQ(codeOf(harness->get("/api/v1/auth/me", token)), "401");
    EXPECT_EQ(codeOf(harness->get("/api/v1/auth/me")), "0000");
    EXPECT_EQ(codeOf(harness->post("/api/v1/auth/logout", nullptr, token)), "401");
}

TEST_F(ServerE2E, TheBrowserApprovalNeedsTheNonceOfItsOwnPage)
{
    ServiceHarness manual(1800, /*autoApprove*/ false);
    EXPECT_EQ(manual.get("/api/tolvern-server/auth/desktop-session?request_id=r-1", "").value("code", -1), 1);
    manual.get("/desktop-auth?request_id=r-1&redirect=tolvern%3A%2F%2Fauth%2Fcallback", "");
    std::smatch match;
    std::string page = manual.lastBody();
    ASSERT_TRUE(std::regex_search(page, match, std::regex("name=\"nonce\" value=\"([^\"]+)\""))) << page;
    std::string nonce = match[1];
    EXPECT_NE(page.find("tolvern://auth/callback"), std::string::npos);

    auto approve = [&](const std::string &form, const QByteArray &origin) {
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(QString::fromStdString(manual.baseUrl() + "/desktop-auth/approve")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        if (!origin.isEmpty())
            request.setRawHeader("Origin", origin);
        QNetworkReply *reply = manager.post(request, QByteArray::fromStdString(form));
        waitUntil([reply] { return reply->isFinished(); });
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        return status;
    };
    EXPECT_EQ(approve("request_id=r-1&nonce=forged", {}), 403);
    EXPECT_EQ(approve("request_id=r-1&nonce=" + nonce, "https://evil.example"), 403) << "another site's form";
    EXPECT_EQ(manual.get("/api/tolvern-server/auth/desktop-session?request_id=r-1", "").value("code", -1), 1);

    manual.get("/zh/desktop-auth?request_id=r-1", "");
    ASSERT_TRUE(
        std::regex_search(page = manual.lastBody(), match, std::regex("name=\"nonce\" value=\"([^\"]+)\"")));
    std::string origin = manual.baseUrl();
    EXPECT_EQ(
        approve("request_id=r-1&nonce=" + std::string(match[1]), QByteArray::fromStdString(origin)), 200);
    Json poll = manual.get("/api/tolvern-server/auth/desktop-session?request_id=r-1", "");
    ASSERT_EQ(poll.value("code", -1), 0);
    EXPECT_EQ(codeOf(manual.get("/api/v1/auth/me", poll["data"].value("accessToken", ""))), "0000");
    EXPECT_EQ(manual.get("/api/tolvern-server/auth/desktop-session?request_id=r-1", "").value("code", -1), 1)
        << "the token is handed out once";
}

TEST_F(ServerE2E, AnotherLocalUserIsRefusedEverywhereEvenWithAutoApproval)
{
    const passwd *other = getpwnam("nobody");
    if (!other || geteuid() != 0)
        GTEST_SKIP() << "needs root and a user 'nobody' to run a client as another local user";
    // The harness approves sign-ins by itself: the poll alone would hand out a token.
    std::string port = harness->baseUrl().substr(harness->baseUrl().rfind(':') + 1);
    std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string form = "request_id=stolen-2&nonce=guessed";
    const std::string requests[] = {
        "GET /api/tolvern-server/auth/desktop-session?request_id=stolen-1 HTTP/1.1\r\n" + host
            + "Connection: close\r\n\r\n",
        "GET /desktop-auth?request_id=stolen-2 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
        "POST /desktop-auth/approve HTTP/1.1\r\n" + host
            + "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: "
            + std::to_string(form.size()) + "\r\n\r\n" + form,
        "GET /api/v1/ssh/connection_list HTTP/1.1\r\n" + host + "Authorization: Bearer " + harness->token()
            + "\r\nConnection: close\r\n\r\n",
        "GET /ws/terminal?connectionId=x HTTP/1.1\r\n" + host
            + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n",
    };
    for (const auto &request : requests) {
        std::string reply = rawRequestAs(other->pw_uid, other->pw_gid, std::stoi(port), request);
        EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << request << "\n=> " << reply;
        EXPECT_EQ(reply.find("accessToken"), std::string::npos) << reply;
    }
    // The same requests from this user (the one the service runs as) go through.
    std::string mine = rawRequestAs(geteuid(), getegid(), std::stoi(port), requests[0]);
    EXPECT_NE(mine.find("accessToken"), std::string::npos) << mine;
}

TEST_F(ServerE2E, ConnectionProfilesAreStoredWithoutSecrets)
{
    std::string id
        = createConnection({ { "password", "do-not-store-me" }, { "privateKey", "KEY-DO-NOT-STORE" } });
    Json list = harness->get("/api/v1/ssh/connection_list");
    ASSERT_EQ(list["data"].size(), 1u);
    Json record = list["data"][0];
    EXPECT_EQ(record["connectionId"], id);
    EXPECT_EQ(record["status"], 0);
    EXPECT_EQ(record["strictHostKeyCheck"], true);
    EXPECT_FALSE(record.contains("password"));

    Json update = { { "connectionId", id }, { "connectionName", "renamed" }, { "host", "127.0.0.1" },
        { "port", sshd()->port() }, { "username", sshd()->user() }, { "authType", 2 },
        { "compression", true } };
    Json updated = harness->post("/api/v1/ssh/update_connection", update);
    EXPECT_EQ(updated["data"]["connectionName"], "renamed");
    EXPECT_EQ(harness->get("/api/v1/ssh/get_connection?connectionId=" + id)["data"]["authType"], 2);

    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/create_connection", { { "host", "" }, { "username", "x" } })),
        "ILLEGAL_PARAMETER");
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/create_connection",
                  { { "host", "h" }, { "username", "x" }, { "jumpEnabled", true },
                      { "jumpConnectionId", "nope" } })),
        "ILLEGAL_PARAMETER");
    update["connectionId"] = "missing";
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/update_connection", update)), "ILLEGAL_PARAMETER");

    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/delete_connection?connectionId=" + id)), "0000");
    EXPECT_TRUE(harness->get("/api/v1/ssh/connection_list")["data"].empty());
    EXPECT_EQ(codeOf(harness->get("/api/v1/ssh/get_connection?connectionId=" + id)), "ILLEGAL_PARAMETER");
}

TEST_F(ServerE2E, ConnectsWithPasswordOrKeyAndReportsFailuresClearly)
{
    std::string id = createConnection();
    EXPECT_EQ(codeOf(connect(id, passwordCredentials())), "0000");
    EXPECT_EQ(status(id), 1);
    EXPECT_EQ(codeOf(connect(id, passwordCredentials())), "0000") << "connecting a live connection is fine";
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/disconnect?connectionId=" + id)), "0000");
    EXPECT_EQ(status(id), 0);

    EXPECT_EQ(codeOf(connect(id, keyCredentials())), "0000");
    EXPECT_EQ(status(id), 1);
    harness->post("/api/v1/ssh/disconnect?connectionId=" + id);

    Json wrong = connect(id, { { "authType", 1 }, { "password", "wrong" } });
    EXPECT_EQ(codeOf(wrong), "SSH_CONNECT_FAILED");
    EXPECT_NE(wrong.value("info", "").find("authentication failed"), std::string::npos) << wrong.dump();
    EXPECT_EQ(status(id), 3);

    std::string closedPort = createConnection({ { "port", 1 } });
    Json refused = connect(closedPort, passwordCredentials());
    EXPECT_NE(refused.value("info", "").find("Cannot reach 127.0.0.1:1"), std::string::npos)
        << refused.dump();

    Json test = { { "host", "127.0.0.1" }, { "port", sshd()->port() }, { "username", sshd()->user() },
        { "authType", 2 }, { "privateKey", sshd()->privateKey() } };
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "0000");
    test["privateKey"] = "not a key";
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "SSH_CONNECT_FAILED");
    EXPECT_EQ(harness->service().sessions().liveCount(), 0u) << "a test leaves no session behind";

    Json audit = harness->get("/api/v1/audit_logs/recent?limit=50")["data"];
    int connects = 0, failures = 0;
    for (const auto &entry : audit) {
        connects += entry["actionType"] == "SSH_CONNECT";
        failures += entry["actionType"] == "SSH_CONNECT" && entry["result"] == "FAILED";
    }
    EXPECT_EQ(connects, 4);
    EXPECT_EQ(failures, 2);
}

// Encrypted keys in the forms ssh-keygen writes (OpenSSH, PEM, PKCS#8): without the
// passphrase the connect says that it needs one, a wrong one is told apart from a refused
// key, the right one connects (a connect and a test alike), and a plain key does not mind
// a passphrase it does not need. The passphrase goes nowhere: not into the audit trail.
TEST_F(ServerE2E, AKeyProtectedByAPassphraseConnectsWithItAndSaysWhatIsMissing)
{
    char pattern[] = "/tmp/corvane-keys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string keys = pattern;
    const std::string passphrase = "correct horse 电池 staple";
    struct Case
    {
        const char *name;
        std::vector<std::string> options;
    };
    std::string id = createConnection({ { "authType", 2 } });
    for (const Case &c : { Case { "ed25519", { "-t", "ed25519" } },
             Case { "rsa-pem", { "-t", "rsa", "-b", "2048", "-m", "PEM" } },
             Case { "ecdsa-pkcs8", { "-t", "ecdsa", "-m", "PKCS8" } } }) {
        SCOPED_TRACE(c.name);
        const std::string file = keys + "/" + c.name;
        std::string command = "ssh-keygen -q -N '" + passphrase + "' -C test -f " + file;
        for (const auto &option : c.options)
            command += " " + option;
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        std::ifstream privateIn(file), publicIn(file + ".pub");
        std::string privateKey((std::istreambuf_iterator<char>(privateIn)), {});
        std::string publicKey((std::istreambuf_iterator<char>(publicIn)), {});
        ASSERT_TRUE(sshd()->authorizeKey(publicKey));

        Json missing = connect(id, { { "authType", 2 }, { "privateKey", privateKey } });
        EXPECT_EQ(codeOf(missing), "SSH_KEY_PASSPHRASE_REQUIRED") << missing.dump();
        Json wrong
            = connect(id, { { "authType", 2 }, { "privateKey", privateKey }, { "passphrase", "nope" } });
        EXPECT_EQ(codeOf(wrong), "SSH_KEY_PASSPHRASE_WRONG") << wrong.dump();
        Json right
            = connect(id, { { "authType", 2 }, { "privateKey", privateKey }, { "passphrase", passphrase } });
        EXPECT_EQ(codeOf(right), "0000") << right.dump();
        EXPECT_EQ(status(id), 1);
        harness->post("/api/v1/ssh/disconnect?connectionId=" + id);

        Json test = { { "host", "127.0.0.1" }, { "port", sshd()->port() }, { "username", sshd()->user() },
            { "authType", 2 }, { "privateKey", privateKey }, { "passphrase", passphrase } };
        EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "0000");
        test.erase("passphrase");
        EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "SSH_KEY_PASSPHRASE_REQUIRED");
    }
    Json plain = connect(
        id, { { "authType", 2 }, { "privateKey", sshd()->privateKey() }, { "passphrase", "unused" } });
    EXPECT_EQ(codeOf(plain), "0000") << plain.dump();
    Json garbage
        = connect(id, { { "authType", 2 }, { "privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n" } });
    EXPECT_EQ(codeOf(garbage), "0000") << "already connected";
    harness->post("/api/v1/ssh/disconnect?connectionId=" + id);
    garbage
        = connect(id, { { "authType", 2 }, { "privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n" } });
    EXPECT_EQ(codeOf(garbage), "SSH_CONNECT_FAILED") << garbage.dump();
    EXPECT_EQ(harness->get("/api/v1/audit_logs/recent?limit=100").dump().find("horse"), std::string::npos);
    std::filesystem::remove_all(keys);
}

TEST_F(ServerE2E, ReachesAHostThroughAJumpHost)
{
    std::string jump = createConnection({ { "connectionName", "bastion" }, { "authType", 2 } });
    std::string target = createConnection({ { "jumpEnabled", true }, { "jumpConnectionId", jump } });
    Json credentials = passwordCredentials();
    credentials["jumpAuthType"] = 2;
    credentials["jumpPrivateKey"] = sshd()->privateKey();
    Json reply = connect(target, credentials);
    ASSERT_EQ(codeOf(reply), "0000") << reply.dump();
    Json record = harness->get("/api/v1/ssh/get_connection?connectionId=" + target)["data"];
    EXPECT_EQ(record["status"], 1);
    EXPECT_EQ(record["jumpConnectionId"], jump);

    SocketClient socket(harness->baseUrl());
    socket.open(target, harness->token());
    ASSERT_TRUE(socket.waitForType("ready"));
    socket.send({ { "type", "input" }, { "input", "echo via-jump-$((20+22))\r" } });
    EXPECT_TRUE(socket.waitForOutput("via-jump-42")) << socket.output();

    Json badJump = passwordCredentials();
    badJump["jumpAuthType"] = 1;
    badJump["jumpPassword"] = "wrong";
    harness->post("/api/v1/ssh/disconnect?connectionId=" + target);
    Json failed = connect(target, badJump);
    EXPECT_EQ(codeOf(failed), "SSH_CONNECT_FAILED");
    EXPECT_NE(failed.value("info", "").find("Jump host"), std::string::npos) << failed.dump();

    // A jump host with a jump host of its own: never flattened into another route.
    std::string outer = createConnection({ { "connectionName", "outer bastion" } });
    Json chained = { { "connectionName", "chained" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
        { "username", sshd()->user() }, { "jumpEnabled", true }, { "jumpConnectionId", target } };
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/create_connection", chained)), "ILLEGAL_PARAMETER");
    Json bastion = harness->get("/api/v1/ssh/get_connection?connectionId=" + jump)["data"];
    bastion["jumpEnabled"] = true;
    bastion["jumpConnectionId"] = outer;
    ASSERT_EQ(codeOf(harness->post("/api/v1/ssh/update_connection", bastion)), "0000");
    credentials["password"] = sshd()->password();
    Json refused = connect(target, credentials);
    EXPECT_EQ(codeOf(refused), "SSH_CONNECT_FAILED");
    EXPECT_NE(refused.value("info", "").find("chains of jump hosts"), std::string::npos) << refused.dump();
    EXPECT_NE(status(target), 1);
    EXPECT_EQ(harness->service().sessions().liveCount(), 0u);
    Json test = chained;
    test["jumpConnectionId"] = jump;
    test["password"] = sshd()->password();
    test["jumpAuthType"] = 2;
    test["jumpPrivateKey"] = sshd()->privateKey();
    EXPECT_NE(harness->post("/api/v1/ssh/test_connection", test).value("info", "").find("chains"),
        std::string::npos);
}

TEST_F(ServerE2E, ADisconnectOrDeleteDuringAConnectEndsIt)
{
    GatedProxy proxy(sshd()->port());
    for (bool deleting : { false, true }) {
        std::string id = createConnection({ { "port", proxy.port() } });
        int acceptedBefore = proxy.accepted();
        proxy.close();
        QNetworkReply *pending
            = harness->start("POST", "/api/v1/ssh/connect?connectionId=" + id, passwordCredentials());
        ASSERT_TRUE(waitUntil([&] { return proxy.accepted() > acceptedBefore; }));
        EXPECT_EQ(status(id), 2) << "connecting";
        std::string path = deleting ? "/api/v1/ssh/delete_connection" : "/api/v1/ssh/disconnect";
        EXPECT_EQ(codeOf(harness->post(path + "?connectionId=" + id)), "0000");
        proxy.open();
        Json reply = harness->finish(pending);
        EXPECT_EQ(codeOf(reply), "SSH_CONNECT_FAILED")
            << (deleting ? "delete: " : "disconnect: ") << reply.dump();
        EXPECT_EQ(harness->service().sessions().liveCount(), 0u) << "no session outlives its connection";
        if (deleting) {
            Json opened = harness->post("/api/v1/ssh/terminal/open", { { "connectionId", id } });
            EXPECT_NE(codeOf(opened), "0000") << opened.dump();
        } else {
            EXPECT_EQ(status(id), 0);
        }
    }
}

TEST_F(ServerE2E, SlowHandshakesNeitherStarveOtherRequestsNorHoldUpTheStop)
{
    std::string live = connected();
    GatedProxy silent(sshd()->port()); // accepts, then says nothing while closed
    silent.close();
    Json test = { { "host", "127.0.0.1" }, { "port", silent.port() }, { "username", sshd()->user() },
        { "authType", 1 }, { "password", "x" } };
    std::vector<QNetworkReply *> pending;
    for (int i = 0; i < 16; ++i)
        pending.push_back(harness->start("POST", "/api/v1/ssh/test_connection", test));
    ASSERT_TRUE(waitUntil([&] { return silent.accepted() >= 8; }, 20000));
    // Over sockets of their own: the test client holds at most six connections per host.
    int port = std::stoi(harness->baseUrl().substr(harness->baseUrl().rfind(':') + 1));
    auto started = std::chrono::steady_clock::now();
    for (const char *path : { "/api/v1/auth/me", "/api/v1/ssh/connection_list" }) {
        std::string reply = rawHttp(port,
            std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                + harness->token() + "\r\nConnection: close\r\n\r\n",
            10000);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << path << ": " << reply;
    }
    SocketClient socket(harness->baseUrl());
    socket.open(live, harness->token());
    EXPECT_TRUE(socket.waitForType("ready", 5000)) << "the socket's token check and shell open do not queue";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    silent.open();
    for (auto *reply : pending)
        harness->finish(reply);

    // The program stops promptly on SIGTERM even with a handshake under way.
    ServerProcess process;
    std::string why;
    ASSERT_TRUE(process.start(why)) << why;
    silent.close();
    int acceptedBefore = silent.accepted();
    std::string body = test.dump();
    std::thread client([&] {
        rawHttp(process.port(),
            "POST /api/v1/ssh/test_connection HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                + process.token() + "\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body,
            20000);
    });
    EXPECT_TRUE(waitUntil([&] { return silent.accepted() > acceptedBefore; }, 10000));
    int stopMs = process.terminate(10000);
    silent.open();
    client.join();
    EXPECT_GE(stopMs, 0) << "did not stop within 10 s";
    EXPECT_LT(stopMs, 5000);
}

namespace {
// How often `needle` sits in the readable memory of process `pid` (root reads any
// process's memory through /proc); -1 when the memory cannot be read at all.
int occurrencesInMemory(int pid, const std::string &needle)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (!maps || mem < 0)
        return -1;
    int found = 0;
    std::string line, region;
    while (std::getline(maps, line)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r'
            || line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos
            || end - start > (1ul << 30))
            continue;
        // A whole mapping at once, so that no copy is split at a chunk's border.
        region.resize(end - start);
        ssize_t got = pread(mem, region.data(), region.size(), off_t(start));
        if (got <= 0)
            continue;
        std::string_view view(region.data(), std::size_t(got));
        for (std::size_t i = view.find(needle); i != std::string_view::npos; i = view.find(needle, i + 1))
            ++found;
    }
    close(mem);
    return found;
}
} // namespace

// A connect's password passes through the read buffer, the request body and the parsed
// JSON of the service; once the session is gone none of those copies is left in its memory
// for a dump or a later bug to show.
TEST_F(ServerE2E, ThePasswordOfAConnectIsNotLeftInTheServicesMemory)
{
    ServerProcess process;
    std::string why;
    ASSERT_TRUE(process.start(why)) << why;
    auto call = [&](const std::string &target, const std::string &body) {
        return rawHttp(process.port(),
            "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer "
                + process.token() + "\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    std::string created = call("/api/v1/ssh/create_connection",
        Json { { "connectionName", "memory" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
            { "username", sshd()->user() }, { "authType", 1 } }
            .dump());
    std::smatch id;
    ASSERT_TRUE(std::regex_search(created, id, std::regex(R"re("connectionId":"([^"]+)")re"))) << created;
    std::string connected
        = call("/api/v1/ssh/connect?connectionId=" + id[1].str(), passwordCredentials().dump());
    ASSERT_NE(connected.find("\"0000\""), std::string::npos) << connected;
    std::string gone = call("/api/v1/ssh/disconnect?connectionId=" + id[1].str(), "{}");
    ASSERT_NE(gone.find("\"0000\""), std::string::npos) << gone;
    // Another request on a fresh connection, as a client's next call would be.
    call("/api/v1/ssh/get_connection?connectionId=" + id[1].str(), "{}");
    int copies = occurrencesInMemory(process.pid(), sshd()->password());
    if (copies < 0)
        GTEST_SKIP() << "this process cannot read the service's memory";
    EXPECT_EQ(copies, 0);
}

TEST_F(ServerE2E, StoppingWhileSessionsAreAtWorkEndsCleanly)
{
    // SIGTERM with terminals, a command and a download under way: the signal thread ends
    // the sessions while the main thread, whose loop the stop released, tears the
    // service down. The teardown once ran under that session shutdown and crashed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ServerProcess process;
        std::string why;
        ASSERT_TRUE(process.start(why)) << why;
        auto call = [&](const std::string &target, const Json &body) {
            std::string text = body.is_null() ? "" : body.dump();
            std::string reply = rawHttp(process.port(),
                "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + process.token()
                    + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                    + std::to_string(text.size()) + "\r\n\r\n" + text);
            auto start = reply.find("\r\n\r\n");
            return start == std::string::npos
                ? Json()
                : corvane::server::parseJson(reply.substr(start + 4)).value_or(Json());
        };
        Json created = call("/api/v1/ssh/create_connection",
            { { "connectionName", "stop" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
                { "username", sshd()->user() }, { "authType", 1 } });
        std::string id = created["data"].value("connectionId", "");
        ASSERT_EQ(codeOf(call("/api/v1/ssh/connect?connectionId=" + id, passwordCredentials())), "0000");
        std::string session;
        for (int i = 0; i < 2; ++i)
            session = call("/api/v1/ssh/terminal/open", { { "connectionId", id } })["data"].value(
                "sessionId", "");
        ASSERT_FALSE(session.empty());
        // Left behind on the host when the connection goes, so it ends by itself soon.
        const std::string sleeper = "sleep 9." + std::to_string(getpid()) + std::to_string(round);
        std::thread exec([&] {
            call("/api/v1/ssh/terminal/exec", { { "sessionId", session }, { "command", sleeper } });
        });
        // A download whose reader stops reading, so the service is mid-stream: a large
        // file (sparse, so it costs no disk) in the test user's home.
        passwd *owner = getpwnam(sshd()->user().c_str());
        ASSERT_NE(owner, nullptr);
        const std::string big = std::string(owner->pw_dir) + "/stop-e2e-" + std::to_string(getpid()) + ".bin";
        {
            int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, off_t(4) << 30), 0);
            close(fd);
            ASSERT_EQ(chown(big.c_str(), owner->pw_uid, owner->pw_gid), 0);
        }
        int download = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(process.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(download, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        std::string request = "GET /api/v1/ssh/file/download?connectionId=" + id + "&path=" + big
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + process.token() + "\r\n\r\n";
        ASSERT_EQ(send(download, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        char first[4096];
        EXPECT_GT(read(download, first, sizeof first), 0);
        EXPECT_TRUE(waitUntil([&] { return processesOf(sshd()->user(), sleeper) > 0; }, 10000));

        int stopMs = process.terminate(10000);
        exec.join();
        close(download);
        unlink(big.c_str());
        ASSERT_GE(stopMs, 0) << "did not stop within 10 s";
        EXPECT_LT(stopMs, 5000);
        EXPECT_TRUE(WIFEXITED(process.waitStatus()) && WEXITSTATUS(process.waitStatus()) == 0)
            << "wait status " << process.waitStatus();
    }
}

TEST_F(ServerE2E, RunningOutOfDescriptorsDoesNotSpinTheAcceptLoop)
{
    ServerProcess process;
    std::string why;
    ASSERT_TRUE(process.start(why, /*maxDescriptors*/ 64)) << why;
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(process.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        idle.push_back(fd);
    }
    // CPU time over one second of wall time, once the descriptors have run out.
    long before = process.cpuTicks();
    auto started = std::chrono::steady_clock::now();
    waitUntil([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(1); }, 2000);
    long used = process.cpuTicks() - before;
    long perSecond = sysconf(_SC_CLK_TCK);
    EXPECT_LT(used, perSecond / 4) << "the service burnt " << used << " of " << perSecond << " ticks";
    for (int fd : idle)
        ::close(fd);
    std::string me = rawHttp(process.port(),
        "GET /api/v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + process.token()
            + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(me.rfind("HTTP/1.1 200", 0), 0u) << "accepts again once descriptors are free: " << me;
}

TEST_F(ServerE2E, HostKeysArePinnedByConnectsOnlyAndARelaxedCheckNeverReplacesThePin)
{
    std::string why;
    Json test = { { "host", "127.0.0.1" }, { "port", sshd()->port() }, { "username", sshd()->user() },
        { "authType", 1 }, { "password", sshd()->password() } };
    ASSERT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "0000");
    // The test recorded nothing, so the first real connect trusts the key it meets then.
    ASSERT_TRUE(sshd()->restartWithNewHostKey(why)) << why;
    std::string strict = connected();
    harness->post("/api/v1/ssh/disconnect?connectionId=" + strict);

    ASSERT_TRUE(sshd()->restartWithNewHostKey(why)) << why;
    Json refused = connect(strict, passwordCredentials());
    EXPECT_EQ(codeOf(refused), "SSH_CONNECT_FAILED");
    std::string info = refused.value("info", "");
    EXPECT_TRUE(
        std::regex_search(info, std::regex("has changed: the server now presents \\S+ key SHA256:\\S+")))
        << info;
    EXPECT_EQ(status(strict), 3);

    // Relaxed checks accept the changed key for themselves, whatever their outcome...
    test["strictHostKeyCheck"] = false;
    test["password"] = "wrong";
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "SSH_CONNECT_FAILED");
    test["password"] = sshd()->password();
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/test_connection", test)), "0000");
    std::string relaxed = createConnection({ { "strictHostKeyCheck", false } });
    EXPECT_EQ(codeOf(connect(relaxed, passwordCredentials())), "0000");
    // ...and the strict profile still refuses it.
    EXPECT_EQ(codeOf(connect(strict, passwordCredentials())), "SSH_CONNECT_FAILED");
}

TEST_F(ServerE2E, TerminalOverTheSocketEchoesResizesAndRefusesStrangers)
{
    std::string id = connected();
    SocketClient socket(harness->baseUrl());
    socket.open(id, harness->token(), 100, 30);
    ASSERT_TRUE(socket.waitForType("ready")) << socket.messages().size();
    EXPECT_EQ(socket.messages().front()["type"], "auth_required");
    socket.send({ { "type", "input" }, { "input", "stty size; echo sock-$((40+2))\r" } });
    EXPECT_TRUE(socket.waitForOutput("sock-42"));
    EXPECT_NE(socket.output().find("30 100"), std::string::npos) << socket.output();
    socket.send({ { "type", "resize" }, { "cols", 90 }, { "rows", 20 } });
    socket.send({ { "type", "input" }, { "input", "stty size; echo 中文-ok\r" } });
    EXPECT_TRUE(socket.waitForOutput("20 90"));
    EXPECT_TRUE(socket.waitForOutput("中文-ok"));
    // Sizes past the largest int are as large as allowed, not wrapped round to small.
    socket.send({ { "type", "resize" }, { "cols", 2147483648ll }, { "rows", 4294967297ll } });
    socket.send({ { "type", "input" }, { "input", "stty size; echo big-$((40+2))\r" } });
    EXPECT_TRUE(socket.waitForOutput("big-42"));
    EXPECT_NE(socket.output().find("500 1000"), std::string::npos) << socket.output();
    socket.close();
    EXPECT_TRUE(waitUntil([&] { return harness->service().terminals().count() == 0; }));

    SocketClient stranger(harness->baseUrl());
    stranger.open(id, "stolen-token");
    ASSERT_TRUE(stranger.waitForType("error"));
    EXPECT_NE(stranger.messages().back().value("message", "").find("token"), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return stranger.isClosed(); }));

    // A page of another site opening the socket through the user's browser is refused
    // before the upgrade; the desktop client (no Origin) and our own pages are not.
    int port = std::stoi(harness->baseUrl().substr(harness->baseUrl().rfind(':') + 1));
    auto upgrade = [&](const std::string &origin) {
        return rawHttp(port,
            "GET /ws/terminal?connectionId=" + id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                + (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n",
            1500);
    };
    EXPECT_EQ(upgrade("http://evil.example").rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(upgrade("null").rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(upgrade("").rfind("HTTP/1.1 101", 0), 0u);
    EXPECT_EQ(upgrade("http://127.0.0.1:" + std::to_string(port)).rfind("HTTP/1.1 101", 0), 0u);

    std::string idle = createConnection();
    SocketClient notConnected(harness->baseUrl());
    notConnected.open(idle, harness->token());
    ASSERT_TRUE(notConnected.waitForType("error"));
    EXPECT_TRUE(std::regex_search(notConnected.messages().back().value("message", ""),
        std::regex("ssh.*not connected", std::regex::icase)));

    Json audit = harness->get("/api/v1/audit_logs/recent")["data"];
    std::string actions;
    for (const auto &entry : audit)
        actions += entry.value("actionType", "") + " ";
    EXPECT_NE(actions.find("TERMINAL_CLOSE TERMINAL_OPEN SSH_CONNECT"), std::string::npos) << actions;
}

TEST_F(ServerE2E, TerminalOverRestHandsOutEachPieceOnce)
{
    std::string id = connected();
    Json opened = harness->post(
        "/api/v1/ssh/terminal/open", { { "connectionId", id }, { "cols", 80 }, { "rows", 24 } });
    ASSERT_EQ(codeOf(opened), "0000") << opened.dump();
    std::string session = opened["data"].value("sessionId", "");
    EXPECT_TRUE(opened["data"].contains("initialOutput"));

    harness->post(
        "/api/v1/ssh/terminal/write", { { "sessionId", session }, { "input", "echo rest-$((40+2))\n" } });
    std::string seen;
    EXPECT_TRUE(waitUntil([&] {
        seen += harness->get("/api/v1/ssh/terminal/read?sessionId=" + session)["data"].value("output", "");
        return seen.find("rest-42") != std::string::npos;
    }));
    Json again = harness->get("/api/v1/ssh/terminal/read?sessionId=" + session);
    EXPECT_EQ(again["data"].value("output", "x").find("rest-42"), std::string::npos)
        << "output is handed out once";

    Json exec = harness->post("/api/v1/ssh/terminal/exec",
        { { "sessionId", session }, { "command", "echo out; echo err >&2; printf '%s' \"$0\" >/dev/null" } });
    ASSERT_EQ(codeOf(exec), "0000") << exec.dump();
    EXPECT_NE(exec["data"].value("output", "").find("out\n"), std::string::npos);
    EXPECT_NE(exec["data"].value("output", "").find("err\n"), std::string::npos);
    EXPECT_EQ(exec["data"].value("exitStatus", -1), 0);

    Json cut = harness->post("/api/v1/ssh/terminal/exec",
        { { "sessionId", session }, { "command", "head -c 9000000 /dev/zero | tr '\\0' x" } });
    EXPECT_EQ(codeOf(cut), "0000");
    EXPECT_EQ(cut["data"].value("output", "").size(), 8u * 1024 * 1024);
    EXPECT_EQ(cut["data"].value("truncated", false), true) << "output cut at the limit says so";
    EXPECT_NE(cut.value("info", "").find("cut"), std::string::npos);
    Json nul = harness->post("/api/v1/ssh/terminal/exec",
        { { "sessionId", session }, { "command", std::string("echo safe\0; rm -rf ~", 20) } });
    EXPECT_EQ(codeOf(nul), "ILLEGAL_PARAMETER");
    // A command past its time is answered as failed and ends on the host, with whatever
    // it started, even when it ignores the polite signal.
    // The sleeps are told apart from those of any other run on this host by our pid.
    const std::string tag = "." + std::to_string(getpid());
    const std::pair<std::string, std::string> lateCommands[] = {
        { "sleep 4321" + tag, "sleep 4321" + tag },
        { "sleep 4322" + tag + "; echo never", "sleep 4322" + tag },
        { "trap '' TERM; sleep 4323" + tag + " & wait", "sleep 4323" + tag },
    };
    for (const auto &[command, sleeper] : lateCommands) {
        SCOPED_TRACE(command);
        Json late = harness->post("/api/v1/ssh/terminal/exec",
            { { "sessionId", session }, { "command", command }, { "timeoutSeconds", 1 } });
        EXPECT_EQ(codeOf(late), "EXEC_FAILED");
        EXPECT_TRUE(waitUntil([&] { return processesOf(sshd()->user(), sleeper) == 0; }, 10000))
            << processesOf(sshd()->user(), sleeper) << " still running";
    }

    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/terminal/resize",
                  { { "sessionId", session }, { "cols", 100 }, { "rows", 40 } })),
        "0000");
    EXPECT_EQ(codeOf(harness->post("/api/v1/ssh/terminal/close?sessionId=" + session)), "0000");
    Json gone = harness->get("/api/v1/ssh/terminal/read?sessionId=" + session);
    EXPECT_EQ(codeOf(gone), "ILLEGAL_PARAMETER");
    EXPECT_NE(gone.value("info", "").find("不存在"), std::string::npos);

    bool agentCommandAudited = false;
    Json audit = harness->get("/api/v1/audit_logs/recent?limit=200")["data"];
    for (const auto &entry : audit)
        agentCommandAudited |= entry["actionType"] == "TERMINAL_COMMAND"
            && entry.value("detail", "") == "echo rest-$((40+2))";
    EXPECT_TRUE(agentCommandAudited) << audit.dump();
}

TEST_F(ServerE2E, ADroppedConnectionMarksTheOutputAndTheStatus)
{
    std::string id = connected();
    SocketClient socket(harness->baseUrl());
    socket.open(id, harness->token());
    ASSERT_TRUE(socket.waitForType("ready"));
    Json opened = harness->post("/api/v1/ssh/terminal/open", { { "connectionId", id } });
    std::string session = opened["data"].value("sessionId", "");

    EXPECT_GT(sshd()->killSessions(), 0);
    EXPECT_TRUE(socket.waitForOutput("[连接已断开]")) << socket.output();
    EXPECT_TRUE(waitUntil([&] { return socket.isClosed(); }));
    std::string rest;
    EXPECT_TRUE(waitUntil([&] {
        rest += harness->get("/api/v1/ssh/terminal/read?sessionId=" + session)["data"].value("output", "");
        return rest.find("[连接已断开]") != std::string::npos;
    }));
    EXPECT_TRUE(waitUntil([&] { return status(id) == 0; }));
    EXPECT_EQ(codeOf(harness->get("/api/v1/ssh/terminal/read?sessionId=" + session)), "ILLEGAL_PARAMETER");
    EXPECT_EQ(codeOf(connect(id, passwordCredentials())), "0000") << "a dropped connection can connect again";
}

TEST_F(ServerE2E, ALargePasteWithEchoOffKeepsTheConnection)
{
    // With echo off, sshd answers each write to the terminal with an IGNORE packet of the
    // same size, and one write takes everything sshd has read meanwhile. Here sshd stalls
    // (as on a loaded host) while the paste is sent, so all the service has in flight piles
    // up in front of it; once resumed it reads that in 256 KiB gulps, and the terminal takes
    // each whole: a single long line, since the terminal drops what exceeds its line buffer
    // instead of waiting for a reader. More than 256 KiB in flight made that packet larger
    // than libssh accepts, and the connection failed.
    std::string id = connected();
    SocketClient socket(harness->baseUrl());
    socket.open(id, harness->token());
    ASSERT_TRUE(socket.waitForType("ready"));
    socket.send({ { "type", "input" },
        { "input", "stty -echo; echo cat-$((6*7)); cat >/dev/null; stty echo; echo paste-$((40+2))\r" } });
    ASSERT_TRUE(socket.waitForOutput("cat-42")) << socket.output();

    struct Resume
    {
        TestSshd *sshd;
        ~Resume() { sshd->signalSessionServers(SIGCONT); }
    } resume { sshd() };
    ASSERT_GT(sshd()->signalSessionServers(SIGSTOP), 0);
    std::string frame(512 * 1024, 'p');
    for (int i = 0; i < 8; ++i)
        socket.send({ { "type", "input" }, { "input", frame } });
    socket.send({ { "type", "input" }, { "input", "\n\x04" } });
    // Resume once the service has sent all it will without an answer: nothing more for a
    // second, so that a service which sends more to a server that stays silent has done so.
    long queued = -1;
    QElapsedTimer unchanged;
    EXPECT_TRUE(waitUntil(
        [&] {
            long now = bytesQueuedTowards(sshd()->port());
            if (now != queued) {
                queued = now;
                unchanged.start();
            }
            return queued > 0 && unchanged.elapsed() >= 1000;
        },
        15000));
    EXPECT_LT(queued, 256 * 1024) << "sent to a stalled sshd without an acknowledgement";
    sshd()->signalSessionServers(SIGCONT);

    EXPECT_TRUE(waitUntil(
        [&] { return socket.output().find("paste-42") != std::string::npos || socket.isClosed(); }, 60000));
    EXPECT_NE(socket.output().find("paste-42"), std::string::npos) << socket.output().substr(0, 2000);
    EXPECT_EQ(socket.output().find("[连接已断开]"), std::string::npos);
    EXPECT_EQ(status(id), 1);
}

TEST_F(ServerE2E, InputBeyondWhatTheShellTakesIsRefusedAloud)
{
    std::string id = connected();
    SocketClient socket(harness->baseUrl());
    socket.open(id, harness->token());
    ASSERT_TRUE(socket.waitForType("ready"));
    socket.send({ { "type", "input" }, { "input", "stty -echo -icanon; sleep 600\r" } });
    std::string frame(1000 * 1000, 'z');
    for (int i = 0; i < 24 && !socket.waitForType("error", 100); ++i)
        socket.send({ { "type", "input" }, { "input", frame } });
    ASSERT_TRUE(socket.waitForType("error", 20000));
    EXPECT_NE(socket.messages().back().value("message", "").find("dropped"), std::string::npos);
}

TEST_F(ServerE2E, GarbageAndOversizedHeadersGetAnAnswer)
{
    int port = std::stoi(harness->baseUrl().substr(harness->baseUrl().rfind(':') + 1));
    std::string garbage = rawRequestAs(geteuid(), getegid(), port, "HELLO THERE\r\n\r\n");
    EXPECT_EQ(garbage.rfind("HTTP/1.1 400", 0), 0u) << garbage;
    std::string huge = rawRequestAs(geteuid(), getegid(), port,
        "GET /api/v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(20000, 'f')
            + "\r\n\r\n");
    EXPECT_EQ(huge.rfind("HTTP/1.1 431", 0), 0u) << huge.substr(0, 200);
}

TEST_F(ServerE2E, AnIdleTerminalIsClosedWithItsReason)
{
    harness = std::make_unique<ServiceHarness>(/*idleTimeoutSeconds*/ 1);
    std::string id = connected();
    SocketClient socket(harness->baseUrl());
    socket.open(id, harness->token());
    ASSERT_TRUE(socket.waitForType("ready"));
    ASSERT_TRUE(socket.waitForType("closed", 8000));
    EXPECT_EQ(socket.messages().back().value("reason", ""), "idle_timeout");
}

TEST_F(ServerE2E, MonitorSnapshotHasEveryField)
{
    std::string id = connected();
    Json reply = harness->get("/api/v1/ssh/monitor/snapshot?connectionId=" + id);
    ASSERT_EQ(codeOf(reply), "0000") << reply.dump();
    Json s = reply["data"];
    for (const char *key : { "hostname", "os", "uptime", "loadAverage", "cpuCores", "memoryUsedPercent",
             "memoryUsedMb", "memoryTotalMb", "memoryAvailableMb", "diskMount", "diskUsedPercent",
             "diskUsedGb", "diskTotalGb", "diskAvailableGb", "topProcesses" })
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_GT(s["cpuCores"].get<int>(), 0);
    EXPECT_GT(s["memoryTotalMb"].get<double>(), 0);
    EXPECT_FALSE(s["hostname"].get<std::string>().empty());
    EXPECT_FALSE(s["topProcesses"].empty());
    harness->post("/api/v1/ssh/disconnect?connectionId=" + id);
    EXPECT_EQ(codeOf(harness->get("/api/v1/ssh/monitor/snapshot?connectionId=" + id)), "SSH_NOT_CONNECTED");
}

namespace {

std::string runLocal(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The whitespace-separated fields of the first line of `text` that starts with `prefix`.
std::vector<std::string> lineFields(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::istringstream fields(line);
        std::vector<std::string> out;
        for (std::string f; fields >> f;)
            out.push_back(f);
        return out;
    }
    return {};
}

// "2 days, 3 hours, 4 minutes" -> minutes.
long uptimeMinutes(const std::string &text)
{
    long minutes = 0;
    std::regex part(R"((\d+) (day|hour|minute))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
        const long n = std::stol((*it)[1]);
        const std::string unit = (*it)[2];
        minutes += unit == "day" ? n * 1440 : unit == "hour" ? n * 60 : n;
    }
    return minutes;
}

} // namespace

// The sshd runs on this machine, so the snapshot must agree with what free, df, nproc,
// uptime and ps say here, within what changes between two readings.
TEST_F(ServerE2E, MonitorFiguresMatchTheHostsOwnTools)
{
    std::string id = connected();
    Json reply = harness->get("/api/v1/ssh/monitor/snapshot?connectionId=" + id);
    ASSERT_EQ(codeOf(reply), "0000") << reply.dump();
    const Json s = reply["data"];

    EXPECT_EQ(s["hostname"].get<std::string>() + "\n", runLocal("hostname"));
    EXPECT_EQ(s["cpuCores"].get<int>(), std::stoi(runLocal("nproc")));
    EXPECT_TRUE(s["unavailable"].empty()) << s.dump();

    // free -m: "Mem: total used free shared buff/cache available".
    const auto mem = lineFields(runLocal("LC_ALL=C free -m"), "Mem:");
    ASSERT_GE(mem.size(), 7u);
    const double total = std::stod(mem[1]), used = std::stod(mem[2]), available = std::stod(mem[6]);
    const double memorySlack = std::max(64.0, total * 0.05); // other builds come and go meanwhile
    EXPECT_NEAR(s["memoryTotalMb"].get<double>(), total, 1.0);
    EXPECT_NEAR(s["memoryUsedMb"].get<double>(), used, memorySlack);
    EXPECT_NEAR(s["memoryAvailableMb"].get<double>(), available, memorySlack);
    EXPECT_NEAR(s["memoryUsedPercent"].get<double>(), used * 100.0 / total, memorySlack * 100.0 / total);

    // df -P /: "fs 1024-blocks used available capacity mount".
    const auto df = lineFields(runLocal("LC_ALL=C df -P / | tail -n 1"), "/");
    ASSERT_GE(df.size(), 6u);
    const double gb = 1024.0 * 1024.0;
    // Inside a chroot whose root shares its device with a bind mount, df may name that mount
    // for "/" (it matches mounts by device), so the name is compared only where df itself
    // says "/"; the figures below are checked either way.
    if (df[5] == "/") {
        EXPECT_EQ(s["diskMount"], df[5]);
    }
    EXPECT_NEAR(s["diskTotalGb"].get<double>(), std::stod(df[1]) / gb, 0.051);
    EXPECT_NEAR(s["diskUsedGb"].get<double>(), std::stod(df[2]) / gb, 0.5);
    EXPECT_NEAR(s["diskAvailableGb"].get<double>(), std::stod(df[3]) / gb, 0.5);
    EXPECT_NEAR(s["diskUsedPercent"].get<double>(), std::stod(df[4]), 1.5); // df rounds up

    // uptime: "... load average: 1.00, 0.50, 0.25"; the 15-minute figure barely moves.
    const std::string uptime = runLocal("LC_ALL=C uptime");
    std::smatch load;
    ASSERT_TRUE(std::regex_search(uptime, load, std::regex(R"(load average: ([\d.]+), ([\d.]+), ([\d.]+))")));
    std::smatch ours;
    const std::string loadAverage = s["loadAverage"];
    ASSERT_TRUE(std::regex_match(loadAverage, ours, std::regex(R"(([\d.]+), ([\d.]+), ([\d.]+))")))
        << loadAverage;
    EXPECT_NEAR(std::stod(ours[3]), std::stod(load[3]), 0.3);
    const double upSeconds = std::stod(runLocal("cut -d' ' -f1 /proc/uptime"));
    EXPECT_NEAR(double(uptimeMinutes(s["uptime"])), upSeconds / 60.0, 2.0) << s["uptime"];

    // ps: at most ten rows, busiest first, each naming a process that ps knows by that
    // pid (unless it ended meanwhile).
    const Json &rows = s["topProcesses"];
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), 10u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(rows[i - 1]["cpuPercent"].get<double>(), rows[i]["cpuPercent"].get<double>());
        }
        const std::string pid = std::to_string(rows[i]["pid"].get<long long>());
        std::string comm = runLocal("ps -o comm= -p " + pid);
        if (!comm.empty()) {
            comm.pop_back();
            EXPECT_EQ(rows[i]["command"], comm) << pid;
        }
    }
}

TEST_F(ServerE2E, AccountEndpointsStoreWhatTheClientSends)
{
    Json billing = harness->get("/api/v1/billing/status")["data"];
    EXPECT_GT(billing.value("aiRequestsRemaining", 0), 0);
    EXPECT_EQ(billing.value("quotaExhausted", true), false);
    EXPECT_FALSE(billing.value("planName", "").empty());

    EXPECT_TRUE(harness->get("/api/v1/credential_vault")["data"].is_null());
    std::string blob = R"({"iv":"AAAAAAAAAAAAAAAA","data":"Zm9v"})";
    Json record = { { "scopeType", "user" }, { "vaultVersion", 1 }, { "salt", "c2FsdHNhbHRzYWx0c2FsdA==" },
        { "encryptedVaultKey", "password-derived" }, { "encryptedBlob", blob },
        { "blobSha256", "qEop/oMY0FuA5AD7T6uNb7uZ7G8K8YHvzY9hSAyp7+8=" }, { "deviceId", "dev-1" } };
    Json stored = harness->put("/api/v1/credential_vault", record);
    ASSERT_EQ(codeOf(stored), "0000") << stored.dump();
    EXPECT_TRUE(stored["data"].contains("updatedAt"));
    EXPECT_EQ(harness->get("/api/v1/credential_vault")["data"]["encryptedBlob"], blob);
    Json keys = harness->put("/api/v1/credential_vault/keys/me",
        { { "keyId", "primary-device-key" }, { "publicKey", "{\"kty\":\"EC\"}" },
            { "algorithm", "P-256-ECDH-A256GCM" }, { "deviceId", "dev-1" } });
    EXPECT_EQ(keys["data"].size(), 1u);

    Json agents = harness->get("/api/v1/agents")["data"];
    ASSERT_FALSE(agents.empty());
    EXPECT_EQ(agents[0]["agentType"], "ssh_ops");
    Json session = harness->post("/api/v1/agent-sessions", { { "agentType", "ssh_ops" } })["data"];
    std::string sessionId = session.value("id", "");
    EXPECT_EQ(session["title"], "新会话");
    EXPECT_EQ(harness->get("/api/v1/agent-sessions?limit=30&agentType=ssh_ops")["data"].size(), 1u);
    EXPECT_EQ(harness->get("/api/v1/agent-sessions/" + sessionId)["data"]["id"], sessionId);

    Json run = harness->post("/api/v1/agent-runs/stream",
        { { "sessionId", sessionId }, { "agentType", "ssh_ops" }, { "message", "uptime?" } });
    EXPECT_EQ(harness->lastStatus(), 200);
    auto event = corvane::server::parseJson(harness->lastBody().substr(0, harness->lastBody().find('\n')));
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["event"], "error");
    Json messages = harness->get(
        "/api/v1/agent-sessions/" + sessionId + "/messages?agentType=ssh_ops&limit=300")["data"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "user");
    EXPECT_EQ(messages[0]["content"], "uptime?");
}

TEST_F(ServerE2E, SoakOpensAndClosesWithoutLeakingDescriptors)
{
    std::string id = connected();
    auto cycle = [&] {
        SocketClient socket(harness->baseUrl());
        socket.open(id, harness->token());
        bool ready = socket.waitForType("ready");
        socket.close();
        return ready;
    };
    ASSERT_TRUE(cycle()); // warm-up: first-use allocations are not leaks
    ASSERT_TRUE(waitUntil([&] { return harness->service().terminals().count() == 0; }));
    int before = openDescriptors();
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(cycle()) << "cycle " << i;
    double terminalSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(waitUntil([&] { return harness->service().terminals().count() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before; }, 10000));
    int afterTerminals = openDescriptors();

    harness->post("/api/v1/ssh/disconnect?connectionId=" + id);
    int beforeConnects = openDescriptors();
    started = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(codeOf(connect(id, passwordCredentials())), "0000") << "connect " << i;
        ASSERT_EQ(codeOf(harness->post("/api/v1/ssh/disconnect?connectionId=" + id)), "0000");
    }
    double connectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= beforeConnects; }, 10000));
    std::printf("[soak] 200 terminal open/close cycles in %.1f s: descriptors %d before, %d after\n",
        terminalSeconds, before, afterTerminals);
    std::printf("[soak] 50 connect/disconnect cycles in %.1f s: descriptors %d before, %d after\n",
        connectSeconds, beforeConnects, openDescriptors());
}
