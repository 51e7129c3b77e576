#include "ClientApplication.h"

#include "client/agent/AgentApi.h"
#include "client/agent/AgentChatStore.h"
#include "client/agent/binding/ChatBinding.h"
#include "client/agent/deploy/ui/LocalProjectsHooks.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/config/BuildSettings.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/host/HostServicesClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/core/vault/CredentialVault.h"
#include "client/core/vault/StoredCredential.h"
#include "client/sessions/assistant/ui/CommandAssistantPanel.h"
#include "client/sessions/editor/EditorModule.h"
#include "client/sessions/editor/FilesLayoutState.h"
#include "client/sessions/editor/FilesTabLayout.h"
#include "client/sessions/editor/ViewHandoff.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/FileService.h"
#include "client/sessions/files/TransferJobs.h"
#include "client/sessions/files/UnsavedEdits.h"
#include "client/sessions/files/panes/FileOperations.h"
#include "client/sessions/files/panes/ui/FileTreePane.h"
#include "client/sessions/files/panes/ui/TransferPane.h"
#include "client/sessions/monitor/MonitorStore.h"
#include "client/sessions/monitor/ui/MonitorPanel.h"
#include "client/sessions/sidebar/WorkspaceSidebar.h"
#include "client/sessions/terminal/ConnectionStoreAdapter.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/sessions/terminal/TerminalRegistry.h"
#include "client/sessions/terminal/ui/TerminalFactory.h"
#include "client/sessions/terminal/ui/TerminalSessionsView.h"
#include "client/sessions/transfer/ui/TransferWorkspace.h"
#include "client/shell/BillingStatusStore.h"
#include "client/shell/ModelSettings.h"
#include "client/shell/ShellServices.h"
#include "client/shell/ShellView.h"
#include "client/shell/StoreConnections.h"
#include "client/shell/WorkspaceShell.h"
#include "client/ui/LazyWidget.h"
#include "client/ui/ThemeApplier.h"
#include "client/ui/WidgetDialogs.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace corvane {

ClientApplication::ClientApplication(ClientEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_storage(std::make_unique<LocalStorage>(
          m_environment.storagePath.isEmpty() ? LocalStorage::defaultFilePath() : m_environment.storagePath))
    , m_language(new LanguageStore(m_storage.get(), this))
    , m_theme(new ThemeStore(m_storage.get(), this))
    , m_settings(new SettingsStore(m_storage.get(), this))
    , m_themeApplier(new ThemeApplier(m_theme, m_settings, this))
    , m_dialogs(std::make_unique<WidgetDialogs>(m_language, [this] { return m_rootView.data(); }))
{
    if (!m_environment.tokenStorage)
        return;
    const OriginPolicy policy = m_environment.originPolicy;
    m_api = new api::ServiceClient(
        m_storage.get(), m_environment.tokenStorage.get(), m_language,
        [policy](const QUrl &url) { return policy.allows(url); }, this);
    if (m_environment.host)
        m_vault = new vault::CredentialVault(
            m_environment.host, m_api, m_storage.get(), m_environment.deviceKeySecrets.get(), this);
    m_connections = new ConnectionStore(m_api, m_vault, m_storage.get(), m_language, m_dialogs.get(), this);
    m_terminalBinding = new TerminalBindingStore(this);
    m_terminalConnections = new terminal::ConnectionStoreAdapter(m_connections, this);
    m_terminals = new terminal::TerminalRegistry(m_api, m_language, m_settings, m_terminalConnections, this);
    m_terminals->setSurfaceFactory(terminal::terminalViewFactory(m_theme));
    m_shellConnections = new shell::StoreConnections(m_connections, this);
    m_agentApi = new agent::AgentApi(m_api, m_language, QUrl(build::webBaseUrl()).host(), this);
    m_agentChat = new agent::AgentChatStore(m_agentApi, m_storage.get(), this);
    m_modelSettings
        = new shell::ModelSettings(m_api, m_storage.get(), m_environment.modelKeys.get(), m_language, this);
    m_fileService = std::make_unique<files::FileService>(m_api);
    m_fileExplorer = new files::FileExplorerStore(m_fileService.get(), m_storage.get(), this);
    m_fileOperations
        = new files::FileOperations(m_fileExplorer, m_dialogs.get(), m_language, m_terminalBinding, this);
    m_transferJobs = new files::TransferJobs(
        m_fileExplorer,
        [dialogs = m_dialogs.get(), language = m_language](const QString &message) {
            AlertRequest request;
            request.title = language->t(QStringLiteral("uploadFailedAlert"));
            request.message = message;
            request.kind = AlertRequest::Kind::Error;
            dialogs->alert(request).detach();
        },
        this);
    // The sign-in state reads the token the service client holds, so it is created
    // only once the token is back from protected storage. Nothing waits on the first
    // paint for this. The restore may end without ever suspending; the sign-in state
    // is still created from the event loop, so that sessionRestored never fires inside
    // this constructor, before anyone could have connected to it.
    auto restore = [](QPointer<ClientApplication> self, api::ServiceClient *client) -> Task<void> {
        co_await client->restore();
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [app = self.data()] { app->createSignInState(); }, Qt::QueuedConnection);
    };
    restore(this, m_api).detach();
}

void ClientApplication::createSignInState()
{
    m_auth = new AuthStore(m_api, m_storage.get(), m_language, this);
    m_terminals->setAuthStore(m_auth);
    const OriginPolicy policy = m_environment.originPolicy;
    shell::PollSettings poll;
    poll.network = m_api->network();
    poll.webBaseUrl = build::webBaseUrl();
    poll.originCheck = [policy](const QUrl &url) { return policy.allows(url); };
    QPointer<ClientApplication> self(this);
    m_shellServices = new shell::ShellServices(
        m_auth, m_api, m_language, m_environment.host,
        [self](const QString &url) {
            if (self)
                self->openUrl(url);
        },
        poll, this);
    // Development only: `./dev run` without a display has nobody to press the sign-in
    // button; its local service approves the request by itself.
    if (qEnvironmentVariableIntValue("CORVANE_AUTO_SIGN_IN") == 1 && !m_auth->isAuthenticated()) {
        m_shellServices->session()->addFirstDisplayHook(
            [services = m_shellServices] { services->signIn()->startDesktopSignIn(); });
    }
    // Per-user state of the terminals goes with the user; the registry also closes every
    // terminal by itself when the service rejects the token.
    m_shellServices->session()->addSignOutReset(
        [terminals = m_terminals] { terminals->closeAllTerminals(); });
    m_shellServices->session()->addSignOutReset([binding = m_terminalBinding] { binding->reset(); });
    m_shellServices->session()->addSignOutReset([chat = m_agentChat] { chat->reset(); });
    // Edited files outlive a sign-out nobody asked for, in memory, for the same user.
    m_unsavedEdits = new files::UnsavedEdits(m_fileExplorer, m_auth, m_dialogs.get(), m_language, this);
    m_shellServices->session()->addSignOutReset([explorer = m_fileExplorer, edits = m_unsavedEdits] {
        edits->keepForLater();
        explorer->closeAllTabs();
    });
    // Transfers are the user's: they stop at a sign-out, and no outcome reaches a view.
    m_shellServices->session()->addSignOutReset([jobs = m_transferJobs] { jobs->reset(); });
    // The service keeps the user's model choice in memory only: it gets it at every
    // sign-in, and at start when the restored token is still good.
    auto applyModel = [settings = QPointer<shell::ModelSettings>(m_modelSettings)] {
        if (settings)
            settings->apply().detach();
    };
    if (m_auth->isAuthenticated())
        applyModel();
    connect(m_auth, &AuthStore::isAuthenticatedChanged, this, [applyModel](bool signedIn) {
        if (signedIn)
            applyModel();
    });
    if (m_shellView)
        m_shellView->attach(m_shellServices, m_shellView->context());
    else
        m_shellServices->session()->setConnections(m_shellConnections);
    emit sessionRestored();
}

void ClientApplication::openUrl(const QString &url)
{
    if (m_environment.openUrl) {
        m_environment.openUrl(url);
        return;
    }
    auto fallback
        = webOnlyFallback([](const QString &target) { return QDesktopServices::openUrl(QUrl(target)); });
    if (m_environment.host)
        openExternalUrl(*m_environment.host, url, fallback).detach();
    else
        fallback(url);
}

ClientApplication::~ClientApplication()
{
    // The window is going away: the connections still up are told to disconnect.
    if (m_shellServices)
        m_shellServices->session()->sendUnloadDisconnects();
    // The views (the window's central widget) point at the stores: they go first, while
    // the stores are still whole. The stores point at the storage; they go next.
    delete m_rootView.data();
    const QObjectList stores = children();
    qDeleteAll(stores);
}

Dialogs *ClientApplication::dialogs() const
{
    return m_dialogs.get();
}

QWidget *ClientApplication::createRootView(QWidget *parent)
{
    shell::ShellContext context;
    context.language = m_language;
    context.theme = m_theme;
    context.settings = m_settings;
    context.api = m_api;
    context.vault = m_vault;
    context.modelSettings = m_modelSettings;
    QPointer<ClientApplication> self(this);
    context.openUrl = [self](const QString &url) {
        if (self)
            self->openUrl(url);
    };
    if (m_connections) {
        context.vaultConnections = [connections = QPointer<ConnectionStore>(m_connections)] {
            QList<vault::VaultConnection> list;
            if (!connections)
                return list;
            for (const Connection &c : connections->connections())
                list.append({ c.id, c.name, c.host, c.port, c.username, int(c.authType) });
            return list;
        };
    }
    context.signOut = [self] {
        if (self && self->m_unsavedEdits)
            self->m_unsavedEdits->signOut().detach();
        else if (self && self->m_auth)
            self->m_auth->logout();
    };
    m_shellView = new shell::ShellView(context, parent);
    m_rootView = m_shellView;
    connect(m_shellView, &QObject::destroyed, this, [this] { m_shellView = nullptr; });
    if (m_shellConnections) {
        m_shellView->setConnections(m_shellConnections);
        m_shellView->addWorkspaceBuilder(
            [this](shell::WorkspaceShell &workspace) { fillWorkspace(workspace); });
    }
    if (m_shellServices)
        m_shellView->attach(m_shellServices, context);
    return m_shellView;
}

void ClientApplication::fillWorkspace(shell::WorkspaceShell &workspace)
{
    shell::WorkspaceState *state = workspace.state();

    // The connection list (and later the file panes) left of the main area. Opening a
    // row selects and connects it (the list does that) and brings its terminal forward.
    auto *sidebar = new WorkspaceSidebar(m_connections, m_language, m_theme, m_dialogs.get());
    sidebar->setSizedByContainer();
    auto followTab = [sidebar](const QString &tab) {
        if (const auto t = WorkspaceSidebar::tabFromName(tab))
            sidebar->setActiveTab(*t);
    };
    followTab(state->activeTab());
    connect(state, &shell::WorkspaceState::activeTabChanged, sidebar, followTab);
    connect(sidebar, &WorkspaceSidebar::openTerminalRequested, state, [state] {
        state->setActiveTab(QString::fromLatin1(shell::WorkspaceState::kServers));
        state->requestTerminal();
    });
    connect(&workspace, &shell::WorkspaceShell::addConnectionRequested, sidebar,
        [sidebar] { sidebar->openEditor(std::nullopt); });
    workspace.setPlaceWidget(shell::WorkspacePlace::Sidebar, sidebar);

    // The remote file panes under the sidebar's "files" and "sftp" tabs, browsing the
    // explorer connection the sidebar picks.
    files::FilePaneContext filePanes { m_connections, m_fileExplorer, m_fileOperations, m_language, m_theme,
        m_dialogs.get(), m_transferJobs };
    // Each built the first time its tab is shown.
    sidebar->setPane(WorkspaceSidebar::Tab::Files,
        new LazyWidget([filePanes](QWidget *parent) { return new files::FileTreePane(filePanes, parent); }));
    sidebar->setPane(WorkspaceSidebar::Tab::Sftp,
        new LazyWidget([filePanes](QWidget *parent) { return new files::TransferPane(filePanes, parent); }));
    sidebar->setExplorerHooks([explorer = m_fileExplorer] { return explorer->activeConnectionId(); },
        [explorer = m_fileExplorer](const QString &id) { explorer->switchConnection(id); });

    // The local half of the transfers in the "sftp" tab, built when first shown.
    workspace.setPlaceFactory(shell::WorkspacePlace::Sftp, [this](shell::WorkspaceShell &) -> QWidget * {
        auto *transfers = new transfer::TransferController(
            m_connections, m_fileExplorer, m_transferJobs, m_dialogs.get(), m_language);
        auto *view = new transfer::TransferWorkspace(transfers, m_language, m_theme);
        transfers->setParent(view);
        return view;
    });

    // The terminal of the selected connection, in the "servers" tab.
    auto *terminals = new terminal::TerminalSessionsView(m_terminals, m_language, m_terminalBinding);
    terminals->onTerminalSessionChange = [state](const std::optional<QString> &sessionId) {
        state->setActiveTerminalSession(sessionId.value_or(QString()));
    };
    terminals->setMonitorToggle([state] { state->setMonitorOpen(!state->monitorOpen()); });
    terminals->setMonitorOpen(state->monitorOpen());
    connect(state, &shell::WorkspaceState::monitorOpenChanged, terminals,
        &terminal::TerminalSessionsView::setMonitorOpen);
    // Beside the terminal: the host monitor and the command assistant, each built the
    // first time it is opened.
    auto *monitorPanel = new LazyWidget([this, state](QWidget *parent) {
        auto *store = new monitor::MonitorStore(m_api, m_terminalConnections, m_language);
        auto *panel = new monitor::MonitorPanel(store, m_language, m_theme, parent);
        store->setParent(parent); // outlives the panel, as the panel is deleted first
        panel->onClose = [state] { state->setMonitorOpen(false); };
        return panel;
    });
    auto *assistantPanel = new LazyWidget([this, terminals](QWidget *parent) {
        auto *panel
            = new assistant::CommandAssistantPanel(m_terminalConnections, m_language, m_theme, parent);
        connect(panel, &assistant::CommandAssistantPanel::insertRequested, terminals,
            &terminal::TerminalSessionsView::typeIntoTerminal);
        return panel;
    });
    terminals->setSidePanels(monitorPanel, assistantPanel);

    // The one terminal view also shows in the "files" tab, beside or in front of the
    // editor: it moves to whichever of the two places is on screen.
    auto *terminalHandoff = new editor::ViewHandoff(terminals, &workspace);
    workspace.setPlaceWidget(shell::WorkspacePlace::Servers, terminalHandoff->createSlot());

    // The chat with the agent beside the terminals.
    auto *chat = new agent::RightSidebar(m_agentChat, m_connections, m_storage.get(), m_language, m_theme);
    agent::RightSidebar::Hooks hooks;
    hooks.liveTerminalSession
        = [registry = QPointer<terminal::TerminalRegistry>(m_terminals)](
              const QString &id) { return registry ? registry->getLiveTerminalSessionId(id) : std::nullopt; };
    hooks.refreshBilling = [billing = QPointer<shell::BillingStatusStore>(workspace.context().billing)] {
        if (billing)
            billing->refresh(true).detach();
    };
    agent::deploy::installLocalProjects(
        chat, hooks, { m_connections, m_fileService.get(), m_api, m_terminalBinding, m_language, dialogs() });
    hooks.openModelSettings = [frame = QPointer<shell::WorkspaceShell>(&workspace)] {
        if (frame)
            frame->openSettings(QStringLiteral("model"));
    };
    chat->setHooks(std::move(hooks));
    if (m_modelSettings) {
        // A model handed to the service ends the chat's "no model" notice; a service
        // that says it has none while the user has chosen one (it was restarted) gets
        // the choice again.
        connect(m_modelSettings, &shell::ModelSettings::applied, chat,
            [chat] { chat->runController()->setModelMissing(false); });
        connect(chat->runController(), &agent::RunController::modelMissingChanged, m_modelSettings,
            [settings = m_modelSettings](bool missing) {
                if (missing && !settings->config().isEmpty())
                    settings->apply().detach();
            });
    }
    chat->viewContext().openUrl = [this](const QString &url) { openUrl(url); };
    chat->setActiveTerminalSessionId(state->activeTerminalSession());
    connect(state, &shell::WorkspaceState::activeTerminalSessionChanged, chat,
        &agent::RightSidebar::setActiveTerminalSessionId);
    if (m_auth) {
        auto remove = m_auth->addUnauthorizedListener([chat = QPointer<agent::RightSidebar>(chat)] {
            if (chat)
                chat->onSessionExpired();
        });
        connect(chat, &QObject::destroyed, this, [remove] { remove(); });
    }
    // The host the chat works on: action cards, the terminal binding, attachments.
    agent::ChatBinding::Deps chatBinding { chat, m_agentChat, m_terminalBinding, m_connections,
        m_fileExplorer, m_api, m_terminals, {}, {} };
    chatBinding.editorSelection = [chat = QPointer<agent::RightSidebar>(chat)]() -> QString {
        // The editor lives in a module loaded on first use: ask for its selection by name.
        auto *files = chat ? chat->window()->findChild<QWidget *>(QStringLiteral("fileWorkspace")) : nullptr;
        return files ? files->property("selectedText").toString() : QString();
    };
    new agent::ChatBinding(std::move(chatBinding));
    workspace.setPlaceWidget(shell::WorkspacePlace::Chat, chat);

    // The "files" tab: built the first time it is shown, its editor a turn later.
    editor::followFileConnection(state, m_connections, m_fileExplorer);
    workspace.setPlaceFactory(
        shell::WorkspacePlace::Files, [this, terminalHandoff](shell::WorkspaceShell &shell) {
            // The editor comes from its own module (with QScintilla), mapped only now.
            auto editorFactory = [this](QWidget *parent) -> QWidget * {
                return editor::createFileWorkspace(
                    { m_fileExplorer, m_language, m_theme, m_settings, m_dialogs.get(), m_terminalBinding },
                    parent);
            };
            return new editor::FilesTabLayout(m_fileExplorer, shell.state(), m_language, m_theme,
                m_dialogs.get(), editorFactory, terminalHandoff->createSlot());
        });
}

} // namespace corvane
