#pragma once

// The rows of the file tree pane: the cached listings of the explorer store walked from
// the current directory down through every expanded folder, flattened into one list
// (node, depth, parent directory), so the view stays a fixed-height list that builds
// only the rows in view, whatever the size of the tree.

#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/panes/FileRoles.h"

#include <QAbstractListModel>

#include <optional>

namespace corvane::files {

struct TreeRow
{
    FileNode node;
    int depth = 0;
    QString parentPath; // the directory whose listing holds the node
};

// Rows in listing order; a directory that is expanded and listed is followed by its
// entries one level deeper. Expanded folders not yet listed show no children.
QList<TreeRow> treeRows(const FileExplorerStore &store, const QString &connectionId);

class FileTreeModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit FileTreeModel(FileExplorerStore *store, QObject *parent = nullptr);

    void setConnection(const std::optional<QString> &connectionId);
    std::optional<QString> connectionId() const { return m_connectionId; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const TreeRow *rowAt(int row) const;
    const QList<TreeRow> &rows() const { return m_rows; }

private:
    void rebuild();

    FileExplorerStore *m_store;
    std::optional<QString> m_connectionId;
    QList<TreeRow> m_rows;
    QString m_highlightedFile;
    QString m_selectedDirectory;
};

} // namespace corvane::files
