/*
 * Serves a tree of LocalNode to a view by putting the address of each node into its model index.
 * setTree() copies the tree and then records each node's parent and row, because the nodes
 * themselves hold no link upwards. index() goes down through the children, parent() goes up
 * through that record. The addresses hold until the next setTree(), so m_tree must not be changed
 * in between.
 */
#include "client/sessions/transfer/LocalTreeModel.h"

#include "client/sessions/files/FileTypes.h"
#include "client/sessions/files/panes/UploadPlan.h"

#include <QMimeData>

namespace corvane::transfer {

void LocalTreeModel::setTree(const QList<LocalNode> &tree)
{
    beginResetModel();
    m_tree = tree;
    // Both hashes hold addresses in the old tree and must be emptied before the new one is
    // indexed.
    m_places.clear();
    m_byPath.clear();
    indexNodes(m_tree, nullptr);
    endResetModel();
}

// Takes the lists as const so that indexing does not detach them, which could move the nodes whose
// addresses are being stored.
void LocalTreeModel::indexNodes(const QList<LocalNode> &nodes, const LocalNode *parent)
{
    for (int row = 0; row < nodes.size(); ++row) {
        const LocalNode *node = &nodes[row];
        m_places.insert(node, { parent, row });
        // If two nodes share a path, the one indexed later is found by indexOfPath().
        m_byPath.insert(node->path, node);
        indexNodes(node->children, node);
    }
}

const QList<LocalNode> &LocalTreeModel::childrenOf(const LocalNode *node) const
{
    return node ? node->children : m_tree;
}

// The cast relies on the index coming from this model and the current tree. An invalid index gives
// null, which childrenOf() reads as the top level.
const LocalNode *LocalTreeModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<const LocalNode *>(index.internalPointer()) : nullptr;
}

QModelIndex LocalTreeModel::indexOfPath(const QString &path) const
{
    const LocalNode *node = m_byPath.value(path);
    if (!node)
        return {};
    return createIndex(m_places.value(node).row, 0, const_cast<LocalNode *>(node));
}

QModelIndex LocalTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const QList<LocalNode> &nodes = childrenOf(nodeOf(parent));
    if (column != 0 || row < 0 || row >= nodes.size())
        return {};
    return createIndex(row, 0, const_cast<LocalNode *>(&nodes[row]));
}

QModelIndex LocalTreeModel::parent(const QModelIndex &child) const
{
    const LocalNode *node = nodeOf(child);
    if (!node)
        return {};
    const LocalNode *parent = m_places.value(node).parent;
    // A top-level node has no parent node; the invalid index stands for the root.
    if (!parent)
        return {};
    return createIndex(m_places.value(parent).row, 0, const_cast<LocalNode *>(parent));
}

int LocalTreeModel::rowCount(const QModelIndex &parent) const
{
    // Children hang under column 0 alone, as item views expect.
    if (parent.column() > 0)
        return 0;
    return int(childrenOf(nodeOf(parent)).size());
}

int LocalTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant LocalTreeModel::data(const QModelIndex &index, int role) const
{
    const LocalNode *node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node->name;
    case Qt::ToolTipRole:
        return node->localPath.isEmpty() ? node->path : node->localPath;
    case PathRole:
        return node->path;
    case DirectoryRole:
        return node->isDirectory;
    case SizeRole:
        return node->isDirectory ? QVariant() : QVariant(node->size);
    default:
        return {};
    }
}

Qt::ItemFlags LocalTreeModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    if (index.isValid())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList LocalTreeModel::mimeTypes() const
{
    return { QString::fromLatin1(files::kLocalNodeMime), QStringLiteral("text/plain") };
}

QMimeData *LocalTreeModel::mimeData(const QModelIndexList &indexes) const
{
    // One node is dragged at a time: further indexes are ignored.
    const LocalNode *node = indexes.isEmpty() ? nullptr : nodeOf(indexes.first());
    if (!node)
        return nullptr;
    auto *mime = new QMimeData;
    // For a folder the plan covers all files below it; for a file, filesOf() gives the file
    // itself.
    files::UploadPlan plan = files::planFromTree(node->path, filesOf(*node));
    mime->setData(QString::fromLatin1(files::kLocalNodeMime), plan.toMime());
    mime->setText(node->path);
    return mime;
}

} // namespace corvane::transfer
