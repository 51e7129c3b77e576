// Screenshots of the shell for looking at it: every theme, both languages, both window
// sizes. Off by default; run with
//   CORVANE_SHOTS_DIR=build/shots shell_ui_test --gtest_also_run_disabled_tests --gtest_filter='*Shots*'

#include "ShellFixture.h"

#include "client/agent/AgentApi.h"
#include "client/agent/AgentChatStore.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/shell/BillingStatusStore.h"
#include "client/shell/ModelSettings.h"
#include "client/shell/SecuritySettings.h"
#include "client/shell/SettingsDialog.h"
#include "client/shell/ShellServices.h"
#include "client/shell/ShellView.h"
#include "client/shell/WorkspaceShell.h"
#include "client/ui/ThemeApplier.h"
#include "host/credentials/CredentialModelKeyStorage.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QToolButton>

using namespace corvane;
using namespace corvane::shell;

namespace {

// Adds nothing to the fixture; it gives the pictures a suite name that the filter can select.
class ShellShots : public test::ShellFixture
{
};

// Writes one picture into a directory that must already exist. Pending events are handled first,
// so that outstanding layout and text changes are in the picture.
void save(QWidget *widget, const QString &dir, const QString &name)
{
    QCoreApplication::processEvents();
    widget->grab().save(QDir(dir).filePath(name + ".png"));
}

} // namespace

// Produces files and checks nothing. Each combination of language, theme and window size gets a
// fresh view, which is taken signed out, then with its workspace, then with each settings section,
// and last with the account menu.
TEST_F(ShellShots, DISABLED_Screenshots)
{
    // Without the variable, the pictures go to "shots" under the working directory.
    const QString dir = qEnvironmentVariable("CORVANE_SHOTS_DIR", "shots");
    QDir().mkpath(dir);
    fake.route("GET", "/api/v1/billing/status",
        test::FakeResponse::envelope(
            Json { { "aiRequestsRemaining", 820 }, { "dailyAiQuota", 1000 }, { "planName", "Local" } }));
    // The three entries differ in the fields they carry: the first has an address and a detail,
    // the second a user and a connection, and the third not even a time. The pictures thus show
    // how missing values are drawn.
    fake.route("GET", "/api/v1/audit_logs/recent",
        test::FakeResponse::envelope(
            Json::array({ Json { { "id", 1 }, { "result", "SUCCESS" }, { "actionType", "LOGIN" },
                              { "createdAt", "2026-05-27T09:24:18Z" }, { "ipAddress", "127.0.0.1" },
                              { "detail", "desktop sign-in approved in the browser" } },
                Json { { "id", 2 }, { "result", "BLOCKED" }, { "actionType", "COMMAND_EXEC" },
                    { "createdAt", "2026-05-27T09:30:00Z" }, { "userId", "u1" }, { "connectionId", "c-17" } },
                Json { { "id", 3 }, { "result", "FAILED" }, { "actionType", "SSH_CONNECT" } } })));
    ThemeStore theme(&storage);
    SettingsStore settings(&storage);
    // The applier is given both stores, so setting the theme in the loop is the only step needed
    // for each theme.
    ThemeApplier applier(&theme, &settings);
    QNetworkAccessManager network;
    ShellContext context;
    context.language = &language;
    context.theme = &theme;
    context.settings = &settings;
    context.api = client.get();
    context.openUrl = [](const QString &) {};
    // The AI model section with a choice made, its key stored and a test that answered.
    fake.route(
        "POST", "/api/v1/agent/model-config/test", test::FakeResponse::envelope(Json { { "reply", "OK" } }));
    // Written before the model settings are constructed, because they take their saved choice from
    // the preferences at that point.
    storage.setItem(QLatin1String(ModelSettings::kStorageKey),
        QStringLiteral("{\"baseUrl\":\"https://api.example.com/v1\",\"model\":\"gpt-4o-mini\"}"));
    host::CredentialModelKeyStorage modelKeys(&credentials);
    test::await(modelKeys.save(QStringLiteral("sk-shots-key")));
    ModelSettings modelSettings(client.get(), &storage, &modelKeys, &language);
    client->saveAccessToken(QStringLiteral("tok"));
    // No key is passed, so the test uses the one stored above. Its outcome stays in the model and
    // is what the section shows in the pictures.
    test::await(modelSettings.test(modelSettings.config(), std::nullopt));
    context.modelSettings = &modelSettings;
    // The chat beside the terminals, where the service has no model yet.
    fake.route("GET", "/api/v1/agents",
        test::FakeResponse::envelope(
            Json::array({ { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
    fake.route("GET", "/api/v1/agent-sessions", test::FakeResponse::envelope(Json::array()));
    agent::AgentApi agentApi(client.get(), &language, QStringLiteral("corvane.app"));
    agent::AgentChatStore chatStore(&agentApi, &storage);
    // Fetched once for all pictures, before any view creates a draft session for this agent type.
    test::await(chatStore.fetchAgents());
    PollSettings poll;
    poll.network = &network;
    // Points the sign-in settings at the fake, so nothing here refers to a real site.
    poll.webBaseUrl = fake.baseUrl();
    ShellServices services(auth.get(), client.get(), &language, nullptr, context.openUrl, poll);
    test::FakeConnections connections;
    connections.chip = ConnectionChip { "prod-gateway", true };

    for (const QString &lang : { QStringLiteral("en-US"), QStringLiteral("zh-CN") }) {
        // The language is set before the view is built, since the chat answer below is translated
        // once, when it is added, and then kept as plain text.
        language.setLanguage(lang);
        for (const QString &name : ThemeStore::themeNames()) {
            theme.setTheme(name);
            for (const QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                // For en-US, a theme named light and the larger size, the tag is
                // "en-US-light-1180", and the first file becomes signin-en-US-light-1180.png. The
                // width alone tells the two sizes apart.
                const QString tag = QStringLiteral("%1-%2-%3").arg(lang, name).arg(size.width());
                // The auth store outlives each view, so the sign-in of the previous round has to
                // be undone before the sign-in view can be taken.
                auth->logout();
                ShellView view(context);
                // Registered before the view is attached; the workspace it fills is built after
                // the sign-in further down.
                view.addWorkspaceBuilder([&](WorkspaceShell &workspace) {
                    // The chat store is shared by all rounds. Without the reset, the draft
                    // sessions of earlier pictures would still be in it.
                    chatStore.reset();
                    auto *chat = new agent::RightSidebar(&chatStore, nullptr, &storage, &language, &theme);
                    agent::RightSidebar::Hooks hooks;
                    hooks.openModelSettings = [] {};
                    chat->setHooks(hooks);
                    const QString sid = chatStore.createLocalDraftSession(QStringLiteral("ssh_ops"));
                    agent::AgentMessage question;
                    question.id = QStringLiteral("u1");
                    question.role = QStringLiteral("user");
                    question.content = QStringLiteral("How full is the disk?");
                    // A fixed time keeps the message the same from one run to the next.
                    question.timestamp = 1765790000000LL;
                    chatStore.addMessage(sid, question);
                    // The copy carries the time over; only the id, the role and the text are
                    // replaced.
                    agent::AgentMessage answer = question;
                    answer.id = QStringLiteral("a1");
                    answer.role = QStringLiteral("assistant");
                    answer.content = language.t(QStringLiteral("modelNotConfigured"));
                    chatStore.addMessage(sid, answer);
                    // No chat run takes place here, so the state of a missing model is set
                    // directly.
                    chat->runController()->setModelMissing(true);
                    workspace.setPlaceWidget(WorkspacePlace::Chat, chat);
                });
                view.resize(size);
                view.attach(&services, context);
                view.setConnections(&connections);
                view.show();
                save(&view, dir, "signin-" + tag);
                auth->applyServerToken(
                    "tok", Json { { "email", "ada@example.com" }, { "displayName", "Ada Lovelace" } });
                // Signing out emptied the billing status, so this waits for a new reading. The
                // result is ignored: after 2 seconds the picture is taken with whatever is there.
                test::waitUntil([&] { return services.billing()->status().is_object(); }, 2000);
                save(&view, dir, "workspace-" + tag);
                // The dialog is opened once and then only switched from section to section.
                view.workspace()->openSettings("general");
                for (const QString &section : SettingsDialog::sections()) {
                    view.workspace()->settingsDialog()->setSection(section);
                    // Entering this section starts a request for the audit entries; without the
                    // wait the picture could show it still loading.
                    if (section == "security")
                        test::waitUntil(
                            [&] {
                                return !view.workspace()->settingsDialog()->securityModel()->auditLoading();
                            },
                            2000);
                    save(&view, dir, "settings-" + section + "-" + tag);
                }
                view.workspace()->settingsDialog()->cancel();
                QMenu *menu = view.workspace()->accountMenu();
                // popup() returns at once, where exec() would block until the menu closed. The
                // menu starts 240 pixels from the right edge, at x = 940 in the wide window and
                // 660 in the narrow one.
                menu->popup(view.mapToGlobal(QPoint(size.width() - 240, 44)));
                QCoreApplication::processEvents();
                // The menu is a window of its own and would not appear in a picture of the view,
                // so it is grabbed separately.
                save(menu, dir, "accountmenu-" + tag);
                menu->hide();
            }
        }
    }
}
