#include "client/app/ClientApplication.h"
#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/sessions/assistant/ui/CommandAssistantPanel.h"
#include "client/sessions/editor/EditorModule.h"
#include "client/sessions/editor/FilesTabLayout.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/panes/ui/FileTreePane.h"
#include "client/sessions/monitor/ui/MonitorPanel.h"
#include "client/sessions/sidebar/WorkspaceSidebar.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/sessions/terminal/TerminalRegistry.h"
#include "client/sessions/terminal/ui/TerminalSessionsView.h"
#include "client/shell/ShellView.h"
#include "client/shell/WorkspaceShell.h"
#include "tests/support/FakeService.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <coroutine>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Whether a shared library whose file name starts with `name` is mapped in this process.
bool mapsLibrary(const char *name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QByteArray("/") + name);
}

class StoredToken : public api::AccessTokenStorage
{
public:
    explicit StoredToken(std::optional<QString> token)
        : m_token(std::move(token))
    {
    }
    Task<api::TokenStorageResult> load() override { co_return api::TokenStorageResult { true, m_token, {} }; }
    Task<api::TokenStorageResult> save(const QString &token) override
    {
        m_token = token;
        co_return api::TokenStorageResult {};
    }
    Task<api::TokenStorageResult> erase() override
    {
        m_token.reset();
        co_return api::TokenStorageResult {};
    }

private:
    std::optional<QString> m_token;
};

// A credential store that is slow to answer: the load waits until the test lets it go.
class HeldToken : public api::AccessTokenStorage
{
public:
    struct Hold
    {
        HeldToken *owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { owner->m_waiting = waiting; }
        void await_resume() const noexcept { }
    };
    bool loading() const { return bool(m_waiting); }
    void release() { std::exchange(m_waiting, nullptr).resume(); }

    Task<api::TokenStorageResult> load() override
    {
        co_await Hold { this };
        co_return api::TokenStorageResult { true, QStringLiteral("late-token"), {} };
    }
    Task<api::TokenStorageResult> save(const QString &) override { co_return api::TokenStorageResult {}; }
    Task<api::TokenStorageResult> erase() override { co_return api::TokenStorageResult {}; }

private:
    std::coroutine_handle<> m_waiting;
};

ClientEnvironment environment(const QTemporaryDir &dir, std::shared_ptr<api::AccessTokenStorage> tokens)
{
    ClientEnvironment env;
    env.productName = "Corvane Desktop";
    env.version = "0.1.1";
    env.originPolicy = OriginPolicy::fromBuildSettings();
    env.storagePath = dir.filePath("storage.sqlite");
    env.tokenStorage = std::move(tokens);
    return env;
}

} // namespace

// The sign-in state must see the token that was kept from the last run, so it may only
// be created once the service client has it back from protected storage.
TEST(ClientApplication, SignInStateStartsFromTheRestoredToken)
{
    QTemporaryDir dir;
    ClientApplication app(environment(dir, std::make_shared<StoredToken>(QStringLiteral("kept-token"))));
    ASSERT_NE(app.serviceClient(), nullptr);
    EXPECT_NE(app.connections(), nullptr) << "the connection registry exists with the service client";
    ASSERT_TRUE(test::waitUntil([&] { return app.auth() != nullptr; }));
    EXPECT_EQ(app.auth()->token(), QStringLiteral("kept-token"));
}

TEST(ClientApplication, WithoutTokenStorageNothingTalksToTheService)
{
    QTemporaryDir dir;
    ClientApplication app(environment(dir, nullptr));
    EXPECT_EQ(app.serviceClient(), nullptr);
    EXPECT_EQ(app.auth(), nullptr);
    EXPECT_EQ(app.connections(), nullptr);
}

// Even when the token comes back at once, whoever connects right after construction
// hears that the session is restored.
TEST(ClientApplication, SessionRestoredReachesListenersConnectedAfterConstruction)
{
    QTemporaryDir dir;
    ClientApplication app(environment(dir, std::make_shared<StoredToken>(QStringLiteral("kept-token"))));
    EXPECT_EQ(app.auth(), nullptr) << "not yet: nobody could have listened";
    bool restored = false;
    QObject::connect(&app, &ClientApplication::sessionRestored, &app, [&] { restored = true; });
    ASSERT_TRUE(test::waitUntil([&] { return restored; }));
    ASSERT_NE(app.auth(), nullptr);
    EXPECT_EQ(app.auth()->token(), QStringLiteral("kept-token"));
}

TEST(ClientApplication, DestroyedBeforeTheTokenIsBackIsHarmless)
{
    QTemporaryDir dir;
    auto tokens = std::make_shared<HeldToken>();
    {
        ClientApplication app(environment(dir, tokens));
        ASSERT_TRUE(tokens->loading());
    }
    // The load ends after the application is gone: nothing may touch it any more.
    tokens->release();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(tokens->loading());
}

// The one composition root: after sign-in the workspace holds the real sidebar over the
// application's connection registry and the terminal sessions view; opening a row brings
// the terminal forward, the top bar's chip follows the registry, and sign-out empties
// the registry, the terminals and the pending chat tags.
TEST(ClientApplication, SignedInWorkspaceIsBuiltOnTheApplicationsStores)
{
    test::FakeService fake;
    fake.route("GET", "/api/v1/auth/me",
        test::FakeResponse::envelope(Json { { "id", "u1" }, { "email", "ada@example.com" } }));
    fake.route("GET", "/api/v1/ssh/connection_list",
        test::FakeResponse::envelope(Json::array({
            Json { { "connectionId", "c1" }, { "connectionName", "web" }, { "host", "10.0.0.1" },
                { "port", 22 }, { "username", "root" }, { "authType", 1 }, { "status", 0 } },
            Json { { "connectionId", "c2" }, { "connectionName", "" }, { "host", "10.0.0.2" }, { "port", 22 },
                { "username", "deploy" }, { "authType", 1 }, { "status", 0 } },
        })));
    qputenv("CORVANE_SERVICE_URL", fake.baseUrl().toUtf8());
    qputenv("CORVANE_WEB_URL", fake.baseUrl().toUtf8());
    QTemporaryDir dir;
    ClientApplication app(environment(dir, std::make_shared<StoredToken>(QStringLiteral("kept-token"))));
    QWidget window;
    window.resize(1180, 760);
    QWidget *root = app.createRootView(&window);
    root->resize(window.size());
    window.show();

    ASSERT_TRUE(test::waitUntil([&] { return app.shellView()->workspace() != nullptr; }));
    shell::WorkspaceShell *workspace = app.shellView()->workspace();
    auto *sidebar = qobject_cast<WorkspaceSidebar *>(workspace->placeWidget(shell::WorkspacePlace::Sidebar));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_NE(
        workspace->placeWidget(shell::WorkspacePlace::Servers)->findChild<terminal::TerminalSessionsView *>(),
        nullptr);
    EXPECT_EQ(workspace->placeWidget(shell::WorkspacePlace::Files), nullptr) << "built when first shown";
    EXPECT_TRUE(app.connections()->heartbeatRunning()) << "signed in: the heartbeat runs";

    // The sidebar lists what the application's registry fetched.
    ASSERT_TRUE(test::waitUntil([&] { return app.connections()->connections().size() == 2; }));

    // The chip names the current connection: its name, else its user name.
    auto chipText = [&] {
        QStringList texts;
        for (const QLabel *label : workspace->connectionChip()->findChildren<QLabel *>())
            texts << label->text();
        return texts.join(QLatin1Char('|'));
    };
    app.connections()->selectConnection(QStringLiteral("c2"));
    EXPECT_TRUE(test::waitUntil([&] { return chipText().contains(QStringLiteral("deploy")); }))
        << chipText().toStdString();
    app.connections()->selectConnection(QStringLiteral("c1"));
    EXPECT_TRUE(test::waitUntil([&] { return chipText().contains(QStringLiteral("web")); }))
        << chipText().toStdString();

    // Nothing of the file views, nor the editor's module (and QScintilla with it), is
    // loaded before the files tab is first shown.
    EXPECT_EQ(workspace->findChild<files::FileTreePane *>(), nullptr);
    const bool loadedBefore = editor::editorModuleLoaded(); // by an earlier test of this process
    if (!loadedBefore) {
        EXPECT_FALSE(mapsLibrary("libqscintilla2"));
    }

    // Opening a row brings the terminal to the front, even from another tab.
    workspace->state()->setActiveTab(QString::fromLatin1(shell::WorkspaceState::kFiles));
    EXPECT_EQ(sidebar->activeTab(), WorkspaceSidebar::Tab::Files) << "the sidebar follows the rail";
    // The files tab is built as it shows, and the file views browse the preferred connection.
    ASSERT_TRUE(test::waitUntil([&] {
        return qobject_cast<editor::FilesTabLayout *>(workspace->placeWidget(shell::WorkspacePlace::Files));
    }));
    EXPECT_EQ(app.fileExplorer()->activeConnectionId().value_or(QString()), QStringLiteral("c1"));
    EXPECT_NE(workspace->findChild<files::FileTreePane *>(), nullptr);
    // The editor follows a turn later, from its module.
    auto *filesTab
        = qobject_cast<editor::FilesTabLayout *>(workspace->placeWidget(shell::WorkspacePlace::Files));
    ASSERT_TRUE(test::waitUntil([&] { return filesTab->editorHost()->view() != nullptr; }));
    EXPECT_STREQ(filesTab->editorHost()->view()->metaObject()->className(), "corvane::editor::FileWorkspace");
    EXPECT_TRUE(editor::editorModuleLoaded());
    EXPECT_TRUE(mapsLibrary("libqscintilla2"));
    emit sidebar->openTerminalRequested(QStringLiteral("c1"));
    EXPECT_EQ(workspace->state()->activeTab(), QString::fromLatin1(shell::WorkspaceState::kServers));
    EXPECT_TRUE(workspace->state()->terminalOpened());
    EXPECT_TRUE(workspace->state()->terminalInFront());

    // Sign-out: every per-user store is emptied and the workspace goes.
    app.terminalBinding()->addInputTag(
        { QStringLiteral("ls"), QStringLiteral("ls -la"), QStringLiteral("terminal") });
    app.auth()->logout();
    ASSERT_TRUE(test::waitUntil([&] { return app.shellView()->workspace() == nullptr; }));
    EXPECT_TRUE(app.connections()->connections().isEmpty());
    EXPECT_FALSE(app.connections()->currentConnectionId().has_value());
    EXPECT_FALSE(app.connections()->heartbeatRunning());
    EXPECT_TRUE(app.terminalBinding()->inputTags().isEmpty());
    EXPECT_TRUE(app.terminals()->connectionIds().isEmpty());
    qunsetenv("CORVANE_SERVICE_URL");
    qunsetenv("CORVANE_WEB_URL");
}

// The terminal view of a signed-in workspace carries the host monitor (opened through the
// shell's state) and the command assistant, and its header switches between them.
TEST(ClientApplication, TheTerminalViewCarriesTheHostMonitorAndTheCommandAssistant)
{
    test::FakeService fake;
    fake.route("GET", "/api/v1/auth/me",
        test::FakeResponse::envelope(Json { { "id", "u1" }, { "email", "ada@example.com" } }));
    fake.route("GET", "/api/v1/ssh/connection_list",
        test::FakeResponse::envelope(Json::array(
            { Json { { "connectionId", "c1" }, { "connectionName", "web" }, { "host", "10.0.0.1" },
                { "port", 22 }, { "username", "root" }, { "authType", 1 }, { "status", 0 } } })));
    qputenv("CORVANE_SERVICE_URL", fake.baseUrl().toUtf8());
    qputenv("CORVANE_WEB_URL", fake.baseUrl().toUtf8());
    QTemporaryDir dir;
    ClientApplication app(environment(dir, std::make_shared<StoredToken>(QStringLiteral("kept-token"))));
    QWidget window;
    window.resize(1180, 760);
    QWidget *root = app.createRootView(&window);
    root->resize(window.size());
    window.show();

    ASSERT_TRUE(test::waitUntil([&] { return app.shellView()->workspace() != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return app.connections()->connections().size() == 1; }));
    shell::WorkspaceShell *workspace = app.shellView()->workspace();
    shell::WorkspaceState *state = workspace->state();
    app.connections()->selectConnection(QStringLiteral("c1"));
    state->setActiveTab(QString::fromLatin1(shell::WorkspaceState::kServers));
    state->requestTerminal();
    // The "servers" place holds the slot the terminal view moves into (it also shows in
    // the "files" tab).
    QWidget *servers = workspace->placeWidget(shell::WorkspacePlace::Servers);
    ASSERT_NE(servers, nullptr);
    auto *view = servers->findChild<terminal::TerminalSessionsView *>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return view->isVisible(); }));
    // Neither panel is built before it is first opened.
    EXPECT_EQ(view->findChild<monitor::MonitorPanel *>(), nullptr);
    EXPECT_EQ(view->findChild<assistant::CommandAssistantPanel *>(), nullptr);

    state->setMonitorOpen(true);
    auto *monitor = view->findChild<monitor::MonitorPanel *>();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isVisible());
    // Signing in marks every connection disconnected; the view is connecting it now (the
    // password prompt waits), so the monitor asks the host nothing yet.
    EXPECT_EQ(monitor->bodyTexts(),
        (QStringList {
            "This host is not connected. CPU, memory, and disk metrics are available after connection.",
            "Connect to the server before viewing monitoring" }));
    EXPECT_EQ(monitor->headerSubtitle().left(6), "web · ");
    EXPECT_EQ(fake.count("GET", "/api/v1/ssh/monitor/snapshot"), 0);

    QToolButton *assistantToggle = nullptr;
    for (QToolButton *b : view->findChildren<QToolButton *>())
        if (b->text() == QLatin1String("Command assistant"))
            assistantToggle = b;
    ASSERT_NE(assistantToggle, nullptr);
    assistantToggle->click();
    auto *assistant = view->findChild<assistant::CommandAssistantPanel *>();
    ASSERT_NE(assistant, nullptr);
    EXPECT_FALSE(state->monitorOpen());
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_TRUE(assistant->isVisible());
    EXPECT_FALSE(assistant->sudoHintShown()) << "root needs no prefix";
    monitor->closeButton()->click(); // hidden already: nothing changes
    EXPECT_FALSE(state->monitorOpen());
}
