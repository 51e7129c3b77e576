// The host monitor and the command assistant beside a real terminal, against the local
// workspace service and a throw-away OpenSSH server on loopback: the monitor shows this
// machine's figures and refreshes them; a command picked in the assistant arrives at the
// shell prompt without running. Also saves the panels' screenshots to build/shots/.

#include "client/sessions/assistant/ui/CommandAssistantPanel.h"
#include "client/sessions/assistant/ui/CommandRow.h"
#include "client/sessions/monitor/MonitorStore.h"
#include "client/sessions/monitor/ui/MetricCard.h"
#include "client/sessions/monitor/ui/MonitorPanel.h"
#include "tests/sessions/terminal/TerminalE2EFixture.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace corvane;
using namespace corvane::terminal;
using namespace corvane::test;

namespace {

QToolButton *headerButton(QWidget *view, const QString &text)
{
    for (QToolButton *b : view->findChildren<QToolButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

class SidePanelsE2E : public TerminalE2EFixture
{
protected:
    void SetUp() override
    {
        TerminalE2EFixture::SetUp();
        if (IsSkipped())
            return;
        monitorStore = new monitor::MonitorStore(client.get(), adapter.get(), language.get(), view.get());
        monitorStore->setRefreshInterval(400);
        monitorPanel = new monitor::MonitorPanel(monitorStore, language.get(), theme.get());
        assistantPanel = new assistant::CommandAssistantPanel(adapter.get(), language.get(), theme.get());
        // The shell's part: it keeps whether the monitor is open.
        view->setMonitorToggle([this] { view->setMonitorOpen(!monitorPanel->isVisibleTo(view.get())); });
        monitorPanel->onClose = [this] { view->setMonitorOpen(false); };
        QObject::connect(assistantPanel, &assistant::CommandAssistantPanel::insertRequested, view.get(),
            &TerminalSessionsView::typeIntoTerminal);
        view->setSidePanels(monitorPanel, assistantPanel);
        view->resize(1180, 760);
    }

    // Every variant of the screenshots of what is on screen now: English and Chinese at
    // both window sizes, in the current theme.
    void shots(const QString &panel)
    {
        for (const char *lang : { "en-US", "zh-CN" }) {
            language->setLanguage(QString::fromLatin1(lang));
            for (const QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                view->resize(size);
                shot(QStringLiteral("%1-%2-%3-%4x%5")
                         .arg(panel, theme->currentTheme(), QString::fromLatin1(lang).left(2))
                         .arg(size.width())
                         .arg(size.height()));
            }
        }
        language->setLanguage(QStringLiteral("en-US"));
        view->resize(1180, 760);
    }

    // A theme applies to terminals created afterwards: open a fresh one in it.
    void switchTheme(const QString &name)
    {
        theme->setTheme(name);
        registry->destroyTerminal(connectionId);
        registry->openTerminal(connectionId).detach();
        ASSERT_TRUE(
            waitUntil([&] { return registry->getLiveTerminalSessionId(connectionId).has_value(); }, 20000));
        ASSERT_TRUE(screenShows(QStringLiteral("\\$ ")));
    }

    monitor::MonitorStore *monitorStore = nullptr;
    monitor::MonitorPanel *monitorPanel = nullptr;
    assistant::CommandAssistantPanel *assistantPanel = nullptr;
};

} // namespace

TEST_F(SidePanelsE2E, TheMonitorShowsThisHostAndTheAssistantTypesWithoutRunning)
{
    openTerminal();
    type(QStringLiteral("clear; echo ready\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("ready")));

    // The monitor, from the header's toggle.
    QToolButton *monitorToggle = headerButton(view.get(), QStringLiteral("Service monitor"));
    QToolButton *assistantToggle = headerButton(view.get(), QStringLiteral("Command assistant"));
    ASSERT_TRUE(monitorToggle && assistantToggle);
    monitorToggle->click();
    ASSERT_TRUE(monitorPanel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return monitorPanel->snapshotShown(); }, 15000));
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(monitorPanel->hostName(), QString::fromLocal8Bit(host));
    EXPECT_EQ(monitorPanel->card(0)->content().value,
        QStringLiteral("%1 Core").arg(std::thread::hardware_concurrency()));
    EXPECT_GT(monitorPanel->processTable()->rowCount(), 0);
    // It refreshes while open: wait for a few readings to draw the trend.
    ASSERT_TRUE(waitUntil([&] { return monitorStore->history().size() >= 4; }, 20000));
    EXPECT_TRUE(monitorStore->refreshing());
    shots(QStringLiteral("monitor"));

    // The assistant replaces the monitor.
    assistantToggle->click();
    EXPECT_FALSE(monitorPanel->isVisible());
    EXPECT_FALSE(monitorStore->isOpen());
    EXPECT_FALSE(monitorStore->refreshing());
    ASSERT_TRUE(assistantPanel->isVisible());

    // A command typed at the prompt, with the prefix for this non-root user, not run.
    const QString marker = QStringLiteral("corvane-%1").arg(QCoreApplication::applicationPid());
    assistantPanel->toggleCategory(QStringLiteral("文件和目录操作"));
    assistant::CommandRow *mkdir = assistantPanel->row(QStringLiteral("mkdir test"));
    ASSERT_TRUE(mkdir && mkdir->isVisible());
    EXPECT_TRUE(mkdir->sudoShown());
    QTest::mouseClick(mkdir, Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(screenShows(QStringLiteral("\\$ sudo mkdir test *$")));
    EXPECT_TRUE(
        view->shownTerminal()->hasFocus() || waitUntil([&] { return view->shownTerminal()->hasFocus(); }));
    shots(QStringLiteral("assistant"));

    // Turn the waiting line into an argument of echo: the shell prints it back as text,
    // which it could not if the command had run (or sudo had asked for a password).
    QTest::keyClick(view->shownTerminal(), Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("echo ") + marker + QStringLiteral(" \r"));
    ASSERT_TRUE(screenShows(QStringLiteral("^") + marker + QStringLiteral(" sudo mkdir test *$")));
    EXPECT_FALSE(screenText(*view->shownTerminal()).contains(QStringLiteral("[sudo]")));

    // The light theme.
    switchTheme(QStringLiteral("light"));
    type(QStringLiteral("clear; uptime\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("load average[\\s\\S]*\\$ *$"))); // and the next prompt
    QTest::mouseClick(assistantPanel->row(QStringLiteral("ls -la")), Qt::LeftButton, {}, QPoint(40, 10));
    ASSERT_TRUE(screenShows(QStringLiteral("\\$ ls -la *$")));
    shots(QStringLiteral("assistant"));
    assistantToggle->click();
    monitorToggle->click();
    ASSERT_TRUE(waitUntil([&] { return monitorStore->history().size() >= 4; }, 20000));
    shots(QStringLiteral("monitor"));
    monitorPanel->closeButton()->click();
    EXPECT_FALSE(monitorPanel->isVisible());
    EXPECT_FALSE(monitorStore->refreshing());

    // Squeezed between the sidebar and the chat, the header folds its buttons into one
    // menu rather than cut their words off; the menu's items do what the buttons do.
    view->resize(340, 500);
    ASSERT_TRUE(waitUntil([&] { return view->headerCompact(); }, 2000));
    EXPECT_FALSE(monitorToggle->isVisible());
    QToolButton *more = view->moreActionsButton();
    ASSERT_TRUE(more->isVisible());
    EXPECT_EQ(more->accessibleName(), QStringLiteral("More actions"));
    QMenu *menu = more->menu();
    emit menu->aboutToShow();
    QAction *monitorItem = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == monitorToggle->text())
            monitorItem = action;
    ASSERT_TRUE(monitorItem);
    EXPECT_EQ(menu->actions().size(), 4); // clear, disconnect and the two panels
    monitorItem->trigger();
    EXPECT_TRUE(monitorPanel->isVisible());
    view->resize(1100, 600);
    ASSERT_TRUE(waitUntil([&] { return !view->headerCompact(); }, 2000));
    EXPECT_TRUE(monitorToggle->isVisible() && monitorToggle->isChecked());

    // A screen reader toggles the panel toggles without clicking them: the same panels move.
    auto toggle = [](QAbstractButton *button) {
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(access && access->actionInterface());
        EXPECT_EQ(
            access->actionInterface()->actionNames().value(0), QAccessibleActionInterface::toggleAction());
        access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    toggle(monitorToggle);
    EXPECT_FALSE(monitorPanel->isVisible());
    EXPECT_FALSE(monitorToggle->isChecked());
    toggle(assistantToggle);
    EXPECT_TRUE(assistantPanel->isVisible());
    toggle(monitorToggle);
    EXPECT_TRUE(monitorPanel->isVisible());
    EXPECT_FALSE(assistantPanel->isVisible());
    EXPECT_FALSE(assistantToggle->isChecked());
}
