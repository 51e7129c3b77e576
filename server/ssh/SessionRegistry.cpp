#include "server/ssh/SessionRegistry.h"

#include "server/store/AuditLog.h"
#include "server/store/ConnectionRepository.h"
#include "server/util/Log.h"

namespace corvane::server {

namespace {

SshEndpoint endpointFor(const ConnectionRecord &record, const Json &body, const char *authTypeKey,
    const char *passwordKey, const char *privateKeyKey, const char *passphraseKey)
{
    SshEndpoint e;
    e.host = record.host;
    e.port = record.port;
    e.username = record.username;
    e.authType = static_cast<int>(integerField(body, authTypeKey).value_or(record.authType));
    e.password = stringField(body, passwordKey);
    e.privateKey = stringField(body, privateKeyKey);
    e.passphrase = stringField(body, passphraseKey);
    e.strictHostKeyCheck = record.strictHostKeyCheck;
    e.compression = record.compression;
    e.connectTimeoutSeconds = record.connectTimeout;
    e.keepaliveSeconds = record.keepaliveInterval;
    return e;
}

// The service reaches a target through one jump host only. A jump host that has a jump
// host of its own would be reached directly instead, which is not the route its profile
// describes, so such a chain is refused.
std::string chainedJumpError(const ConnectionRecord &jump)
{
    if (!jump.jumpEnabled)
        return {};
    return "The jump host \"" + jump.name
        + "\" is itself reached through a jump host; chains of jump hosts are not supported. Choose a "
          "jump host that can be reached directly.";
}

} // namespace

SessionRegistry::SessionRegistry(ConnectionRepository &connections, HostKeyStore &hostKeys, AuditLog &audit)
    : m_connections(connections)
    , m_hostKeys(hostKeys)
    , m_audit(audit)
{
}

SessionRegistry::~SessionRegistry()
{
    shutdownAll();
}

std::mutex &SessionRegistry::connectLock(const std::string &connectionId)
{
    std::lock_guard lock(m_mutex);
    auto &slot = m_connectLocks[connectionId];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

std::string SessionRegistry::connect(
    const std::string &connectionId, const Json &credentials, const std::string &ip)
{
    // One connect per connection at a time; a second one waits and then finds it live.
    std::lock_guard serial(connectLock(connectionId));
    auto record = m_connections.find(connectionId);
    if (!record)
        return "Connection not found";
    if (auto live = session(connectionId); live && live->isAlive())
        return {};

    SshEndpoint target
        = endpointFor(*record, credentials, "authType", "password", "privateKey", "passphrase");
    std::optional<SshEndpoint> jump;
    if (record->jumpEnabled) {
        auto jumpRecord = m_connections.find(record->jumpConnectionId);
        if (!jumpRecord || jumpRecord->id == record->id)
            return "The jump host connection of this connection no longer exists";
        if (std::string chained = chainedJumpError(*jumpRecord); !chained.empty()) {
            m_audit.record({ "SSH_CONNECT", "FAILED", connectionId, ip, chained });
            return chained;
        }
        jump = endpointFor(
            *jumpRecord, credentials, "jumpAuthType", "jumpPassword", "jumpPrivateKey", "jumpPassphrase");
    }
    // A disconnect or delete while the handshake runs moves the generation on: the
    // session that handshake produces is then no longer wanted.
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_states[connectionId] = Connecting;
        generation = m_generations[connectionId];
    }
    std::string error;
    auto live = SshSession::connect(target, jump ? &*jump : nullptr, m_hostKeys, error);
    std::string detail = target.address() + (jump ? " via " + jump->address() : std::string());
    if (!live) {
        {
            std::lock_guard lock(m_mutex);
            if (m_generations[connectionId] == generation)
                m_states[connectionId] = Failed;
        }
        m_audit.record({ "SSH_CONNECT", "FAILED", connectionId, ip, detail + ": " + error });
        return error;
    }
    std::weak_ptr<SshSession> weak = live;
    live->setDroppedHandler([this, connectionId, weak] {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(connectionId);
        if (it != m_sessions.end() && it->second == weak.lock()) {
            m_sessions.erase(it);
            m_states[connectionId] = Disconnected;
            logLine("ssh", "connection " + connectionId + " dropped");
        }
    });
    bool wanted = false;
    {
        std::lock_guard lock(m_mutex);
        wanted = m_generations[connectionId] == generation;
        if (wanted) {
            m_sessions[connectionId] = live;
            m_states[connectionId] = live->isAlive() ? Connected : Disconnected;
        }
    }
    // A delete removes the record before it moves the generation on, so a record that is
    // still here now is one the session may serve.
    if (wanted && !m_connections.find(connectionId)) {
        std::lock_guard lock(m_mutex);
        if (m_sessions[connectionId] == live)
            m_sessions.erase(connectionId);
        wanted = false;
    }
    if (!wanted) {
        live->shutdown();
        std::string cancelled = "The connection was closed while it was being established";
        m_audit.record({ "SSH_CONNECT", "FAILED", connectionId, ip, detail + ": " + cancelled });
        return cancelled;
    }
    m_audit.record({ "SSH_CONNECT", "SUCCESS", connectionId, ip, detail });
    return {};
}

std::string SessionRegistry::test(const Json &request)
{
    std::string error;
    ConnectionRecord record = connectionFromRequest(request, error);
    if (!error.empty())
        return error;
    SshEndpoint target = endpointFor(record, request, "authType", "password", "privateKey", "passphrase");
    // A test proves the settings work; it is no first connect, so it trusts no key.
    target.recordHostKey = false;
    std::optional<SshEndpoint> jump;
    if (record.jumpEnabled) {
        auto jumpRecord = m_connections.find(record.jumpConnectionId);
        if (!jumpRecord)
            return "The chosen jump host connection does not exist";
        if (std::string chained = chainedJumpError(*jumpRecord); !chained.empty())
            return chained;
        jump = endpointFor(
            *jumpRecord, request, "jumpAuthType", "jumpPassword", "jumpPrivateKey", "jumpPassphrase");
        jump->recordHostKey = false;
    }
    auto live = SshSession::connect(target, jump ? &*jump : nullptr, m_hostKeys, error);
    if (live)
        live->shutdown();
    return error;
}

void SessionRegistry::disconnect(const std::string &connectionId, const std::string &ip)
{
    std::shared_ptr<SshSession> live;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sessions.find(connectionId);
        if (it != m_sessions.end()) {
            live = it->second;
            m_sessions.erase(it);
        }
        ++m_generations[connectionId];
        m_states[connectionId] = Disconnected;
    }
    if (live) {
        live->shutdown();
        m_audit.record({ "SSH_DISCONNECT", "SUCCESS", connectionId, ip, {} });
    }
}

int SessionRegistry::status(const std::string &connectionId)
{
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(connectionId);
    return it == m_states.end() ? Disconnected : it->second;
}

std::shared_ptr<SshSession> SessionRegistry::session(const std::string &connectionId)
{
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(connectionId);
    return it == m_sessions.end() ? nullptr : it->second;
}

std::size_t SessionRegistry::liveCount()
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

void SessionRegistry::shutdownAll()
{
    std::map<std::string, std::shared_ptr<SshSession>> sessions;
    {
        std::lock_guard lock(m_mutex);
        sessions.swap(m_sessions);
        for (auto &[id, state] : m_states)
            state = Disconnected;
    }
    for (auto &[id, live] : sessions)
        live->shutdown();
}

} // namespace corvane::server
