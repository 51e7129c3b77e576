// The remote file panes: their rows, breadcrumbs, the create / rename / delete dialog with
// its elevated retry, attachments to the chat, drops that upload, downloads, and long
// listings; against the fake service.

#include "FilePanesFixture.h"

#include "client/sessions/files/panes/Breadcrumb.h"
#include "client/sessions/files/panes/DirectoryModel.h"
#include "client/sessions/files/panes/FileTreeModel.h"
#include "client/sessions/files/panes/ui/FileOperationDialog.h"
#include "client/sessions/files/panes/ui/FileRowDelegate.h"
#include "client/sessions/files/panes/ui/FileTreePane.h"
#include "client/sessions/files/panes/ui/PaneHeader.h"
#include "client/sessions/files/panes/ui/RemoteFileView.h"
#include "client/sessions/files/panes/ui/TransferPane.h"
#include "client/sessions/files/panes/ui/TransferProgressPanel.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace corvane;
using namespace corvane::files;
using namespace corvane::test;

namespace {

QStringList names(const QList<TreeRow> &rows)
{
    QStringList out;
    for (const auto &row : rows)
        out << QString(row.depth * 2, ' ') + row.node.name;
    return out;
}

class FilePanesTest : public FilePanesFixture
{
};

} // namespace

TEST_F(FilePanesTest, TreeRowsFollowExpandedListingsInListingOrder)
{
    files.directories.insert("/home/u/docs/empty/deeper", { "c.txt" });
    browse();
    FileTreeModel model(&explorer);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setConnection(QString("c1"));
    EXPECT_EQ(names(model.rows()), QStringList({ "docs", "a.txt" }));

    await(explorer.toggleDirectory("c1", "/home/u/docs"));
    EXPECT_EQ(names(model.rows()), QStringList({ "docs", "  empty", "  b.txt", "a.txt" }));
    EXPECT_EQ(model.rows()[1].parentPath, "/home/u/docs");
    EXPECT_EQ(model.rows()[3].parentPath, "/home/u");
    EXPECT_TRUE(model.index(0).data(ExpandedRole).toBool());

    // A folder that is expanded but still being listed shows no children, only a spinner.
    FakeResponse never = FakeResponse::envelope();
    never.neverAnswer = true;
    fake.route("GET", kTree, never);
    explorer.toggleDirectory("c1", "/home/u/docs/empty").detach();
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_TRUE(model.index(1).data(LoadingRole).toBool());
    explorer.setSelectedPath("c1", "/home/u/docs");
    EXPECT_TRUE(model.index(0).data(HighlightedRole).toBool());
    // Collapsing a folder hides everything below it, however deep.
    await(explorer.toggleDirectory("c1", "/home/u/docs"));
    EXPECT_EQ(names(model.rows()), QStringList({ "docs", "a.txt" }));
}

TEST(FileBreadcrumbs, StepsAndJumps)
{
    auto paths = [](const QList<Crumb> &crumbs) {
        QStringList out;
        for (const auto &c : crumbs)
            out << (c.kind == Crumb::Kind::Home ? "~" + c.path : c.label + "=" + c.path);
        return out;
    };
    EXPECT_EQ(paths(treeBreadcrumb("/", "/home/u", "/var/log")),
        QStringList({ "/=/", "var=/var", "log=/var/log", "~/home/u" }));
    EXPECT_EQ(
        paths(treeBreadcrumb("/", "/home/u", "/home/u")), QStringList({ "/=/", "home=/home", "u=/home/u" }));
    EXPECT_EQ(paths(transferBreadcrumb("/")), QStringList({ "/=/" }));
    for (auto [typed, path] :
        { std::pair { "var/log", "/var/log" }, std::pair { "  /srv ", "/srv" }, std::pair { "   ", "" } })
        EXPECT_EQ(normalizeJumpPath(typed), path) << typed;
}

TEST_F(FilePanesTest, SubmitsGoWhereTheEntryLivesAndRefreshItsDirectory)
{
    browse();
    for (const char *route : { "/api/v1/ssh/file/create-file", "/api/v1/ssh/file/create-directory",
             "/api/v1/ssh/file/rename", "/api/v1/ssh/file/delete" })
        fake.route("POST", route, FakeResponse::envelope());
    files.directories.insert("/srv/app", { "a.txt" });
    files.directories.insert("/", { "a.txt" });
    const FileNode inApp { "a.txt", "/srv/app/a.txt", false, 1 };
    const FileNode atRoot { "a.txt", "/a.txt", false, 1 };
    FileDialogState rename { FileDialogKind::Rename, inApp, "c1", "/srv/app" };
    EXPECT_TRUE(await(operations.submit(rename, "b.txt")));
    FileDialogState renameRoot { FileDialogKind::Rename, atRoot, "c1", "/" };
    EXPECT_TRUE(await(operations.submit(renameRoot, "b.txt")));
    EXPECT_EQ(requested(kRename, "newPath"), QStringList({ "/srv/app/b.txt", "/b.txt" }));
    EXPECT_EQ(explorer.currentPath("c1"), "/"); // the refreshed directory is the top now

    FileDialogState create { FileDialogKind::CreateDirectory, std::nullopt, "c1", "/" };
    EXPECT_TRUE(await(operations.submit(create, "new dir")));
    EXPECT_EQ(requested(kMkdir), QStringList({ "/new dir" }));
    EXPECT_EQ(fake.requests("POST", kMkdir)[0].queryValue("sudo"), "false");

    // A blank name never reaches the service.
    FileDialogState blank { FileDialogKind::CreateFile, std::nullopt, "c1", "/srv" };
    EXPECT_FALSE(await(operations.submit(blank, "   ")));
    EXPECT_EQ(fake.count("POST", kCreateFile), 0);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, t("enterName"));

    // Only deleting a folder warns that everything in it goes too.
    const FileNode folder { "docs", "/home/u/docs", true, std::nullopt };
    EXPECT_TRUE(operations.deleteMessage(folder).endsWith(t("deleteDirectoryWarning")));
    EXPECT_FALSE(operations.deleteMessage(inApp).contains(t("deleteDirectoryWarning")));
    FileDialogState remove { FileDialogKind::Delete, folder, "c1", "/home/u" };
    EXPECT_TRUE(await(operations.submit(remove, QString())));
    EXPECT_EQ(requested(kDelete), QStringList({ "/home/u/docs" }));
    EXPECT_EQ(explorer.currentPath("c1"), "/home/u");
}

TEST_F(FilePanesTest, PermissionDeniedAsksOnceThenRetriesWithSudo)
{
    browse();
    fake.route("POST", kCreateFile,
        FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Permission denied: /etc/x"));
    FileDialogState create { FileDialogKind::CreateFile, std::nullopt, "c1", "/etc" };

    // Confirmed: sent again elevated; refused again: the failure is shown, the dialog stays.
    dialogs.confirmAnswers = { true };
    EXPECT_FALSE(await(operations.submit(create, "x")));
    ASSERT_EQ(fake.count("POST", kCreateFile), 2);
    EXPECT_EQ(fake.requests("POST", kCreateFile)[0].queryValue("sudo"), "false");
    EXPECT_EQ(fake.requests("POST", kCreateFile)[1].queryValue("sudo"), "true");
    EXPECT_EQ(dialogs.confirms.size(), 1u);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_TRUE(dialogs.alerts[0].message.contains("Permission denied: /etc/x"));

    // Declined: no second request.
    fake.clearRequests();
    dialogs.confirmAnswers = { false };
    EXPECT_FALSE(await(operations.submit(create, "x")));
    EXPECT_EQ(fake.count("POST", kCreateFile), 1);

    // Any other failure shows its text without offering sudo.
    fake.route(
        "POST", kCreateFile, FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Not a directory"));
    const auto confirmsBefore = dialogs.confirms.size();
    EXPECT_FALSE(await(operations.submit(create, "x")));
    EXPECT_EQ(dialogs.confirms.size(), confirmsBefore);
    EXPECT_TRUE(dialogs.alerts.back().message.contains("Not a directory"));
}

TEST_F(FilePanesTest, AttachingAFolderPreviewsItsListingAndAFileItsContent)
{
    browse();
    await(explorer.toggleDirectory("c1", "/home/u/docs"));
    // Named first: GCC 12 destroys a braced temporary passed to a coroutine twice.
    const FileNode docs { "docs", "/home/u/docs", true, std::nullopt };
    await(operations.attachToChat("c1", docs));
    fake.route("GET", kContent, [](const RecordedRequest &r) {
        if (r.queryValue("path") == "/home/u/a.txt")
            return FakeResponse::envelope({ { "content", "hello" }, { "binary", false } });
        return FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "Permission denied");
    });
    const FileNode readable { "a.txt", "/home/u/a.txt", false, 5 }, unreadable { "s", "/root/s", false, 5 };
    await(operations.attachToChat("c1", readable));
    await(operations.attachToChat("c1", unreadable));
    const auto &tags = binding.inputTags();
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].type, "custom");
    EXPECT_EQ(tags[0].label, "Folder: docs");
    EXPECT_EQ(tags[0].fullContent,
        "Current working directory: /home/u/docs\nDirectory preview:\n  [DIR] empty\n  [FILE] b.txt");
    EXPECT_EQ(tags[1].type, "file");
    EXPECT_EQ(tags[1].fullContent, "File path: /home/u/a.txt\n\nhello");
    EXPECT_EQ(tags[2].fullContent, "File path: /root/s\n\n"); // a failed read attaches no content
}

TEST_F(FilePanesTest, TreePaneShowsTheHintThenRowsThatOpenAndToggle)
{
    FileTreePane pane(context());
    pane.resize(300, 600);
    EXPECT_EQ(static_cast<QStackedWidget *>(pane.hint()->parentWidget())->currentWidget(), pane.hint());
    browse();
    EXPECT_NE(static_cast<QStackedWidget *>(pane.hint()->parentWidget())->currentWidget(), pane.hint());
    ASSERT_EQ(pane.model()->rowCount(), 2);
    QStringList crumbs;
    for (auto *button : pane.header()->crumbButtons())
        crumbs << button->text();
    EXPECT_EQ(crumbs, QStringList({ "/", "home", "u" }));

    pane.activateRow(0); // docs
    ASSERT_TRUE(waitUntil([&] { return pane.model()->rowCount() == 4; }));
    EXPECT_EQ(explorer.selectedPath("c1"), "/home/u/docs");
    fake.route("GET", kContent, FakeResponse::envelope({ { "content", "x" } }));
    pane.activateRow(3); // a.txt
    ASSERT_TRUE(waitUntil([&] { return explorer.openTabs().size() == 1; }));
    EXPECT_EQ(explorer.openTabs()[0].key, "c1:/home/u/a.txt");

    // Drops: a folder row takes them in, a file row into its folder, the empty area into the top.
    EXPECT_EQ(pane.dropTargetOfRow(0), "/home/u/docs");
    EXPECT_EQ(pane.dropTargetOfRow(2), "/home/u/docs"); // b.txt
    EXPECT_EQ(pane.dropTargetOfRow(-1), "/home/u");

    // A listing error shows as the red line.
    await(explorer.navigateToPath("c1", "/nowhere"));
    EXPECT_FALSE(pane.errorLine()->isHidden());
    EXPECT_TRUE(pane.errorLine()->text().contains("/nowhere"));
}

TEST_F(FilePanesTest, ContextMenuOffersWhatTheEntryAllows)
{
    using Item = FilePaneBase::MenuItem;
    const FileNode file { "a", "/a", false, 1 };
    const FileNode folder { "d", "/d", true, std::nullopt };
    EXPECT_EQ(FilePaneBase::menuItems(std::nullopt), QList<Item>({ Item::CreateFile, Item::CreateFolder }));
    EXPECT_EQ(FilePaneBase::menuItems(folder),
        QList<Item>(
            { Item::CreateFile, Item::CreateFolder, Item::Rename, Item::Delete, Item::AddToContext }));
    EXPECT_EQ(FilePaneBase::menuItems(file),
        QList<Item>({ Item::Rename, Item::Delete, Item::DownloadFile, Item::AddToContext }));

    browse();
    fake.route("POST", kMkdir, FakeResponse::envelope());
    QWidget window;
    window.resize(900, 600);
    auto *pane = new FileTreePane(context(), &window);
    pane->resize(300, 600);
    window.show();
    pane->openContextMenu(0, window.mapToGlobal(QPoint(880, 590)));
    QMenu *menu = pane->contextMenu();
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    // Near the bottom right corner the menu opens up and to the left of the pointer.
    const QRect placed(window.mapFromGlobal(menu->pos()), menu->size());
    EXPECT_LE(placed.x() + placed.width(), 880);
    EXPECT_LE(placed.y() + placed.height(), 590);
    EXPECT_GT(placed.y() + placed.height(), 590 - 10); // right above the pointer, not far off
    QAction *createFolder = nullptr;
    for (QAction *action : menu->actions())
        if (action->data().toInt() == int(Item::CreateFolder))
            createFolder = action;
    ASSERT_TRUE(createFolder);
    menu->hide();
    createFolder->trigger();

    // The dialog creates inside the folder the menu was opened on, then closes.
    ASSERT_TRUE(pane->dialog());
    FileOperationDialog *dialog = pane->dialog();
    dialog->nameField()->setText("new");
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !pane->dialog() || !pane->dialog()->isVisible(); }));
    EXPECT_EQ(requested(kMkdir), QStringList({ "/home/u/docs/new" }));
}

TEST(FileMenuPlacement, OpensAtThePointerAndTurnsAtTheWindowsEdges)
{
    const QSize menu(160, 120);
    const QSize window(900, 600);
    const struct
    {
        QPoint at;
        QPoint expected;
    } cases[] = {
        { { 100, 100 }, { 100, 100 } }, // room below and right: the corner at the pointer
        { { 100, 500 }, { 100, 380 } }, // near the bottom: above the pointer, not 200 px up
        { { 800, 100 }, { 640, 100 } }, // near the right edge: left of the pointer
        { { 800, 590 }, { 640, 470 } },
        { { -5, -5 }, { 0, 0 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(FilePaneBase::placeMenu(c.at, menu, window), c.expected) << c.at.x() << "," << c.at.y();
    // A window too small for the menu either way: pushed inside from the far edge.
    EXPECT_EQ(FilePaneBase::placeMenu({ 50, 50 }, menu, { 180, 140 }), QPoint(20, 20));
}

TEST_F(FilePanesTest, ADialogStaysOpenAndCannotCloseWhileItWorks)
{
    browse();
    FakeResponse slow = FakeResponse::envelope(nullptr, "FILE_OPERATION_FAILED", "No space left on device");
    slow.headerDelayMs = 200;
    fake.route("POST", kRename, slow);
    FileTreePane pane(context());
    pane.show();
    pane.openDialog(FileDialogKind::Rename, FileNode { "a.txt", "/home/u/a.txt", false, 10 }, "/home/u");
    FileOperationDialog *dialog = pane.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->nameField()->text(), "a.txt");
    dialog->nameField()->setText("b.txt");
    dialog->submit();
    EXPECT_TRUE(dialog->busy());
    EXPECT_EQ(dialog->confirmButton()->text(), t("processing"));
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_FALSE(dialogs.alerts.empty());
    EXPECT_TRUE(dialogs.alerts.back().message.contains("No space left on device"));
}

TEST_F(FilePanesTest, DroppedFoldersUploadWithTheirEmptyFoldersAndShowProgress)
{
    browse();
    fake.route("POST", kMkdir, FakeResponse::envelope());
    fake.route("POST", kUpload, FakeResponse::envelope());
    writeLocal("proj/src/a.c", "int a;");
    writeLocal("proj/.env", "S=1");
    QDir().mkpath(dir.filePath("local/proj/empty"));
    const QString loose = writeLocal("notes.txt", "n");

    TransferPane pane(context());
    pane.uploader()->setLingerMs(20);
    auto *mime = new QMimeData;
    mime->setUrls({ QUrl::fromLocalFile(dir.filePath("local/proj")), QUrl::fromLocalFile(loose) });
    auto upload = pane.uploadMime(pane.dropTarget(), mime);
    delete mime; // the drop's data is gone once the drop event returns
    await(upload);
    QStringList made = requested(kMkdir);
    made.sort();
    EXPECT_EQ(made, QStringList({ "/home/u/proj", "/home/u/proj/empty", "/home/u/proj/src" }));
    QStringList sent = requested(kUpload);
    sent.sort();
    EXPECT_EQ(sent, QStringList({ "/home/u/notes.txt", "/home/u/proj/.env", "/home/u/proj/src/a.c" }));
    EXPECT_EQ(pane.uploadProgress()->currentFile(), t("uploadComplete"));
    EXPECT_TRUE(waitUntil([&] { return !pane.uploadProgress()->active(); }));

    // A drop from the transfer workspace's local half carries its plan.
    fake.clearRequests();
    UploadPlan plan;
    plan.files = { { loose, "notes.txt" } };
    mime = new QMimeData;
    mime->setData(kLocalNodeMime, plan.toMime());
    await(pane.uploadMime("/srv", mime));
    delete mime;
    EXPECT_EQ(requested(kUpload), QStringList({ "/srv/notes.txt" }));
}

TEST_F(FilePanesTest, AnUploadInProgressCanBeCancelledFromThePanel)
{
    browse();
    FakeResponse never = FakeResponse::envelope();
    never.neverAnswer = true;
    fake.route("POST", kUpload, never);
    TransferPane pane(context());
    pane.resize(300, 600);
    pane.show();
    UploadPlan plan;
    for (int i = 0; i < 5; ++i)
        plan.files.append({ writeLocal(QString("f%1").arg(i), "x"), QString("f%1").arg(i) });
    auto upload = pane.uploadDropped("/srv", plan, t("uploadPreparingFiles"));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kUpload) == 3; }));
    TransferProgressPanel *panel = pane.progressPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->headingText(), "Upload progress (3/5)");
    // Three one-byte files handed over, none answered: their bytes count, the batch is
    // not done.
    EXPECT_TRUE(waitUntil([&] { return panel->bar()->value() == 60; }));
    // A second drop meanwhile is not lost: it waits in the queue, with its own target,
    // and sends nothing while the first runs.
    auto second = pane.uploadDropped("/other", plan, t("uploadPreparingFiles"));
    ASSERT_EQ(jobs.jobs().size(), 2);
    EXPECT_EQ(jobs.jobs()[1].target, "/other");
    EXPECT_EQ(jobs.jobs()[1].state, TransferJob::State::Queued);
    EXPECT_EQ(fake.count("POST", kUpload), 3);
    // Cancel stops the running job and the waiting one.
    ASSERT_TRUE(panel->cancelButton()->isVisible());
    panel->cancelButton()->click();
    await(upload);
    await(second);
    EXPECT_EQ(panel->statusText(), "Uploading: " + t("uploadCancelled"));
    EXPECT_EQ(fake.count("POST", kUpload), 3);
    EXPECT_FALSE(jobs.busy());
    EXPECT_EQ(fake.count("GET", kTree), 1); // not refreshed after a cancel
}

TEST_F(FilePanesTest, QueuedUploadsRunInTurnIntoTheFolderEachWasDroppedOn)
{
    browse();
    fake.route("POST", kMkdir, FakeResponse::envelope());
    FakeResponse late = FakeResponse::envelope();
    late.headerDelayMs = 50;
    fake.route("POST", kUpload, late);
    TransferPane pane(context());
    FileTreePane tree(context());
    pane.uploader()->setLingerMs(20);
    UploadPlan one;
    one.files = { { writeLocal("one.txt", "1"), "one.txt" } };
    UploadPlan two;
    two.files = { { writeLocal("two.txt", "2"), "two.txt" } };
    auto first = pane.uploadDropped("/srv/a", one, t("uploadPreparingFiles"));
    // The other pane drops meanwhile; then the user browses elsewhere before its turn.
    auto second = tree.uploadDropped("/srv/b", two, t("uploadPreparingFiles"));
    explorer.setSelectedPath("c1", "/home/u/docs");
    await(first);
    await(second);
    EXPECT_EQ(requested(kUpload), QStringList({ "/srv/a/one.txt", "/srv/b/two.txt" }));
    EXPECT_FALSE(jobs.busy());
}

TEST_F(FilePanesTest, ASignOutMidUploadStopsTheBatchAndItsTasksEndSafely)
{
    // A sign-out deletes the panes and resets the queue while files are on their way. The
    // replies still come in afterwards; the tasks that wake up for them must touch nothing
    // the pane owned (run under AddressSanitizer) and must not go on sending the rest of
    // the batch for a user who left.
    browse();
    FakeResponse late = FakeResponse::envelope();
    late.headerDelayMs = 300;
    fake.route("POST", kUpload, late);
    auto pane = std::make_unique<TransferPane>(context());
    UploadPlan plan;
    for (int i = 0; i < 5; ++i)
        plan.files.append({ writeLocal(QString("f%1").arg(i), "x"), QString("f%1").arg(i) });
    auto upload = pane->uploadDropped("/srv", plan, t("uploadPreparingFiles"));
    auto queued = pane->uploadDropped("/srv/later", plan, t("uploadPreparingFiles"));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kUpload) == 3; }));
    pane.reset();
    jobs.reset();
    EXPECT_THROW(await(upload), OwnerDestroyed);
    EXPECT_THROW(await(queued), OwnerDestroyed);
    EXPECT_FALSE(jobs.busy());
    EXPECT_FALSE(jobs.progress()->active());
    // The next user's upload goes once the stopped batch has let go of the host: of the
    // old batch nothing more was sent, nothing refreshed.
    fake.route("POST", kUpload, FakeResponse::envelope());
    TransferPane next(context());
    UploadPlan one;
    one.files = { { writeLocal("next.txt", "n"), "next.txt" } };
    await(next.uploadDropped("/home/u", one, t("uploadPreparingFiles")));
    QStringList sent = requested(kUpload);
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(sent.last(), "/home/u/next.txt");
    EXPECT_EQ(fake.count("GET", kTree), 2); // the refresh of the new upload only
}

TEST_F(FilePanesTest, DeletingAPaneLeavesItsUploadToTheQueueAndTheOtherViews)
{
    browse();
    fake.route("POST", kMkdir, FakeResponse::envelope());
    FakeResponse late = FakeResponse::envelope();
    late.headerDelayMs = 50;
    fake.route("POST", kUpload, late);
    auto pane = std::make_unique<TransferPane>(context());
    FileTreePane other(context());
    pane->uploader()->setLingerMs(20);
    UploadPlan plan;
    for (int i = 0; i < 4; ++i)
        plan.files.append({ writeLocal(QString("f%1").arg(i), "x"), QString("f%1").arg(i) });
    auto upload = pane->uploadDropped("/srv", plan, t("uploadPreparingFiles"));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kUpload) >= 1; }));
    pane.reset();
    // The pane's wait ends; the job runs on and the other pane shows it.
    EXPECT_THROW(await(upload), OwnerDestroyed);
    EXPECT_EQ(other.uploadProgress(), jobs.progress());
    ASSERT_TRUE(waitUntil([&] { return !jobs.busy(); }));
    EXPECT_EQ(fake.count("POST", kUpload), 4);
}

TEST_F(FilePanesTest, DownloadsLandWhereTheUserPicksUnderTheirName)
{
    browse();
    QByteArray body(200000, 'z');
    fake.route("GET", kDownload, [&](const RecordedRequest &) {
        FakeResponse reply = FakeResponse::raw(body, "application/octet-stream");
        reply.chunked = true;
        reply.inPiecesOf(32768);
        return reply;
    });
    TransferPane pane(context());
    pane.uploader()->setLingerMs(20);
    QString suggested;
    const QString target = dir.filePath("picked.bin");
    pane.setSavePicker([&](QWidget *, const QString &name) {
        suggested = name;
        return target;
    });
    const FileNode evil { "../../evil", "/home/u/x", false, 200000 };
    const FileNode report { "report 报告.bin", "/home/u/report", false, 200000 };
    await(pane.download(evil));
    EXPECT_EQ(suggested, "download"); // a name with separators is never offered
    await(pane.download(report));
    EXPECT_EQ(suggested, "report 报告.bin");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    EXPECT_EQ(pane.uploadProgress()->currentFile(), t("downloadComplete"));
    EXPECT_EQ(QDir(dir.path()).entryList({ "picked*" }, QDir::Files | QDir::Hidden).size(), 1);

    // A cancelled pick downloads nothing.
    pane.setSavePicker([](QWidget *, const QString &) { return QString(); });
    const int before = fake.count("GET", kDownload);
    const FileNode small { "a.txt", "/home/u/a.txt", false, 10 };
    await(pane.download(small));
    EXPECT_EQ(fake.count("GET", kDownload), before);
}

TEST_F(FilePanesTest, TheTransferPaneBrowsesByRowsCrumbsAndThePathField)
{
    files.directories.insert("/var/log", { "syslog" });
    files.directories.insert("/home", { "u/" });
    browse();
    TransferPane pane(context());
    QAbstractItemModelTester tester(pane.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(pane.model()->rowCount(), 3); // "..", docs, a.txt
    EXPECT_EQ(pane.model()->index(0).data().toString(), t("parentDirectory"));
    // Entries drag as their JSON description, which the local half reads back.
    std::unique_ptr<QMimeData> drag(pane.model()->mimeData({ pane.model()->index(2) }));
    auto entry = parseRemoteEntry(drag->data(kRemoteEntryMime));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->connectionId, "c1");
    EXPECT_EQ(entry->node.path, "/home/u/a.txt");
    EXPECT_EQ(entry->node.size, 10);

    pane.activateRow(0);
    ASSERT_TRUE(waitUntil([&] { return explorer.currentPath("c1") == "/home"; }));
    EXPECT_EQ(explorer.selectedPath("c1"), "/home");
    QLineEdit *field = pane.header()->pathField();
    field->setText("var/log");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return explorer.currentPath("c1") == "/var/log"; }));
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(pane.dropTarget(), "/var/log");
    EXPECT_EQ(explorer.selectedPath("c1"), "/var/log"); // uploads go to the directory shown
}

TEST_F(FilePanesTest, ALongListingBuildsOnlyTheRowsInView)
{
    QStringList many;
    for (int i = 0; i < 20000; ++i)
        many << QString("file-%1.log").arg(i, 5, 10, QChar('0'));
    files.directories.insert("/big", many);
    browse();
    FileTreePane pane(context());
    pane.resize(300, 700);
    pane.show();
    struct Counting : FileRowDelegate
    {
        using FileRowDelegate::FileRowDelegate;
        mutable int painted = 0;
        void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override
        {
            ++painted;
            FileRowDelegate::paint(p, o, i);
        }
    };
    auto *counting = new Counting(FileRowDelegate::Mode::Tree, &theme, pane.view());
    pane.view()->setItemDelegate(counting);
    await(explorer.navigateToPath("c1", "/big"));
    QElapsedTimer timer;
    timer.start();
    explorer.setSelectedPath("c1", "/big"); // one more rebuild of every row
    pane.view()->viewport()->repaint();
    const qint64 ms = timer.elapsed();
    EXPECT_EQ(pane.model()->rowCount(), 20000);
    EXPECT_GT(counting->painted, 0);
    EXPECT_LT(counting->painted, 2 * (700 / FileRowDelegate::kRowHeight + 2));
    RecordProperty("firstPaintMs", int(ms));
}
