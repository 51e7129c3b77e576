#pragma once

// Terminal sessions by id: opening a shell on a connected connection, finding a session
// for the REST operations and the socket, closing, and ending sessions that have been
// idle for longer than the configured time.

#include "server/terminal/Terminal.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::server {

class AuditLog;
class ConnectionRepository;
class SessionRegistry;

class TerminalManager
{
public:
    // `idleTimeout` of zero keeps idle sessions open.
    TerminalManager(SessionRegistry &sessions, ConnectionRepository &connections, AuditLog &audit,
        std::chrono::seconds idleTimeout);
    ~TerminalManager();

    struct Opened
    {
        std::shared_ptr<Terminal> terminal;
        std::string error;
    };
    Opened open(const std::string &connectionId, int cols, int rows, const std::string &ip);
    std::shared_ptr<Terminal> find(const std::string &id);
    // Ends the session and forgets it. False when it was unknown.
    bool close(const std::string &id, Terminal::End reason, const std::string &ip);
    // Forgets a session that ended by itself once its last output was taken.
    void forgetIfDone(const std::string &id);
    std::size_t count();

    static constexpr const char *kNotConnected = "SSH session is not connected. Reconnect and try again.";
    static constexpr const char *kUnknownSession
        = "终端会话不存在或已关闭 (terminal session does not exist or is closed)";

private:
    void sweep();

    SessionRegistry &m_sessions;
    ConnectionRepository &m_connections;
    AuditLog &m_audit;
    std::chrono::seconds m_idleTimeout;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Terminal>> m_terminals;
    std::condition_variable m_stopSignal;
    bool m_stopping = false;
    std::thread m_sweeper;
};

} // namespace corvane::server
