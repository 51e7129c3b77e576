#pragma once

// The chat panel's local projects and their deployment. Adding a project asks for a
// folder and scans it on a worker thread; sending a message that asks for a deployment
// with a project attached packs each project (again off the main thread), uploads the
// archive, manifest and scripts to a staging folder on the host, extracts the archive
// from a terminal session of that host, and hands the agent a summary of where
// everything is. Progress and failures go to the panel's status line.

#include "client/agent/project/ProjectContext.h"
#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {
class LanguageStore;
class TerminalBindingStore;
} // namespace corvane

namespace corvane::agent::deploy {

// The host side of a deployment: one connection of the registry, its remote files and
// its terminals. The program passes the workspace service; tests a fake.
class DeployHost
{
public:
    struct Host
    {
        QString id;
        QString name;
        bool connected = false;
    };
    virtual ~DeployHost() = default;
    virtual std::optional<Host> host(const QString &connectionId) const = 0;
    virtual std::optional<QString> currentConnectionId() const = 0;
    virtual Task<bool> connect(QString connectionId) = 0;
    virtual Task<api::ApiEnvelope> createDirectory(QString connectionId, QString path) = 0;
    virtual Task<api::ApiEnvelope> uploadFile(QString connectionId, QString remotePath, QString localPath)
        = 0;
    virtual Task<api::ApiEnvelope> openTerminalSession(QString connectionId, int cols, int rows) = 0;
    virtual Task<api::ApiEnvelope> execInTerminal(QString sessionId, QString command) = 0;
};

// What the deployment reads from and writes to the chat panel.
struct DeployPanel
{
    std::function<void(const QString &text)> setStatusText;
    std::function<void(bool deploying)> setDeploying;
    std::function<std::optional<QString>()> effectiveTerminalSession;
    // The connection the chat session is bound to, when it is.
    std::function<std::optional<QString>()> boundConnectionId;
    // Asks for a project folder; empty when the user cancelled.
    std::function<Task<QString>()> chooseFolder;
};

struct DeploymentUpload
{
    QString uploadDir;
    QString archiveName;
    QString archivePath;
    QString extractCommand;
    QString envCheckCommand;
    QString extractOutput;
    bool extracted = false;
    QString actualRemotePath;
    QString fallbackRemotePath;
};

struct DeploymentPreparation
{
    bool ok = true;
    QString error; // the display text of a failure
    QString extraContext;
    std::optional<QString> terminalSessionId;
};

// Whether the typed text asks for a deployment ("run" counts inside "running").
bool hasDeploymentIntent(const QString &typed);

class LocalProjects : public QObject
{
    Q_OBJECT
public:
    LocalProjects(DeployHost *host, TerminalBindingStore *binding, const LanguageStore *language,
        DeployPanel panel, QObject *parent = nullptr);
    ~LocalProjects() override;

    const QList<ProjectContext> &projects() const { return m_projects; }
    std::optional<QString> deploymentTerminal() const { return m_deploymentTerminal; }
    bool scanning() const { return m_scanning; }

    // The add-context menu's "Add local project".
    Task<void> addLocalProject();
    // Scans `folder` and attaches it, as when it was chosen in the picker.
    Task<bool> addProjectFolder(QString folder);

    Task<DeploymentPreparation> prepareDeployment(QString typed);
    // Throws DeployError with the display text of a failure.
    Task<DeploymentUpload> uploadProject(
        QString connectionId, ProjectContext project, std::optional<QString> terminal);

    // Keeps `host` alive as long as this object.
    void adoptHost(std::unique_ptr<DeployHost> host)
    {
        m_ownedHost = std::move(host);
        m_host = m_ownedHost.get();
    }

    // Seams for tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    void setWorkFolder(const QString &folder) { m_workFolder = folder; }
    void setCompress(bool compress) { m_compress = compress; }

signals:
    void projectsChanged();

private:
    QString t(const QString &key, const std::vector<std::pair<QString, QString>> &vars = {}) const;
    void status(const QString &text);
    QString blockFor(const ProjectContext &project, const DeploymentUpload &upload) const;

    std::unique_ptr<DeployHost> m_ownedHost;
    DeployHost *m_host;
    QPointer<TerminalBindingStore> m_binding;
    const LanguageStore *m_language;
    DeployPanel m_panel;
    QList<ProjectContext> m_projects;
    std::optional<QString> m_deploymentTerminal;
    bool m_scanning = false;
    bool m_compress = true;
    QString m_workFolder;
    std::function<qint64()> m_clock;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

struct DeployError
{
    QString text;
};

} // namespace corvane::agent::deploy
