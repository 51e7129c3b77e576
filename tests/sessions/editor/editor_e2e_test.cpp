// The file editor against the local workspace service and a real OpenSSH server: open a
// file, edit it, save it and read it back over SSH; a save the file's permissions refuse
// goes to the sudo question, and on a host where sudo wants a password the user is told
// sudo could not write it, with the edit kept. Needs root for the throw-away sshd (skips
// otherwise). The sshd runs on this machine, so fixtures are made on its disk directly.

#include "tests/sessions/editor/EditorFixture.h"

#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/TestSshd.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::editor;
using namespace corvane::test;
namespace fs = std::filesystem;

namespace {

// This process's resident memory (the client and the service both live in it).
qint64 residentKiB()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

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

// What the host does to an open file before it is saved, and what the save does then.
// Every refusal keeps the edit in the tab, modified, with the host's reason beside it.
TEST_F(EditorE2E, AFileChangedOnTheHostWhileOpenIsSavedOrRefusedClearly)
{
    struct Case
    {
        const char *name;
        std::function<void(const std::string &folder, const std::string &path)> change;
        bool saved; // the save went through (and the host holds the edit)
        std::string reason; // else: the start of the error shown in the toolbar
    };
    const std::vector<Case> cases {
        // chmod a-w by someone else: the folder would still let a temporary file be
        // renamed over it, but a read-only file is not replaced behind its owner's back.
        { "made read-only", [](const std::string &, const std::string &path) { chmod(path.c_str(), 0444); },
            false, "Permission denied: " },
        { "folder deleted", [](const std::string &folder, const std::string &) { fs::remove_all(folder); },
            false, "No such file or directory: " },
        // Only the file went: saving writes it again, so nothing typed is lost.
        { "file deleted", [](const std::string &, const std::string &path) { fs::remove(path); }, true, "" },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir + "/case" + std::to_string(n++);
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), uid, gid), 0);
        const std::string path = folder + "/app.log";
        makeFile(path, "started\n", true);
        openRemote(path);
        ASSERT_EQ(workspace->page(), FileWorkspace::Page::Editor);
        workspace->edit();
        workspace->editor()->setCursorPosition(1, 0);
        type("stopped\n");
        c.change(folder, path);
        const auto modeBefore = fs::exists(path) ? fs::status(path).permissions() : fs::perms::none;

        dialogs.confirms.clear();
        dialogs.alerts.clear();
        dialogs.confirmAnswers = { false }; // no sudo
        await(workspace->save(), 30000);

        const files::FileTab *tab = remoteTab(path);
        ASSERT_NE(tab, nullptr);
        if (c.saved) {
            EXPECT_TRUE(dialogs.confirms.empty());
            EXPECT_FALSE(tab->modified);
            EXPECT_FALSE(workspace->editMode());
            EXPECT_EQ(readLocal(path), "started\nstopped\n");
            continue;
        }
        // Refused: the sudo question came (and was declined), the text is as typed, still
        // modified, still in edit mode, and the toolbar says why.
        ASSERT_EQ(dialogs.confirms.size(), 1u);
        EXPECT_TRUE(workspace->editMode());
        EXPECT_TRUE(tab->modified);
        EXPECT_EQ(workspace->editor()->text(), "started\nstopped\n");
        EXPECT_EQ(tab->content, "started\nstopped\n");
        EXPECT_TRUE(workspace->errorText()->text().startsWith(QString::fromStdString(c.reason)))
            << workspace->errorText()->text().toStdString();
        EXPECT_TRUE(workspace->saveButton()->isEnabled()) << "the user may try again";
        if (fs::exists(path)) {
            EXPECT_EQ(readLocal(path), "started\n");
            EXPECT_EQ(fs::status(path).permissions(), modeBefore);
        }
    }
}

// A 200 MB log: the first page arrives (about a megabyte of text), the window keeps
// turning while it does, the rest comes a page at a time, and nothing on the way holds
// the whole file in memory.
TEST_F(EditorE2E, ATwoHundredMegabyteLogOpensAPageAtATimeInBoundedMemory)
{
    const std::string path = dir + "/huge.log";
    constexpr std::uint64_t kSize = 200ull << 20;
    {
        std::ofstream out(path, std::ios::binary);
        const std::string line = "2026-12-15T12:00:00.000Z INFO  gateway request served status=200 ms=12\n";
        std::string block;
        while (block.size() < (1u << 20))
            block += line;
        block.resize(1u << 20);
        block.back() = '\n';
        for (std::uint64_t written = 0; written < kSize; written += block.size())
            out.write(block.data(), std::streamsize(block.size()));
    }
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);

    const qint64 before = residentKiB();
    // The longest the event loop went without turning while the file opened.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestStall = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start();
    openRemote(path);
    tick.stop();

    const files::FileTab *tab = remoteTab(path);
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(workspace->page(), FileWorkspace::Page::Editor);
    EXPECT_TRUE(tab->truncated);
    EXPECT_EQ(tab->size.value_or(0), qint64(kSize));
    EXPECT_GT(tab->content.size(), 0);
    EXPECT_LE(tab->content.size(), 1 << 20);
    EXPECT_EQ(workspace->editor()->text().size(), tab->content.size());
    EXPECT_TRUE(workspace->bannerText()->isVisible());
    EXPECT_FALSE(workspace->editButton()->isEnabled()) << "a part of the file is never saved over the whole";
    // Reading all of it would cost 200 MB, and twice that as text: a page costs a few.
    const qint64 grown = residentKiB() - before;
    EXPECT_LT(grown, 64 * 1024) << "resident memory grew by " << grown << " KiB";
    // Generous for a loaded machine; a read of the whole file on this thread would stall
    // for seconds.
    EXPECT_LT(longestStall, 1000);
    std::fprintf(stderr,
        "[editor-e2e] 200 MB log: first page %lld chars, resident +%lld KiB, longest stall %lld ms\n",
        static_cast<long long>(tab->content.size()), static_cast<long long>(grown),
        static_cast<long long>(longestStall));

    // The next page joins the first; the file is still not whole, so still not editable.
    const qsizetype first = tab->content.size();
    workspace->loadMore();
    ASSERT_TRUE(waitUntil([&] { return !remoteTab(path)->loading; }, 60000));
    tab = remoteTab(path);
    EXPECT_GT(tab->content.size(), first);
    EXPECT_LE(tab->content.size(), first + files::FileExplorerStore::kChunkLimit);
    EXPECT_TRUE(tab->content.startsWith(QStringLiteral("2026-12-15T12:00:00.000Z INFO")));
    EXPECT_TRUE(tab->truncated);
    EXPECT_EQ(workspace->editor()->text().size(), tab->content.size());
    EXPECT_FALSE(workspace->editButton()->isEnabled());
}
