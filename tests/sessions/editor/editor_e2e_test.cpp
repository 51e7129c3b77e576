// The file editor against the local workspace service and a real OpenSSH server: open a
// file, edit it, save it and read it back over SSH; a save the file's permissions refuse
// goes to the sudo question, and on a host where sudo wants a password the user is told
// sudo could not write it, with the edit kept. Needs root for the throw-away sshd (skips
// otherwise). The sshd runs on this machine, so fixtures are made on its disk directly.

#include "tests/sessions/editor/EditorFixture.h"

#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/TestSshd.h"

#include <QLabel>

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::editor;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

std::string readLocal(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class EditorE2E : public EditorFixture
{
protected:
    static void SetUpTestSuite()
    {
        s_sshd = new TestSshd();
        if (!s_sshd->start(s_skip))
            std::fprintf(stderr, "[editor-e2e] skipping: %s\n", s_skip.c_str());
    }
    static void TearDownTestSuite()
    {
        delete s_sshd;
        s_sshd = nullptr;
    }
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        harness = std::make_unique<ServiceHarness>();
        client->saveServerBaseUrl(QString::fromStdString(harness->baseUrl()));
        client->saveAccessToken(QString::fromStdString(harness->token()));
        passwd *entry = getpwnam(s_sshd->user().c_str());
        ASSERT_NE(entry, nullptr);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        dir = std::string(entry->pw_dir) + "/editor-e2e-" + std::to_string(getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(chown(dir.c_str(), uid, gid), 0);
        Json created = harness->post("/api/v1/ssh/create_connection",
            { { "connectionName", "editor" }, { "host", "127.0.0.1" }, { "port", s_sshd->port() },
                { "username", s_sshd->user() }, { "authType", 1 } });
        ASSERT_TRUE(created["data"].is_object()) << created.dump();
        connectionId = QString::fromStdString(created["data"].value("connectionId", ""));
        Json reply = harness->post("/api/v1/ssh/connect?connectionId=" + connectionId.toStdString(),
            { { "authType", 1 }, { "password", s_sshd->password() } });
        ASSERT_EQ(reply.value("code", ""), "0000") << reply.dump();
        makeWorkspace();
    }
    void TearDown() override
    {
        window.reset();
        harness.reset();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    void makeFile(const std::string &path, const std::string &content, bool ownedByUser)
    {
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), 0644);
        if (ownedByUser) {
            ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
        }
    }
    void openRemote(const std::string &path)
    {
        const QString remote = QString::fromStdString(path);
        await(explorer.openFile(connectionId, remote, remote.section('/', -1)), 20000);
        QCoreApplication::processEvents();
    }
    const files::FileTab *remoteTab(const std::string &path) const
    {
        return explorer.tab(files::FileTab::keyOf(connectionId, QString::fromStdString(path)));
    }

    static inline TestSshd *s_sshd = nullptr;
    static inline std::string s_skip;
    std::unique_ptr<ServiceHarness> harness;
    QString connectionId;
    std::string dir;
    uid_t uid = 0;
    gid_t gid = 0;
};

} // namespace

TEST_F(EditorE2E, AnEditSavedIsWhatTheHostHoldsLineBreaksAndAll)
{
    const std::string path = dir + "/app.conf";
    makeFile(path, "name=web\r\nport=8080\r\n# 端口\r\n", true);
    openRemote(path);
    ASSERT_EQ(workspace->page(), FileWorkspace::Page::Editor);
    EXPECT_EQ(workspace->editor()->text().toStdString(), readLocal(path));

    workspace->edit();
    workspace->editor()->SendScintilla(QsciScintilla::SCI_GOTOPOS,
        workspace->editor()->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, 1));
    type("1\nworkers=4");
    await(workspace->save(), 20000);
    EXPECT_FALSE(workspace->editMode());
    EXPECT_FALSE(remoteTab(path)->modified);
    EXPECT_TRUE(dialogs.confirms.empty());
    EXPECT_EQ(readLocal(path), "name=web\r\nport=80801\r\nworkers=4\r\n# 端口\r\n");

    // Read back over SSH by a fresh explorer: the same text.
    files::FileExplorerStore reader(&files, &storage);
    await(reader.openFile(connectionId, QString::fromStdString(path), "app.conf"), 20000);
    ASSERT_EQ(reader.openTabs().size(), 1);
    EXPECT_EQ(reader.openTabs()[0].content, workspace->editor()->text());
}

TEST_F(EditorE2E, ARefusedSaveAsksForSudoAndSaysWhenSudoCannotWriteEither)
{
    // File and folder belong to root: the test user may read the file but neither write
    // it nor replace it (saves go through a temporary file renamed over the target).
    fs::create_directories(dir + "/locked");
    chmod((dir + "/locked").c_str(), 0755);
    const std::string path = dir + "/locked/root-owned.conf";
    makeFile(path, "mode=strict\n", false);
    openRemote(path);
    workspace->edit();
    workspace->editor()->setCursorPosition(0, 0);
    type("# note\n");
    dialogs.confirmAnswers = { true };
    await(workspace->save(), 30000);

    ASSERT_EQ(dialogs.confirms.size(), 1u);
    EXPECT_EQ(dialogs.confirms[0].message, "Save failed: Permission denied\nTry saving with sudo?");
    // The test user's sudo wants a password: the elevated retry fails and says so.
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(
        dialogs.alerts[0].message, "Save failed. Sudo could not write this file. Check file permissions.");
    EXPECT_TRUE(workspace->editMode());
    EXPECT_TRUE(workspace->elevatedMode());
    // Nothing reached the disk; the edit stays in the tab with the service's reason.
    EXPECT_EQ(readLocal(path), "mode=strict\n");
    EXPECT_TRUE(remoteTab(path)->modified);
    EXPECT_EQ(workspace->editor()->text(), "# note\nmode=strict\n");
    EXPECT_FALSE(workspace->errorText()->text().isEmpty());
    std::fprintf(
        stderr, "[editor-e2e] sudo refusal shown: %s\n", workspace->errorText()->text().toUtf8().constData());
}
