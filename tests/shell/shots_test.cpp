// Screenshots of the shell for looking at it: every theme, both languages, both window
// sizes. Off by default; run with
//   CORVANE_SHOTS_DIR=build/shots shell_ui_test --gtest_also_run_disabled_tests --gtest_filter='*Shots*'

#include "ShellFixture.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/shell/BillingStatusStore.h"
#include "client/shell/SecuritySettings.h"
#include "client/shell/SettingsDialog.h"
#include "client/shell/ShellServices.h"
#include "client/shell/ShellView.h"
#include "client/shell/WorkspaceShell.h"
#include "client/ui/ThemeApplier.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QToolButton>

using namespace corvane;
using namespace corvane::shell;

namespace {

class ShellShots : public test::ShellFixture
{
};

void save(QWidget *widget, const QString &dir, const QString &name)
{
    QCoreApplication::processEvents();
    widget->grab().save(QDir(dir).filePath(name + ".png"));
}

} // namespace

TEST_F(ShellShots, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("CORVANE_SHOTS_DIR", "shots");
    QDir().mkpath(dir);
    fake.route("GET", "/api/v1/billing/status",
        test::FakeResponse::envelope(
            Json { { "aiRequestsRemaining", 820 }, { "dailyAiQuota", 1000 }, { "planName", "Local" } }));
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
    ThemeApplier applier(&theme, &settings);
    QNetworkAccessManager network;
    ShellContext context;
    context.language = &language;
    context.theme = &theme;
    context.settings = &settings;
    context.api = client.get();
    context.openUrl = [](const QString &) {};
    PollSettings poll;
    poll.network = &network;
    poll.webBaseUrl = fake.baseUrl();
    ShellServices services(auth.get(), client.get(), &language, nullptr, context.openUrl, poll);
    test::FakeConnections connections;
    connections.chip = ConnectionChip { "prod-gateway", true };

    for (const QString &lang : { QStringLiteral("en-US"), QStringLiteral("zh-CN") }) {
        language.setLanguage(lang);
        for (const QString &name : ThemeStore::themeNames()) {
            theme.setTheme(name);
            for (const QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                const QString tag = QStringLiteral("%1-%2-%3").arg(lang, name).arg(size.width());
                auth->logout();
                ShellView view(context);
                view.resize(size);
                view.attach(&services, context);
                view.setConnections(&connections);
                view.show();
                save(&view, dir, "signin-" + tag);
                auth->applyServerToken(
                    "tok", Json { { "email", "ada@example.com" }, { "displayName", "Ada Lovelace" } });
                test::waitUntil([&] { return services.billing()->status().is_object(); }, 2000);
                save(&view, dir, "workspace-" + tag);
                view.workspace()->openSettings("general");
                for (const QString &section : SettingsDialog::sections()) {
                    view.workspace()->settingsDialog()->setSection(section);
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
                menu->popup(view.mapToGlobal(QPoint(size.width() - 240, 44)));
                QCoreApplication::processEvents();
                save(menu, dir, "accountmenu-" + tag);
                menu->hide();
            }
        }
    }
}
