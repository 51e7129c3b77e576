#pragma once

// The deployment's host through the workspace service: the connection registry for the
// host and its connection, the file endpoints for the staging folder and uploads, and
// the terminal endpoints for the extraction.

#include "Deployment.h"

#include <QPointer>

namespace corvane {
class ConnectionStore;
namespace api {
class ServiceClient;
}
namespace files {
class FileService;
}
} // namespace corvane

namespace corvane::agent::deploy {

class ServiceDeployHost : public DeployHost
{
public:
    ServiceDeployHost(ConnectionStore *connections, files::FileService *files, api::ServiceClient *client);

    std::optional<Host> host(const QString &connectionId) const override;
    std::optional<QString> currentConnectionId() const override;
    Task<bool> connect(QString connectionId) override;
    Task<api::ApiEnvelope> createDirectory(QString connectionId, QString path) override;
    Task<api::ApiEnvelope> uploadFile(QString connectionId, QString remotePath, QString localPath) override;
    Task<api::ApiEnvelope> openTerminalSession(QString connectionId, int cols, int rows) override;
    Task<api::ApiEnvelope> execInTerminal(QString sessionId, QString command) override;

private:
    QPointer<ConnectionStore> m_connections;
    files::FileService *m_files;
    api::ServiceClient *m_client;
};

} // namespace corvane::agent::deploy
