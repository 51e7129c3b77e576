#pragma once

// One local folder's tree as an item model for a QTreeView. A local node drags out as
// its upload plan (the private local-node type) and its path as text, which the remote
// panes read.

#include "client/sessions/transfer/LocalTree.h"

#include <QAbstractItemModel>
#include <QHash>

namespace corvane::transfer {

class LocalTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, DirectoryRole, SizeRole };

    using QAbstractItemModel::QAbstractItemModel;

    // Shows `tree` (a copy; call again after the folder changed).
    void setTree(const QList<LocalNode> &tree);
    const LocalNode *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOfPath(const QString &path) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    struct Place
    {
        const LocalNode *parent;
        int row;
    };
    void indexNodes(const QList<LocalNode> &nodes, const LocalNode *parent);
    const QList<LocalNode> &childrenOf(const LocalNode *node) const;

    QList<LocalNode> m_tree;
    QHash<const LocalNode *, Place> m_places;
    QHash<QString, const LocalNode *> m_byPath;
};

} // namespace corvane::transfer
