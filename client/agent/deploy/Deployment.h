#pragma once

// The chat panel's local projects and their deployment. Adding a project asks for a
// folder and scans it on a worker thread. A deployment starts only when the user asks
// for it with the deploy control and confirms a question that names the host, the
// target folders and what may be replaced; the send that follows packs each attached
// project (again off the main thread), uploads the archive, manifest and scripts to a
// fresh private staging folder on the chat's host, extracts the archive there (waiting
// for the extraction itself to end), and hands the agent a summary of where everything
// is. Progress and failures go to the panel's status line.

#include "client/agent/project/ProjectContext.h"
#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"
#include "client/core/dialogs/Dialogs.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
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
    // The connection to deploy to when the chat has no terminal binding (the binding's
    // host always comes first); unset: the current connection.
    std::function<std::optional<QString>()> boundConnectionId;
    // Asks the user before a deployment; unset: nothing is ever deployed.
    std::function<Task<bool>(ConfirmRequest)> confirm;
    // Sends the composer's message (or `fallbackText` when it is empty) right away.
    std::function<Task<void>(QString fallbackText)> send;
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
    // The target that held someone else's files and was left alone; empty when the
    // project could use its own target.
    QString keptAside;
};

struct DeploymentPreparation
{
    bool ok = true;
    QString error; // the display text of a failure
    QString extraContext;
    std::optional<QString> terminalSessionId;
};

class LocalProjects : public QObject
{
    Q_OBJECT
public:
    LocalProjects(DeployHost *host, TerminalBindingStore *binding, const LanguageStore *language,
        DeployPanel panel, QObject *parent = nullptr);
    ~LocalProjects() override;

    const QList<ProjectContext> &projects() const { return m_projects; }
    // The terminal a deployment to the chat's host would use now, if there is one.
    std::optional<QString> deploymentTerminal() const;
    // The attached projects (their tags are in the composer) that a deployment would send.
    QList<ProjectContext> attachedProjects() const;
    bool scanning() const { return m_scanning; }

    // The add-context menu's "Add local project".
    Task<void> addLocalProject();
    // Scans `folder` and attaches it, as when it was chosen in the picker.
    Task<bool> addProjectFolder(QString folder);

    // The deploy control: asks the user (host, targets, what may be replaced) and, when
    // confirmed, sends the message that carries the deployment. False when nothing went.
    Task<bool> requestDeployment();
    // Runs before every send. Deploys the attached projects only when the send comes
    // from a confirmed requestDeployment(); otherwise the send goes on as it is.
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
    void setExtractWait(int secondsPerRequest, qint64 limitMs)
    {
        m_waitSeconds = secondsPerRequest;
        m_extractLimitMs = limitMs;
    }

signals:
    void projectsChanged();

private:
    struct Destination
    {
        QString connectionId;
        std::optional<DeployHost::Host> host;
        QString terminal; // empty: one is opened
    };
    Destination destination() const;
    QString t(const QString &key, const std::vector<std::pair<QString, QString>> &vars = {}) const;
    void status(const QString &text);
    QString blockFor(const ProjectContext &project, const DeploymentUpload &upload) const;

    std::unique_ptr<DeployHost> m_ownedHost;
    DeployHost *m_host;
    QPointer<TerminalBindingStore> m_binding;
    const LanguageStore *m_language;
    DeployPanel m_panel;
    QList<ProjectContext> m_projects;
    // The terminal opened for deployments, per connection.
    std::map<QString, QString> m_deploymentTerminals;
    bool m_scanning = false;
    bool m_armed = false;
    // Each wait request stays well inside the 15 s bound of a request; the extraction
    // as a whole may take up to half an hour.
    int m_waitSeconds = 10;
    qint64 m_extractLimitMs = 30 * 60 * 1000;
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
