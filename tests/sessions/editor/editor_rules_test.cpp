// The editor's rules without widgets: languages by name, the font list, the tags sent to
// the chat, which tabs a close drops (and the one question before unsaved ones go), the
// files tab's split and menu bounds, and the connection the file views choose.

#include "tests/core/connections/ConnectionFixture.h"

#include "client/sessions/editor/EditorText.h"
#include "client/sessions/editor/FilesLayoutState.h"
#include "client/sessions/editor/TabClosing.h"
#include "client/sessions/files/FileExplorerStore.h"

using namespace corvane;
using namespace corvane::editor;
using namespace corvane::test;

// The extension is what follows the last dot, so "x.tsx.bak" is looked up as "bak" and falls back
// to plaintext although it holds ".tsx". "Makefile" has no dot, "archive." has nothing behind it,
// and ".bashrc" yields "bashrc", which is not "bash"; these are plaintext too.
TEST(EditorLanguage, ByTheTextAfterTheLastDotLowerCased)
{
    const std::pair<const char *, const char *> cases[] = {
        { "app.js", "javascript" },
        { "View.JSX", "javascript" },
        { "a.ts", "typescript" },
        { "Page.tsx", "typescript" },
        { "x.tsx.bak", "plaintext" },
        { "Makefile", "plaintext" },
        { ".bashrc", "plaintext" },
        { "run.sh", "shell" },
        { "run.bash", "shell" },
        { "Deploy.YAML", "yaml" },
        { "ci.yml", "yaml" },
        { "package.json", "json" },
        { "index.html", "html" },
        { "site.css", "css" },
        { "README.md", "markdown" },
        { "main.py", "python" },
        { "Main.java", "java" },
        { "pom.xml", "xml" },
        { "q.sql", "sql" },
        { "archive.", "plaintext" },
        { "notes.txt", "plaintext" },
    };
    // EXPECT lets the loop go on after a mismatch, so the file name is streamed to tell which row
    // failed.
    for (const auto &[name, language] : cases)
        EXPECT_EQ(languageForName(QString::fromLatin1(name)), QString::fromLatin1(language)) << name;
}

TEST(EditorFonts, TheUserFamilyComesFirstThenTheMonospaceFallbacks)
{
    // This string form quotes the user's family even when it is one word, and leaves Consolas and
    // the generic monospace bare. The list form below holds the same five names in the same order
    // without quotes.
    EXPECT_EQ(editorFontFamilyList("Hack"), "'Hack', 'JetBrains Mono', 'Fira Code', Consolas, monospace");
    EXPECT_EQ(editorFontFamilies("Hack"),
        QStringList({ "Hack", "JetBrains Mono", "Fira Code", "Consolas", "monospace" }));
    // A family of blanks counts as not set: it adds no empty entry, and the first fallback leads
    // the list.
    EXPECT_EQ(editorFontFamilies("  ").first(), "JetBrains Mono");
}

// Text with mixed breaks takes the style of its first break, whatever follows. A break at the very
// start counts as the first one, and text without a break gets "\n".
TEST(EditorLineBreaks, FollowTheFirstLine)
{
    EXPECT_EQ(lineBreakOf("a\r\nb\n"), "\r\n");
    EXPECT_EQ(lineBreakOf("a\nb\r\n"), "\n");
    EXPECT_EQ(lineBreakOf("\nb"), "\n");
    EXPECT_EQ(lineBreakOf("one line"), "\n");
}

// Runs the store rules against the fake service. The member order matters: explorer is given the
// address of files, so files is declared, and therefore built, first and destroyed last.
class EditorRules : public ConnectionFixture
{
protected:
    EditorRules()
        : files(client.get())
        , explorer(&files, &storage)
    {
        client->saveAccessToken("tok");
        // Any path is served as complete text that names the path, so "/a" opens as "text of /a".
        // The size stays 10 whatever the text's length.
        fake.route("GET", "/api/v1/ssh/file/content", [](const RecordedRequest &r) {
            return FakeResponse::envelope(Json { { "content", "text of " + toStd(r.queryValue("path")) },
                { "binary", false }, { "truncated", false }, { "size", 10 } });
        });
    }
    // Waits for one file before asking for the next, so the tabs stand in the order of the list.
    // The tab's name is the part after the last slash, "/a" giving "a"; the tests compare these
    // names, while the keys use the full path.
    void openAll(std::initializer_list<const char *> paths)
    {
        for (const char *path : paths)
            await(explorer.openFile("c1", path, QString::fromLatin1(path).section('/', -1)));
    }
    QStringList openNames() const
    {
        QStringList names;
        for (const auto &tab : explorer.openTabs())
            names << tab.name;
        return names;
    }
    files::FileService files;
    files::FileExplorerStore explorer;
};

TEST_F(EditorRules, AddToChatSendsTheSelectionOrElseTheWholeFile)
{
    // The last two arguments are the whole text and the selection. With a real selection the whole
    // text is left out of the tag.
    const NewAttachmentTag selection = contextTag(language, "app.py", "/srv/app.py", "whole", "  x = 1\n");
    EXPECT_EQ(selection.type, "custom");
    EXPECT_EQ(selection.label, "Selected text");
    // The selection goes in untrimmed: its indent stays, and its own line break plus the one put
    // before the closing fence leave an empty line there.
    EXPECT_EQ(selection.fullContent, "File: /srv/app.py\nSelected code/text:\n```\n  x = 1\n\n```");

    // A selection of white space only counts as none.
    const NewAttachmentTag file = contextTag(language, "app.py", "/srv/app.py", "print(1)\n", " \n\t");
    EXPECT_EQ(file.type, "file");
    EXPECT_EQ(file.label, "File: app.py");
    EXPECT_EQ(file.fullContent, "File path: /srv/app.py\n\nprint(1)\n");

    // The label is translated with the language set at the time of the call; the file name in it
    // stays as it is.
    language.setLanguage("zh-CN");
    EXPECT_EQ(contextTag(language, "a", "/a", "c", "").label, QString::fromUtf8("文件: a"));
}

TEST_F(EditorRules, ClosesDropTheTabsTheStoreRulesSay)
{
    openAll({ "/a", "/b", "/c" });
    // Asks which tabs would go without closing them, so every call below starts from the same
    // three tabs. The path names the tab the scope is measured from.
    auto keys = [&](CloseScope scope, const char *path) {
        QStringList names;
        for (const auto &tab : tabsClosedBy(explorer.openTabs(), scope, files::FileTab::keyOf("c1", path)))
            names << tab.name;
        return names;
    };
    EXPECT_EQ(keys(CloseScope::One, "/b"), QStringList({ "b" }));
    EXPECT_EQ(keys(CloseScope::Left, "/b"), QStringList({ "a" }));
    // The first tab has nothing to its left, as the last has nothing to its right: the answer is
    // an empty list, not an error.
    EXPECT_EQ(keys(CloseScope::Left, "/a"), QStringList());
    EXPECT_EQ(keys(CloseScope::Right, "/b"), QStringList({ "c" }));
    EXPECT_EQ(keys(CloseScope::Right, "/c"), QStringList());
    EXPECT_EQ(keys(CloseScope::Others, "/b"), QStringList({ "a", "c" }));
    EXPECT_EQ(keys(CloseScope::All, "/b"), QStringList({ "a", "b", "c" }));
    // A key that matches no tab closes nothing. Read simply as "every tab but this one", the scope
    // would have dropped all three.
    EXPECT_EQ(keys(CloseScope::Others, "/nope"), QStringList());
}

TEST_F(EditorRules, UnsavedTabsAreClosedOnlyAfterOneQuestionNamingThem)
{
    openAll({ "/a", "/b", "/c", "/d" });
    // Changing the content is enough to mark a tab as unsaved, so from here a and c are unsaved
    // while b and d are not.
    explorer.updateFileContent(files::FileTab::keyOf("c1", "/a"), "edited a");
    explorer.updateFileContent(files::FileTab::keyOf("c1", "/c"), "edited c");

    // Declined: nothing closes.
    dialogs.confirmAnswers = { false };
    EXPECT_FALSE(await(
        closeTabs(&explorer, &dialogs, &language, CloseScope::Others, files::FileTab::keyOf("c1", "/d"))));
    // Closing the others of d covers a, b and c, two of them unsaved, yet there is one question.
    // ASSERT stops the test here if none was recorded, since the next line reads the first entry.
    ASSERT_EQ(dialogs.confirms.size(), 1u);
    // The unsaved paths stand on lines of their own in tab order; b, though it would close too, is
    // not between them.
    EXPECT_TRUE(dialogs.confirms[0].message.contains("/a\n/c"));
    EXPECT_EQ(openNames(), QStringList({ "a", "b", "c", "d" }));

    // Closing only saved tabs asks nothing.
    EXPECT_TRUE(
        await(closeTabs(&explorer, &dialogs, &language, CloseScope::One, files::FileTab::keyOf("c1", "/b"))));
    // The count runs through the whole test, so still 1 means that this close did not ask.
    EXPECT_EQ(dialogs.confirms.size(), 1u);
    EXPECT_EQ(openNames(), QStringList({ "a", "c", "d" }));

    // Accepted once for both unsaved tabs; the store's own rule picks the active tab.
    dialogs.confirmAnswers = { true };
    EXPECT_TRUE(await(
        closeTabs(&explorer, &dialogs, &language, CloseScope::Left, files::FileTab::keyOf("c1", "/d"))));
    // One declined and one accepted question make 2; a question per unsaved tab would have made 3.
    EXPECT_EQ(dialogs.confirms.size(), 2u);
    EXPECT_TRUE(dialogs.confirms[1].destructive);
    EXPECT_EQ(openNames(), QStringList({ "d" }));
    EXPECT_EQ(explorer.activeTabKey().value_or(""), files::FileTab::keyOf("c1", "/d"));
}

TEST(FilesLayout, SplitDragsStopAtTheirBounds)
{
    // Main area bottom at 700: pointer at the top leaves 600, at the bottom 150.
    EXPECT_EQ(FilesLayoutState::horizontalSplitForDrag(700, 0), 600);
    // The size is the bottom edge minus the pointer, held within 150 to 600: 700 - 690 = 10 is
    // raised to 150, 700 - 0 is cut to 600, and 700 - 400 = 300 passes unchanged.
    EXPECT_EQ(FilesLayoutState::horizontalSplitForDrag(700, 690), 150);
    EXPECT_EQ(FilesLayoutState::horizontalSplitForDrag(700, 400), 300);
    // The vertical split measures from the right in the same way but within 250 to 800: 1000
    // becomes 800, 100 becomes 250, and 400 stays.
    EXPECT_EQ(FilesLayoutState::verticalSplitForDrag(1000, 0), 800);
    EXPECT_EQ(FilesLayoutState::verticalSplitForDrag(1000, 900), 250);
    EXPECT_EQ(FilesLayoutState::verticalSplitForDrag(1000, 600), 400);

    FilesLayoutState state;
    EXPECT_EQ(state.splitSize(), 300);
    // The layout is set before the size because the bounds depend on it: 780 fits the vertical
    // split but not the horizontal one.
    state.setLayout(FilesLayoutState::Layout::SplitVertical);
    state.setSplitSize(780);
    // A size kept for the vertical split is shown within the horizontal one's bounds.
    EXPECT_EQ(state.splitSizeFor(FilesLayoutState::Layout::SplitHorizontal), 600);
    state.setLayout(FilesLayoutState::Layout::SplitHorizontal);
    state.setSplitSize(20);
    EXPECT_EQ(state.splitSize(), 150);
}

TEST(FilesLayout, TheTabMenuStaysTwoHundredPixelsInsideTheWindow)
{
    // Each axis is capped on its own at the window size less 200: 1180 - 200 = 980 and 760 - 200 =
    // 560. A point already within the caps is used as it is.
    EXPECT_EQ(FilesLayoutState::menuPosition({ 1150, 740 }, { 1180, 760 }), QPoint(980, 560));
    EXPECT_EQ(FilesLayoutState::menuPosition({ 100, 50 }, { 1180, 760 }), QPoint(100, 50));
}

TEST_F(EditorRules, TheFileViewsChooseThePreferredConnection)
{
    // Browsing needs a root listing. A request without a path is answered with the home directory,
    // and no items are needed to see which connection was chosen.
    fake.route("GET", "/api/v1/ssh/file/tree", [](const RecordedRequest &r) {
        return FakeResponse::envelope(Json { { "rootPath", "/" }, { "homePath", "/root" },
            { "currentPath", r.queryValue("path").isEmpty() ? "/root" : toStd(r.queryValue("path")) },
            { "items", Json::array() } });
    });
    // No connections: nothing is chosen.
    fetch();
    // Neither the return value nor the explorer may name a connection while the list is empty.
    EXPECT_EQ(chooseFileConnection(*store, explorer), std::nullopt);
    EXPECT_EQ(explorer.activeConnectionId(), std::nullopt);

    // None connected, none current: the first one becomes current and is browsed.
    service.add({ { "connectionName", "one" } });
    service.add({ { "connectionName", "two" } });
    service.add({ { "connectionName", "three" } });
    // Entries added to the service reach the store through a fetch, so the choice below would
    // still see an empty list without it.
    fetch();
    EXPECT_EQ(chooseFileConnection(*store, explorer).value_or(""), "c1");
    EXPECT_EQ(store->currentConnectionId().value_or(""), "c1");
    EXPECT_EQ(explorer.activeConnectionId().value_or(""), "c1");

    // A connected one wins over a current one that is not connected; the current one stays.
    service.find("c3")->operator[]("status") = 1;
    // Brings the new status of c3 into the store. The choice then moves the explorer to c3 but
    // leaves the store's current connection at c1, so the two may differ.
    fetch();
    EXPECT_EQ(chooseFileConnection(*store, explorer).value_or(""), "c3");
    EXPECT_EQ(store->currentConnectionId().value_or(""), "c1");
    EXPECT_EQ(explorer.activeConnectionId().value_or(""), "c3");
    // The root listing of c3 must have ended before requests are counted, or one still on its way
    // could look like a new listing.
    ASSERT_TRUE(waitUntil([&] { return !explorer.loadingRoot("c3"); }));
    const int listings = fake.count("GET", "/api/v1/ssh/file/tree");
    // Already there: no new listing.
    chooseFileConnection(*store, explorer);
    EXPECT_EQ(fake.count("GET", "/api/v1/ssh/file/tree"), listings);
}
