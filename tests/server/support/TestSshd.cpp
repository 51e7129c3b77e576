/*
 * Sets up a complete sshd under a temporary folder and runs it as a child process. start() claims
 * a system user through a file lock, gives it a password, makes the keys, writes the config and
 * hands over to launch(), which forks the daemon and waits until its port accepts. Folder, port
 * and user last as long as the object, so a restart just replaces the host key and launches again.
 * The session calls find their targets by following parent links in /proc up to m_pid, so they
 * need a running daemon.
 */
#include "tests/server/support/TestSshd.h"

#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane::test {

namespace {

constexpr const char *kSshd = "/usr/sbin/sshd";
// Up to four test processes can hold a user at once; a fifth gets false from start() with the
// reason.
constexpr int kUserSlots = 4;

// Runs a program without a shell; returns its exit status. `input` goes to its stdin.
int runProgram(const std::vector<std::string> &argv, const std::string &input = {})
{
    // The result is -1 when there is no pipe or a signal ended the program, and 127 when it could
    // not be executed. Its stdout is discarded, but stderr still reaches the test log.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        // The child must drop its own copy of the write end, or a program that reads to end of
        // file would wait for itself.
        close(pipeFds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[0]);
    if (!input.empty() && write(pipeFds[1], input.data(), input.size()) < 0) { }
    // Ends the input; chpasswd reads lines until this happens, so it has to come before the wait.
    close(pipeFds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that can't be opened gives an empty string. The /proc scans below depend on that, as a
// process may vanish between listing and reading.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binding to port 0 lets the kernel choose. The number is needed in advance because it goes into
// the config and serves for probing.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool portAccepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string randomPassword()
{
    unsigned char bytes[18];
    RAND_bytes(bytes, sizeof bytes);
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // The alphabet has 57 characters, the terminator not counted: byte 200 gives index 29, an "E".
    // It holds no colon or newline, which would break the "user:password" line for chpasswd.
    for (unsigned char b : bytes)
        out += alphabet[b % (sizeof alphabet - 1)];
    return out;
}

bool generateKey(const std::string &path)
{
    // ssh-keygen asks before it overwrites a key, and there is nobody to answer. A restart
    // generates the host key at the same path again.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
    return runProgram(
               { "/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "corvane-test", "-f", path })
        == 0;
}

} // namespace

TestSshd::~TestSshd()
{
    // The account is locked while the slot is still held. Released earlier, the slot could go to
    // another process, whose user would then be locked in the middle of its run.
    stop();
    if (!m_user.empty())
        runProgram({ "/usr/sbin/usermod", "-L", m_user });
    if (m_userLock >= 0)
        close(m_userLock);
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

bool TestSshd::ensureUser(std::string &why)
{
    // Test processes on one machine (several worktrees) each take their own user, so a
    // password set by one never breaks another.
    for (int slot = 0; slot < kUserSlots && m_user.empty(); ++slot) {
        std::string name = "corvane-sshtest" + std::to_string(slot);
        // The lock belongs to the open descriptor, so it lasts until close or process exit, and a
        // crashed run frees its slot. Close-on-exec keeps sshd and the helper programs from
        // holding on to it. The file's mere existence means nothing.
        int fd = open(("/tmp/" + name + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        m_userLock = fd;
        m_user = name;
    }
    if (m_user.empty()) {
        why = "every test user slot is busy";
        return false;
    }
    // A failing useradd is accepted if the account exists afterwards.
    if (!getpwnam(m_user.c_str())
        && runProgram({ "/usr/sbin/useradd", "--create-home", "--shell", "/bin/bash", m_user }) != 0
        && !getpwnam(m_user.c_str())) {
        why = "useradd failed for " + m_user;
        return false;
    }
    // Setting a new password also lifts the lock that an earlier run left on the account. It goes
    // through stdin, so it doesn't appear in the process list.
    m_password = randomPassword();
    if (runProgram({ "/usr/sbin/chpasswd" }, m_user + ":" + m_password + "\n") != 0) {
        why = "chpasswd failed";
        return false;
    }
    return true;
}

// sshd reads this file at each login, so a key added while it runs works without a restart. A
// newline is added when missing, to keep the next key on its own line.
bool TestSshd::authorizeKey(const std::string &publicKeyLine)
{
    std::ofstream out(m_dir + "/authorized_keys", std::ios::app);
    out << publicKeyLine << (publicKeyLine.empty() || publicKeyLine.back() != '\n' ? "\n" : "");
    return bool(out);
}

// A failure halfway leaves the user, lock or folder recorded in the members, and the destructor
// clears up whatever was set.
bool TestSshd::start(std::string &why)
{
    if (geteuid() != 0) {
        why = "needs root to run a test sshd";
        return false;
    }
    if (access(kSshd, X_OK) != 0 || access("/usr/bin/ssh-keygen", X_OK) != 0) {
        why = "openssh-server is not installed";
        return false;
    }
    if (!ensureUser(why))
        return false;
    char pattern[] = "/tmp/corvane-sshd-XXXXXX";
    if (!mkdtemp(pattern)) {
        why = "mkdtemp failed";
        return false;
    }
    m_dir = pattern;
    // mkdtemp creates the folder for its owner alone, but sshd opens authorized_keys with the
    // rights of the user logging in. That user has to get through the folder and read the file,
    // hence 0755 here and 0644 below.
    chmod(m_dir.c_str(), 0755);
    if (!generateKey(m_dir + "/host_key") || !generateKey(m_dir + "/client_key")) {
        why = "ssh-keygen failed";
        return false;
    }
    m_privateKey = readFile(m_dir + "/client_key");
    std::filesystem::copy_file(m_dir + "/client_key.pub", m_dir + "/authorized_keys");
    chmod((m_dir + "/authorized_keys").c_str(), 0644);
    // Some builds of sshd refuse to start without this directory for privilege separation. It may
    // exist already, so the result is ignored.
    mkdir("/run/sshd", 0755);
    m_port = freePort();
    std::ofstream config(m_dir + "/sshd_config");
    // StrictModes is off because the key file lies below /tmp, which everyone can write to, and
    // sshd would reject it for that. The raised connection and session limits leave room for tests
    // that open many at once.
    config << "Port " << m_port << "\n"
           << "ListenAddress 127.0.0.1\n"
           << "HostKey " << m_dir << "/host_key\n"
           << "PidFile " << m_dir << "/sshd.pid\n"
           << "AuthorizedKeysFile " << m_dir << "/authorized_keys\n"
           << "AllowUsers " << m_user << "\n"
           << "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
           << "UsePAM no\nStrictModes no\nPermitRootLogin no\nAllowTcpForwarding yes\nUseDNS no\n"
           << "PrintMotd no\nPrintLastLog no\nMaxStartups 200:30:400\nMaxSessions 100\nMaxAuthTries 10\n"
           << "Subsystem sftp /usr/lib/openssh/sftp-server\n"
           << "LogLevel ERROR\n";
    // Flushes the config to disk before sshd reads it.
    config.close();
    return launch(why);
}

bool TestSshd::launch(std::string &why)
{
    std::string log = m_dir + "/sshd.log";
    pid_t pid = fork();
    if (pid == 0) {
        // A test process that crashes takes its sshd with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Appending keeps the messages from before a restart in the same log.
        int fd = open(log.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600);
        dup2(fd, 2);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        std::string configPath = m_dir + "/sshd_config";
        // -D keeps sshd in the foreground, so the forked pid is the daemon itself and can be
        // waited for and used as the root of the session tree. -e sends its log to stderr, which
        // is the log file by now.
        execl(kSshd, kSshd, "-D", "-e", "-f", configPath.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Recorded before the wait, so that stop() can end a daemon that never opens its port.
    m_pid = pid;
    int port = m_port;
    if (!waitUntil([port] { return portAccepts(port); }, 10000)) {
        why = "sshd did not start: " + readFile(log);
        stop();
        return false;
    }
    return true;
}

void TestSshd::stop()
{
    if (m_pid <= 0)
        return;
    // Sessions go first: once the daemon is gone they get another parent, and the search from
    // m_pid would miss them.
    killSessions();
    kill(m_pid, SIGTERM);
    int status = 0;
    // Waiting for the exit also means that the old listener is closed before a restart binds the
    // same port.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

bool TestSshd::restartWithNewHostKey(std::string &why)
{
    stop();
    if (!generateKey(m_dir + "/host_key")) {
        why = "ssh-keygen failed";
        return false;
    }
    return launch(why);
}

// Records the parent of every process it can read in /proc, then keeps those whose chain of
// parents leads to our daemon. The daemon itself is not in the result.
std::vector<int> TestSshd::sessionProcesses() const
{
    if (m_pid <= 0)
        return {};
    std::map<int, int> parents;
    DIR *proc = opendir("/proc");
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // As the name may contain ")", the last one ends it; the state and the parent pid follow.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state;
        int parent = 0;
        fields >> state >> parent;
        parents[pid] = parent;
    }
    if (proc)
        closedir(proc);
    std::vector<int> below;
    for (auto [pid, parent] : parents) {
        // With the daemon at 500, a monitor at 510, its child at 520 and a shell at 530, the climb
        // from 530 goes 520, 510, 500 and matches. An unknown parent becomes 0 and ends it. The
        // processes change during the scan, so reused pids could form a loop; 16 steps bound that.
        for (int up = parent, hops = 0; up > 1 && hops < 16;
             up = parents.count(up) ? parents[up] : 0, ++hops) {
            if (up == m_pid) {
                below.push_back(pid);
                break;
            }
        }
    }
    return below;
}

int TestSshd::killSessions()
{
    // Everything below our own sshd: the per-connection monitors, their unprivileged
    // children (which hold the socket too) and the shells.
    int killed = 0;
    // The list is complete before the first kill, so the death of a monitor can't hide its
    // children. SIGKILL also ends processes that signalSessionServers() has stopped.
    for (int pid : sessionProcesses()) {
        if (kill(pid, SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

int TestSshd::signalSessionServers(int signal)
{
    // Only sshd's own processes: a job-control shell that sees its foreground job stop
    // moves it to the background, which a later SIGCONT does not undo.
    int signalled = 0;
    for (int pid : sessionProcesses()) {
        std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
        // Compares the start of the name, so "sshd-session" from newer OpenSSH releases matches as
        // well and "bash" does not. The listening daemon isn't in the list and goes on accepting
        // connections.
        if (comm.rfind("sshd", 0) == 0 && kill(pid, signal) == 0)
            ++signalled;
    }
    return signalled;
}

} // namespace corvane::test
