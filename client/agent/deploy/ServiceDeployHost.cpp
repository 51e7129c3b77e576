/*
 * Carries out deployment steps by handing each to the service that does it: the connection store
 * for looking up and connecting hosts, the file service for folders and uploads, the terminal
 * functions for sessions and commands. It keeps no state of its own between calls, and the
 * envelopes of the file and terminal calls are returned unchanged.
 */
#include "ServiceDeployHost.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/sessions/files/FileService.h"
#include "client/sessions/terminal/TerminalApi.h"

namespace corvane::agent::deploy {

// Takes ownership of none of the three. The store is held by a QPointer and may go away first; the
// other two are plain pointers that must stay valid while calls run.
ServiceDeployHost::ServiceDeployHost(
    ConnectionStore *connections, files::FileService *files, api::ServiceClient *client)
    : m_connections(connections)
    , m_files(files)
    , m_client(client)
{
}

std::optional<DeployHost::Host> ServiceDeployHost::host(const QString &connectionId) const
{
    if (!m_connections)
        return std::nullopt;
    for (const Connection &c : m_connections->connections()) {
        // A connection without a name shows its host instead, and any state other than CONNECTED
        // counts as not connected.
        if (c.id == connectionId)
            return Host { c.id, c.name.isEmpty() ? c.host : c.name, c.status == ConnectionState::CONNECTED };
    }
    return std::nullopt;
}

std::optional<QString> ServiceDeployHost::currentConnectionId() const
{
    return m_connections ? m_connections->currentConnectionId() : std::nullopt;
}

// The id is taken by value so that the coroutine has its own copy while suspended.
Task<bool> ServiceDeployHost::connect(QString connectionId)
{
    if (!m_connections)
        co_return false;
    co_return co_await m_connections->connect(connectionId);
}

Task<api::ApiEnvelope> ServiceDeployHost::createDirectory(QString connectionId, QString path)
{
    co_return co_await m_files->createDirectory(connectionId, path, false);
}

Task<api::ApiEnvelope> ServiceDeployHost::uploadFile(
    QString connectionId, QString remotePath, QString localPath)
{
    co_return co_await m_files->uploadFile(connectionId, remotePath, localPath);
}

Task<api::ApiEnvelope> ServiceDeployHost::openTerminalSession(QString connectionId, int cols, int rows)
{
    co_return co_await terminal::openTerminalSession(m_client, connectionId, cols, rows);
}

Task<api::ApiEnvelope> ServiceDeployHost::execInTerminal(QString sessionId, QString command)
{
    co_return co_await terminal::execInTerminal(m_client, sessionId, command);
}

} // namespace corvane::agent::deploy
