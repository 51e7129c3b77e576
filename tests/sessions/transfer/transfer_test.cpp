// The transfer workspace: local trees, uploads of a node to the remote directory the
// sidebar chose, and downloads into the top of the active local folder.

#include "tests/sessions/files/FilePanesFixture.h"

#include "client/sessions/files/panes/DirectoryModel.h"
#include "client/sessions/files/panes/UploadPlan.h"
#include "client/sessions/files/panes/ui/TransferProgressPanel.h"
#include "client/sessions/transfer/LocalTreeModel.h"
#include "client/sessions/transfer/TransferController.h"
#include "client/sessions/transfer/ui/TransferWorkspace.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTreeView>

using namespace corvane;
using namespace corvane::files;
using namespace corvane::transfer;
using namespace corvane::test;

namespace {

// Flattens a tree in pre-order: a node's own path goes in before its children's, so the lists
// expected below check the order of siblings as well as which entries exist. A node without
// children adds nothing more, which ends the recursion.
QStringList paths(const QList<LocalNode> &nodes)
{
    QStringList out;
    for (const auto &node : nodes) {
        out << node.path;
        out += paths(node.children);
    }
    return out;
}

// Puts a TransferController on top of the remote panes fixture, so one test can work with real
// files in a temporary directory on the local side and a fake service on the remote side.
class TransferTest : public FilePanesFixture
{
protected:
    TransferTest()
        : controller(store.get(), &explorer, &jobs, &dialogs, &language)
    {
        controller.uploader()->setLingerMs(20);
        // Folder creation and upload succeed by default, so the tests only need to look at which
        // requests were sent and in what order.
        fake.route("POST", kMkdir, FakeResponse::envelope());
        fake.route("POST", kUpload, FakeResponse::envelope());
    }
    // Opens local/proj, so the test has to write something under proj first. The result is a copy
    // and stays usable after later calls change the controller's active folder.
    LocalFolder openLocal()
    {
        await(controller.openFolder(dir.filePath("local/proj")));
        return *controller.activeFolder();
    }
    // Built from pointers to objects of the base fixture, which are constructed before this member
    // and destroyed after it.
    TransferController controller;
};

} // namespace

TEST_F(TransferTest, OpeningSkipsHiddenEntriesWhileDroppingKeepsThem)
{
    writeLocal("proj/.env", "S=1");
    writeLocal("proj/.git/HEAD", "ref");
    writeLocal("proj/node_modules/x/index.js", "");
    writeLocal("proj/src/a.c", "int a;");
    writeLocal("proj/c.txt", "c");
    writeLocal("proj/b.txt", "b");
    // The same directory is added by two routes. Opening leaves out .env, .git and node_modules,
    // and sorts: src comes before the files although b and c precede it in the alphabet, and b.txt
    // comes before c.txt although it was written later.
    const LocalFolder opened = openLocal();
    EXPECT_EQ(opened.name, "proj");
    EXPECT_TRUE(opened.writable());
    EXPECT_EQ(
        paths(opened.tree), QStringList({ "proj", "proj/src", "proj/src/a.c", "proj/b.txt", "proj/c.txt" }));

    // Named first: GCC 12 destroys a braced temporary passed to a coroutine twice.
    const QStringList folderOnly { dir.filePath("local/proj") };
    await(controller.addDropped(folderOnly));
    // This pointer is read only until the next drop, which makes another folder active; after that
    // the folder is asked for again.
    const LocalFolder *dropped = controller.activeFolder();
    EXPECT_EQ(dropped->name, "proj");
    EXPECT_FALSE(dropped->writable());
    EXPECT_TRUE(paths(dropped->tree).contains("proj/.git/HEAD"));
    EXPECT_TRUE(paths(dropped->tree).contains("proj/node_modules/x/index.js"));

    // Two loose files have no common folder node to show, so they are gathered under a made-up
    // root whose name also starts each of their paths.
    const QString one = writeLocal("one.txt", "1"), two = writeLocal("two.txt", "2");
    const QStringList twoFiles { one, two };
    await(controller.addDropped(twoFiles));
    EXPECT_EQ(controller.activeFolder()->name, "Dropped Files");
    EXPECT_EQ(paths(controller.activeFolder()->tree),
        QStringList({ "Dropped Files", "Dropped Files/one.txt", "Dropped Files/two.txt" }));

    // Closing the active folder makes the last remaining one active.
    ASSERT_EQ(controller.folders().size(), 3);
    // The count of three shows that the opened proj and the dropped proj stay separate entries
    // although they are one directory on disk. The last folder is looked up after the close, so it
    // is one of the two that remain.
    controller.closeFolder(*controller.activeFolderId());
    EXPECT_EQ(controller.activeFolderId(), controller.folders().last().id);
}

TEST_F(TransferTest, UploadsCreateParentsInOrderThenSendIntoTheChosenDirectory)
{
    writeLocal("proj/src/a.c", "int a;");
    // Gives the fake remote side an empty /srv, so that navigating there has a directory to list.
    files.directories.insert("/srv", {});
    browse();
    // The SFTP pane shows /srv; a folder clicked afterwards in the Files tab's tree is
    // not where the files go.
    await(explorer.navigateToPath("c1", "/srv"));
    explorer.setSelectedPath("c1", "/home/u/docs");
    EXPECT_EQ(controller.targetDirectory("c1"), "/srv");
    const LocalFolder folder = openLocal();
    await(controller.upload(folder.tree.first()));
    // A parent has to be requested before its child, as /srv/proj/src cannot be made while
    // /srv/proj is absent. Each remote path is the target directory plus the path within the tree,
    // so the uploaded root keeps its own name.
    EXPECT_EQ(requested(kMkdir), QStringList({ "/srv/proj", "/srv/proj/src" }));
    EXPECT_EQ(requested(kUpload), QStringList({ "/srv/proj/src/a.c" }));
    EXPECT_EQ(explorer.currentPath("c1"), "/srv"); // refreshed: the remote half shows it

    // A single file goes straight in, without folders.
    fake.clearRequests();
    // Walks proj, then src, then a.c. The node's own path is still proj/src/a.c, yet it lands at
    // /srv/a.c: remote paths are counted from the parent of the uploaded node, not from the root
    // of the tree.
    const LocalNode file = folder.tree.first().children.first().children.first();
    await(controller.upload(file));
    EXPECT_TRUE(requested(kMkdir).isEmpty());
    EXPECT_EQ(requested(kUpload), QStringList({ "/srv/a.c" }));
}

TEST_F(TransferTest, UploadsNeedATargetAndGoToAConnectedHost)
{
    // Built by hand with no local folder open. Nothing has been browsed either, so there is no
    // target and the upload ends in a single alert.
    const LocalNode node { "a.c", "a.c", false, {}, writeLocal("a.c", "x"), 1 };
    await(controller.upload(node));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, t("selectTargetServerAndDirectory"));

    service.add({ { "status", 0 } });
    service.add({ { "status", 1 } });
    fetch();
    explorer.switchConnection("c1"); // browsed, but not connected
    // The current connection c1 is passed over because its status is 0, and the connected c2 is
    // taken instead. No directory was ever chosen for c2, so its target falls back to the root.
    EXPECT_EQ(controller.targetConnectionId(), "c2");
    EXPECT_EQ(controller.targetDirectory("c2"), "/");
}

TEST_F(TransferTest, DownloadsReplaceTheirNamesakeAndNeedAWritableFolder)
{
    writeLocal("proj/report.txt", "old");
    browse();
    QByteArray body = "new content";
    fake.route("GET", kDownload, [&](const RecordedRequest &) {
        FakeResponse reply = FakeResponse::raw(body, "application/octet-stream");
        reply.chunked = true; // no length: the record shows 0 of 1 until the end
        return reply;
    });
    // The entry gives no size and the chunked reply gives no length, so nothing tells the download
    // in advance how many bytes to expect.
    RemoteEntryDrag entry { { "report.txt", "/home/u/report.txt", false, std::nullopt }, "c1" };

    // The remote side is ready but no local folder is active, so the request is refused with an
    // alert. The same entry succeeds below once a folder is open.
    await(controller.download(entry));
    EXPECT_EQ(dialogs.alerts.back().message, t("selectLocalFolderFirst"));

    openLocal();
    QList<std::pair<int, int>> seen;
    // Records the counters at every change, so the start of the download can be checked as well as
    // its end: the first pair must be 0 of 1 and the last 1 of 1.
    QObject::connect(controller.progress(), &TransferProgress::changed, [&] {
        seen.append({ controller.progress()->current(), controller.progress()->total() });
    });
    await(controller.download(entry));
    QFile written(dir.filePath("local/proj/report.txt"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Comparing the whole content shows that the old text was replaced and not added to.
    EXPECT_EQ(written.readAll(), body);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), std::pair(0, 1));
    EXPECT_EQ(seen.last(), std::pair(1, 1));
    EXPECT_EQ(controller.progress()->currentFile(), t("downloadComplete"));
    // The file was already in the tree when the folder was opened, so the download must not add a
    // second node for it.
    EXPECT_EQ(paths(controller.activeFolder()->tree).count("proj/report.txt"), 1);

    const auto alertsBefore = dialogs.alerts.size();
    RemoteEntryDrag folder { { "docs", "/home/u/docs", true, std::nullopt }, "c1" };
    await(controller.download(folder));
    EXPECT_EQ(dialogs.alerts.back().message, t("folderDownloadUnsupported"));
    // Joined to local/proj, this name would resolve to local/escape, outside the open folder. The
    // entry has to be refused with an alert and leave no file there; together with the folder
    // before it, that makes the two extra alerts counted below.
    RemoteEntryDrag sneaky { { "../escape", "/home/u/x", false, 1 }, "c1" };
    await(controller.download(sneaky));
    EXPECT_FALSE(QFile::exists(dir.filePath("local/escape")));
    EXPECT_EQ(dialogs.alerts.size(), alertsBefore + 2);

    const QStringList loose { writeLocal("loose.txt", "l") };
    // A dropped file makes a folder that is not writable the active one, so the entry that
    // downloaded before is now refused.
    await(controller.addDropped(loose));
    await(controller.download(entry));
    EXPECT_EQ(dialogs.alerts.back().message, t("localFolderNotWritable"));
}

TEST_F(TransferTest, TheWorkspaceOpensFoldersAndTurnsDropsIntoTransfers)
{
    writeLocal("proj/a.txt", "a");
    browse();
    fake.route("GET", kDownload, FakeResponse::raw("remote bytes", "application/octet-stream"));
    TransferWorkspace view(&controller, &language, &theme);
    view.resize(900, 600);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisible());
    // Stands in for the directory dialog, so the click runs through without waiting for a user.
    view.setFolderPicker([&](QWidget *) { return dir.filePath("local/proj"); });
    view.openButton()->click();
    // The folder is opened asynchronously, so its tab appears some time after the click has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return view.folderTabs()->count() == 1; }));
    // Checks the model's consistency at every change from here on and aborts on a violation, so
    // the row added by the download and the removal on close are covered too.
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(view.tree()->isExpanded(view.model()->index(0, 0)));
    EXPECT_EQ(view.model()->index(0, 0, view.model()->index(0, 0)).data().toString(), "a.txt");

    // A local node drags out as its upload plan, relative to its parent.
    std::unique_ptr<QMimeData> drag(view.model()->mimeData({ view.model()->index(0, 0) }));
    auto plan = UploadPlan::fromMime(drag->data(kLocalNodeMime));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->files.size(), 1);
    EXPECT_EQ(plan->files[0].relativePath, "proj/a.txt");

    QMimeData remote;
    // The last number matches the 12 bytes of the served text.
    remote.setData(kRemoteEntryMime, remoteEntryJson({ "r.txt", "/home/u/r.txt", false, 12 }, "c1"));
    view.handleDrop(&remote);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir.filePath("local/proj/r.txt")); }));
    // The file can exist before the transfer has finished, so the rows are counted only once the
    // controller is idle. By then a.txt and r.txt are both listed.
    ASSERT_TRUE(waitUntil([&] { return !controller.busy(); }));
    EXPECT_EQ(view.model()->rowCount(view.model()->index(0, 0)), 2);

    // Emits the tab bar's signal directly, as a click on the tab's close button would.
    view.folderTabs()->tabCloseRequested(0);
    EXPECT_EQ(view.folderTabs()->count(), 0);
    EXPECT_TRUE(view.emptyState()->isVisible());
}

TEST_F(TransferTest, TheOpenButtonsIconFollowsTheTheme)
{
    // The icon is drawn in the colour text takes on the accent; drawn once, it kept the
    // first theme's colour (dark on the light theme's blue button).
    auto inkOf = [](const QPushButton *button) {
        // Takes the first fully opaque pixel in reading order. Partly transparent edge pixels are
        // passed over, because rounding can shift their colour away from the exact one.
        const QImage image = button->icon().pixmap(16, 16).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255)
                    return image.pixelColor(x, y).name();
        // An icon with no opaque pixel gives a null string, which equals no colour name, so the
        // comparison fails instead of passing unnoticed.
        return QString();
    };
    theme.setTheme("dark");
    TransferWorkspace view(&controller, &language, &theme);
    EXPECT_EQ(inkOf(view.openButton()), QColor(theme.colors().onAccent).name());
    // The theme changes while the view exists, so the button has to redraw its icon rather than
    // pick the colour at construction.
    theme.setTheme("light");
    EXPECT_EQ(inkOf(view.openButton()), QColor(theme.colors().onAccent).name());
    // Keeps the test meaningful: if both themes used one colour, an icon that was never redrawn
    // would pass the checks above.
    EXPECT_NE(QColor(ThemeStore::palette("dark").onAccent), QColor(ThemeStore::palette("light").onAccent));
}

TEST_F(TransferTest, TheHeaderGivesWayWhenTheMainAreaIsNarrow)
{
    // With the smallest window and both side panels open the workspace gets about 140 px;
    // the title and the button then overlapped and the button ran off the edge.
    // Placed by hand inside a parent, as a layout squeezes it, below its own minimum.
    QWidget window;
    window.resize(1000, 500);
    TransferWorkspace view(&controller, &language, &theme, &window);
    auto *title = view.findChild<QLabel *>(QStringLiteral("transferTitle"));
    ASSERT_TRUE(title);
    window.show();
    // How much of the title fits beside the icon depends on the font: 140 px checks only
    // that the two do not collide.
    enum Title { Full, Elided, Either };
    struct Case
    {
        int width;
        bool fullButton;
        Title title;
    };
    // The widths run down and then up again on the same view, so the last case proves that the
    // button's text and the full title come back after being squeezed.
    for (const Case c : { Case { 900, true, Full }, Case { 140, false, Either }, Case { 70, false, Elided },
             Case { 600, true, Full } }) {
        SCOPED_TRACE(c.width);
        view.setGeometry(0, 0, c.width, 500);
        // Lets pending layout work run before texts and geometries are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(view.openButton()->text().trimmed(), c.fullButton ? t("openLocalFolder") : QString());
        // The accessible name must stay when the visible text is dropped, or the icon-only button
        // would have no name for a screen reader.
        EXPECT_EQ(view.openButton()->accessibleName(), t("openLocalFolder"));
        if (c.title != Either) {
            EXPECT_EQ(title->text() == t("localFiles"), c.title == Full) << title->text().toStdString();
        }
        // The tooltip is set exactly when the label does not show the whole title, so the full
        // text can still be read.
        EXPECT_EQ(title->toolTip().isEmpty(), title->text() == t("localFiles"));
        const QRect button = view.openButton()->geometry();
        EXPECT_LE(button.right(), view.width());
        EXPECT_FALSE(title->geometry().intersects(button));
        if (!title->text().isEmpty()) {
            // The label must be wide enough for the text it holds. This catches a title that is
            // merely clipped instead of shortened to fit.
            EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()));
        }
    }
}
