#pragma once

// A throw-away OpenSSH server on a loopback port for the end-to-end tests: its own host
// key, config and authorized_keys under a temporary folder, and a dedicated system user
// (created with useradd when missing) that gets a fresh random password for the run and
// is locked again afterwards. Needs root, as `./dev test` and CI run.

#include <string>
#include <vector>

namespace corvane::test {

class TestSshd
{
public:
    TestSshd() = default;
    ~TestSshd();
    TestSshd(const TestSshd &) = delete;
    TestSshd &operator=(const TestSshd &) = delete;

    // Starts the server; false with `why` set when this machine cannot (not root, no
    // sshd), so the caller can skip.
    bool start(std::string &why);
    void stop();
    // Restarts on the same port with a newly generated host key.
    bool restartWithNewHostKey(std::string &why);
    // Kills the per-connection sshd processes, as if the server dropped every session.
    int killSessions();
    // Sends `signal` to the per-connection sshd processes (not the shells below them);
    // SIGSTOP and SIGCONT stall and resume the server side of every open connection.
    int signalSessionServers(int signal);

    // Lets the key whose public half is `publicKeyLine` (an authorized_keys line) log in
    // as the test user too.
    bool authorizeKey(const std::string &publicKeyLine);

    int port() const { return m_port; }
    const std::string &user() const { return m_user; }
    const std::string &password() const { return m_password; }
    const std::string &privateKey() const { return m_privateKey; }
    const std::string &folder() const { return m_dir; }

private:
    std::vector<int> sessionProcesses() const;
    bool launch(std::string &why);
    bool ensureUser(std::string &why);

    std::string m_dir;
    std::string m_user;
    std::string m_password;
    std::string m_privateKey;
    int m_port = 0;
    int m_pid = -1;
    int m_userLock = -1;
};

} // namespace corvane::test
