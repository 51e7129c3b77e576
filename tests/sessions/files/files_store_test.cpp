// The explorer store, the file endpoints, downloads and the batch uploader against the
// scripted fake service.

#include "client/sessions/files/BatchUploader.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/ListingReader.h"
#include "client/sessions/files/TransferJobs.h"
#include "tests/core/api/ServiceFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace corvane;
using namespace corvane::files;
using namespace corvane::test;

namespace {

// These paths key both the scripted replies and the request counts, so a value that differs from
// what the client sends leaves its route unused and its count at zero.
const QString kTree = QStringLiteral("/api/v1/ssh/file/tree");
const QString kContent = QStringLiteral("/api/v1/ssh/file/content");
const QString kChunk = QStringLiteral("/api/v1/ssh/file/content-chunk");
const QString kSave = QStringLiteral("/api/v1/ssh/file/save-content");
const QString kMkdir = QStringLiteral("/api/v1/ssh/file/create-directory");
const QString kUpload = QStringLiteral("/api/v1/ssh/file/upload");
const QString kDownload = QStringLiteral("/api/v1/ssh/file/download");

// Builds the data part of a tree reply with two rows: a folder whose size is null and a file of 5
// bytes. Row paths are current plus "/name", so "/srv" gives "/srv/dir" and "/srv/a.txt", while
// "/" would give "//dir".
Json listing(const std::string &current, const std::string &home = "/home/u")
{
    return { { "rootPath", "/" }, { "homePath", home }, { "currentPath", current },
        { "items",
            { { { "name", "dir" }, { "path", current + "/dir" }, { "directory", true }, { "size", nullptr } },
                { { "name", "a.txt" }, { "path", current + "/a.txt" }, { "directory", false },
                    { "size", 5 } } } } };
}

// Wires a real service and store to the fake through the client, storage and temporary folder of
// the base fixture. The order of the two members matters: store takes the address of service, and
// C++ builds members in declaration order and destroys them in reverse.
class FilesStoreTest : public ServiceFixture
{
protected:
    FilesStoreTest()
        : service(client.get())
        , store(&service, &storage)
    {
        // Requests need a token for the authorization header; the download and upload tests look
        // for "Bearer tok" at the fake.
        client->saveAccessToken("tok");
        // A fixed clock lets the save test compare the backup times exactly instead of within a
        // range.
        store.setClock([] { return qint64(1700000000000); });
    }
    // Writes a file below the temporary folder, making missing parent folders first, and returns
    // its full path. An existing file is truncated, which the download tests use to put "previous"
    // back. The QFile closes on return, so the bytes are flushed before a caller uses the path.
    QString writeLocal(const QString &relative, const QByteArray &bytes)
    {
        QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    FileService service;
    FileExplorerStore store;
};

} // namespace

TEST(FileSize, Labels)
{
    struct Case
    {
        std::optional<qint64> bytes;
        const char *label;
    };
    // A missing size and a size of zero share the dash. Units step by 1024: 1023 is still bytes,
    // 1536 / 1024 gives 1.5 KB, and gigabytes show two decimals where the smaller units show one.
    // The labels pass through fromUtf8 because the dash is not ASCII.
    for (const Case &c : { Case { std::nullopt, "—" }, Case { 0, "—" }, Case { 1023, "1023 B" },
             Case { 1536, "1.5 KB" }, Case { 1048576, "1.0 MB" }, Case { 1073741824, "1.00 GB" } })
        EXPECT_EQ(formatFileSize(c.bytes), QString::fromUtf8(c.label));
}

TEST_F(FilesStoreTest, NavigatingHomeRecordsTheLoadAndStoresWhatTheServiceReports)
{
    fake.route("GET", kTree, [](const RecordedRequest &) {
        FakeResponse r = FakeResponse::envelope(listing("/home/u"));
        // The delay keeps the first load in flight long enough to check the loading state and to
        // try a second navigation during it.
        r.headerDelayMs = 100;
        return r;
    });
    store.switchConnection("c1");
    EXPECT_TRUE(store.loadingRoot("c1"));
    // The home path is not known until the reply arrives, so the load is recorded under this
    // marker instead of a path. It has to be gone again once the reply is in, or the root would
    // keep looking busy.
    EXPECT_TRUE(store.connection("c1").loadingPaths.contains("__home__"));
    // A second navigation while one is in flight is dropped.
    store.navigateToPath("c1", "/etc").detach();
    ASSERT_TRUE(waitUntil([&] { return !store.loadingRoot("c1"); }));
    EXPECT_EQ(fake.count("GET", kTree), 1);
    // Going home must leave the path parameter out rather than send it empty; the path then comes
    // from currentPath in the reply.
    EXPECT_FALSE(fake.requests("GET", kTree)[0].query.contains(QPair<QString, QString>("path", "")));
    EXPECT_EQ(store.currentPath("c1"), "/home/u");
    EXPECT_EQ(store.selectedPath("c1"), "/home/u");
    EXPECT_EQ(store.homePath("c1"), "/home/u");
    EXPECT_TRUE(store.isExpanded("c1", "/home/u"));
    EXPECT_TRUE(store.connection("c1").loadingPaths.isEmpty());
    ASSERT_TRUE(store.children("c1", "/home/u"));
    EXPECT_EQ(store.children("c1", "/home/u")->at(1).size, 5);

    // The info text is empty here, so the store has to supply its own message. A failed navigation
    // also leaves the current path where it was, so the user keeps the last good folder.
    fake.route("GET", kTree, FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", ""));
    await(store.navigateToPath("c1", "/nope"));
    EXPECT_EQ(store.error("c1").value_or(""), QString::fromUtf8("读取目录失败"));
    EXPECT_EQ(store.currentPath("c1"), "/home/u");
}

TEST_F(FilesStoreTest, ExpandingUsesTheCacheAndKeepsAFailedFolderOpenAndEmpty)
{
    fake.route("GET", kTree, [](const RecordedRequest &r) {
        if (r.queryValue("path") == "/srv/dir")
            return FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Permission denied: /srv/dir");
        return FakeResponse::envelope(listing(r.queryValue("path").toStdString()));
    });
    await(store.navigateToPath("c1", "/srv"));
    // A folder that fails to load counts as expanded but has no children entry, which is different
    // from a listing with no rows. The error carries the service's text. The next toggle just
    // collapses it and sends nothing.
    await(store.toggleDirectory("c1", "/srv/dir"));
    EXPECT_TRUE(store.isExpanded("c1", "/srv/dir"));
    EXPECT_FALSE(store.children("c1", "/srv/dir"));
    EXPECT_EQ(store.error("c1").value_or(""), "Permission denied: /srv/dir");

    await(store.toggleDirectory("c1", "/srv/dir"));
    EXPECT_FALSE(store.isExpanded("c1", "/srv/dir"));
    // A cached listing is not fetched again on expand.
    await(store.toggleDirectory("c1", "/srv"));
    await(store.toggleDirectory("c1", "/srv"));
    // The two requests are the navigation to /srv and the failed load of /srv/dir. Navigation left
    // /srv expanded, so the first toggle of /srv collapses it and the second opens it from the
    // cache.
    EXPECT_EQ(fake.count("GET", kTree), 2);
}

TEST_F(FilesStoreTest, TabsOpenOnceLoadMoreAtTheClientsOffsetAndRevealTheirFolders)
{
    fake.route("GET", kContent,
        FakeResponse::envelope(
            { { "content", "中文😀" }, { "binary", false }, { "truncated", true }, { "size", 99 } }));
    fake.route("GET", kChunk, FakeResponse::envelope({ { "content", "rest" }, { "truncated", false } }));
    await(store.openFile("c1", "/var/log/app/x.log", "x.log"));
    // Opening the same path again activates the tab already there; a second fetch would replace
    // text the user may have edited.
    await(store.openFile("c1", "/var/log/app/x.log", "x.log"));
    EXPECT_EQ(fake.count("GET", kContent), 1);
    // A tab key is the connection id, a colon and the remote path, so the same path on two
    // connections gives two tabs.
    QString key = "c1:/var/log/app/x.log";
    EXPECT_EQ(store.activeTabKey().value_or(""), key);
    for (const char *path : { "/", "/var", "/var/log", "/var/log/app" })
        EXPECT_TRUE(store.isExpanded("c1", path)) << path;
    EXPECT_FALSE(store.isExpanded("c1", "/var/log/app/x.log"));

    await(store.loadMoreContent(key));
    auto chunk = fake.requests("GET", kChunk).at(0);
    // The offset counts UTF-16 units, as QString::size does. The loaded text is 4 units, but 3
    // code points and 10 bytes in UTF-8, so either of those counts would make the next chunk skip
    // or repeat text. The limit of 262144 is 256 * 1024.
    EXPECT_EQ(chunk.queryValue("offset"), "4"); // 2 CJK units + a surrogate pair
    EXPECT_EQ(chunk.queryValue("limit"), "262144");
    EXPECT_EQ(store.tab(key)->content, QString::fromUtf8("中文😀rest"));
    EXPECT_FALSE(store.tab(key)->truncated);
    await(store.loadMoreContent(key)); // not truncated any more: nothing asked
    EXPECT_EQ(fake.count("GET", kChunk), 1);

    // The same text typed back after a change still counts as modified.
    store.updateFileContent(key, "changed");
    store.updateFileContent(key, QString::fromUtf8("中文😀rest"));
    EXPECT_TRUE(store.tab(key)->modified);
}

TEST_F(FilesStoreTest, AFailedSaveThenAnElevatedOneLeavesACleanTabAndABackup)
{
    fake.route("GET", kContent, FakeResponse::envelope({ { "content", "a" }, { "binary", false } }));
    // Counts the saves as they arrive: the first is refused, later ones succeed. The handler holds
    // it by reference, so it must outlive the requests.
    int saves = 0;
    fake.route("POST", kSave, [&](const RecordedRequest &) {
        return ++saves == 1
            ? FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Permission denied: /etc/x")
            : FakeResponse::envelope();
    });
    await(store.openFile("c1", "/etc/x", "x"));
    store.updateFileContent("c1:/etc/x", "b");
    // A refused save returns false and puts the service's text on the tab, keeping the edit. The
    // second call passes true, which arrives as sudo=true, and its success clears both the error
    // and the modified mark.
    EXPECT_FALSE(await(store.saveFile("c1:/etc/x")));
    EXPECT_EQ(store.tab("c1:/etc/x")->error.value_or(""), "Permission denied: /etc/x");
    EXPECT_TRUE(await(store.saveFile("c1:/etc/x", true)));
    const FileTab *tab = store.tab("c1:/etc/x");
    EXPECT_FALSE(tab->error);
    EXPECT_FALSE(tab->modified);
    EXPECT_EQ(tab->backupAt.value_or(0), 1700000000000);
    auto requests = fake.requests("POST", kSave);
    EXPECT_EQ(requests[0].queryValue("sudo"), "false");
    EXPECT_EQ(requests[1].queryValue("sudo"), "true");
    EXPECT_EQ(requests[1].json()["content"], "b");
    // The backup sits in local storage under a prefix plus the tab key, as JSON with the saved
    // text and the time from the store's clock. The same time shows on the tab as backupAt.
    auto backup = parseJson(storage.getItem("tolvern_file_backup:c1:/etc/x").value_or(""));
    ASSERT_TRUE(backup);
    EXPECT_EQ((*backup)["content"], "b");
    EXPECT_EQ((*backup)["createdAt"], 1700000000000);
    // A key with no open tab has nothing to save, so the call reports failure rather than sending
    // a request with made-up content.
    EXPECT_FALSE(await(store.saveFile("c1:/unknown")));
}

TEST_F(FilesStoreTest, ClosingTabs)
{
    fake.route("GET", kContent, FakeResponse::envelope({ { "content", "" } }));
    for (const char *name : { "a", "b", "c", "d" })
        await(store.openFile("c1", QString("/") + name, name));
    // Joins the names in tab order, so one comparison checks both which tabs remain and how they
    // are ordered.
    auto keys = [&] {
        QStringList out;
        for (const auto &tab : store.openTabs())
            out << tab.name;
        return out.join(',');
    };
    // Three calls that must change nothing: there is no tab left of the first, none right of the
    // last, and the third key is not open. An unknown key must not be taken for a position at
    // either end.
    store.closeTabsToLeft("c1:/a");
    store.closeTabsToRight("c1:/d");
    store.closeTabsToLeft("c1:/zz");
    EXPECT_EQ(keys(), "a,b,c,d");
    store.setActiveTab("c1:/a");
    // The active tab "a" is among those closed, so activity moves to the tab the call was made on.
    // Closing that one then activates its neighbour "d", and closing the rest leaves no active key
    // at all.
    store.closeTabsToLeft("c1:/c");
    EXPECT_EQ(keys(), "c,d");
    EXPECT_EQ(store.activeTabKey().value_or(""), "c1:/c");
    store.closeTab("c1:/c");
    EXPECT_EQ(store.activeTabKey().value_or(""), "c1:/d");
    store.closeAllTabs();
    EXPECT_TRUE(store.openTabs().isEmpty());
    EXPECT_FALSE(store.activeTabKey());
}

TEST_F(FilesStoreTest, BatchUploadIntoTheRootCreatesParentsFirstAndSendsEveryFile)
{
    fake.route("POST", kMkdir, FakeResponse::envelope());
    fake.route("POST", kUpload, [](const RecordedRequest &r) {
        if (r.queryValue("path").endsWith("bad.txt"))
            return FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Permission denied");
        return FakeResponse::envelope();
    });
    fake.route("GET", kTree, FakeResponse::envelope(listing("/")));
    UploadBatch batch;
    batch.connectionId = "c1";
    // The root is the awkward target for joining paths: a plain target + "/" + name would give
    // "//proj", so the expected paths below start with a single slash.
    batch.targetDirectory = "/";
    batch.directoryMode = UploadBatch::DirectoryMode::Sequential;
    // The deepest file comes first on purpose. Its parents /proj and /proj/src must still be made
    // in that order, and /proj just once although three files share it.
    batch.files = { { writeLocal("proj/src/a.c", "int a;"), "proj/src/a.c" },
        { writeLocal("proj/b.txt", "b"), "proj/b.txt" },
        { writeLocal("proj/bad.txt", "x"), "proj/bad.txt" } };
    // A folder without files is implied by no upload path, so it has to be listed separately to be
    // created.
    batch.extraDirectories = { "proj/empty" };
    batch.completedText = "done";
    TransferProgress progress;
    progress.start(3);
    BatchUploader uploader(&store, {});
    // The progress stays up for a moment after the batch ends; a short linger keeps the final wait
    // of the test brief.
    uploader.setLingerMs(10);
    UploadOutcome outcome = await(uploader.run(batch, &progress, nullptr));
    EXPECT_EQ(outcome.end, UploadOutcome::End::Completed);
    // One refused file does not stop the batch: two sent plus one failure account for the three
    // files, and the progress below reaches 3 because a failed file counts as dealt with.
    EXPECT_EQ(outcome.sent, 2);
    EXPECT_EQ(outcome.failures.size(), 1);
    QStringList made;
    for (const auto &r : fake.requests("POST", kMkdir))
        made << r.queryValue("path");
    EXPECT_EQ(made, QStringList({ "/proj", "/proj/src", "/proj/empty" }));
    QStringList sent;
    for (const auto &r : fake.requests("POST", kUpload)) {
        sent << r.queryValue("path");
        ASSERT_EQ(r.parts.size(), 1);
        EXPECT_EQ(r.parts[0].name, "file");
    }
    // Files may arrive in another order than they were listed, so the paths are sorted before
    // comparing. Folder requests above are compared unsorted because their order is the point.
    sent.sort();
    EXPECT_EQ(sent, QStringList({ "/proj/b.txt", "/proj/bad.txt", "/proj/src/a.c" }));
    EXPECT_EQ(progress.current(), 3);
    EXPECT_EQ(progress.currentFile(), "done");
    EXPECT_EQ(fake.count("GET", kTree), 1); // the target is refreshed
    EXPECT_TRUE(waitUntil([&] { return !progress.active(); }));
}

TEST_F(FilesStoreTest, ParallelFolderCreationMakesEveryParentBeforeItsChildren)
{
    // The host as SFTP sees it: a folder exists once its creation has been answered, and
    // making one inside a folder that does not exist yet fails.
    QElapsedTimer clock;
    clock.start();
    const qint64 answerMs = 60;
    // Maps each folder to the time from which it exists. /srv is there from time 0; a folder
    // requested at 5 ms exists from 65 ms.
    QHash<QString, qint64> madeAt { { "/srv", 0 } };
    QStringList refused;
    fake.route("POST", kMkdir, [&](const RecordedRequest &r) {
        const QString path = r.queryValue("path");
        const QString parent = path.left(path.lastIndexOf('/'));
        FakeResponse reply = FakeResponse::envelope();
        // Refuses a folder whose parent was not requested yet, or was requested but not yet
        // answered. With /srv/p asked for at 5 ms, /srv/p/a at 30 ms is refused and after 65 ms is
        // accepted. Sending siblings together is fine, sending a child along with its parent is
        // not.
        if (!madeAt.contains(parent) || madeAt.value(parent) > clock.elapsed()) {
            refused << path;
            reply = FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "No such file or directory");
        } else {
            madeAt.insert(path, clock.elapsed() + answerMs);
        }
        // The reply is held back as long as the folder takes to exist, so waiting for a parent's
        // reply is what makes its children possible.
        reply.headerDelayMs = int(answerMs);
        return reply;
    });
    fake.route("POST", kUpload, FakeResponse::envelope());
    fake.route("GET", kTree, FakeResponse::envelope(listing("/srv")));
    UploadBatch batch;
    batch.connectionId = "c1";
    batch.targetDirectory = "/srv";
    batch.directoryMode = UploadBatch::DirectoryMode::Parallel;
    batch.files = { { writeLocal("p/a/b/c.txt", "c"), "p/a/b/c.txt" },
        { writeLocal("p/d/e.txt", "e"), "p/d/e.txt" } };
    batch.extraDirectories = { "p/a/empty" };
    BatchUploader uploader(&store, {});
    uploader.setLingerMs(10);
    // Both the progress and the cancel token may be null, so a caller without a display can still
    // run a batch.
    UploadOutcome outcome = await(uploader.run(batch, nullptr, nullptr));
    EXPECT_EQ(refused, QStringList());
    EXPECT_EQ(outcome.sent, 2);
    // The five folders are p, p/a, p/a/b, p/d and p/a/empty, each made once although several paths
    // share p and p/a.
    EXPECT_EQ(fake.count("POST", kMkdir), 5);
}

TEST_F(FilesStoreTest, CancellingABatchStopsItWithoutRefreshing)
{
    FakeResponse slow = FakeResponse::envelope();
    // Replies that do not come keep the uploads open, so the batch is certain to be under way when
    // it is cancelled.
    slow.neverAnswer = true;
    fake.route("POST", kUpload, slow);
    UploadBatch batch;
    batch.connectionId = "c1";
    batch.targetDirectory = "/srv";
    for (int i = 0; i < 5; ++i)
        batch.files.append({ writeLocal(QString("f%1").arg(i), "x"), QString("f%1").arg(i) });
    batch.cancelledText = "cancelled";
    TransferProgress progress;
    progress.start(5);
    const api::CancelToken cancel = api::makeCancelToken();
    BatchUploader uploader(&store, {});
    auto running = uploader.run(batch, &progress, cancel);
    // With no replies, three of the five files go out and the other two wait for a free slot.
    // Cancelling at that point checks both halves: the open uploads end, and the waiting files are
    // not sent, so the count stays at 3.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kUpload) == 3; }));
    cancel->abort();
    UploadOutcome outcome = await(running);
    EXPECT_EQ(outcome.end, UploadOutcome::End::Cancelled);
    EXPECT_EQ(fake.count("POST", kUpload), 3);
    EXPECT_EQ(progress.currentFile(), "cancelled");
    EXPECT_EQ(fake.count("GET", kTree), 0);
}

TEST_F(FilesStoreTest, ABatchOfOneFileStaysBelowAHundredPercentAndCancellableUntilTheReplyIsIn)
{
    // The file number reads 1/1 from the first byte; the percentage and the cancel button
    // must not, or a long upload of one file shows 100 % and cannot be stopped. Every byte
    // handed over still leaves the service's reply to come.
    FakeResponse slow = FakeResponse::envelope();
    slow.neverAnswer = true;
    fake.route("POST", kUpload, slow);
    UploadBatch batch;
    batch.connectionId = "c1";
    batch.targetDirectory = "/srv";
    batch.files.append({ writeLocal("big.iso", "x"), "big.iso" });
    batch.cancelledText = "cancelled";
    TransferProgress progress;
    progress.start(1);
    const api::CancelToken cancel = api::makeCancelToken();
    BatchUploader uploader(&store, {});
    auto running = uploader.run(batch, &progress, cancel);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kUpload) == 1; }));
    EXPECT_EQ(progress.current(), 1);
    // The one byte of the file is quickly handed over, which makes 1 of 1 bytes. The percentage
    // stops at 99 until the reply is in, and the batch remains cancellable for as long.
    EXPECT_TRUE(waitUntil([&] { return progress.percent() == 99; }));
    EXPECT_TRUE(progress.cancellable());
    cancel->abort();
    EXPECT_EQ(await(running).end, UploadOutcome::End::Cancelled);

    fake.route("POST", kUpload, FakeResponse::envelope());
    fake.route("GET", kTree, FakeResponse::envelope(listing("/srv")));
    // The same uploader and batch run again after a cancel. Starting the progress afresh clears
    // the cancelled state, and now that a reply arrives, it reaches 100 and stops being
    // cancellable.
    progress.start(1);
    EXPECT_EQ(await(uploader.run(batch, &progress, nullptr)).end, UploadOutcome::End::Completed);
    EXPECT_EQ(progress.percent(), 100);
    EXPECT_FALSE(progress.cancellable());
}

namespace {
// A view that waits for a job's outcome and writes to itself afterwards, as the panes do:
// a continuation that ran after its deletion is a use-after-free (AddressSanitizer).
struct JobView
{
    TaskScope scope;
    std::vector<UploadOutcome> outcomes;

    // Takes the batch by value because the coroutine outlives the caller's expression. The ref is
    // a local of the coroutine and so remains valid when the view is gone. If the scope ends
    // during the wait, the wait throws OwnerDestroyed, and the write to outcomes is not reached.
    Task<void> upload(TransferJobs *jobs, UploadBatch batch)
    {
        const ScopeRef ref = scope.ref();
        auto running = jobs->upload(std::move(batch));
        outcomes.push_back(co_await ref.wait(std::move(running)));
    }
};
} // namespace

TEST_F(FilesStoreTest, AViewASignOutOrTheQueueGoingMidUploadEndsEveryWaitSafely)
{
    // A view that started a job may go while the job runs on; a sign-out deletes the views
    // and resets the queue; at exit the queue itself goes. The replies still come in
    // afterwards, and nothing may reach what went.
    enum class Gone { View, ViewAndSignOut, Queue };
    fake.route("POST", kMkdir, FakeResponse::envelope());
    fake.route("GET", kTree, FakeResponse::envelope(listing("/home/u")));
    for (const Gone gone : { Gone::View, Gone::ViewAndSignOut, Gone::Queue }) {
        SCOPED_TRACE(int(gone));
        // Each pass counts from zero; without this the totals below would include requests of the
        // pass before.
        fake.clearRequests();
        FakeResponse late = FakeResponse::envelope();
        // Long enough for the three open uploads to be still unanswered when their owners are
        // destroyed. The route is set in each pass because the sign-out pass replaces it with an
        // immediate reply.
        late.headerDelayMs = 300;
        fake.route("POST", kUpload, late);
        auto jobs = std::make_unique<TransferJobs>(&store, TransferJobs::Alert {});
        jobs->uploader()->setLingerMs(5);
        auto view = std::make_unique<JobView>();
        UploadBatch batch;
        batch.connectionId = "c1";
        batch.targetDirectory = "/srv";
        for (int i = 0; i < 5; ++i)
            batch.files.append({ writeLocal(QString("f%1").arg(i), "x"), QString("f%1").arg(i) });
        UploadBatch later = batch;
        later.targetDirectory = "/srv/later";
        auto first = view->upload(jobs.get(), batch);
        auto second = view->upload(jobs.get(), later);
        // Three of the first job's five files are out, and the second job waits behind it. The
        // teardown therefore meets one running job and one that has not started.
        ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kUpload) == 3; }));
        ASSERT_EQ(jobs->jobs().size(), 2);
        EXPECT_EQ(jobs->jobs()[1].target, "/srv/later");
        view.reset();
        if (gone == Gone::Queue)
            jobs.reset();
        else if (gone == Gone::ViewAndSignOut)
            jobs->reset();
        // Both waits end with OwnerDestroyed in all three cases, since the view goes first each
        // time. That holds for the queued job too, which had sent nothing yet.
        EXPECT_THROW(await(first), OwnerDestroyed);
        EXPECT_THROW(await(second), OwnerDestroyed);
        if (gone == Gone::View) {
            // Both jobs run to their end in the queue, with their view gone.
            ASSERT_TRUE(waitUntil([&] { return !jobs->busy(); }));
            // Two jobs of five files each make 10 uploads: losing the view ends its waits but not
            // the work.
            EXPECT_EQ(fake.count("POST", kUpload), 10);
            continue;
        }
        if (gone == Gone::Queue) {
            // A few turns of the loop: the aborted uploads wake their workers, with the
            // queue, its record and its turn gone.
            for (int turn = 0; turn < 20; ++turn)
                QCoreApplication::processEvents();
            // Still the three uploads from before the teardown: a worker woken by its aborted
            // request must not take the next file from a queue that is gone.
            EXPECT_EQ(fake.count("POST", kUpload), 3);
            continue;
        }
        EXPECT_FALSE(jobs->busy());
        EXPECT_FALSE(jobs->progress()->active());
        // The next job goes once the stopped batch has let go of the host; of the old
        // batches nothing more was sent and nothing refreshed.
        fake.route("POST", kUpload, FakeResponse::envelope());
        UploadBatch next;
        next.connectionId = "c1";
        next.targetDirectory = "/home/u";
        next.files.append({ writeLocal("next.txt", "n"), "next.txt" });
        EXPECT_EQ(await(jobs->upload(next)).end, UploadOutcome::End::Completed);
        const auto sent = fake.requests("POST", kUpload);
        // Three uploads of the stopped batch plus the one new file. The last path shows that the
        // new job followed the old requests, and the single tree request is the new job's own
        // refresh.
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent.back().queryValue("path"), "/home/u/next.txt");
        EXPECT_EQ(fake.count("GET", kTree), 1);
    }
}

TEST_F(FilesStoreTest, DownloadsLandWholeOrNotAtAll)
{
    QByteArray body(300000, 'x');
    fake.route("GET", kDownload, [&](const RecordedRequest &r) {
        if (r.queryValue("path") == "/gone")
            return FakeResponse::raw(
                R"({"code":"FILE_OPERATION_FAILED","info":"No such file or directory: /gone"})",
                "application/json", 404);
        if (r.queryValue("path") == "/token")
            return FakeResponse::raw("{}", "application/json", 401);
        FakeResponse reply = FakeResponse::raw(body, "application/octet-stream");
        reply.chunked = true;
        // The body of 300000 bytes goes out in five pieces, four of 65536 and one of 37856. The
        // /cut reply closes after 100000 bytes, partway through the second piece.
        reply.inPiecesOf(65536);
        if (r.queryValue("path") == "/cut")
            reply.closeAfter = 100000;
        return reply;
    });
    QString target = dir.filePath("out.bin");
    // An older file is in place first, so the test shows a successful download replacing it and,
    // further down, a failed one leaving it as it was.
    writeLocal("out.bin", "previous");
    QList<qint64> seen;
    DownloadResult done = await(downloadToFile(
        &service, "c1", "/big", target, body.size(), nullptr, [&](qint64 bytes, qint64 expected) {
            EXPECT_EQ(expected, body.size());
            seen << bytes;
        }));
    EXPECT_TRUE(done.ok()) << done.error.toStdString();
    EXPECT_FALSE(seen.isEmpty());
    QFile file(target);
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), body);
    EXPECT_EQ(fake.requests("GET", kDownload)[0].header("authorization"), "Bearer tok");

    for (const char *path : { "/gone", "/cut" }) {
        writeLocal("out.bin", "previous");
        // No expected size is given and the reply is chunked, so a cut transfer has to be noticed
        // from the stream breaking off, not from comparing lengths. The 404 must likewise fail
        // instead of saving its error text as the file.
        DownloadResult failed = await(downloadToFile(&service, "c1", path, target, std::nullopt, nullptr));
        EXPECT_EQ(failed.outcome, DownloadResult::Outcome::Failed) << path;
        QFile kept(target);
        kept.open(QIODevice::ReadOnly);
        EXPECT_EQ(kept.readAll(), "previous") << path;
    }
    // Looks for leftovers beside the target, hidden ones included, by names that contain out.bin.
    // One match means just the target itself is there.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("out.bin").size(), 1);

    DownloadResult unauthorized
        = await(downloadToFile(&service, "c1", "/token", target, std::nullopt, nullptr));
    EXPECT_EQ(unauthorized.outcome, DownloadResult::Outcome::Unauthorized);
    // Only the 401 signs the user out. The count of 1 also shows that the 404 and the cut
    // connection before it did not.
    EXPECT_EQ(signOuts, 1);
}

TEST(ListingReader, ReadsWhatTheGeneralParserReads)
{
    // Names as hosts have them: quotes, backslashes, newlines, a leading dash, CJK and a
    // character outside the BMP, both as raw UTF-8 and as \u escapes.
    const std::vector<std::string> names = { "plain.txt", "with space", "quote\"d", "back\\slash",
        "new\nline", "-rf", "日本語.md", "😀", "tab\there" };
    Json items = Json::array();
    // Even rows are folders with a null size, odd rows files of i * 5000000000 bytes. Row 1 is
    // already beyond 32 bits, so a reader using a narrow integer would fail. The nested "extra"
    // member is unknown and has to be skipped without losing the row.
    for (std::size_t i = 0; i < names.size(); ++i)
        items.push_back({ { "name", names[i] }, { "path", "/d/" + names[i] }, { "directory", i % 2 == 0 },
            { "size", i % 2 ? Json(std::int64_t(i) * 5000000000) : Json(nullptr) },
            { "extra", { 1, "x" } } });
    Json data
        = { { "rootPath", "/" }, { "homePath", "/home/u" }, { "currentPath", "/d" }, { "items", items } };
    const Json envelope = { { "code", "0000" }, { "info", "ok" }, { "data", data } };
    // The first pass is compact with raw UTF-8. The second is indented and escapes everything
    // outside ASCII, so the reader also meets whitespace between tokens and a surrogate pair for
    // the emoji.
    for (bool asciiOnly : { false, true }) {
        const QByteArray body = QByteArray::fromStdString(
            envelope.dump(asciiOnly ? 2 : -1, ' ', asciiOnly, Json::error_handler_t::strict));
        ListingReply read;
        ASSERT_TRUE(readListingReply(body, read)) << body.left(200).toStdString();
        // The general parser supplies the expected values, so the two ways of reading a listing
        // cannot drift apart unnoticed.
        const DirectoryListing expected = DirectoryListing::fromJson(data);
        EXPECT_EQ(read.code, "0000");
        EXPECT_TRUE(read.hasData);
        EXPECT_EQ(read.listing.currentPath, expected.currentPath);
        EXPECT_EQ(read.listing.homePath, expected.homePath);
        // The sizes must match before the loop starts, because it indexes both lists with the same
        // counter.
        ASSERT_EQ(read.listing.items.size(), expected.items.size());
        for (qsizetype i = 0; i < expected.items.size(); ++i) {
            EXPECT_EQ(read.listing.items[i].name, expected.items[i].name) << i;
            EXPECT_EQ(read.listing.items[i].path, expected.items[i].path) << i;
            EXPECT_EQ(read.listing.items[i].directory, expected.items[i].directory) << i;
            EXPECT_EQ(read.listing.items[i].size, expected.items[i].size) << i;
        }
    }
}

TEST(ListingReader, GivesUpOnAnythingItDoesNotKnow)
{
    // Each of these is left to the general parser (or is no JSON at all).
    const char *bodies[] = {
        R"({"code":"0000","data":{"items":[{"name":"a"}]})", // cut off
        R"({"code":0,"data":null})", // a numeric code
        R"({"code":"0000","data":[1,2]})", // data of another shape
        R"({"code":"0000","data":{"items":[{"name":"\ud800"}]}})", // a lone surrogate
        R"({"code":"0000","data":{"items":[{"size":"12"}]}})", // a size as text
        R"({"code":"0000","data":{"items":[]}} trailing)", // bytes after the end
        "{\"code\":\"0000\",\"info\":\"a\x01\"}", // a raw control byte
        R"([])",
        "",
    };
    for (const char *body : bodies) {
        ListingReply read;
        EXPECT_FALSE(readListingReply(QByteArray(body), read)) << body;
    }
    // The counterpart to the refusals: a null data member is a known shape. The reader accepts it,
    // keeps the info text and leaves hasData false, so a service failure needs no second parse.
    ListingReply failure;
    ASSERT_TRUE(readListingReply(
        R"({"code":"FILE_OPERATION_FAILED","info":"Permission denied: /x","data":null})", failure));
    EXPECT_EQ(failure.info, "Permission denied: /x");
    EXPECT_FALSE(failure.hasData);
}

TEST_F(FilesStoreTest, AListingTheFastReaderRefusesStillLoadsTheGeneralWay)
{
    // The code as a number is not the shape the row reader takes; the store must still
    // get the rows (and a failure must still show its text).
    fake.route("GET", kTree, [](const RecordedRequest &r) {
        // This failure has no data member at all, and its text still has to reach the store's
        // error.
        if (r.queryValue("path") == "/denied")
            return FakeResponse::raw(
                R"({"code":"FILE_OPERATION_FAILED","info":"Permission denied: /denied"})",
                "application/json");
        Json reply = { { "code", "0000" }, { "info", "ok" }, { "data", listing("/srv") },
            { "note", { { "nested", { 1, 2, 3 } } } } };
        return FakeResponse::raw(QByteArray::fromStdString(reply.dump()), "application/json");
    });
    await(store.navigateToPath("c1", "/srv"));
    ASSERT_EQ(store.connection("c1").children.value("/srv").size(), 2);
    EXPECT_EQ(store.connection("c1").children.value("/srv")[0].name, "dir");
    await(store.navigateToPath("c1", "/denied"));
    ASSERT_TRUE(store.connection("c1").error.has_value());
    EXPECT_EQ(*store.connection("c1").error, "Permission denied: /denied");
}

TEST_F(FilesStoreTest, UploadsSendTheWholeFileAndReportEachFailurePlainly)
{
    // Several megabytes, so the file goes out in many blocks and the socket fills.
    QByteArray big(5 * 1024 * 1024 + 123, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 3);
    fake.route("POST", kUpload, [](const RecordedRequest &r) {
        const QString path = r.queryValue("path");
        if (path.endsWith("/refused"))
            return FakeResponse::raw(
                R"({"code":"413","info":"The upload is larger than this service accepts"})",
                "application/json", 413);
        if (path.endsWith("/token"))
            return FakeResponse::raw("{}", "application/json", 401);
        if (path.endsWith("/dropped")) {
            FakeResponse cut = FakeResponse::envelope();
            cut.closeAfter = 0; // the connection goes before a reply
            return cut;
        }
        return FakeResponse::envelope();
    });
    QList<QPair<qint64, qint64>> heard;
    // Named first: GCC 12 destroys a temporary passed to a coroutine twice.
    const UploadBytes hear = [&](qint64 bytes, qint64 total) { heard.append({ bytes, total }); };
    api::ApiEnvelope sent
        = await(service.uploadFile("c1", "/srv/big.bin", writeLocal("big.bin", big), nullptr, hear));
    EXPECT_TRUE(sent.ok()) << sent.info.toStdString();
    // The bytes are heard as they go, never backwards, up to the whole file.
    ASSERT_GT(heard.size(), 2);
    EXPECT_LT(heard.front().first, big.size());
    EXPECT_EQ(heard.back(), qMakePair(qint64(big.size()), qint64(big.size())));
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
    ASSERT_EQ(fake.count("POST", kUpload), 1);
    const RecordedRequest request = fake.requests("POST", kUpload)[0];
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    ASSERT_EQ(request.parts.size(), 1);
    EXPECT_EQ(request.parts[0].fileName, "big.bin");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies of over five megabytes
    // if they differed.
    EXPECT_TRUE(request.parts[0].body == big);

    const QString small = writeLocal("s.txt", "s");
    api::ApiEnvelope refused = await(service.uploadFile("c1", "/srv/refused", small));
    EXPECT_EQ(refused.code, "413");
    EXPECT_EQ(refused.info, "The upload is larger than this service accepts");
    // Without a reply there is no text from the service, so the envelope must carry a failure code
    // and some message of its own for the user.
    api::ApiEnvelope dropped = await(service.uploadFile("c1", "/srv/dropped", small));
    EXPECT_FALSE(dropped.ok());
    EXPECT_FALSE(dropped.info.isEmpty());
    // A local file that cannot be opened comes back in the same envelope form as a service
    // failure, so callers have one error path. The sign-out count is checked before the 401 to
    // show that none of these failures caused one.
    api::ApiEnvelope missing = await(service.uploadFile("c1", "/srv/x", dir.filePath("nowhere")));
    EXPECT_EQ(missing.code, "LOCAL_FILE");
    EXPECT_EQ(signOuts, 0);
    api::ApiEnvelope token = await(service.uploadFile("c1", "/srv/token", small));
    EXPECT_EQ(token.code, "401");
    EXPECT_EQ(signOuts, 1);
}

TEST_F(FilesStoreTest, AConnectionLostMidBatchIsReportedForEveryFileItReached)
{
    // The host goes away after the first file: the service refuses the rest as not
    // connected, and one request loses its connection outright. The batch reports each.
    int seen = 0;
    fake.route("POST", kUpload, [&](const RecordedRequest &) {
        ++seen;
        if (seen == 1)
            return FakeResponse::envelope();
        if (seen == 2) {
            FakeResponse cut = FakeResponse::envelope();
            cut.closeAfter = 0;
            return cut;
        }
        return FakeResponse::envelope(
            nullptr, "FILE_OPERATION_FAILED", "SSH session is not connected. Reconnect and try again.");
    });
    fake.route("GET", kTree, FakeResponse::envelope(listing("/srv")));
    UploadBatch batch;
    batch.connectionId = "c1";
    batch.targetDirectory = "/srv";
    batch.directoryMode = UploadBatch::DirectoryMode::Sequential;
    for (int i = 0; i < 4; ++i)
        batch.files.append({ writeLocal(QString("f%1").arg(i), "data"), QString("f%1").arg(i) });
    TransferProgress progress;
    progress.start(4);
    BatchUploader uploader(&store, {});
    uploader.setLingerMs(10);
    UploadOutcome outcome = await(uploader.run(batch, &progress, nullptr));
    // Completed means that the batch ran to its end, not that it succeeded. Here one file was sent
    // and three failed, so a caller has to look at the failures as well.
    EXPECT_EQ(outcome.end, UploadOutcome::End::Completed);
    EXPECT_EQ(outcome.sent, 1);
    ASSERT_EQ(outcome.failures.size(), 3);
    // Two failures carry the service's text. The third is the dropped connection, which has
    // another message, but it too begins with the remote path so that the user can tell which file
    // it was.
    EXPECT_EQ(outcome.failures.filter("not connected").size(), 2)
        << outcome.failures.join('\n').toStdString();
    for (const QString &failure : outcome.failures)
        EXPECT_TRUE(failure.startsWith("/srv/f")) << failure.toStdString();
}

TEST_F(FilesStoreTest, ADiskThatFillsDuringADownloadLeavesNoPartialFile)
{
    // The disk "fills" through the file size limit: writes past it fail as they would on
    // a full disk, without needing a small file system or root.
    QByteArray body(2 * 1024 * 1024, 'y');
    fake.route("GET", kDownload, [&](const RecordedRequest &) {
        FakeResponse reply = FakeResponse::raw(body, "application/octet-stream");
        reply.chunked = true;
        reply.inPiecesOf(65536);
        return reply;
    });
    // A folder of its own lets the last check demand exactly one entry, whatever name a temporary
    // file might have.
    const QString target = dir.filePath("full/out.bin");
    writeLocal("full/out.bin", "previous");
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, the write past the limit returns an error
    // instead, which is what a full disk looks like to the code.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Just the soft limit is lowered, to 524288 bytes or eight pieces of 65536, so it can be
    // raised again without privileges. The body of 2097152 bytes is sure to cross it.
    small.rlim_cur = 512 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    DownloadResult result = await(downloadToFile(&service, "c1", "/big", target, body.size(), nullptr));
    // The limit holds for the whole process, so it is lifted before any check that could return
    // early. The limit goes first and the handler second; the other way round, a write in between
    // could meet the default handler.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result.outcome, DownloadResult::Outcome::Failed);
    EXPECT_FALSE(result.error.isEmpty());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "previous");
    EXPECT_EQ(QDir(dir.filePath("full")).entryList(QDir::Files | QDir::Hidden), QStringList({ "out.bin" }));
}

TEST(TransferProgressTest, ThePercentageCountsTheBytesOfFilesUnderWay)
{
    struct Step
    {
        const char *what;
        std::function<void(TransferProgress &)> act;
        int percent;
        bool cancellable;
    };
    TransferProgress one;
    one.start(1, "big.iso");
    one.setFinished(0);
    int changes = 0;
    // Connected after the setup calls, so those are not counted. The three changes expected below
    // are 50, 99 and the finish, where fileDone and setFinished together announce once.
    QObject::connect(&one, &TransferProgress::changed, [&] { ++changes; });
    // The steps build on each other through one object, so their order matters. 501 of 1000 bytes
    // is 50.1 %, which still shows as 50.
    const Step single[] = {
        { "nothing sent", [](TransferProgress &p) { p.setFileBytes(0, 0, 1000); }, 0, true },
        { "half sent", [](TransferProgress &p) { p.setFileBytes(0, 500, 1000); }, 50, true },
        { "the same percent again", [](TransferProgress &p) { p.setFileBytes(0, 501, 1000); }, 50, true },
        // The last bytes are on their way, the reply is not in: not yet 100.
        { "all bytes handed over", [](TransferProgress &p) { p.setFileBytes(0, 1000, 1000); }, 99, true },
        { "finished",
            [](TransferProgress &p) {
                p.fileDone(0);
                p.setFinished(1);
            },
            100, false },
    };
    for (const Step &step : single) {
        SCOPED_TRACE(step.what);
        step.act(one);
        EXPECT_EQ(one.percent(), step.percent);
        EXPECT_EQ(one.cancellable(), step.cancellable);
    }
    EXPECT_EQ(changes, 3); // neither 0 % nor the repeated 50 % was announced

    // Four files, two under way in parallel: finished files plus the parts in flight.
    TransferProgress batch;
    batch.start(4);
    // One finished file plus two halves is 2 of 4, hence 50 %.
    batch.setFinished(1);
    batch.setFileBytes(1, 50, 100);
    batch.setFileBytes(2, 50, 100);
    EXPECT_EQ(batch.percent(), 50);
    // fileDone drops the file's bytes in flight before it is counted as finished; counted both
    // ways it would give 3 of 4, or 75 %. Now it is 2.5 of 4, and 62.5 rounds to 63.
    batch.fileDone(1);
    batch.setFinished(2);
    EXPECT_EQ(batch.percent(), 63);
    // A new transfer forgets the old one's files.
    batch.start(2);
    batch.setFinished(0);
    EXPECT_EQ(batch.percent(), 0);
}
