/*
 * Wires a header, a list view and a directory model into one pane. Breadcrumb clicks, typed paths
 * and activated folder rows all end in open(), which records the directory in the store and starts
 * the navigation; refresh() then carries the store's current path back into the header. Drops on
 * the list use the directory shown whatever row they hit, while the pane itself takes drops only
 * when its hint page is up. The overlay covers the list during a drag.
 */
#include "TransferPane.h"

#include "FileRowDelegate.h"
#include "PaneHeader.h"
#include "RemoteFileView.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/files/panes/DirectoryModel.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>

namespace corvane::files {

TransferPane::TransferPane(const FilePaneContext &context, QWidget *parent)
    : FilePaneBase(context, parent)
    , m_model(new DirectoryModel(context.store, this))
{
    setObjectName(QStringLiteral("transferPane"));
    auto *header
        = new PaneHeader(PaneHeader::Mode::Transfer, context.connections, context.language, context.theme);
    auto *view = new RemoteFileView(new FileRowDelegate(FileRowDelegate::Mode::List, context.theme));
    view->setObjectName(QStringLiteral("remoteDirectory"));
    view->setModel(m_model);
    view->setDragEnabled(true);
    buildBody(makeHintPage(m_hintTitle, m_hintText, QStringLiteral("SFTP")), header, view, true);
    // The row is ignored: a drop on a folder row still goes to the directory shown. dropTarget()
    // is never empty, so no position is refused.
    view->setDropTargetResolver([this](int) { return dropTarget(); });
    // Rows without a node and folders get no button, leaving it to files.
    view->setRowButtonFilter([this](int row) {
        const FileNode *node = m_model->nodeAt(row);
        return node && !node->directory;
    });
    // Without a connection the hint takes drops too, to say what is missing.
    setAcceptDrops(true);

    // As a child of the view and not of its viewport, the overlay stays in place while the list
    // scrolls.
    m_overlay = new QLabel(view);
    m_overlay->setObjectName(QStringLiteral("dropOverlay"));
    m_overlay->setAlignment(Qt::AlignCenter);
    // The overlay lies over the rows, so mouse input has to pass through it to the list.
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->hide();
    connect(view, &RemoteFileView::dragHoverChanged, this, [this](bool hovering) {
        placeOverlay();
        m_overlay->setVisible(hovering);
    });

    connect(header, &PaneHeader::crumbClicked, this, [this](const Crumb &crumb) { open(crumb.path); });
    connect(header, &PaneHeader::pathEntered, this, [this](const QString &path) { open(path); });
    connect(view, &RemoteFileView::rowActivated, this, &TransferPane::activateRow);
    connect(view, &RemoteFileView::rowButtonClicked, this, [this](int row) {
        // The node is looked up again at click time, so a row that no longer holds a file starts
        // no download.
        if (const FileNode *node = m_model->nodeAt(row); node && !node->directory)
            download(*node).detach();
    });
    // This comes last because retranslate() and restyle() use the overlay without a null check.
    finishSetup();
}

void TransferPane::open(const QString &directory)
{
    const auto id = connectionId();
    if (!id)
        return;
    // The directory shown is where uploads go, however the user got there.
    m_context.store->setSelectedPath(*id, directory);
    // The navigation runs on by itself; open() returns without waiting for the listing.
    m_context.store->navigateToPath(*id, directory).detach();
}

void TransferPane::activateRow(int row)
{
    // Row 0 may be the entry for the parent directory, so it is handled before any node lookup.
    // Its target comes from the store's current path.
    if (row == 0 && m_model->hasParentRow()) {
        if (const auto id = connectionId())
            open(remoteParent(m_context.store->currentPath(*id)));
        return;
    }
    const FileNode *node = m_model->nodeAt(row);
    // Activating a file does nothing; files are downloaded from the row button instead.
    if (node && node->directory)
        open(node->path);
}

QString TransferPane::dropTarget() const
{
    const QString current = emptyAreaDirectory();
    return current.isEmpty() ? QStringLiteral("/") : current;
}

std::optional<FileNode> TransferPane::nodeAtRow(int row) const
{
    // The node is copied, so the caller's value does not depend on the model's pointer staying
    // valid.
    if (const FileNode *node = m_model->nodeAt(row))
        return *node;
    return std::nullopt;
}

QString TransferPane::listingDirectoryOfRow(int) const
{
    return emptyAreaDirectory();
}

void TransferPane::refresh()
{
    const auto id = connectionId();
    m_model->setConnection(id);
    // Without a connection the model is still told, but the old crumbs are left alone. An empty
    // current path gives an empty breadcrumb.
    if (id) {
        const QString current = m_context.store->currentPath(*id);
        m_header->setCrumbs(current.isEmpty() ? QList<Crumb>() : transferBreadcrumb(current));
    }
    FilePaneBase::refresh();
}

void TransferPane::retranslate()
{
    m_hintTitle->setText(t("selectSSHConnection"));
    m_hintText->setText(t("addAndConnectHint"));
    m_overlay->setText(t("uploadToRemoteDirectory"));
    m_model->setParentLabel(t("parentDirectory"));
    m_view->setAccessibleName(t("sftpTab"));
    FilePaneBase::retranslate();
}

void TransferPane::restyle()
{
    const Palette &c = m_context.theme->colors();
    m_hintTitle->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(c.text));
    m_hintText->setStyleSheet(QStringLiteral("color: %1;").arg(c.textDim));
    // The tile is found by object name and skipped if the page has none.
    if (auto *tile = m_hintPage->findChild<QLabel *>(QStringLiteral("hintTile"))) {
        QColor fill(c.accent);
        fill.setAlphaF(0.14);
        // HexArgb keeps the alpha in the colour string; the default name() would drop it and paint
        // the tile solid.
        tile->setStyleSheet(
            QStringLiteral("color: %1; background: %2; border: 1px solid %1; border-radius: 14px;"
                           " font-weight: 700; letter-spacing: 1px;")
                .arg(c.accent, fill.name(QColor::HexArgb)));
    }
    QColor veil(c.bgSecondary);
    veil.setAlphaF(0.88);
    m_overlay->setStyleSheet(
        QStringLiteral("QLabel#dropOverlay { color: %1; background: %2; border: 2px dashed %1;"
                       " border-radius: 10px; font-weight: 600; }")
            .arg(c.accent, veil.name(QColor::HexArgb)));
    FilePaneBase::restyle();
}

void TransferPane::placeOverlay()
{
    // Leaves an 8 pixel margin on each side: a 300 by 400 view gets a 284 by 384 overlay.
    m_overlay->setGeometry(m_view->rect().adjusted(8, 8, -8, -8));
    // The viewport is a sibling that could cover the overlay, so it is raised each time.
    m_overlay->raise();
}

void TransferPane::resizeEvent(QResizeEvent *event)
{
    // The base class handles the resize first, then the overlay is measured against the view.
    FilePaneBase::resizeEvent(event);
    placeOverlay();
}

void TransferPane::dragEnterEvent(QDragEnterEvent *event)
{
    // Only the hint page takes drags here. On the other pages they are ignored, since the list
    // view handles its own.
    if (m_pages->currentWidget() == m_hintPage
        && (event->mimeData()->hasUrls()
            || event->mimeData()->hasFormat(QString::fromLatin1(kLocalNodeMime)))) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void TransferPane::dropEvent(QDropEvent *event)
{
    event->acceptProposedAction();
    // With no directory shown the target is "/"; the upload then runs on without being awaited.
    uploadMime(dropTarget(), event->mimeData()).detach();
}

} // namespace corvane::files
