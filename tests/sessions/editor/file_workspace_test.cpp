// The file editor over the explorer store and the fake service: what each state of a
// tab shows, editing and saving with the sudo retry, large files, and the chat actions.

#include "tests/sessions/editor/EditorFixture.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <Qsci/qscilexer.h>

using namespace corvane;
using namespace corvane::editor;
using namespace corvane::test;

namespace {

// Each test gets a new workspace over the explorer store. editorText() reads the widget, while
// tab() reads the store, so a test can tell an edit that stayed on screen from one that reached
// the tab.
class FileWorkspaceTest : public EditorFixture
{
protected:
    void SetUp() override { makeWorkspace(); }
    QString editorText() const { return workspace->editor()->text(); }
    // The sudo choice travels in the query of the save request, not in its JSON body.
    bool sudoOf(const RecordedRequest &r) const { return r.queryValue("sudo") == "true"; }
};

} // namespace

TEST_F(FileWorkspaceTest, EachStateOfTheActiveTabShowsItsOwnPage)
{
    EXPECT_EQ(workspace->page(), FileWorkspace::Page::NoTab);
    EXPECT_EQ(workspace->pageText()->text(), "No file open");

    // Fills the table that the route below answers from. The file marked binary comes with empty
    // content and a size of 1000.
    serveFiles({ { "/bin/ls", fileContent("", false, 1000, true) },
        { "/etc/hosts", fileContent("127.0.0.1 x\n") } });
    // Replaces the plain content route to add a delay and one failing path. "/missing" is sorted
    // out first, so the table is asked for paths it holds.
    fake.route("GET", kContentPath, [this](const RecordedRequest &r) {
        FakeResponse response = r.queryValue("path") == "/missing"
            ? FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "No such file: /missing")
            : FakeResponse::envelope(served.at(r.queryValue("path")));
        // Holds the answer back long enough for the loading page to be seen before the read is
        // awaited.
        response.headerDelayMs = 50;
        return response;
    });
    // The task is kept rather than awaited at once: the open has already begun when the next lines
    // look at the page, and the result is collected afterwards.
    Task<void> reading = explorer.openFile("c1", "/etc/hosts", "hosts");
    EXPECT_EQ(workspace->page(), FileWorkspace::Page::Loading);
    EXPECT_EQ(workspace->pageText()->text(), "Loading file...");
    await(reading);
    EXPECT_EQ(workspace->page(), FileWorkspace::Page::Editor);
    EXPECT_EQ(editorText(), "127.0.0.1 x\n");
    EXPECT_FALSE(workspace->bannerText()->isVisible());

    open("/missing");
    EXPECT_EQ(workspace->page(), FileWorkspace::Page::Error);
    EXPECT_EQ(workspace->pageText()->text(), "No such file: /missing");
    // The same label serves the empty, loading, error and binary pages; the role property is what
    // sets the error apart from plain notes.
    EXPECT_EQ(workspace->pageText()->property("role").toString(), "danger");

    open("/bin/ls");
    EXPECT_EQ(workspace->page(), FileWorkspace::Page::Binary);
    EXPECT_EQ(
        workspace->pageText()->text(), "This appears to be a binary file and cannot be previewed inline.");
    EXPECT_FALSE(workspace->editor()->isVisible());

    // Back to the text file: its text is shown again, read-only until edit is pressed.
    explorer.setActiveTab(key("/etc/hosts"));
    EXPECT_EQ(workspace->page(), FileWorkspace::Page::Editor);
    EXPECT_EQ(editorText(), "127.0.0.1 x\n");
    EXPECT_TRUE(workspace->editor()->isReadOnly());
    // Typing into the read-only editor must change neither the tab's content nor its modified
    // mark.
    type("zz");
    EXPECT_EQ(tab("/etc/hosts")->content, "127.0.0.1 x\n");
    EXPECT_FALSE(tab("/etc/hosts")->modified);

    language.setLanguage("zh-CN");
    // Closing the last tab leads back to the page without a tab, now in the newly chosen language.
    explorer.closeAllTabs();
    EXPECT_EQ(workspace->pageText()->text(), QString::fromUtf8("暂无打开文件"));
}

TEST_F(FileWorkspaceTest, EditCancelAndSaveFollowTheModifiedMark)
{
    serveFiles({ { "/srv/app.py", fileContent("print(1)\n") } });
    fake.route("POST", kSavePath, FakeResponse::envelope(nullptr));
    open("/srv/app.py");
    EXPECT_TRUE(workspace->editButton()->isVisible());
    EXPECT_FALSE(workspace->saveButton()->isVisible());

    // Edit mode lifts the read-only state and brings up save and cancel. Save also needs a change,
    // so it is visible but disabled until something is typed.
    workspace->edit();
    EXPECT_FALSE(workspace->editor()->isReadOnly());
    EXPECT_TRUE(workspace->saveButton()->isVisible());
    EXPECT_TRUE(workspace->cancelButton()->isVisible());
    // Nothing changed yet: save stays off.
    EXPECT_FALSE(workspace->saveButton()->isEnabled());

    workspace->editor()->setCursorPosition(0, 0);
    type("x = 2\n");
    // What is typed reaches the store at once, without a save, and that also sets the modified
    // mark.
    EXPECT_EQ(tab("/srv/app.py")->content, "x = 2\nprint(1)\n");
    EXPECT_TRUE(tab("/srv/app.py")->modified);
    EXPECT_TRUE(workspace->saveButton()->isEnabled());
    EXPECT_TRUE(workspace->statusText()->text().contains(QString::fromUtf8("● Modified")));

    // Cancel asks; declined keeps editing.
    dialogs.confirmAnswers = { false, true };
    // Takes the first of the two queued answers, the refusal; the second cancel takes the
    // acceptance.
    await(workspace->cancel());
    EXPECT_TRUE(workspace->editMode());
    EXPECT_EQ(dialogs.confirms.back().message, "This file has unsaved changes. Cancel editing?");
    // Confirmed: edit mode ends, the edit stays in the tab, still modified, not reloaded.
    await(workspace->cancel());
    EXPECT_FALSE(workspace->editMode());
    EXPECT_TRUE(workspace->editor()->isReadOnly());
    EXPECT_EQ(editorText(), "x = 2\nprint(1)\n");
    EXPECT_TRUE(tab("/srv/app.py")->modified);
    // Still the one read from opening the file. A reload on cancel would replace the kept edit
    // with the text on the server.
    EXPECT_EQ(fake.count("GET", kContentPath), 1);

    // Edit again and save: the kept edit is what is sent.
    workspace->edit();
    // No typing is needed before this save, because the edit kept after cancel still counts as a
    // change.
    await(workspace->save());
    ASSERT_EQ(fake.count("POST", kSavePath), 1);
    const RecordedRequest saved = fake.requests("POST", kSavePath)[0];
    EXPECT_EQ(saved.json().value("content", ""), "x = 2\nprint(1)\n");
    // A first save goes without sudo; elevation comes in only after a failure.
    EXPECT_FALSE(sudoOf(saved));
    EXPECT_FALSE(workspace->editMode());
    EXPECT_FALSE(tab("/srv/app.py")->modified);
    EXPECT_TRUE(workspace->statusText()->text().contains("Auto-backed up at 2:05:09 PM"));
    // Both questions came from the two cancels, so a save that succeeds asks nothing.
    EXPECT_EQ(dialogs.confirms.size(), 2u);
}

TEST_F(FileWorkspaceTest, CtrlSInTheEditorSavesAndTheToolbarSaysSaved)
{
    serveFiles({ { "/srv/app.py", fileContent("print(1)\n") } });
    fake.route("POST", kSavePath, FakeResponse::envelope(nullptr));
    open("/srv/app.py");
    // Key presses and focus depend on the window being active, so the test waits for that before
    // sending Ctrl+S.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // Outside edit mode there is nothing to save.
    workspace->editor()->setFocus();
    QTest::keyClick(workspace->editor(), Qt::Key_S, Qt::ControlModifier);
    // Lets a save started by the shortcut get going before the count, so that zero means none was
    // begun.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("POST", kSavePath), 0);

    workspace->edit();
    workspace->editor()->setCursorPosition(0, 0);
    type("x");
    QTest::keyClick(workspace->editor(), Qt::Key_S, Qt::ControlModifier);
    // The shortcut starts the save without handing back a task to await. The request arrives
    // before its reply is handled, so the wait also asks for edit mode to have ended.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kSavePath) == 1 && !workspace->editMode(); }));
    EXPECT_EQ(fake.requests("POST", kSavePath)[0].json().value("content", ""), "xprint(1)\n");
    EXPECT_FALSE(tab("/srv/app.py")->modified);
    EXPECT_TRUE(workspace->statusText()->text().startsWith("Saved"))
        << workspace->statusText()->text().toStdString();
    language.setLanguage("zh-CN");
    // A status already on display is translated again when the language changes, with no further
    // save.
    EXPECT_TRUE(workspace->statusText()->text().startsWith(QString::fromUtf8("已保存")));
    language.setLanguage("en-US");

    // Edited again: modified, no longer saved.
    workspace->edit();
    type("y");
    // The modified mark replaces the saved note instead of standing beside it.
    EXPECT_TRUE(workspace->statusText()->text().startsWith(QString::fromUtf8("● Modified")));
    EXPECT_FALSE(workspace->statusText()->text().contains("Saved"));
}

TEST_F(FileWorkspaceTest, AFailedSaveOffersSudoAndAFailedSudoSaveSaysSo)
{
    struct Case
    {
        const char *name;
        const char *firstInfo; // the first, plain save fails with this
        bool accept; // the user's answer to the sudo question
        bool sudoSucceeds;
        // The state expected after the save and the answer. A failed sudo retry leaves all three
        // on; a declined one leaves the edit but never turns elevated mode on.
        bool editAfter, elevatedAfter, modifiedAfter;
    };
    const Case cases[] = {
        { "permission, retried", "Permission denied: /etc/app.conf", true, true, false, false, false },
        { "other cause, retried", "Connection lost", true, true, false, false, false },
        { "sudo fails too", "Permission denied", true, false, true, true, true },
        { "retry declined", "Connection lost", false, false, true, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store outlives each round, so the tab is closed to have the file read anew, without
        // the last round's edit or error.
        explorer.closeAllTabs();
        makeWorkspace(); // edit and elevated mode start off
        // Requests, questions and alerts are counted per round, so the records of the round before
        // must go.
        fake.clearRequests();
        dialogs.confirms.clear();
        dialogs.alerts.clear();
        serveFiles({ { "/etc/app.conf", fileContent("a=1\r\nb=2\r\n") } });
        fake.route("POST", kSavePath, [&c, this](const RecordedRequest &r) {
            // A save without sudo fails in every round; the row decides only how the one with sudo
            // ends.
            if (!sudoOf(r))
                return FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", c.firstInfo);
            return c.sudoSucceeds
                ? FakeResponse::envelope(nullptr)
                : FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "sudo: a password is required");
        });
        open("/etc/app.conf");
        workspace->edit();
        // Line and column count from 0, so this is the end of the second line, and the typed 0
        // turns "b=2" into "b=20".
        workspace->editor()->setCursorPosition(1, 3);
        type("0");
        dialogs.confirmAnswers = { c.accept };
        await(workspace->save());

        ASSERT_EQ(dialogs.confirms.size(), 1u);
        // The wording is the same for all four rows, also where the first save failed with
        // "Connection lost".
        EXPECT_EQ(dialogs.confirms[0].message, "Save failed: Permission denied\nTry saving with sudo?");
        EXPECT_EQ(workspace->editMode(), c.editAfter);
        EXPECT_EQ(workspace->elevatedMode(), c.elevatedAfter);
        // The mark goes only when a save succeeded, so it stays in the two rows where none did.
        EXPECT_EQ(tab("/etc/app.conf")->modified, c.modifiedAfter);
        // Line breaks go back as they came.
        EXPECT_EQ(fake.requests("POST", kSavePath).back().json().value("content", ""), "a=1\r\nb=20\r\n");
        if (c.modifiedAfter) {
            // The edit stays on screen with the failure beside it.
            EXPECT_EQ(workspace->page(), FileWorkspace::Page::Editor);
            EXPECT_EQ(editorText(), "a=1\r\nb=20\r\n");
            EXPECT_FALSE(workspace->errorText()->text().isEmpty());
        } else {
            // A retry that works also clears the error left by the plain save before it.
            EXPECT_EQ(tab("/etc/app.conf")->error, std::nullopt);
            EXPECT_TRUE(workspace->errorText()->text().isEmpty());
        }
        if (c.elevatedAfter) {
            EXPECT_TRUE(workspace->statusText()->text().contains("sudo"));
            ASSERT_EQ(dialogs.alerts.size(), 1u);
            EXPECT_EQ(dialogs.alerts[0].message,
                "Save failed. Sudo could not write this file. Check file permissions.");
            // Saving again while elevated goes with sudo at once: the alert, no second question.
            await(workspace->save());
            // The second alert shows that the elevated save failed again; the question count below
            // stays at 1.
            ASSERT_EQ(dialogs.alerts.size(), 2u);
            EXPECT_TRUE(sudoOf(fake.requests("POST", kSavePath).back()));
            EXPECT_EQ(dialogs.confirms.size(), 1u);
            // Another failure changes nothing in the mode: the user can go on editing and try
            // again with sudo.
            EXPECT_TRUE(workspace->editMode());
            EXPECT_TRUE(workspace->elevatedMode());
        }
    }
}

TEST_F(FileWorkspaceTest, ATruncatedTabIsReadOnlyUntilTheWholeFileIsLoaded)
{
    // 300 letters and a line break make 301 bytes. That number returns as "301 B" in the banner
    // and as the offset of the next chunk.
    const QString first = QString(300, QLatin1Char('a')) + "\n";
    serveFiles({ { "/var/log/big.log", fileContent(first, true, 2 * 1024 * 1024) },
        { "/srv/small.txt", fileContent("small\n") } });
    int chunks = 0;
    // The first request fails and later ones succeed, so one button can be tried both ways.
    fake.route("GET", kChunkPath, [&](const RecordedRequest &r) {
        ++chunks;
        if (chunks == 1)
            return FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Connection lost");
        // Loading goes on where the text in the tab ends. After the failed first try this must
        // still be 301, since nothing was added.
        EXPECT_EQ(r.queryValue("offset"), QString::number(first.size()));
        EXPECT_EQ(r.queryValue("limit"), "262144");
        // A chunk that is not truncated ends the loading: it clears the tab's mark, and with it
        // the read-only state.
        return FakeResponse::envelope(Json { { "content", "tail\n" }, { "truncated", false } });
    });
    // A whole file is opened first because edit mode is switched on here; on the partial file the
    // edit button is disabled.
    open("/srv/small.txt");
    workspace->edit(); // edit mode carries over to the next tab...
    open("/var/log/big.log");
    EXPECT_TRUE(workspace->editMode());
    // ...but a partial file cannot be edited, and the banner says why.
    EXPECT_TRUE(workspace->editor()->isReadOnly());
    EXPECT_FALSE(workspace->editButton()->isEnabled());
    EXPECT_FALSE(workspace->saveButton()->isVisible());
    EXPECT_TRUE(workspace->bannerText()->isVisible());
    EXPECT_EQ(workspace->bannerText()->text(),
        "File is large (301 B/2.0 MB); showing the first 301 B only. Load the whole file to edit it.");
    EXPECT_EQ(workspace->loadMoreButton()->text(), "Load more");
    // Edit mode is on, so it is the read-only editor that keeps this letter out of the tab.
    type("x");
    EXPECT_FALSE(tab("/var/log/big.log")->modified);

    // A failed chunk leaves banner and text as they were.
    workspace->loadMoreButton()->click();
    // The counter goes up when the server gets the request, before the workspace has the reply, so
    // the loading mark must be off as well.
    ASSERT_TRUE(waitUntil([&] { return chunks == 1 && !tab("/var/log/big.log")->loading; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(workspace->bannerText()->isVisible());
    EXPECT_EQ(editorText(), first);

    workspace->editor()->setFirstVisibleLine(0);
    workspace->loadMoreButton()->click();
    // This watches the store; the events handled next give the widgets time to follow it before
    // they are checked.
    ASSERT_TRUE(waitUntil([&] { return !tab("/var/log/big.log")->truncated; }));
    QCoreApplication::processEvents();
    // The chunk is added behind the text already shown, which is neither replaced nor repeated.
    EXPECT_EQ(editorText(), first + "tail\n");
    EXPECT_FALSE(workspace->bannerText()->isVisible());
    // Whole now: still in edit mode, so it is editable at once.
    EXPECT_FALSE(workspace->editor()->isReadOnly());
    EXPECT_TRUE(workspace->saveButton()->isVisible());
}

TEST_F(FileWorkspaceTest, TheSelectionOrTheFileGoesToTheChat)
{
    serveFiles({ { "/srv/run.sh", fileContent("echo one\necho two\n") } });
    open("/srv/run.sh");
    // The context menu opens with the chat action first.
    std::unique_ptr<QMenu> menu(workspace->editor()->buildContextMenu());
    // ASSERT, because the lines below take the first two entries. The menu is held in a
    // unique_ptr, as the caller owns what the editor builds.
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), "Add to ops context");
    EXPECT_TRUE(menu->actions().at(1)->isSeparator());

    // Nothing is selected yet, so the action sends the whole file.
    workspace->addToChatAction()->trigger();
    ASSERT_EQ(binding.inputTags().size(), 1);
    EXPECT_EQ(binding.inputTags()[0].type, "file");
    EXPECT_EQ(binding.inputTags()[0].fullContent, "File path: /srv/run.sh\n\necho one\necho two\n");

    // The floating button shows only with a selection in edit mode.
    workspace->editor()->setSelection(1, 0, 1, 8);
    // Lines and columns count from 0: this selects "echo two" without its line break. It counts as
    // a selection outside edit mode too, but the floating button stays hidden.
    EXPECT_TRUE(workspace->hasSelection());
    EXPECT_FALSE(workspace->sendButton()->isVisible());
    workspace->edit();
    // Selected anew now that edit mode is on, so that both conditions for the button hold.
    workspace->editor()->setSelection(1, 0, 1, 8);
    EXPECT_TRUE(workspace->sendButton()->isVisible());
    EXPECT_EQ(workspace->sendButton()->text(), "Send selection to Ops Center");
    workspace->sendButton()->click();
    // Tags add up in the input; the file's tag from before is still the first.
    ASSERT_EQ(binding.inputTags().size(), 2);
    EXPECT_EQ(binding.inputTags()[1].type, "custom");
    EXPECT_EQ(
        binding.inputTags()[1].fullContent, "File: /srv/run.sh\nSelected code/text:\n```\necho two\n```");
    // Placing the cursor drops the selection, and the button goes with it even though edit mode
    // stays on.
    workspace->editor()->setCursorPosition(0, 0);
    EXPECT_FALSE(workspace->hasSelection());
    EXPECT_FALSE(workspace->sendButton()->isVisible());
}

TEST_F(FileWorkspaceTest, LanguageThemeAndFontFollowTheFileAndTheSettings)
{
    serveFiles({ { "/a.tsx", fileContent("interface A {}\n") }, { "/Makefile", fileContent("all:\n") },
        { "/Deploy.YAML", fileContent("a: 1\n") } });
    open("/a.tsx");
    ASSERT_NE(workspace->editor()->lexer(), nullptr);
    EXPECT_STREQ(workspace->editor()->lexer()->language(), "TypeScript");
    // The blanks around the word make sure it is a keyword of its own and not part of a longer
    // one.
    EXPECT_TRUE(QByteArray(workspace->editor()->lexer()->keywords(1)).contains(" interface "));
    open("/Makefile");
    // A plaintext file has no lexer, and the one from the tab before must not stay behind.
    EXPECT_EQ(workspace->editor()->lexer(), nullptr);
    open("/Deploy.YAML");
    ASSERT_NE(workspace->editor()->lexer(), nullptr);
    // The extension's case does not matter for the lexer either.
    EXPECT_STREQ(workspace->editor()->lexer()->language(), "YAML");

    // The overview map shows the same document and is never read-only itself.
    EXPECT_EQ(workspace->overviewMap()->text(), workspace->editor()->text());
    // The map takes no keyboard focus, so keys keep going to the editor.
    EXPECT_EQ(workspace->overviewMap()->focusPolicy(), Qt::NoFocus);

    // Three of the four themes share one dark paper, so the colour follows light or dark and not
    // the theme's name. The YAML tab is still active, which gives the checks a lexer to read.
    for (const char *name : { "light", "dark", "midnight", "forest" }) {
        theme.setTheme(name);
        const bool light = QString::fromLatin1(name) == "light";
        EXPECT_EQ(workspace->editor()->lexer()->defaultPaper(), light ? QColor("#ffffff") : QColor("#1e1e1e"))
            << name;
    }
    settings.updateSettings(Json { { "editorFontSize", 20 } });
    // The setting is turned into points by three quarters, the ratio of 72 points to 96 pixels in
    // an inch: 20 * 0.75 = 15.
    EXPECT_DOUBLE_EQ(workspace->editor()->lexer()->defaultFont().pointSizeF(), 15.0);
}

TEST_F(FileWorkspaceTest, EditsReachTheStoreExactlyWhateverTheCharacters)
{
    // The store keeps UTF-16 text; the editor counts UTF-8 bytes. Multi-byte characters,
    // surrogate pairs and line breaks before an edit must not shift it.
    serveFiles({ { "/srv/notes.md", fileContent(QString::fromUtf8("标题 😀\r\nline two\r\nend\r\n")) } });
    open("/srv/notes.md");
    workspace->edit();
    auto *editor = workspace->editor();
    // Handles pending events first, so that an edit still on its way to the store has arrived when
    // the content is read.
    auto storeText = [&] {
        QCoreApplication::processEvents();
        return tab("/srv/notes.md")->content;
    };

    // This is the place behind "line" in the second line. The first line with its break takes 7
    // UTF-16 units but 13 UTF-8 bytes, so the insert is at 11 in the store and at 17 in the
    // editor. Using one number for the other would put it in the wrong place.
    editor->setCursorPosition(1, 4);
    type(QString::fromUtf8(" 二 🚀"));
    EXPECT_EQ(storeText(), editor->text());
    editor->setCursorPosition(0, 0);
    // The break typed at the top goes in as "\r\n", two characters for one key, and moves every
    // later line down by one.
    type("\n");
    EXPECT_EQ(storeText(), editor->text());
    EXPECT_TRUE(storeText().startsWith("\r\n")) << "new lines follow the file's line breaks";

    // Backspace over a surrogate pair, then a selection replaced by typing.
    editor->SendScintilla(
        QsciScintilla::SCI_GOTOPOS, editor->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, 1));
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(editor, &backspace);
    EXPECT_EQ(storeText(), editor->text());
    // The emoji is two UTF-16 units and four UTF-8 bytes, and one key press must remove all of it.
    // The comparison above would also show half a pair left in the store.
    EXPECT_EQ(storeText().count(QString::fromUtf8("😀")), 0);
    editor->setSelection(2, 0, 3, 1);
    type(QString::fromUtf8("é"));
    EXPECT_EQ(storeText(), editor->text());

    // Undo all the way: the text is the original again but stays marked modified.
    while (editor->isUndoAvailable())
        editor->undo();
    // Undo runs through the same path to the store as typing, so each reversed step has to land in
    // the right place to give back the original text.
    EXPECT_EQ(storeText(), QString::fromUtf8("标题 😀\r\nline two\r\nend\r\n"));
    // The mark records that edits took place; it is not worked out by comparing the text with what
    // was loaded.
    EXPECT_TRUE(tab("/srv/notes.md")->modified);
}
