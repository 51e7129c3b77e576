#pragma once

// The rows of the transfer pane: the entries of the current directory in listing order,
// after a ".." row when the directory is not "/". Entries drag as the JSON description
// the transfer workspace reads ("application/json": the entry plus its connection).

#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/panes/FileRoles.h"

#include <QAbstractListModel>

#include <optional>

namespace corvane::files {

// The MIME type of a remote entry being dragged.
inline constexpr const char *kRemoteEntryMime = "application/json";

// The entry's fields plus `connectionId`.
QByteArray remoteEntryJson(const FileNode &node, const QString &connectionId);
struct RemoteEntryDrag
{
    FileNode node;
    QString connectionId;
};
// A drop that names a remote entry (a `connectionId` and a `path`), else nullopt.
std::optional<RemoteEntryDrag> parseRemoteEntry(const QByteArray &json);

class DirectoryModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit DirectoryModel(FileExplorerStore *store, QObject *parent = nullptr);

    void setConnection(const std::optional<QString> &connectionId);
    std::optional<QString> connectionId() const { return m_connectionId; }
    // The text of the ".." row (it follows the language).
    void setParentLabel(const QString &label);

    bool hasParentRow() const { return m_parentRow; }
    // The entry of a row; nullptr for the ".." row or outside.
    const FileNode *nodeAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    void rebuild();

    FileExplorerStore *m_store;
    std::optional<QString> m_connectionId;
    QList<FileNode> m_items;
    bool m_parentRow = false;
    QString m_parentLabel = QStringLiteral("..");
};

} // namespace corvane::files
