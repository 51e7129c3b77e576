/*
 * Flattens the explorer store's cached listings into rows and serves them to a list view through
 * the shared file roles. A matching tree change, a new active tab or another connection leads to
 * rebuild(), which resets the model with rows copied from the store and notes the two paths to
 * highlight. data() answers from those copies, except for the expanded and loading flags, which it
 * asks of the store at the moment of the call. Row numbers and pointers from rowAt() hold until
 * the next rebuild.
 */
#include "client/sessions/files/panes/FileTreeModel.h"

namespace corvane::files {

QList<TreeRow> treeRows(const FileExplorerStore &store, const QString &connectionId)
{
    QList<TreeRow> rows;
    const ConnectionFiles &files = store.connection(connectionId);
    auto top = files.children.constFind(files.currentPath);
    if (top == files.children.constEnd())
        return rows;
    // Depth first without recursion: a deep chain of expanded folders (a symbolic-link
    // loop opened again and again) must not grow the call stack.
    struct Frame
    {
        // Points into the store's own listing instead of copying it, which works because the walk
        // changes nothing in the store.
        const QList<FileNode> *items;
        qsizetype next;
        int depth;
        QString parentPath;
    };
    QList<Frame> stack;
    stack.append({ &*top, 0, 0, files.currentPath });
    rows.reserve(top->size());
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        if (frame.next >= frame.items->size()) {
            stack.removeLast();
            continue;
        }
        // Moving on before a child frame is pushed lets the walk resume behind the folder once
        // that frame is popped. With an expanded folder a holding x, followed by b, the rows are a
        // at depth 0, x at 1, b at 0.
        const FileNode &node = frame.items->at(frame.next++);
        const int depth = frame.depth;
        rows.append({ node, depth, frame.parentPath });
        if (!node.directory || !files.expanded.contains(node.path))
            continue;
        auto listed = files.children.constFind(node.path);
        if (listed != files.children.constEnd() && !listed->isEmpty())
            stack.append({ &*listed, 0, depth + 1, node.path });
    }
    return rows;
}

FileTreeModel::FileTreeModel(FileExplorerStore *store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    connect(store, &FileExplorerStore::treeChanged, this, [this](const QString &id) {
        if (m_connectionId == id)
            rebuild();
    });
    connect(store, &FileExplorerStore::activeTabChanged, this, &FileTreeModel::rebuild);
}

void FileTreeModel::setConnection(const std::optional<QString> &connectionId)
{
    if (m_connectionId == connectionId)
        return;
    m_connectionId = connectionId;
    rebuild();
}

void FileTreeModel::rebuild()
{
    beginResetModel();
    m_rows = m_connectionId ? treeRows(*m_store, *m_connectionId) : QList<TreeRow>();
    m_highlightedFile.clear();
    m_selectedDirectory.clear();
    if (m_connectionId) {
        // The same path can exist on two hosts, so the active tab's file is highlighted only if
        // the tab belongs to the connection shown.
        m_selectedDirectory = m_store->selectedPath(*m_connectionId);
        if (const auto key = m_store->activeTabKey())
            if (const FileTab *tab = m_store->tab(*key); tab && tab->connectionId == *m_connectionId)
                m_highlightedFile = tab->path;
    }
    endResetModel();
}

int FileTreeModel::rowCount(const QModelIndex &parent) const
{
    // In a flat list a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

const TreeRow *FileTreeModel::rowAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows[row] : nullptr;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    const TreeRow *row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!row)
        return {};
    const FileNode &node = row->node;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.name;
    case Qt::ToolTipRole:
    case PathRole:
        return node.path;
    case DirectoryRole:
        return node.directory;
    case DepthRole:
        return row->depth;
    case ParentPathRole:
        return row->parentPath;
    case ExpandedRole:
        return node.directory && m_connectionId && m_store->isExpanded(*m_connectionId, node.path);
    case LoadingRole:
        return node.directory && m_connectionId && m_store->isLoading(*m_connectionId, node.path);
    case HiddenRole:
        return node.hidden();
    case SizeRole:
        // An unknown size stays an invalid variant, which keeps it apart from a file of 0 bytes.
        return node.size ? QVariant(*node.size) : QVariant();
    case HighlightedRole:
        return node.directory ? node.path == m_selectedDirectory : node.path == m_highlightedFile;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileTreeModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(PathRole, "path");
    names.insert(DirectoryRole, "directory");
    names.insert(DepthRole, "depth");
    return names;
}

} // namespace corvane::files
