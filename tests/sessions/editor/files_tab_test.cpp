// The files tab: its strip of open files, the tab menu, the editor built on first use,
// and the terminal in front of or beside the editor.

#include "tests/sessions/editor/EditorFixture.h"

#include "client/sessions/editor/FilesLayoutState.h"
#include "client/sessions/editor/FilesTabLayout.h"
#include "client/sessions/editor/FilesTabStrip.h"
#include "client/sessions/editor/ViewHandoff.h"
#include "client/shell/WorkspaceState.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

using namespace corvane;
using namespace corvane::editor;
using namespace corvane::test;

namespace {

// Each test calls build() itself once SetUp has served the three files, so it decides when the tab
// comes into being. The layout and the slots are plain pointers because their Qt parents own them;
// the fixture itself holds on to the window and the handoff.
class FilesTabTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        serveFiles({ { "/a.txt", fileContent("a\n") }, { "/b.txt", fileContent("b\n") },
            { "/c.txt", fileContent("c\n") } });
    }

    void build(QSize size = { 1180, 760 })
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        terminalView = new QWidget;
        terminalView->setObjectName("terminalView");
        handoff = std::make_unique<ViewHandoff>(terminalView);
        serversSlot = handoff->createSlot(window.get());
        // Hidden before the window is shown, since an explicit hide() keeps a child hidden when
        // its parent appears. A visible servers slot would take the terminal view for itself, away
        // from the files tab.
        serversSlot->hide();
        layout = new FilesTabLayout(
            &explorer, &state, &language, &theme, &dialogs,
            [this](QWidget *parent) {
                // Counts the calls to the factory, so a test can tell an editor built once from
                // one that is built again.
                ++built;
                return new FileWorkspace(&explorer, &language, &theme, &settings, &dialogs, &binding, parent);
            },
            handoff->createSlot(), window.get());
        layout->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        // One turn of the loop settles visibility and geometry but does not promise an editor: the
        // first test still finds the placeholder after it.
        QCoreApplication::processEvents();
    }
    // The order matters: the terminal is requested while "servers" is active, and entering "files"
    // afterwards puts it in the back. The result is a terminal that is open but not in front,
    // which is where the split and front tests start.
    void openTerminal()
    {
        state.setActiveTab("servers");
        state.requestTerminal();
        state.setActiveTab("files");
        QCoreApplication::processEvents();
    }
    // Maps into the coordinates of the content area, so that widgets with different parents can be
    // compared with each other and with contentArea()->rect().
    QRect geometryIn(QWidget *w) const
    {
        return QRect(w->mapTo(layout->contentArea(), QPoint(0, 0)), w->size());
    }
    QStringList stripNames() const
    {
        QStringList names;
        for (auto *button : layout->strip()->tabButtons())
            names << button->name();
        return names;
    }

    shell::WorkspaceState state;
    QWidget *terminalView = nullptr;
    std::unique_ptr<ViewHandoff> handoff;
    QWidget *serversSlot = nullptr;
    FilesTabLayout *layout = nullptr;
    int built = 0;
};

} // namespace

TEST_F(FilesTabTest, TheEditorIsBuiltOnFirstUseAndFillsTheTabWithoutATerminal)
{
    window = std::make_unique<QWidget>();
    build();
    // The placeholder paints first; the editor follows a turn of the loop later.
    EXPECT_EQ(layout->editorHost()->placeholder()->text(), "Loading file...");
    ASSERT_TRUE(waitUntil([&] { return layout->editorHost()->view() != nullptr; }));
    EXPECT_EQ(built, 1);

    // No terminal opened: no layout buttons, the prompt, no counter; the editor fills it.
    EXPECT_FALSE(layout->strip()->terminalButton()->isVisible());
    EXPECT_TRUE(layout->strip()->prompt()->isVisible());
    EXPECT_EQ(layout->strip()->prompt()->text(), "Click a file in the left tree to open it");
    EXPECT_FALSE(layout->strip()->counterButton()->isVisible());
    // Equality with the whole rectangle also shows that neither the divider nor the hidden
    // terminal slot reserves any space.
    EXPECT_EQ(geometryIn(layout->editorHost()), layout->contentArea()->rect());
    EXPECT_FALSE(layout->terminalSlot()->isVisible());
    EXPECT_EQ(layout->strip()->height(), 44);

    open("/a.txt");
    open("/b.txt");
    EXPECT_EQ(stripNames(), QStringList({ "a.txt", "b.txt" }));
    EXPECT_FALSE(layout->strip()->prompt()->isVisible());
    EXPECT_EQ(layout->strip()->counterButton()->text(), "2");
    // Tabs stand in the order they were opened, so index 1 is b.txt, and the file opened last is
    // the active one.
    EXPECT_TRUE(layout->strip()->tabButtons()[1]->isActive());
}

TEST_F(FilesTabTest, TheTerminalComesInFrontOrBesideTheEditor)
{
    build();
    open("/a.txt");
    openTerminal();
    EXPECT_TRUE(layout->strip()->terminalButton()->isVisible());
    // Entering "files" sent the terminal to the back: the editor shows.
    EXPECT_TRUE(layout->editorHost()->isVisible());
    EXPECT_FALSE(layout->terminalSlot()->isVisible());

    layout->strip()->terminalButton()->click();
    EXPECT_TRUE(state.terminalInFront());
    EXPECT_TRUE(layout->strip()->terminalButton()->isChecked());
    EXPECT_TRUE(layout->terminalSlot()->isVisible());
    EXPECT_FALSE(layout->editorHost()->isVisible());
    // The one terminal view moved into this tab.
    EXPECT_EQ(terminalView->parentWidget(), layout->terminalSlot());

    // A click on a file tab sends the terminal back.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    // Only a press is sent, with no release, so the tab has to react to the press itself.
    // sendEvent delivers synchronously, which is why the state can be checked on the next line.
    QCoreApplication::sendEvent(layout->strip()->tabButtons()[0], &press);
    EXPECT_FALSE(state.terminalInFront());
    EXPECT_TRUE(layout->editorHost()->isVisible());

    const QRect area = layout->contentArea()->rect();
    layout->strip()->splitHorizontalButton()->click();
    EXPECT_TRUE(layout->strip()->splitHorizontalButton()->isChecked());
    // The terminal starts 300 px high along the bottom edge. With the 4 px divider above it, 304
    // px are taken from the editor's height.
    EXPECT_EQ(geometryIn(layout->terminalSlot()), QRect(0, area.height() - 300, area.width(), 300));
    EXPECT_EQ(geometryIn(layout->divider()).height(), 4);
    EXPECT_EQ(geometryIn(layout->editorHost()).height(), area.height() - 304);

    // Dragging to the top stops at 600, to the bottom at 150.
    layout->divider()->dragTo(QPoint(10, -50));
    // A y of -50 lies above the content area and asks for more than its full height, so the upper
    // limit decides. A point below the area asks for less than nothing, and the lower limit of 150
    // holds.
    EXPECT_EQ(layout->terminalSlot()->height(), 600);
    layout->divider()->dragTo(QPoint(10, area.height() + 20));
    EXPECT_EQ(layout->terminalSlot()->height(), 150);

    layout->strip()->splitVerticalButton()->click();
    // The two splits keep separate sizes: the 150 px just dragged do not carry over, and the
    // side-by-side terminal starts 250 px wide at the right edge.
    EXPECT_EQ(geometryIn(layout->terminalSlot()), QRect(area.width() - 250, 0, 250, area.height()));
    layout->divider()->dragTo(QPoint(0, 10));
    EXPECT_EQ(layout->terminalSlot()->width(), 800);

    // The "servers" tab takes the terminal back when it shows.
    serversSlot->show();
    // The window is already on screen, so show() takes effect at once and the view changes parent
    // without a turn of the event loop.
    EXPECT_EQ(terminalView->parentWidget(), serversSlot);
}

TEST_F(FilesTabTest, TheTabMenuClosesAroundATabAndAsksOnceForUnsavedOnes)
{
    build();
    open("/a.txt");
    open("/b.txt");
    open("/c.txt");
    // Opened near the lower right corner: kept 200 px inside the window.
    QMenu *menu = layout->strip()->openTabMenu(key("/b.txt"), window->mapToGlobal(QPoint(1170, 750)));
    ASSERT_TRUE(menu);
    // The window is 1180 by 760, so the limits are 1180 - 200 = 980 and 760 - 200 = 560. The
    // requested point (1170, 750) exceeds both and is pulled back on both axes.
    EXPECT_EQ(layout->strip()->tabMenuPosition(), QPoint(980, 560));
    QStringList items;
    for (QAction *action : menu->actions())
        items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items, QStringList({ "Close", "Close left", "Close right", "Close others", "-", "Close all" }));

    // Makes c.txt the one file with unsaved text. It is also the only tab to the right of b.txt,
    // so "Close right" has to ask, while "Close left" later touches just a.txt and does not.
    explorer.updateFileContent(key("/c.txt"), "changed");
    dialogs.confirmAnswers = { false };
    menu->findChild<QAction *>("closeRight")->trigger();
    ASSERT_TRUE(waitUntil([&] { return dialogs.confirms.size() == 1; }));
    // The wait ends as soon as the question is recorded. This extra turn lets the refusal take
    // effect, so a tab closed in spite of it would be noticed below.
    QCoreApplication::processEvents();
    EXPECT_EQ(stripNames(), QStringList({ "a.txt", "b.txt", "c.txt" }));

    menu = layout->strip()->openTabMenu(key("/b.txt"), window->mapToGlobal(QPoint(100, 20)));
    menu->findChild<QAction *>("closeLeft")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(stripNames(), QStringList({ "b.txt", "c.txt" }));
    // Still the one question from before: closing the unchanged a.txt added none.
    EXPECT_EQ(dialogs.confirms.size(), 1u);

    // The opened-files list: a click activates the tab and sends the terminal back.
    state.setTerminalInFront(true);
    QMenu *opened = layout->strip()->openOpenedFilesMenu();
    auto names = opened->findChildren<QToolButton *>("openedFileName");
    ASSERT_EQ(names.size(), 2);
    // With a.txt gone, the first entry is b.txt.
    names[0]->click();
    EXPECT_EQ(explorer.activeTabKey().value_or(""), key("/b.txt"));
    EXPECT_FALSE(state.terminalInFront());

    dialogs.confirmAnswers = { true };
    layout->strip()
        ->openTabMenu(key("/b.txt"), window->mapToGlobal(QPoint(100, 20)))
        ->findChild<QAction *>("closeAll")
        ->trigger();
    ASSERT_TRUE(waitUntil([&] { return explorer.openTabs().isEmpty(); }));
    // One further question covers the whole "Close all", and its message names c.txt, the file
    // that would lose text.
    EXPECT_EQ(dialogs.confirms.size(), 2u);
    EXPECT_TRUE(dialogs.confirms[1].message.contains("/c.txt"));
}
