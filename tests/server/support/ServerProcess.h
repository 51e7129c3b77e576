#pragma once

// The corvane-server program run as a child process, for what only a process shows:
// how fast it stops on SIGTERM, how it behaves when it runs out of file descriptors.
// It approves sign-ins by itself, so the first poll hands out a token.

#include <string>

namespace corvane::test {

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the program (with at most `maxDescriptors` open files when not 0) and signs
    // in; false with `why` set when it does not come up.
    bool start(std::string &why, int maxDescriptors = 0);
    // Sends SIGTERM and waits up to `timeoutMs`; the milliseconds it took, or -1.
    int terminate(int timeoutMs);
    // How it ended, as waitpid reports it (after terminate()); -1 while it runs.
    int waitStatus() const { return m_status; }
    // CPU time (user + system) the process has used, in clock ticks.
    long cpuTicks() const;

    int pid() const { return m_pid; }
    int port() const { return m_port; }
    const std::string &token() const { return m_token; }

private:
    std::string m_dir;
    int m_pid = -1;
    int m_status = -1;
    int m_port = 0;
    std::string m_token;
};

// One HTTP/1.1 request over a fresh loopback connection; the raw reply ("" when none
// came within `timeoutMs`). Sends `request` as it stands.
std::string rawHttp(int port, const std::string &request, int timeoutMs = 10000);

} // namespace corvane::test
