/*
 * Presents one connection's current directory as a list and turns a dragged row into JSON that a
 * drop can read back. rebuild() copies the listing out of the store when the connection changes or
 * the store reports a tree change for it, and views read that copy in between. A parent row, when
 * present, takes row 0 and moves the entries down by one, which nodeAt() undoes for the other
 * methods.
 */
#include "client/sessions/files/panes/DirectoryModel.h"

#include <QMimeData>

namespace corvane::files {

QByteArray remoteEntryJson(const FileNode &node, const QString &connectionId)
{
    Json json = node.toJson();
    json["connectionId"] = toStd(connectionId);
    return dumpJsonUtf8(json);
}

std::optional<RemoteEntryDrag> parseRemoteEntry(const QByteArray &bytes)
{
    auto json = parseJson(bytes);
    if (!json || !json->is_object())
        return std::nullopt;
    RemoteEntryDrag drag;
    drag.connectionId = stringField(*json, "connectionId");
    drag.node = FileNode::fromJson(*json);
    // The MIME type is plain JSON, so other data can arrive here; without both a connection and a
    // path it names no remote entry.
    if (drag.connectionId.isEmpty() || drag.node.path.isEmpty())
        return std::nullopt;
    return drag;
}

DirectoryModel::DirectoryModel(FileExplorerStore *store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    connect(store, &FileExplorerStore::treeChanged, this, [this](const QString &id) {
        // Changes to other connections are ignored, and with no connection set the comparison is
        // false for every id.
        if (m_connectionId == id)
            rebuild();
    });
}

void DirectoryModel::setConnection(const std::optional<QString> &connectionId)
{
    if (m_connectionId == connectionId)
        return;
    m_connectionId = connectionId;
    rebuild();
}

void DirectoryModel::setParentLabel(const QString &label)
{
    m_parentLabel = label;
    if (m_parentRow)
        emit dataChanged(index(0), index(0), { Qt::DisplayRole });
}

void DirectoryModel::rebuild()
{
    // The entries and the parent row change together, so the model resets as a whole. Pointers
    // from nodeAt() must not be kept across this.
    beginResetModel();
    m_items.clear();
    m_parentRow = false;
    if (m_connectionId) {
        const QString current = m_store->currentPath(*m_connectionId);
        // A directory without a listing in the store shows no entries, but still gets its parent
        // row, so the user can go up.
        m_items = m_store->children(*m_connectionId, current).value_or(QList<FileNode>());
        m_parentRow = !current.isEmpty() && current != QLatin1String("/");
    }
    endResetModel();
}

const FileNode *DirectoryModel::nodeAt(int row) const
{
    // With a parent row, row 0 becomes item -1 and gives nullptr, while row 1 becomes item 0.
    const int item = row - (m_parentRow ? 1 : 0);
    return row >= 0 && item >= 0 && item < m_items.size() ? &m_items[item] : nullptr;
}

int DirectoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size()) + (m_parentRow ? 1 : 0);
}

QVariant DirectoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (m_parentRow && index.row() == 0) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_parentLabel;
        case ParentRowRole:
        case DirectoryRole:
            return true;
        case PathRole:
            return m_connectionId ? remoteParent(m_store->currentPath(*m_connectionId)) : QString();
        default:
            return {};
        }
    }
    // The row is below rowCount() and the parent row has already returned, so nodeAt() finds an
    // entry here.
    const FileNode *node = nodeAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node->name;
    case Qt::ToolTipRole:
    case PathRole:
        return node->path;
    case DirectoryRole:
        return node->directory;
    case ParentRowRole:
        return false;
    case HiddenRole:
        return node->hidden();
    case SizeRole:
        // An unknown size gives an invalid QVariant, which a view can tell from a size of 0.
        return node->size ? QVariant(*node->size) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags DirectoryModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    // The parent row has no node, so it cannot be dragged.
    if (index.isValid() && nodeAt(index.row()))
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList DirectoryModel::mimeTypes() const
{
    return { QString::fromLatin1(kRemoteEntryMime) };
}

QMimeData *DirectoryModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty() || !m_connectionId)
        return nullptr;
    // The JSON describes a single entry, so only the first index is carried.
    const FileNode *node = nodeAt(indexes.first().row());
    if (!node)
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRemoteEntryMime), remoteEntryJson(*node, *m_connectionId));
    mime->setText(node->path);
    return mime;
}

} // namespace corvane::files
