/*
 * Turns row numbers from the view into actions on the explorer connection. Each handler looks the
 * row up in the tree model, which returns null for a row it does not have, and passes the entry's
 * path or node to the store or the file operations together with the connection id. Those calls
 * are detached tasks, so handlers return before the work is done.
 */
#include "FileTreePane.h"

#include "FileRowDelegate.h"
#include "PaneHeader.h"
#include "RemoteFileView.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/files/panes/FileTreeModel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane::files {

FileTreePane::FileTreePane(const FilePaneContext &context, QWidget *parent)
    : FilePaneBase(context, parent)
    , m_model(new FileTreeModel(context.store, this))
{
    setObjectName(QStringLiteral("fileTreePane"));
    auto *header
        = new PaneHeader(PaneHeader::Mode::Tree, context.connections, context.language, context.theme);
    auto *view = new RemoteFileView(new FileRowDelegate(FileRowDelegate::Mode::Tree, context.theme));
    view->setObjectName(QStringLiteral("fileTree"));
    view->setModel(m_model);
    view->setDragEnabled(false);
    // makeHintPage() assigns both hint labels through its reference parameters. retranslate() and
    // restyle() dereference them, and the former also uses the view, so neither may run before
    // this call.
    buildBody(makeHintPage(m_hintTitle, m_hintText), header, view, false);
    view->setDropTargetResolver([this](int row) { return dropTargetOfRow(row); });

    connect(header, &PaneHeader::crumbClicked, this, [this](const Crumb &crumb) {
        if (const auto id = connectionId())
            m_context.store->navigateToPath(*id, crumb.path).detach();
    });
    connect(view, &RemoteFileView::rowActivated, this, &FileTreePane::activateRow);
    connect(view, &RemoteFileView::rowButtonClicked, this, [this](int row) {
        const auto id = connectionId();
        if (const TreeRow *entry = m_model->rowAt(row); entry && id)
            m_context.operations->attachToChat(*id, entry->node).detach();
    });
    finishSetup();
}

std::optional<FileNode> FileTreePane::nodeAtRow(int row) const
{
    if (const TreeRow *entry = m_model->rowAt(row))
        return entry->node;
    return std::nullopt;
}

QString FileTreePane::listingDirectoryOfRow(int row) const
{
    const TreeRow *entry = m_model->rowAt(row);
    return entry ? entry->parentPath : emptyAreaDirectory();
}

// A folder row takes the drop itself, a file row passes it to its directory: /srv/www gives
// /srv/www, and /srv/www/a.txt gives /srv/www too. listingDirectoryOfRow() differs for folders,
// where it returns the parent.
QString FileTreePane::dropTargetOfRow(int row) const
{
    const TreeRow *entry = m_model->rowAt(row);
    if (!entry)
        return emptyAreaDirectory();
    return entry->node.directory ? entry->node.path : entry->parentPath;
}

void FileTreePane::activateRow(int row)
{
    const auto id = connectionId();
    const TreeRow *entry = m_model->rowAt(row);
    if (!id || !entry)
        return;
    // Copied because entry points into the model: the node stays usable for the second store call
    // even if the first one causes the rows to be rebuilt.
    const FileNode node = entry->node;
    if (node.directory) {
        m_context.store->setSelectedPath(*id, node.path);
        m_context.store->toggleDirectory(*id, node.path).detach();
    } else {
        m_context.store->openFile(*id, node.path, node.name).detach();
    }
}

void FileTreePane::refresh()
{
    const auto id = connectionId();
    m_model->setConnection(id);
    if (id) {
        const ConnectionFiles &files = m_context.store->connection(*id);
        // An empty current path clears the breadcrumb instead of building one from the root and
        // home paths alone.
        m_header->setCrumbs(files.currentPath.isEmpty()
                ? QList<Crumb>()
                : treeBreadcrumb(files.rootPath, files.homePath, files.currentPath));
    }
    FilePaneBase::refresh();
}

void FileTreePane::retranslate()
{
    m_hintTitle->setText(t("selectSSHConnection"));
    m_hintText->setText(t("addAndConnectHint"));
    m_view->setAccessibleName(t("fileTreeTab"));
    FilePaneBase::retranslate();
}

void FileTreePane::restyle()
{
    const Palette &c = m_context.theme->colors();
    m_hintTitle->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(c.text));
    m_hintText->setStyleSheet(QStringLiteral("color: %1;").arg(c.textDim));
    FilePaneBase::restyle();
}

} // namespace corvane::files
