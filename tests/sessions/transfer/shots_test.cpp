// Screenshots of the file panes and the transfer workspace in both languages, dark and
// light, at the window's two reference sizes: the tree with its context menu open, the
// transfer pane with an upload running, and the workspace with a local folder. Runs only
// when CORVANE_SHOTS_DIR names a folder.

#include "tests/sessions/files/FilePanesFixture.h"

#include "client/sessions/files/panes/ui/FileTreePane.h"
#include "client/sessions/files/panes/ui/RemoteFileView.h"
#include "client/sessions/files/panes/ui/TransferPane.h"
#include "client/sessions/sidebar/WorkspaceSidebar.h"
#include "client/sessions/transfer/TransferController.h"
#include "client/sessions/transfer/ui/TransferWorkspace.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

using namespace corvane;
using namespace corvane::files;
using namespace corvane::test;

namespace {

// Each test gives eachVariant a function that builds a fresh window with build(), brings it into
// the wanted state and returns the picture. Service answers and local files are set up once per
// test and shared by its variants, so a scene has to undo what would disturb the next one.
class Shots : public FilePanesFixture
{
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("CORVANE_SHOTS_DIR");
        // Skipping in SetUp also keeps the test body from running, so nothing is written without a
        // folder.
        if (folder.isEmpty())
            GTEST_SKIP() << "set CORVANE_SHOTS_DIR to take screenshots";
        QDir().mkpath(folder);
        // Names ending in a slash stand for directories. The listings are set before browse() and
        // the toggle below ask for them.
        files.directories.insert("/home/u",
            { "docs/", "deploy/", ".config/", "releases/", "app.log", "notes 笔记.md", ".bashrc",
                "backup.tar.gz" });
        files.directories.insert("/home/u/docs", { "api/", "README.md", "设计文档.pdf" });
        writeLocal("project/src/main.c", QByteArray(2048, 'x'));
        writeLocal("project/src/util.c", QByteArray(512, 'x'));
        writeLocal("project/README.md", QByteArray(1536, 'x'));
        writeLocal("project/build.sh", "#!/bin/sh");
        browse();
        await(explorer.toggleDirectory("c1", "/home/u/docs"));
        FakeResponse never = FakeResponse::envelope();
        // An upload that gets no answer stays in progress for as long as the picture needs. The
        // scene must cancel it itself.
        never.neverAnswer = true;
        fake.route("POST", kUpload, never);
        fake.route("POST", kMkdir, FakeResponse::envelope());
    }

    // Calls the scene for two languages, two themes and two sizes, so eight pictures per test,
    // with names such as files-tree-menu-en-US-dark-1180x760.png. An existing file of that name is
    // overwritten.
    template<typename Scene> void eachVariant(const QString &name, Scene scene)
    {
        for (const char *lang : { "en-US", "zh-CN" })
            for (const char *themeName : { "dark", "light" })
                for (QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                    // Language and theme are set before the scene runs, so its widgets are created
                    // with them already in place.
                    language.setLanguage(lang);
                    theme.setTheme(themeName);
                    const QPixmap shot = scene(size);
                    shot.save(QStringLiteral("%1/%2-%3-%4-%5x%6.png")
                                  .arg(folder, name, lang, themeName)
                                  .arg(size.width())
                                  .arg(size.height()));
                }
    }

    // The sidebar with both panes on the left, the transfer workspace in the main area.
    struct Scene
    {
        // The only owning member. The plain pointers below are for use while this window lives, so
        // keep the Scene until the picture is taken and pending work has ended.
        std::unique_ptr<QWidget> window;
        WorkspaceSidebar *sidebar = nullptr;
        FileTreePane *tree = nullptr;
        TransferPane *transfer = nullptr;
        transfer::TransferWorkspace *workspace = nullptr;
    };
    // Builds and shows the window for one picture. The tab decides the main area: Sftp fills it
    // with the workspace, any other tab leaves it blank.
    Scene build(QSize size, WorkspaceSidebar::Tab tab)
    {
        Scene s;
        s.window = std::make_unique<QWidget>();
        s.window->setObjectName("workspace");
        s.window->resize(size);
        auto *row = new QHBoxLayout(s.window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        s.sidebar = new WorkspaceSidebar(store.get(), &language, &theme, &dialogs, s.window.get());
        s.tree = new FileTreePane(context());
        s.transfer = new TransferPane(context());
        s.sidebar->setPane(WorkspaceSidebar::Tab::Files, s.tree);
        s.sidebar->setPane(WorkspaceSidebar::Tab::Sftp, s.transfer);
        s.sidebar->setExplorerHooks([this] { return explorer.activeConnectionId(); }, [](const QString &) {});
        s.sidebar->setActiveTab(tab);
        row->addWidget(s.sidebar);
        auto *controller
            = new transfer::TransferController(store.get(), &explorer, &jobs, &dialogs, &language);
        s.workspace = new transfer::TransferWorkspace(controller, &language, &theme);
        // The controller is created without a parent, so it is tied to the workspace that uses it
        // and goes away with it.
        controller->setParent(s.workspace);
        row->addWidget(s.workspace, 1);
        if (tab == WorkspaceSidebar::Tab::Sftp) {
            // Awaited so that the local folder has been opened before the window is shown.
            await(controller->openFolder(dir.filePath("local/project")));
        } else {
            s.workspace->hide();
            // With the workspace hidden, the stretch takes up the free width and keeps the sidebar
            // at the left edge.
            row->addStretch(1);
        }
        s.window->show();
        // Loading has to finish and the queued layout work has to run, or the picture could catch
        // a half-built window.
        waitUntil([&] { return !store->loading(); });
        QCoreApplication::processEvents();
        return s;
    }
    QString folder;
};

} // namespace

TEST_F(Shots, FileTreeWithItsContextMenu)
{
    eachVariant("files-tree-menu", [&](QSize size) {
        Scene s = build(size, WorkspaceSidebar::Tab::Files);
        const QRect row = s.tree->view()->visualRect(s.tree->view()->model()->index(0, 0));
        // The row's rectangle is in viewport coordinates, while the menu is opened at a screen
        // position.
        const QPoint at = s.tree->view()->viewport()->mapToGlobal(row.center() + QPoint(20, 0));
        s.tree->openContextMenu(0, at);
        QMenu *menu = s.tree->contextMenu();
        waitUntil([&] { return menu->isVisible(); });
        QCoreApplication::processEvents();
        QPixmap shot = s.window->grab();
        // The menu is a window of its own and is missing from the grab of the main one. It is
        // painted on top, with its screen position mapped back into the window.
        QPainter painter(&shot);
        painter.drawPixmap(s.window->mapFromGlobal(menu->pos()), menu->grab());
        painter.end();
        menu->hide();
        return shot;
    });
}

TEST_F(Shots, TransferPaneUploadingBesideTheWorkspace)
{
    eachVariant("files-transfer-upload", [&](QSize size) {
        Scene s = build(size, WorkspaceSidebar::Tab::Sftp);
        // Seven small files, so some are still waiting while others are being sent.
        UploadPlan plan;
        for (int i = 0; i < 7; ++i)
            plan.files.append(
                { writeLocal(QString("up/part-%1.bin").arg(i), "x"), QString("part-%1.bin").arg(i) });
        auto upload = s.transfer->uploadDropped("/home/u", plan, t("uploadPreparingFiles"));
        // As no upload is answered, a count of three means that several are under way together.
        waitUntil([&] { return fake.count("POST", kUpload) >= 3; });
        QCoreApplication::processEvents();
        QPixmap shot = s.window->grab();
        // The upload would not end by itself. It is cancelled and awaited before the scene goes
        // out of scope, since it works on the pane that is destroyed there.
        s.transfer->cancelTransfer();
        await(upload);
        // Otherwise the next variant would find three old requests and take its picture before its
        // own uploads had started.
        fake.clearRequests();
        return shot;
    });
}

TEST_F(Shots, TransferPaneWithItsContextMenu)
{
    eachVariant("files-transfer-menu", [&](QSize size) {
        Scene s = build(size, WorkspaceSidebar::Tab::Sftp);
        // The menu is opened on row 1, which has no valid index until the listing has brought at
        // least two rows.
        waitUntil([&] { return s.transfer->view()->model()->rowCount() > 1; });
        const QRect row = s.transfer->view()->visualRect(s.transfer->view()->model()->index(1, 0));
        const QPoint at = s.transfer->view()->viewport()->mapToGlobal(row.center() + QPoint(20, 0));
        s.transfer->openContextMenu(1, at);
        QMenu *menu = s.transfer->contextMenu();
        waitUntil([&] { return menu->isVisible(); });
        QCoreApplication::processEvents();
        QPixmap shot = s.window->grab();
        QPainter painter(&shot);
        painter.drawPixmap(s.window->mapFromGlobal(menu->pos()), menu->grab());
        painter.end();
        // Closed before the scene, and the pane that opened the menu, are destroyed.
        menu->hide();
        return shot;
    });
}
