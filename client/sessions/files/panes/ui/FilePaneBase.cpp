/*
 * Holds what the remote file panes share: the page with header, messages, file view and transfer
 * progress, the context menu, and the downloads and uploads started from them. A pane calls
 * buildBody() and then finishSetup(), which connects the stores; from then on their signals lead
 * to refresh(), which reads the state anew instead of tracking changes. Menu choices go to
 * FileOperationDialog, the chat or download(), and drops go through uploadMime() to
 * uploadDropped(). Transfers are handed to the shared job queue, and the coroutines wait for them
 * through m_scope, which the destructor closes.
 */
#include "FilePaneBase.h"

#include "FileIcons.h"
#include "FileOperationDialog.h"
#include "PaneHeader.h"
#include "RemoteFileView.h"
#include "TransferProgressPanel.h"

#include "client/core/async/Awaiters.h"
#include "client/core/async/Background.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/sidebar/ConnectionFilter.h"
#include "client/sessions/sidebar/SidebarIcons.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace corvane::files {

namespace {
AlertRequest alertOf(const QString &title, const QString &message, AlertRequest::Kind kind)
{
    AlertRequest request;
    request.title = title;
    request.message = message;
    request.kind = kind;
    return request;
}

// Outside the coroutines: GCC 12 destroys the temporaries of a conditional expression
// twice inside them.
QString suggestedName(const FileNode &node)
{
    // A name that fails the check is replaced as a whole, not repaired; the user can still change
    // it in the save dialog.
    return isSafeLocalName(node.name) ? node.name : QStringLiteral("download");
}

TextVars vars1(const char *name, const QString &value)
{
    TextVars vars;
    vars.emplace_back(QString::fromLatin1(name), value);
    return vars;
}
} // namespace

FilePaneBase::FilePaneBase(const FilePaneContext &context, QWidget *parent)
    : QFrame(parent)
    , m_context(context)
{
    // Kept in a member so that the way of asking can be exchanged. An empty result means the user
    // cancelled, and download() relies on that.
    m_savePicker = [](QWidget *parent, const QString &suggestedName) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(suggestedName));
    };
}

FilePaneBase::~FilePaneBase()
{
    // The pane's waits end here; the jobs it started run on in the shared queue, where
    // the other views still show them (a sign-out stops them there).
    m_scope.close();
}

// Hands the two labels back through the reference parameters so the pane can set their texts
// later. The page has no parent yet; the stacked widget takes ownership when buildBody() adds it.
QWidget *FilePaneBase::makeHintPage(QLabel *&title, QLabel *&text, const QString &tile)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 40, 20, 20);
    column->setSpacing(8);
    if (!tile.isEmpty()) {
        auto *badge = new QLabel(tile);
        badge->setObjectName(QStringLiteral("hintTile"));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(64, 64);
        column->addWidget(badge, 0, Qt::AlignHCenter);
    }
    title = new QLabel;
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    text = new QLabel;
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(text);
    column->addStretch();
    return page;
}

QString FilePaneBase::t(const char *key) const
{
    return m_context.language->t(QLatin1String(key));
}

// Worked out at each call from the connection list and the store's active id, so the answer may
// differ before and after a wait. Code that must stay with one connection, such as download() and
// uploadDropped(), keeps the id it read at its start.
std::optional<QString> FilePaneBase::connectionId() const
{
    return sidebar::explorerConnectionId(*m_context.connections, m_context.store->activeConnectionId());
}

// Must run before finishSetup(), which uses the header, labels, view and menu set here. The hint
// page and the body are two pages of one stack, and refresh() picks between them. The last
// parameter is not used.
void FilePaneBase::buildBody(QWidget *hintPage, PaneHeader *header, RemoteFileView *view, bool)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_column->addWidget(m_pages);
    m_hintPage = hintPage;
    m_pages->addWidget(hintPage);

    m_bodyPage = new QWidget;
    auto *body = new QVBoxLayout(m_bodyPage);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_header = header;
    body->addWidget(header);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("fileError"));
    m_error->setWordWrap(true);
    // Error texts may quote names or output from the host, so they are shown literally and not as
    // rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setContentsMargins(12, 4, 12, 4);
    body->addWidget(m_error);
    m_loading = new QLabel;
    m_loading->setContentsMargins(12, 8, 12, 8);
    body->addWidget(m_loading);
    m_view = view;
    // The stretch gives the view the spare height; the labels above and the panel below take what
    // they need.
    body->addWidget(view, 1);
    m_progressPanel
        = new TransferProgressPanel(m_context.jobs->progress(), m_context.language, m_context.theme);
    body->addWidget(m_progressPanel);
    // Set once by hand, because the changed signal below reports later changes and a download may
    // already be running when the pane is built.
    m_progressPanel->setDownloading(m_context.jobs->downloading());
    connect(m_context.jobs->progress(), &TransferProgress::changed, this,
        [this] { m_progressPanel->setDownloading(m_context.jobs->downloading()); });
    m_pages->addWidget(m_bodyPage);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("fileContextMenu"));

    connect(m_progressPanel, &TransferProgressPanel::cancelRequested, this, &FilePaneBase::cancelTransfer);
    connect(view, &RemoteFileView::contextMenuWanted, this, &FilePaneBase::openContextMenu);
    connect(view, &RemoteFileView::dropped, this,
        [this](const QString &target, const QMimeData *mime) { uploadMime(target, mime).detach(); });
}

// Needs the widgets from buildBody(): it connects the header, and the three calls at the end write
// to the labels, the view and the menu.
void FilePaneBase::finishSetup()
{
    FileExplorerStore *store = m_context.store;
    connect(store, &FileExplorerStore::treeChanged, this, [this](const QString &id) {
        if (connectionId() == id)
            refresh();
    });
    connect(store, &FileExplorerStore::activeConnectionChanged, this, &FilePaneBase::refresh);
    connect(m_context.connections, &ConnectionStore::connectionsChanged, this, &FilePaneBase::refresh);
    connect(
        m_context.connections, &ConnectionStore::connectionUpdated, this, &FilePaneBase::onConnectionUpdated);
    connect(
        m_context.connections, &ConnectionStore::currentConnectionIdChanged, this, &FilePaneBase::refresh);
    // Both stores are told, because connectionId() is derived from the connection list and from
    // the explorer store's active id together.
    connect(m_header, &PaneHeader::connectionChosen, this, [this](const QString &id) {
        m_context.connections->selectConnection(id);
        m_context.store->switchConnection(id);
    });
    connect(m_context.language, &LanguageStore::languageChanged, this, &FilePaneBase::retranslate);
    connect(m_context.theme, &ThemeStore::themeChanged, this, &FilePaneBase::restyle);
    retranslate();
    restyle();
    refresh();
}

void FilePaneBase::onConnectionUpdated(const QString &id)
{
    // A listing that failed while the host was down is tried again once it is back.
    const Connection *connection = m_context.connections->find(id);
    if (connection && connection->status == ConnectionState::CONNECTED && connectionId() == id
        && m_context.store->error(id)) {
        // The error is also the condition for this retry. Clearing it first keeps a further update
        // of the same host from starting another listing, unless the retry fails and sets a new
        // error.
        m_context.store->clearConnectionError(id);
        m_context.store->refreshDirectory(id, m_context.store->currentPath(id)).detach();
    }
    refresh();
}

// Can be called at any time and as often as wanted, since it derives the visible state from the
// stores alone. Without a connection it shows the hint page and stops, as the lookups below need
// an id.
void FilePaneBase::refresh()
{
    const auto id = connectionId();
    m_pages->setCurrentWidget(id ? m_bodyPage : m_hintPage);
    m_header->setConnection(id);
    if (!id)
        return;
    const auto error = m_context.store->error(*id);
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    const bool loading = m_context.store->loadingRoot(*id);
    m_loading->setVisible(loading);
    // While the root is being listed the loading label stands in for the view. When a folder
    // further down is loading, the view stays visible and shows a spinner.
    m_view->setVisible(!loading);
    m_view->setSpinning(!m_context.store->connection(*id).loadingPaths.isEmpty());
}

void FilePaneBase::retranslate()
{
    m_loading->setText(t("loading"));
}

void FilePaneBase::restyle()
{
    const Palette &c = m_context.theme->colors();
    m_error->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.red));
    m_loading->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.textDim));
    m_view->setStyleSheet(
        QStringLiteral("QListView { background: transparent; color: %1; outline: none; }").arg(c.text));
    // The border colour fills %3 in two places, the frame and the separator.
    m_menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }"
                       "QMenu::item { padding: 6px 18px 6px 10px; border-radius: 4px; }"
                       "QMenu::item:selected { background: %4; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }")
            .arg(c.bgSecondary, c.text, c.border, c.bgTertiary));
    refresh();
}

// The directory that stands for a click beside the entries: the one currently listed, or an empty
// string without a connection.
QString FilePaneBase::emptyAreaDirectory() const
{
    const auto id = connectionId();
    return id ? m_context.store->currentPath(*id) : QString();
}

// The order here is the order in the menu. The empty area gives the two create items; a folder
// gives create file, create folder, rename, delete and add to context; a file gives rename,
// delete, download and add to context.
QList<FilePaneBase::MenuItem> FilePaneBase::menuItems(const std::optional<FileNode> &node)
{
    QList<MenuItem> items;
    if (!node || node->directory)
        items << MenuItem::CreateFile << MenuItem::CreateFolder;
    if (node)
        items << MenuItem::Rename << MenuItem::Delete;
    if (node && !node->directory)
        items << MenuItem::DownloadFile;
    if (node)
        items << MenuItem::AddToContext;
    return items;
}

void FilePaneBase::openContextMenu(int row, const QPoint &globalPos)
{
    const auto id = connectionId();
    if (!id)
        return;
    const std::optional<FileNode> node = row >= 0 ? nodeAtRow(row) : std::nullopt;
    if (row >= 0 && !node)
        return; // the ".." row
    // For a click on the folder /srv/app listed in /srv, a rename or delete gets /srv as its
    // parent path, while a create goes into /srv/app itself. On a file, creates would use the
    // listing directory, but menuItems() does not offer them there.
    const QString parentPath = row >= 0 ? listingDirectoryOfRow(row) : emptyAreaDirectory();
    const QString createIn = node && node->directory ? node->path : parentPath;
    const Palette &c = m_context.theme->colors();
    // The menu is reused. Clearing it deletes the actions it owns together with their connections,
    // so handlers from an earlier opening do not pile up.
    m_menu->clear();
    for (MenuItem item : menuItems(node)) {
        QAction *action = nullptr;
        switch (item) {
        case MenuItem::CreateFile:
            action = m_menu->addAction(fileGlyphIcon(FileGlyph::File, QColor(c.textDim)), t("createFile"));
            // The handlers capture by value, because popup() returns at once and the locals of
            // this method are gone when an item is chosen.
            connect(action, &QAction::triggered, this,
                [this, createIn] { openDialog(FileDialogKind::CreateFile, std::nullopt, createIn); });
            break;
        case MenuItem::CreateFolder:
            action = m_menu->addAction(fileGlyphIcon(FileGlyph::Folder, QColor(c.yellow)), t("createFolder"));
            connect(action, &QAction::triggered, this,
                [this, createIn] { openDialog(FileDialogKind::CreateDirectory, std::nullopt, createIn); });
            break;
        case MenuItem::Rename:
            action
                = m_menu->addAction(sidebar::glyphIcon(sidebar::Glyph::Edit, QColor(c.textDim)), t("rename"));
            connect(action, &QAction::triggered, this,
                [this, node, parentPath] { openDialog(FileDialogKind::Rename, node, parentPath); });
            break;
        case MenuItem::Delete:
            action
                = m_menu->addAction(sidebar::glyphIcon(sidebar::Glyph::Delete, QColor(c.red)), t("delete"));
            connect(action, &QAction::triggered, this,
                [this, node, parentPath] { openDialog(FileDialogKind::Delete, node, parentPath); });
            break;
        case MenuItem::DownloadFile:
            m_menu->addSeparator();
            action
                = m_menu->addAction(fileGlyphIcon(FileGlyph::Download, QColor(c.textDim)), t("downloadFile"));
            // Dereferencing is covered by menuItems(), which adds this item only when there is a
            // node; the same holds for adding to the context.
            connect(action, &QAction::triggered, this, [this, node] { download(*node).detach(); });
            break;
        case MenuItem::AddToContext:
            action
                = m_menu->addAction(fileGlyphIcon(FileGlyph::Plus, QColor(c.accent)), t("addToOpsContext"));
            connect(action, &QAction::triggered, this,
                [this, id, node] { m_context.operations->attachToChat(*id, *node).detach(); });
            break;
        }
        // Stores which item the action stands for, independent of its translated text.
        action->setData(int(item));
    }
    QWidget *window = this->window();
    // placeMenu() works in window coordinates, so the pointer is mapped into the window and the
    // result back to the screen.
    m_menu->popup(
        window->mapToGlobal(placeMenu(window->mapFromGlobal(globalPos), m_menu->sizeHint(), window->size())));
}

QPoint FilePaneBase::placeMenu(const QPoint &at, const QSize &menu, const QSize &window)
{
    // The corner at the pointer, as menus open; where the menu would run past the window's
    // edge it opens to the other side of the pointer, and is pushed inside when neither fits.
    auto axis = [](int at, int length, int room) {
        // In a room of 800, a menu 200 long opened at 500 ends at 700 and stays at 500. Opened at
        // 700 it would end at 900, so it flips to start at 500.
        if (at + length <= room)
            return std::max(0, at);
        if (at - length >= 0)
            return at - length;
        // Neither side fits: with a room of 300, a length of 200 and the pointer at 150, the menu
        // starts at 100. A menu longer than the room starts at 0 and runs over the far edge.
        return std::max(0, room - length);
    };
    return QPoint(axis(at.x(), menu.width(), window.width()), axis(at.y(), menu.height(), window.height()));
}

void FilePaneBase::openDialog(
    FileDialogKind kind, const std::optional<FileNode> &node, const QString &parentPath)
{
    const auto id = connectionId();
    if (!id)
        return;
    if (m_dialog)
        m_dialog->close();
    FileDialogState state;
    state.kind = kind;
    state.node = node;
    state.connectionId = *id;
    state.parentPath = parentPath;
    auto *dialog = new FileOperationDialog(m_context.operations, m_context.theme, state, this);
    // The dialog deletes itself on closing; each opening builds a new one with its own copy of the
    // state.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // Unlike exec(), open() returns at once and starts no nested event loop.
    dialog->open();
}

FileOperationDialog *FilePaneBase::dialog() const
{
    return m_dialog.data();
}

void FilePaneBase::cancelTransfer()
{
    // Addresses the whole shared queue, not just the jobs this pane started.
    m_context.jobs->cancelAll();
}

// Takes the node by value, as the coroutine may still need it when the caller's copy is gone. The
// directory check repeats what the menu ensures, for calls from elsewhere.
Task<void> FilePaneBase::download(FileNode node)
{
    const auto id = connectionId();
    if (!id || node.directory)
        co_return;
    const ScopeRef scope = m_scope.ref();
    // The host names the file; it becomes a local name only when it is one.
    const QString suggested = suggestedName(node);
    const QString destination = m_savePicker(this, suggested);
    // The file dialog runs its own event loop, in which the pane may be closed. The scope, held in
    // a local, tells so before any member is used again.
    if (destination.isEmpty() || !scope.isOpen())
        co_return;
    DownloadJob job;
    job.connectionId = *id;
    job.remotePath = node.path;
    job.destination = destination;
    job.knownSize = node.size;
    // The texts are translated now and travel in the job, which can outlive this pane.
    job.statusText = m_context.language->t(QStringLiteral("downloadingFile"), vars1("name", node.name));
    job.completedText = t("downloadComplete");
    job.cancelledText = t("downloadCancelled");
    auto running = m_context.jobs->download(job);
    const DownloadResult result = co_await scope.wait(std::move(running));
    switch (result.outcome) {
    case DownloadResult::Outcome::Done:
        emit downloaded(destination);
        break;
    // Both outcomes end without an alert from here; a failure is logged and shown.
    case DownloadResult::Outcome::Cancelled:
    case DownloadResult::Outcome::Unauthorized:
        break;
    case DownloadResult::Outcome::Failed: {
        qWarning() << "[files] download failed:" << node.path << result.error;
        AlertRequest failed = alertOf(t("downloadFile"),
            m_context.language->t(QStringLiteral("downloadFailedWithInfo"), vars1("info", result.error)),
            AlertRequest::Kind::Error);
        co_await scope.wait(m_context.dialogs->alert(failed));
        break;
    }
    }
}

Task<void> FilePaneBase::uploadMime(QString targetDirectory, const QMimeData *mime)
{
    // The drop's data lives only as long as the drop event: read it before any wait.
    std::optional<UploadPlan> nodePlan;
    QStringList paths;
    // The private format wins over file URLs. If its plan cannot be read, nodePlan and paths both
    // stay empty and, with a connection present, the drop ends without an upload.
    if (mime->hasFormat(QString::fromLatin1(kLocalNodeMime)))
        nodePlan = UploadPlan::fromMime(mime->data(QString::fromLatin1(kLocalNodeMime)));
    else
        for (const QUrl &url : mime->urls())
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
    const ScopeRef scope = m_scope.ref();
    if (!connectionId()) {
        AlertRequest none
            = alertOf(t("uploadToRemoteDirectory"), t("selectTargetServer"), AlertRequest::Kind::Warning);
        co_await scope.wait(m_context.dialogs->alert(none));
        co_return;
    }
    if (nodePlan) {
        co_await scope.wait(uploadDropped(targetDirectory, *nodePlan, t("uploadPreparingDirectories")));
        co_return;
    }
    if (paths.isEmpty())
        co_return;
    // Walking a dropped tree may take a while: off the main thread.
    auto walk = [paths] { return planDroppedPaths(paths); };
    // The walk works on its own copy of the paths, so it shares no data with this coroutine while
    // it runs on another thread.
    UploadPlan plan = co_await scope.wait(runInBackground(walk));
    if (plan.isEmpty())
        co_return;
    co_await scope.wait(uploadDropped(targetDirectory, plan, t("uploadPreparingDirectories")));
}

// The parameters are values because the coroutine goes on after suspending, when references to the
// caller's temporaries could be dead.
Task<void> FilePaneBase::uploadDropped(QString targetDirectory, UploadPlan plan, QString preparingText)
{
    const auto id = connectionId();
    const ScopeRef scope = m_scope.ref();
    // Checked again although uploadMime() did so, because the connection may have gone while a
    // dropped tree was being walked.
    if (!id) {
        AlertRequest none
            = alertOf(t("uploadToRemoteDirectory"), t("selectTargetServer"), AlertRequest::Kind::Warning);
        co_await scope.wait(m_context.dialogs->alert(none));
        co_return;
    }
    if (plan.isEmpty())
        co_return;
    if (targetDirectory.isEmpty())
        targetDirectory = QStringLiteral("/");
    // The target is fixed now, in the job: where the user dropped, whatever is clicked
    // while the job waits or runs.
    UploadBatch batch;
    batch.connectionId = *id;
    batch.targetDirectory = targetDirectory;
    batch.files = plan.files;
    // Folders are passed separately, since one without files would not show up in any file's path.
    batch.extraDirectories = plan.directories;
    batch.directoryMode = UploadBatch::DirectoryMode::Parallel;
    batch.preparingText = preparingText;
    batch.completedText = t("uploadComplete");
    batch.cancelledText = t("uploadCancelled");
    batch.failedText = t("uploadFailedAlert");
    auto running = m_context.jobs->upload(batch);
    const UploadOutcome outcome = co_await scope.wait(std::move(running));
    // A batch can succeed in part, so the result is a warning that names what failed: two failures
    // give a count of 2 and two lines of text.
    if (!outcome.failures.isEmpty()) {
        TextVars vars;
        vars.emplace_back(QStringLiteral("count"), QString::number(outcome.failures.size()));
        vars.emplace_back(QStringLiteral("files"), outcome.failures.join(QLatin1Char('\n')));
        AlertRequest some = alertOf(t("uploadToRemoteDirectory"),
            m_context.language->t(QStringLiteral("uploadFilesFailed"), vars), AlertRequest::Kind::Warning);
        co_await scope.wait(m_context.dialogs->alert(some));
    }
}

} // namespace corvane::files
