// Unsaved editor changes across a sign-out: asked about on a voluntary one, kept in memory
// through a forced one and offered again to the same user only.

#include "client/core/auth/AuthStore.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/UnsavedEdits.h"
#include "tests/core/api/ServiceFixture.h"
#include "tests/support/ScriptedDialogs.h"

#include <QDirIterator>
#include <QFile>

using namespace corvane;
using namespace corvane::files;
using namespace corvane::test;

namespace {

const QString kContent = QStringLiteral("/api/v1/ssh/file/content");
const QString kSave = QStringLiteral("/api/v1/ssh/file/save-content");
// This key equals the connection id, a colon and the path that openAndEdit passes to openFile. All
// three have to change together, or every store.tab(kKey) lookup comes back null.
const QString kKey = QStringLiteral("c1:/etc/app.conf");
// What the user typed: it must never reach the disk in clear.
const QString kEdited = QStringLiteral("edited-4d1f9c-secret");

// Wires a real AuthStore, FileExplorerStore and UnsavedEdits to scripted dialogs and a fake
// service, so a test only signs in, edits and signs out. The sign-out handler that a running
// program would supply is connected in the constructor.
class UnsavedEditsTest : public ServiceFixture
{
protected:
    UnsavedEditsTest()
        : service(client.get())
        , store(&service, &storage)
    {
        auth = std::make_unique<AuthStore>(client.get(), &storage, &language);
        edits = std::make_unique<UnsavedEdits>(&store, auth.get(), &dialogs, &language);
        // As the program's sign-out reset does it: keep the edits, then close the tabs.
        QObject::connect(auth.get(), &AuthStore::isAuthenticatedChanged, [this](bool signedIn) {
            // Only the change to signed out matters here; offering kept edits again on sign-in is
            // left to UnsavedEdits.
            if (signedIn)
                return;
            // The edits live in the open tabs, so they have to be collected before closeAllTabs
            // throws those tabs away. In the other order there would be nothing left to keep.
            edits->keepForLater();
            store.closeAllTabs();
        });
        // The file always loads as "original", so a tab that shows kEdited can only have it from
        // the edit or from a restore, not from a fresh load.
        fake.route("GET", kContent,
            FakeResponse::envelope(
                { { "content", "original" }, { "binary", false }, { "truncated", false } }));
    }
    ~UnsavedEditsTest() override
    {
        // UnsavedEdits was given a raw pointer to the AuthStore, so it has to go first.
        edits.reset();
        auth.reset();
    }
    // The token is the same for everybody; the e-mail is the only thing that tells one user from
    // another.
    void signIn(const char *email) { auth->applyServerToken("tok", Json { { "email", email } }); }
    void openAndEdit()
    {
        // The load is awaited because the edit on the next line needs a tab that already exists.
        await(store.openFile("c1", "/etc/app.conf", "app.conf"));
        store.updateFileContent(kKey, kEdited);
    }
    // Searches the raw bytes of every readable file below the test's directory, hidden ones
    // included, for the UTF-8 form of the text. A file that can't be opened is skipped, and an
    // encoded copy would not match.
    bool onDisk(const QString &text) const
    {
        QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
                return true;
        }
        return false;
    }

    ScriptedDialogs dialogs;
    FileService service;
    FileExplorerStore store;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<UnsavedEdits> edits;
};

} // namespace

TEST_F(UnsavedEditsTest, AForcedSignOutKeepsTheEditsInMemoryForTheSameUser)
{
    signIn("ada@example.org");
    openAndEdit();
    // This path never goes through edits->signOut(), so no question is asked and the handler from
    // the constructor does the keeping.
    client->handleUnauthorized(); // the service rejected the token
    ASSERT_FALSE(auth->isAuthenticated());
    EXPECT_TRUE(store.openTabs().isEmpty());
    EXPECT_EQ(edits->keptCount(), 1);
    EXPECT_FALSE(onDisk(kEdited));

    // The answer has to be in place before the sign-in, because signing in is what brings up the
    // question.
    dialogs.choiceAnswers = { 0 }; // restore
    bool answered = false;
    // Connected before signing in so that the signal can't be missed; the offer is then waited for
    // rather than expected at once.
    QObject::connect(edits.get(), &UnsavedEdits::offerAnswered, [&] { answered = true; });
    signIn("ada@example.org");
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_EQ(dialogs.choices.size(), 1u);
    EXPECT_TRUE(dialogs.choices[0].message.contains("/etc/app.conf"));
    const FileTab *tab = store.tab(kKey);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->content, kEdited);
    // A restored tab is still an unsaved one: the text is back, but nothing was posted to the
    // service.
    EXPECT_TRUE(tab->modified);
    EXPECT_EQ(store.activeTabKey().value_or(QString()), kKey);
    EXPECT_EQ(edits->keptCount(), 0);
    EXPECT_EQ(fake.count("POST", kSave), 0);
}

TEST_F(UnsavedEditsTest, AnotherUserNeverSeesTheKeptEdits)
{
    signIn("ada@example.org");
    openAndEdit();
    client->handleUnauthorized();
    ASSERT_EQ(edits->keptCount(), 1);
    signIn("bob@example.org");
    // Gives a queued offer the chance to appear; without it the empty check below could pass
    // merely because it ran too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.choices.empty());
    // Another user's sign-in drops the kept edits for good instead of hiding them until their
    // owner returns.
    EXPECT_EQ(edits->keptCount(), 0);
    EXPECT_FALSE(store.tab(kKey));
    // Nor does the first user get them back after that.
    auth->logout();
    signIn("ada@example.org");
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.choices.empty());
}

TEST_F(UnsavedEditsTest, AVoluntarySignOutAsksFirst)
{
    struct Case
    {
        const char *name;
        int answer; // -1: the question dismissed
        bool saveFails;
        bool signedOut;
        int saves;
        bool alert;
    };
    // Answer 0 saves, 1 discards and -1 cancels. Only the last two rows stay signed in: one
    // because the question was dismissed, the other because the single save attempt failed, which
    // also raises an alert.
    const Case cases[] = {
        { "save and sign out", 0, false, true, 1, false },
        { "discard and sign out", 1, false, true, 0, false },
        { "dismissed", -1, false, false, 0, false },
        { "save fails", 0, true, false, 1, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all rows, so requests and dialogs are cleared to make the
        // counts below belong to one row.
        fake.clearRequests();
        dialogs.choices.clear();
        dialogs.alerts.clear();
        fake.route("POST", kSave,
            c.saveFails ? FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "No space left on device")
                        : FakeResponse::envelope());
        signIn("ada@example.org");
        openAndEdit();
        dialogs.choiceAnswers = { c.answer };
        EXPECT_EQ(await(edits->signOut()), c.signedOut);
        EXPECT_EQ(dialogs.choices.size(), 1u);
        EXPECT_EQ(auth->isAuthenticated(), !c.signedOut);
        EXPECT_EQ(fake.count("POST", kSave), c.saves);
        if (c.saves) {
            EXPECT_EQ(fake.requests("POST", kSave)[0].json()["content"], kEdited.toStdString());
        }
        EXPECT_EQ(!dialogs.alerts.empty(), c.alert);
        if (c.alert) {
            EXPECT_TRUE(dialogs.alerts.back().message.contains("No space left on device"));
        }
        // Nothing is kept for later: every edit was settled by the answer.
        EXPECT_EQ(edits->keptCount(), 0);
        if (!c.signedOut) {
            // A sign-out that didn't happen must leave the tab exactly as the user had it, still
            // modified.
            ASSERT_TRUE(store.tab(kKey));
            EXPECT_TRUE(store.tab(kKey)->modified);
            EXPECT_EQ(store.tab(kKey)->content, kEdited);
            // Closing the tabs before logging out leaves the handler nothing to keep; otherwise
            // the next row would sign in with edits waiting to be offered.
            store.closeAllTabs();
            auth->logout();
        }
        store.closeAllTabs();
    }
    // Without edits nothing is asked.
    dialogs.choices.clear();
    signIn("ada@example.org");
    EXPECT_TRUE(await(edits->signOut()));
    EXPECT_TRUE(dialogs.choices.empty());
}
