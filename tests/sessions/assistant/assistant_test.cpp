/*
 * Checks a catalogue of shell commands, the rule that puts sudo in front of some of them, and the
 * panel that offers them to the user. The catalogue tests call plain functions, while the panel
 * tests drive a real widget with clicks, keys and language changes over temporary storage and a
 * fake set of connections. The user name of the selected connection decides the prefix, which must
 * agree on the badge, on the clipboard and in the insertRequested signal. Widgets and clipboard
 * both need a running QApplication.
 */
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/assistant/CommandCatalog.h"
#include "client/sessions/assistant/ui/CommandAssistantPanel.h"
#include "client/sessions/assistant/ui/CommandRow.h"

#include "tests/sessions/monitor/FakeConnections.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::assistant;
using namespace corvane::test;

TEST(CommandCatalog, HoldsTheThirtyCommandsInOrder)
{
    // Commands are flattened across the categories, so the indexes below count through the whole
    // catalogue. Index 9 lies beyond the first category, which holds five.
    QStringList ids, commands;
    for (const CommandCategory &c : commandCatalog()) {
        ids << c.id;
        EXPECT_EQ(c.iconId, c.id);
        for (const CatalogCommand &command : c.commands)
            commands << command.command;
    }
    EXPECT_EQ(ids, (QStringList { "files", "fileContent", "systemInfo", "network", "git", "docker" }));
    ASSERT_EQ(commands.size(), 30);
    EXPECT_EQ(commands.first(), "ls -la");
    EXPECT_EQ(commands[9], "grep \"pattern\" filename");
    EXPECT_EQ(commands.last(), "docker compose ps");
    EXPECT_EQ(commandCatalog()[4].name, QStringLiteral("Git 版本控制"));
    // Four commands have no English description.
    int withoutEnglish = 0;
    // A command missing from the table is no error: the panel then shows its Chinese description.
    for (const QString &command : commands)
        withoutEnglish += englishDescriptions().contains(command) ? 0 : 1;
    EXPECT_EQ(withoutEnglish, 4);

    EXPECT_EQ(categoryTitleKey(QStringLiteral("git")), "commandCategoryGit");
    // An id the function does not know gets the common title instead of an empty key.
    EXPECT_EQ(categoryTitleKey(QStringLiteral("kubernetes")), "commandCategoryCommon");
}

TEST(CommandCatalog, SudoRule)
{
    struct Case
    {
        const char *command;
        const char *user;
        const char *result;
    };
    // Whether sudo is added depends on the first whole word: "lsblk" gets it although it starts
    // with the exempt "ls". A command that gets no prefix comes back untouched, with its outer
    // blanks. An empty user name counts as not root.
    for (const Case &c : std::initializer_list<Case> {
             { "df -h", "deploy", "sudo df -h" },
             { "ls -la", "deploy", "ls -la" },
             { "cd /home", "deploy", "cd /home" },
             { "cat filename", "deploy", "cat filename" },
             { "  history  ", "deploy", "  history  " }, // the first word counts after trimming
             { "sudo reboot", "deploy", "sudo reboot" },
             { "lsblk", "deploy", "sudo lsblk" }, // a word, not a prefix
             { "df -h", "", "sudo df -h" },
             { "df -h", "Root", "sudo df -h" }, // exactly "root" only
             { "df -h", "root", "df -h" },
             { "docker ps", "root", "docker ps" },
         }) {
        EXPECT_EQ(applySudoRule(QString::fromLatin1(c.command), QString::fromLatin1(c.user)),
            QString::fromLatin1(c.result))
            << c.command << " / " << c.user;
    }
}

class AssistantPanelTest : public ::testing::Test
{
protected:
    AssistantPanelTest()
        : storage(dir.filePath("storage.sqlite"))
        , language(&storage)
        , theme(&storage)
        , panel(&connections, &language, &theme)
    {
        // The selection is made after the panel was built, so the panel has to take up a
        // connection chosen later.
        connections.select(QStringLiteral("c1")); // user "deploy"
        panel.resize(340, 700);
        panel.show();
    }

    // Construction follows this order and destruction reverses it. The panel is given pointers to
    // the objects above it, so it comes last and goes first; the folder outlives the database file
    // inside it.
    QTemporaryDir dir;
    LocalStorage storage;
    LanguageStore language;
    ThemeStore theme;
    FakeConnections connections;
    CommandAssistantPanel panel;
};

TEST_F(AssistantPanelTest, CategoriesExpandOneAtATime)
{
    EXPECT_EQ(panel.categoryTitles(),
        (QStringList { "Files and directories", "File content", "System information", "Network and services",
            "Git version control", "Docker containers" }));
    EXPECT_EQ(panel.categoryCounts().first(), "5 commands");
    EXPECT_TRUE(panel.visibleRows().empty());

    // Categories are toggled by their Chinese catalogue name even while the titles are shown in
    // English.
    panel.toggleCategory(QStringLiteral("系统信息"));
    ASSERT_EQ(panel.visibleRows().size(), 6u);
    EXPECT_EQ(panel.visibleRows()[0]->command(), "ps aux");
    panel.toggleCategory(QStringLiteral("Git 版本控制")); // the other one closes
    ASSERT_EQ(panel.visibleRows().size(), 4u);
    EXPECT_EQ(panel.expandedCategory(), QStringLiteral("Git 版本控制"));
    panel.toggleCategory(QStringLiteral("Git 版本控制"));
    EXPECT_TRUE(panel.visibleRows().empty());
    EXPECT_EQ(panel.expandedCategory(), "");

    // The titles and counts of the existing panel must change at once, without building it anew.
    language.setLanguage(QStringLiteral("zh-CN"));
    EXPECT_EQ(panel.categoryTitles()[5], QStringLiteral("Docker 容器"));
    EXPECT_EQ(panel.categoryCounts()[2], QStringLiteral("6 条命令"));
}

TEST_F(AssistantPanelTest, DescriptionsFallBackToChineseWithoutAnEnglishOne)
{
    // No category is open here, so row() must also find rows that are not visible.
    EXPECT_EQ(panel.row(QStringLiteral("docker compose ps"))->description(),
        QStringLiteral("查看 Compose 服务状态"));
    EXPECT_EQ(panel.row(QStringLiteral("docker ps"))->description(), "List running containers");
    language.setLanguage(QStringLiteral("zh-CN"));
    EXPECT_EQ(panel.row(QStringLiteral("docker ps"))->description(), QStringLiteral("列出正在运行的容器"));
}

TEST_F(AssistantPanelTest, NonRootUsersGetTheSudoPrefixOnBadgeCopyAndInsert)
{
    QSignalSpy inserted(&panel, &CommandAssistantPanel::insertRequested);
    panel.toggleCategory(QStringLiteral("系统信息"));
    EXPECT_TRUE(panel.sudoHintShown());
    CommandRow *df = panel.row(QStringLiteral("df -h"));
    EXPECT_TRUE(df->sudoShown());
    EXPECT_FALSE(panel.row(QStringLiteral("ls -la"))->sudoShown());
    QTest::mouseClick(df, Qt::LeftButton, {}, QPoint(30, 10));
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][0].toString(), "sudo df -h");

    // Copy: the clipboard gets the prefixed text, the button shows the tick, nothing is typed.
    EXPECT_FALSE(df->copyVisible());
    QTest::mouseMove(df);
    df->setFocus();
    // Visibility is polled for up to two seconds, because it need not change within the call that
    // sets the focus.
    ASSERT_TRUE(waitUntil([&] { return df->copyVisible(); }, 2000));
    df->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "sudo df -h");
    EXPECT_TRUE(df->showingCopied());
    // The count is still 1 from the click before, so copying did not also insert the command.
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(df->copyButton()->accessibleName(), "Copy command");

    // Keyboard: Enter on a focused row types it.
    CommandRow *uptime = panel.row(QStringLiteral("uptime"));
    uptime->setFocus();
    QTest::keyClick(uptime, Qt::Key_Return);
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[1][0].toString(), "sudo uptime");

    // root: no badge, no prefix.
    connections.users[QStringLiteral("c1")] = QStringLiteral("root");
    // The line above only alters data in the fake; this call is what announces a change. The df
    // pointer from before is used again afterwards, so the row must be updated in place and not
    // replaced.
    connections.setState(QStringLiteral("c1"), terminal::LinkState::Connected);
    EXPECT_FALSE(panel.sudoHintShown());
    EXPECT_FALSE(df->sudoShown());
    QTest::mouseClick(df, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(inserted.last()[0].toString(), "df -h");
}
