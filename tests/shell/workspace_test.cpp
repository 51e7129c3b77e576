#include "ShellFixture.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/shell/AiCreditsButton.h"
#include "client/shell/BillingStatusStore.h"
#include "client/shell/Divider.h"
#include "client/shell/LockedPreview.h"
#include "client/shell/ShellServices.h"
#include "client/shell/ShellView.h"
#include "client/shell/SignInView.h"
#include "client/shell/WorkspaceShell.h"

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace corvane;
using namespace corvane::shell;

namespace {

// The context holds plain pointers into this fixture and its base, so a view must not outlive the
// test body. Each test keeps its view in a local unique_ptr, which is destroyed before the members
// here.
class WorkspaceTest : public test::ShellFixture
{
protected:
    WorkspaceTest()
    {
        // 10 requests left of a quota of 100 is the state in which the credits button is expected
        // to show its "warning" tone.
        fake.route("GET", "/api/v1/billing/status",
            test::FakeResponse::envelope(Json { { "aiRequestsRemaining", 10 }, { "dailyAiQuota", 100 } }));
        context.language = &language;
        context.theme = &theme;
        context.settings = &settings;
        context.api = client.get();
        // Links are collected in a list rather than handed to the desktop, so a test can read
        // which address a click asked for.
        context.openUrl = [this](const QString &url) { opened << url; };
        PollSettings poll;
        poll.network = &network;
        // Sign-in polling is pointed at the fake service too, which keeps its traffic on the
        // loopback address.
        poll.webBaseUrl = fake.baseUrl();
        services = std::make_unique<ShellServices>(
            auth.get(), client.get(), &language, nullptr, context.openUrl, poll);
    }

    std::unique_ptr<ShellView> makeView()
    {
        auto view = std::make_unique<ShellView>(context);
        // 1180 lies between the widths the top bar test tries: the connection chip still shows
        // here, but the account button has no text.
        view->resize(1180, 760);
        view->attach(services.get(), context);
        // The builder counts the workspaces it is given, so a test can tell a rebuilt workspace
        // from a reused one. It also gives each one the fake connections, without which the chip
        // test would have no source.
        view->addWorkspaceBuilder([this](WorkspaceShell &shell) {
            ++builds;
            shell.setConnections(&connections);
        });
        view->show();
        return view;
    }

    ThemeStore theme { &storage };
    SettingsStore settings { &storage };
    QNetworkAccessManager network;
    ShellContext context;
    // Created in the constructor body because it needs the filled-in context and poll settings.
    // Being declared after network, it is destroyed before the network manager it was given.
    std::unique_ptr<ShellServices> services;
    test::FakeConnections connections;
    QStringList opened;
    int builds = 0;
};

} // namespace

// The drag rules are static functions and the state needs no widgets, so this test runs without
// the fixture.
TEST(WorkspaceState, DividersStopAtTheirBoundsAndTerminalOnlyFromServers)
{
    // The arguments are the width at the press, the pointer's x at the press and its x now. 280 +
    // (100 - 500) is -120, held at the minimum 280; 280 + (600 - 500) gives 380; 280 + 900 is held
    // at the maximum 500.
    EXPECT_EQ(WorkspaceState::sidebarWidthForDrag(280, 500, 100), 280);
    EXPECT_EQ(WorkspaceState::sidebarWidthForDrag(280, 500, 600), 380);
    EXPECT_EQ(WorkspaceState::sidebarWidthForDrag(280, 0, 900), 500);
    // The chat column sits right of its divider, so the sign flips and dragging left widens it:
    // 400 + (800 - 100) is 1100, held at 700; 400 + (800 - 850) gives 350; 400 + (800 - 1200) is
    // 0, held at 300.
    EXPECT_EQ(WorkspaceState::chatWidthForDrag(400, 800, 100), 700);
    EXPECT_EQ(WorkspaceState::chatWidthForDrag(400, 800, 850), 350);
    EXPECT_EQ(WorkspaceState::chatWidthForDrag(400, 800, 1200), 300);

    WorkspaceState state;
    state.setActiveTab("files");
    // A request made from another tab is dropped, not remembered: the terminal is still closed
    // until a second request comes from "servers".
    state.requestTerminal();
    EXPECT_FALSE(state.terminalOpened());
    state.setActiveTab("servers");
    state.requestTerminal();
    EXPECT_TRUE(state.terminalOpened());
    EXPECT_TRUE(state.terminalInFront());
    state.setActiveTab("sftp");
    // Being in front depends on the active tab, while having been opened survives a tab change.
    EXPECT_FALSE(state.terminalInFront());
    EXPECT_TRUE(state.terminalOpened());
    // An unknown tab name leaves the current tab as it was.
    state.setActiveTab("bogus");
    EXPECT_EQ(state.activeTab(), QStringLiteral("sftp"));
}

TEST_F(WorkspaceTest, SignedOutShowsTheSignInCardAndSignInBuildsAFreshWorkspace)
{
    auto view = makeView();
    EXPECT_EQ(view->workspace(), nullptr);
    QPushButton *button = view->signInView()->signInButton();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("Continue with Corvane Account"));

    auth->applyServerToken("tok", Json { { "email", "ada@example.com" }, { "displayName", "Ada" } });
    ASSERT_NE(view->workspace(), nullptr);
    WorkspaceShell *first = view->workspace();
    EXPECT_EQ(builds, 1);
    // Moves the state away from its defaults, so that the 280 and "servers" checked after the
    // second sign-in can only come from a fresh state.
    first->state()->setSidebarWidth(420);
    first->state()->setActiveTab("files");
    // The credits button asks for the billing status when first shown.
    EXPECT_TRUE(test::waitUntil([&] { return services->billing()->status().is_object(); }));
    EXPECT_EQ(first->creditsButton()->property("tone").toString(), QStringLiteral("warning"));

    auth->logout();
    // The first workspace has left the view here, so its pointer is not used again below.
    EXPECT_EQ(view->workspace(), nullptr);
    // The billing store belongs to the services, which outlive the workspace, so it has to clear
    // itself at sign-out or the next account would start with the old figures.
    EXPECT_TRUE(services->billing()->status().is_null());
    auth->applyServerToken("tok2", Json { { "email", "ada@example.com" } });
    ASSERT_NE(view->workspace(), nullptr);
    EXPECT_EQ(view->workspace()->state()->sidebarWidth(), 280);
    EXPECT_EQ(view->workspace()->state()->chatWidth(), 400);
    EXPECT_EQ(view->workspace()->state()->activeTab(), QStringLiteral("servers"));
    EXPECT_EQ(builds, 2);
}

TEST_F(WorkspaceTest, TopBarControlsAreNamedAndAct)
{
    auth->applyServerToken("tok", Json { { "email", "ada@example.com" }, { "displayName", "Ada" } });
    auto view = makeView();
    WorkspaceShell *shell = view->workspace();
    ASSERT_NE(shell, nullptr);
    // Hidden buttons are skipped, since a screen reader user does not meet them; the object name
    // in the message tells which button failed.
    for (QToolButton *button : shell->findChildren<QToolButton *>()) {
        if (button->isVisible()) {
            EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
        }
    }

    shell->sidebarToggle()->click();
    EXPECT_FALSE(shell->state()->sidebarVisible());
    EXPECT_FALSE(shell->railTab("servers")->isVisible());
    // The keyboard toggle (offscreen windows are never active, so fire the shortcut).
    for (QShortcut *shortcut : shell->findChildren<QShortcut *>()) {
        // Every shortcut is searched by its key sequence. If none matched, the sidebar would stay
        // hidden from the click above and the next check would fail.
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B))
            emit shortcut->activated();
    }
    EXPECT_TRUE(shell->state()->sidebarVisible());
    shell->chatToggle()->click();
    EXPECT_FALSE(shell->state()->chatVisible());
    // Takes the last push button in child order, so adding a button after it in the empty state
    // would change what is clicked. The chat column was hidden just before to make the effect
    // visible.
    shell->emptyState()->findChildren<QPushButton *>().last()->click(); // open the Ops Center
    EXPECT_TRUE(shell->state()->chatVisible());

    shell->railTab("sftp")->click();
    EXPECT_EQ(shell->state()->activeTab(), QStringLiteral("sftp"));

    shell->creditsButton()->click();
    // Has to be an ASSERT, because the next line indexes the list.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith("/settings/billing?source=tolvern-client"));

    // Width rules: chip and account name only on wide windows.
    connections.chip = ConnectionChip { "prod", true };
    // The chip is a plain field of the fake, so the shell learns of the new value only through
    // this signal. At the current width of 1180 the chip shows and the account name does not; 1300
    // adds the name, and 1000 hides both the chip and the account button.
    emit connections.currentChanged();
    EXPECT_TRUE(shell->connectionChip()->isVisible());
    EXPECT_TRUE(shell->accountButton()->text().isEmpty());
    view->resize(1300, 800);
    EXPECT_EQ(shell->accountButton()->text(), QStringLiteral("Ada"));
    view->resize(1000, 700);
    EXPECT_FALSE(shell->connectionChip()->isVisible());
    EXPECT_FALSE(shell->accountButton()->isVisible());

    // Sign out from the account menu.
    QAction *logout = shell->accountMenu()->actions().last();
    // Sign-out is found by being the last menu entry; the text check reports it if another entry
    // takes that position.
    EXPECT_EQ(logout->text(), QStringLiteral("Sign out"));
    logout->trigger();
    EXPECT_FALSE(auth->isAuthenticated());
}

TEST_F(WorkspaceTest, PlacesFillLazilyAndTheServersTabKeepsItsTerminal)
{
    auth->applyServerToken("tok", Json { { "email", "ada@example.com" } });
    auto view = makeView();
    WorkspaceShell *shell = view->workspace();
    int filesBuilt = 0;
    // The factory only counts and returns a label, so the counter shows exactly when the place is
    // first needed.
    shell->setPlaceFactory(WorkspacePlace::Files, [&](WorkspaceShell &) {
        ++filesBuilt;
        return new QLabel("files view");
    });
    shell->setPlaceWidget(WorkspacePlace::Servers, new QLabel("terminals"));
    EXPECT_EQ(filesBuilt, 0);
    // Asking for the widget of an unvisited place returns null and does not run the factory.
    EXPECT_EQ(shell->placeWidget(WorkspacePlace::Files), nullptr);
    shell->state()->setActiveTab("files");
    EXPECT_EQ(filesBuilt, 1);
    ASSERT_NE(shell->placeWidget(WorkspacePlace::Files), nullptr);

    shell->state()->setActiveTab("servers");
    // Having a widget for the servers place is not enough to show it: the empty state stays in
    // front until a terminal is requested.
    EXPECT_TRUE(shell->emptyState()->isVisible());
    shell->state()->requestTerminal();
    EXPECT_FALSE(shell->emptyState()->isVisible());
    EXPECT_TRUE(shell->placeWidget(WorkspacePlace::Servers)->isVisible());
    // Leaving and returning must bring the terminal back without a new request, because the opened
    // flag outlasts the tab change.
    shell->state()->setActiveTab("files");
    shell->state()->setActiveTab("servers");
    EXPECT_TRUE(shell->placeWidget(WorkspacePlace::Servers)->isVisible());
}

TEST_F(WorkspaceTest, DraggingTheDividersRespectsTheBounds)
{
    auth->applyServerToken("tok", Json { { "email", "ada@example.com" } });
    auto view = makeView();
    WorkspaceShell *shell = view->workspace();
    Divider *divider = shell->sidebarDivider();
    const QPoint centre = divider->rect().center();
    QTest::mousePress(divider, Qt::LeftButton, {}, centre);
    EXPECT_TRUE(divider->dragging());
    // The move is built by hand to look like a drag: no button changed, but the left one is held.
    // 300 pixels left of the press would make the sidebar 280 - 300 = -20 wide, so it stays at
    // 280.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre) - QPointF(300, 0),
        divider->mapToGlobal(QPointF(centre) - QPointF(300, 0)), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(divider, &move);
    EXPECT_EQ(shell->state()->sidebarWidth(), 280);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, centre);
    EXPECT_FALSE(divider->dragging());

    Divider *chat = shell->chatDivider();
    const QPoint c = chat->rect().center();
    QTest::mousePress(chat, Qt::LeftButton, {}, c);
    // 500 pixels to the left would widen the chat column from 400 to 900, which is held at 700.
    QMouseEvent left(QEvent::MouseMove, QPointF(c) - QPointF(500, 0),
        chat->mapToGlobal(QPointF(c) - QPointF(500, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chat, &left);
    EXPECT_EQ(shell->state()->chatWidth(), 700);
    QTest::mouseRelease(chat, Qt::LeftButton, {}, c);
}

TEST_F(WorkspaceTest, ControlsAnswerAScreenReadersActionsAsAClick)
{
    auth->applyServerToken("tok", Json { { "email", "ada@example.com" }, { "displayName", "Ada" } });
    auto view = makeView();
    WorkspaceShell *shell = view->workspace();
    ASSERT_NE(shell, nullptr);
    // What a screen reader does with a button: its first action, as it names it.
    auto act = [](QWidget *widget) {
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(widget);
        QAccessibleActionInterface *actions = access ? access->actionInterface() : nullptr;
        // ASSERT needs a function returning void and leaves only this lambda, so the test body
        // carries on after a failure here.
        ASSERT_TRUE(actions && !actions->actionNames().isEmpty()) << widget->objectName().toStdString();
        actions->doAction(actions->actionNames().first());
        // Lets queued work finish, so the caller checks the settled state.
        QCoreApplication::processEvents();
    };

    // The column toggles are checkable: their action toggles them, which must move the
    // columns as a click does, and back.
    act(shell->sidebarToggle());
    EXPECT_FALSE(shell->state()->sidebarVisible());
    act(shell->sidebarToggle());
    EXPECT_TRUE(shell->state()->sidebarVisible());
    act(shell->chatToggle());
    EXPECT_FALSE(shell->state()->chatVisible());
    act(shell->chatToggle());
    EXPECT_TRUE(shell->state()->chatVisible());
    act(shell->railTab("files"));
    EXPECT_EQ(shell->state()->activeTab(), QStringLiteral("files"));

    // Tabs switched in code faster than the event loop turns stay where the code left them.
    shell->state()->setActiveTab("sftp");
    // Two switches with no event loop turn in between: a late reaction to "sftp" would pull the
    // tab back after processEvents().
    shell->state()->setActiveTab("servers");
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->state()->activeTab(), QStringLiteral("servers"));
    EXPECT_TRUE(shell->railTab("servers")->isChecked());

    // The account menu is reachable under its button while open, with its items, and the
    // button's action opens it without blocking the caller.
    view->resize(1300, 800);
    QMenu *menu = shell->accountMenu();
    QAccessibleInterface *account = QAccessible::queryAccessibleInterface(shell->accountButton());
    EXPECT_EQ(account->role(), QAccessible::ButtonMenu);
    // The menu counts as a child only while it is open, hence zero here and again after it closes.
    EXPECT_EQ(account->childCount(), 0);
    QStringList items;
    int menuEnd = 0;
    // aboutToShow comes before the menu is on screen, so the zero timer postpones the look until
    // its state and geometry are real. The lambdas write to locals by reference, which is why the
    // test waits for items before it goes on.
    QObject::connect(menu, &QMenu::aboutToShow, shell, [&] {
        QTimer::singleShot(0, shell, [&] {
            EXPECT_TRUE(account->state().expanded);
            menuEnd = menu->geometry().right();
            if (QAccessibleInterface *open = account->child(0)) {
                for (int i = 0; i < open->childCount(); ++i)
                    items << open->child(i)->text(QAccessible::Name);
            }
            // Closes the menu again, which the last childCount() check relies on.
            menu->hide();
        });
    });
    QAccessibleActionInterface *actions = account->actionInterface();
    ASSERT_TRUE(actions);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    // Still closed right after the call: the action only schedules the opening, so an assistive
    // tool calling it is not held up by the menu.
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return !items.isEmpty(); }, 3000));
    EXPECT_TRUE(items.contains(QStringLiteral("Sign out"))) << items.join(", ").toStdString();
    EXPECT_EQ(account->childCount(), 0);
    // The button sits at the window's right edge: its menu opens leftwards, inside the window.
    QToolButton *button = shell->accountButton();
    // QRect::right() is the last pixel column inside the menu, so it is compared with the button's
    // last column: for a width of 40, that is column 39 and not 40.
    EXPECT_EQ(menuEnd, button->mapToGlobal(QPoint(button->width() - 1, 0)).x());
}

TEST_F(WorkspaceTest, TheSignInViewAndItsBlurLiveOnlyWhileSignedOut)
{
    // The softened preview behind the card is kept for repaints: a quarter of a
    // window-sized image while the card shows (a blur effect held two whole ones). The
    // whole sign-in view goes when the workspace replaces it, and comes back on sign-out.
    auto view = makeView();
    view->resize(1180, 760);
    view->show();
    auto *preview = view->signInView()->findChild<LockedPreview *>();
    // grab() paints the view at once, so the softened picture exists before its size is read.
    const QImage shown = view->grab().toImage();
    EXPECT_TRUE(preview->isBlurred());
    EXPECT_GT(preview->softPictureBytes(), 0);
    // At 1180 x 760 a full image takes 1180 * 760 * 4 = 3,587,200 bytes, so the limit is 896,800,
    // the size of a picture with half the width and half the height.
    EXPECT_LE(preview->softPictureBytes(), QImage(view->size(), QImage::Format_ARGB32).sizeInBytes() / 4);
    // Softened, not blank: the preview's panels still show through.
    EXPECT_NE(shown.pixelColor(20, 400), shown.pixelColor(400, 400));

    // A QPointer turns null when its object is destroyed, so it tells a deleted preview from one
    // that is merely hidden.
    QPointer<LockedPreview> gone(preview);
    auth->applyServerToken("tok", Json { { "email", "ada@example.com" } });
    ASSERT_NE(view->workspace(), nullptr);
    EXPECT_EQ(view->signInView(), nullptr);
    EXPECT_TRUE(gone.isNull());
    auth->logout();
    ASSERT_NE(view->signInView(), nullptr);
    EXPECT_TRUE(view->signInView()->isVisible());
    // The card must come back ready for use, not still disabled from the earlier sign-in.
    EXPECT_TRUE(view->signInView()->signInButton()->isEnabled());
    EXPECT_TRUE(view->signInView()->findChild<LockedPreview *>()->isBlurred());
}
