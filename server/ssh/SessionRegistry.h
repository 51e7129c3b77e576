#pragma once

// The live SSH connections by connection id, and the state each one reports to the
// client (`ConnectionState`: 0 disconnected, 1 connected, 2 connecting, 3 failed).
// Credentials arrive with a connect or test request, are used for the handshake and
// are wiped afterwards; nothing of them is stored.

#include "server/ssh/SshSession.h"
#include "server/util/Json.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane::server {

class AuditLog;
class ConnectionRepository;
class HostKeyStore;

enum ConnectionState { Disconnected = 0, Connected = 1, Connecting = 2, Failed = 3 };

class SessionRegistry
{
public:
    SessionRegistry(ConnectionRepository &connections, HostKeyStore &hostKeys, AuditLog &audit);
    ~SessionRegistry();

    // Empty on success, else the message for the client.
    std::string connect(const std::string &connectionId, const Json &credentials, const std::string &ip);
    std::string test(const Json &request);
    // Ends the connection, and a connect of it that is still under way: that one then
    // fails instead of registering its session.
    void disconnect(const std::string &connectionId, const std::string &ip);
    int status(const std::string &connectionId);
    // The live session of a connection, or null.
    std::shared_ptr<SshSession> session(const std::string &connectionId);
    std::size_t liveCount();
    void shutdownAll();

private:
    std::mutex &connectLock(const std::string &connectionId);

    ConnectionRepository &m_connections;
    HostKeyStore &m_hostKeys;
    AuditLog &m_audit;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<SshSession>> m_sessions;
    std::map<std::string, int> m_states;
    std::map<std::string, std::uint64_t> m_generations;
    std::map<std::string, std::unique_ptr<std::mutex>> m_connectLocks;
};

} // namespace corvane::server
