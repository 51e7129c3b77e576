/*
 * Forks and execs the server program in a fresh temporary folder, reads its port from the first
 * line it prints, then fetches a token with one raw HTTP request. start() must succeed before the
 * port, the token or the other calls are of use. terminate() asks for an orderly exit and times
 * it, while the destructor kills a child that is still there. They share m_pid: a positive value
 * means a child that has yet to be reaped.
 */
#include "tests/server/support/ServerProcess.h"

#include "server/util/Json.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CORVANE_SERVER_BINARY
#error "CORVANE_SERVER_BINARY must name the corvane-server program"
#endif

namespace corvane::test {

namespace {
using Clock = std::chrono::steady_clock;

int elapsedMs(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}
} // namespace

// Reads until the peer closes, an error occurs or the time is up, then returns what has arrived,
// which may be part of a reply. A request should carry "Connection: close", or a kept-alive
// connection makes the call last the whole timeout.
std::string rawHttp(int port, const std::string &request, int timeoutMs)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // MSG_NOSIGNAL turns a connection the peer has closed into a failed send; without it SIGPIPE
    // would end the test process.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        auto started = Clock::now();
        char buffer[4096];
        for (;;) {
            // The timeout covers the whole reply, not each read: with 10000 ms allowed and 4000
            // gone, poll waits 6000 at most.
            int left = timeoutMs - elapsedMs(started);
            pollfd entry { fd, POLLIN, 0 };
            if (left <= 0 || poll(&entry, 1, left) <= 0)
                break;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

ServerProcess::~ServerProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Reaped before the folder goes, so the server can't write into it during the removal.
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

bool ServerProcess::start(std::string &why, int maxDescriptors)
{
    char pattern[] = "/tmp/corvane-server-process-XXXXXX";
    if (!mkdtemp(pattern)) {
        why = "mkdtemp failed";
        return false;
    }
    m_dir = pattern;
    int out[2];
    // Both ends close on exec. The copy dup2 puts on descriptor 1 doesn't inherit the flag, so the
    // server keeps just that one.
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return false;
    }
    std::string dataDir = m_dir + "/data";
    std::string log = m_dir + "/server.log";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int err = open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(err, 2);
        // Set in the child after its own files are open, so the test process keeps its limit. The
        // limit survives exec.
        if (maxDescriptors > 0) {
            rlimit limit { static_cast<rlim_t>(maxDescriptors), static_cast<rlim_t>(maxDescriptors) };
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        execl(CORVANE_SERVER_BINARY, CORVANE_SERVER_BINARY, "--listen", "127.0.0.1:0", "--data-dir",
            dataDir.c_str(), "--auto-approve", static_cast<char *>(nullptr));
        // Reached when exec fails; _exit leaves alone the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early shows up as end of file below
    // instead of using up the ten seconds.
    close(out[1]);
    m_pid = pid;
    // "corvane-server listening on http://127.0.0.1:PORT"
    std::string line;
    auto started = Clock::now();
    char c;
    while (elapsedMs(started) < 10000) {
        pollfd entry { out[0], POLLIN, 0 };
        if (poll(&entry, 1, 200) <= 0)
            continue;
        if (read(out[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    close(out[0]);
    // The last colon is the one before the port; the first one in the line belongs to "http:".
    auto colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        why = "corvane-server did not start: " + line + " " + text.str();
        return false;
    }
    m_port = std::atoi(line.c_str() + colon + 1);
    std::string reply = rawHttp(m_port,
        "GET /api/tolvern-server/auth/desktop-session?request_id=process-test HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Connection: close\r\n\r\n");
    auto body = server::parseJson(reply.substr(reply.find("\r\n\r\n") + 4));
    if (body && body->contains("data"))
        m_token = server::stringField((*body)["data"], "accessToken");
    if (m_token.empty()) {
        why = "no token from the sign-in poll: " + reply;
        return false;
    }
    return true;
}

// On a timeout m_pid stays set, so the destructor still kills and reaps the child.
int ServerProcess::terminate(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    auto started = Clock::now();
    kill(m_pid, SIGTERM);
    while (elapsedMs(started) < timeoutMs) {
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            // Once reaped, the number may be given to another process; clearing it keeps the
            // destructor from killing that one.
            m_pid = -1;
            return elapsedMs(started);
        }
        usleep(5000);
    }
    return -1;
}

long ServerProcess::cpuTicks() const
{
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or a ")", so fields are
    // counted from the last one. Skipping two characters lands on the state, field 3.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    // Fields after the name: state is the 3rd of the line; utime the 14th, stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::atol(field.c_str());
        if (i == 15)
            system = std::atol(field.c_str());
    }
    return user + system;
}

} // namespace corvane::test
