#pragma once

// The client application: created once per window, it opens the local storage, creates
// the stores (restoring the preferences before the first view is drawn), dresses the
// application in the theme and builds the root view. Stores are handed to the views
// that need them; nothing here is a global.

#include "client/core/net/OriginPolicy.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvane {

namespace api {
class AccessTokenStorage;
class ServiceClient;
} // namespace api
class ModelKeyStorage;
namespace shell {
class ModelSettings;
class ShellServices;
class ShellView;
class StoreConnections;
class WorkspaceShell;
} // namespace shell
namespace vault {
class CredentialVault;
class DeviceKeySecretStorage;
} // namespace vault
namespace files {
class FileExplorerStore;
class FileOperations;
class FileService;
class TransferJobs;
class UnsavedEdits;
} // namespace files
class AuthStore;
class ConnectionStore;
class TerminalBindingStore;
namespace terminal {
class ConnectionStoreAdapter;
class TerminalRegistry;
} // namespace terminal
namespace agent {
class AgentApi;
class AgentChatStore;
} // namespace agent
class Dialogs;
class HostChannel;
class LanguageStore;
class LocalStorage;
class SettingsStore;
class ThemeApplier;
class ThemeStore;

struct ClientEnvironment
{
    QString productName;
    QString version;
    OriginPolicy originPolicy;
    QStringList startupUrls; // deep links the process was started with
    QString storagePath; // empty: the per-user data folder
    HostChannel *host = nullptr; // the host's command channel (vault, URL opener, deep links)
    // Protected storage for the access token (the OS credential store); without it the
    // client does not talk to the service.
    std::shared_ptr<api::AccessTokenStorage> tokenStorage;
    // Where the cloud vault's device private key goes (the OS credential store).
    std::shared_ptr<vault::DeviceKeySecretStorage> deviceKeySecrets;
    // Opens a web page in the system browser; empty: through the host's URL opener.
    std::function<void(const QString &url)> openUrl;
    // Where the API key of the agent's model provider goes (the OS credential store);
    // without it a key typed in the settings reaches the service for this run only.
    std::shared_ptr<ModelKeyStorage> modelKeys;
};

class ClientApplication : public QObject
{
    Q_OBJECT
public:
    explicit ClientApplication(ClientEnvironment environment, QObject *parent = nullptr);
    ~ClientApplication() override;

    // The root view for the window; owned by `parent`.
    QWidget *createRootView(QWidget *parent);

    const ClientEnvironment &environment() const { return m_environment; }
    LocalStorage &storage() { return *m_storage; }
    LanguageStore &language() { return *m_language; }
    ThemeStore &theme() { return *m_theme; }
    SettingsStore &settings() { return *m_settings; }
    // The service client exists from the start; the sign-in state once the token has
    // been restored from protected storage (null before, or without token storage).
    api::ServiceClient *serviceClient() const { return m_api; }
    AuthStore *auth() const { return m_auth; }
    // Modal questions over the main window, for stores and views.
    Dialogs *dialogs() const;
    // With the service client: the vault (null without a host) and the connection registry.
    vault::CredentialVault *vault() const { return m_vault; }
    ConnectionStore *connections() const { return m_connections; }
    // Every terminal of the run, and the context tags waiting for the next chat message.
    terminal::TerminalRegistry *terminals() const { return m_terminals; }
    TerminalBindingStore *terminalBinding() const { return m_terminalBinding; }
    // The agent on the service and the conversation with it.
    agent::AgentChatStore *agentChat() const { return m_agentChat; }
    // Remote files: the tree the file views browse and the files open in editor tabs.
    files::FileExplorerStore *fileExplorer() const { return m_fileExplorer; }
    // The one queue of uploads and downloads both file panes and the transfer workspace use.
    files::TransferJobs *transferJobs() const { return m_transferJobs; }
    // The application shell's models (with the sign-in state) and its root view.
    shell::ShellServices *shellServices() const { return m_shellServices; }
    shell::ShellView *shellView() const { return m_shellView; }
    // The agent's model provider as the user chose it (with the service client).
    shell::ModelSettings *modelSettings() const { return m_modelSettings; }
    // Opens a web page in the system browser.
    void openUrl(const QString &url);

signals:
    // The token is restored and the sign-in state exists.
    void sessionRestored();

private:
    ClientEnvironment m_environment;
    std::unique_ptr<LocalStorage> m_storage;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    SettingsStore *m_settings;
    ThemeApplier *m_themeApplier;
    api::ServiceClient *m_api = nullptr;
    AuthStore *m_auth = nullptr;
    std::unique_ptr<Dialogs> m_dialogs;
    QPointer<QWidget> m_rootView;
    vault::CredentialVault *m_vault = nullptr;
    ConnectionStore *m_connections = nullptr;
    terminal::ConnectionStoreAdapter *m_terminalConnections = nullptr;
    terminal::TerminalRegistry *m_terminals = nullptr;
    TerminalBindingStore *m_terminalBinding = nullptr;
    agent::AgentApi *m_agentApi = nullptr;
    agent::AgentChatStore *m_agentChat = nullptr;
    std::unique_ptr<files::FileService> m_fileService;
    files::FileExplorerStore *m_fileExplorer = nullptr;
    files::FileOperations *m_fileOperations = nullptr;
    files::TransferJobs *m_transferJobs = nullptr;
    files::UnsavedEdits *m_unsavedEdits = nullptr;
    shell::StoreConnections *m_shellConnections = nullptr;
    shell::ShellServices *m_shellServices = nullptr;
    shell::ModelSettings *m_modelSettings = nullptr;
    shell::ShellView *m_shellView = nullptr; // owned by the window

    // Called once the token is back from protected storage.
    void createSignInState();
    // Puts the sidebar and the terminals into a new signed-in workspace.
    void fillWorkspace(shell::WorkspaceShell &workspace);
};

} // namespace corvane
