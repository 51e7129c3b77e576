#pragma once

// What the client knows of remote file systems: per connection the browsed tree
// (cached listings, expanded folders, loads in flight, the last error) and, across
// connections, the files open in editor tabs. Views read the fields and call the
// operations; failures land in the fields, nothing throws at a view.

#include "client/sessions/files/FileService.h"
#include "client/sessions/files/FileTypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {
class LocalStorage;
}

namespace corvane::files {

// The explorer state of one connection.
struct ConnectionFiles
{
    QString rootPath;
    QString homePath;
    QString currentPath;
    QString selectedPath;
    QHash<QString, QList<FileNode>> children;
    QStringList expanded;
    QStringList loadingPaths;
    bool loadingRoot = false;
    std::optional<QString> error;
};

class FileExplorerStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kHomeMarker = "__home__";
    static constexpr const char *kBackupPrefix = "tolvern_file_backup:";
    static constexpr qint64 kChunkLimit = 262144;

    FileExplorerStore(FileService *service, LocalStorage *storage, QObject *parent = nullptr);

    FileService *service() const { return m_service; }
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

    // --- state ---
    std::optional<QString> activeConnectionId() const { return m_activeConnectionId; }
    // The state of a connection (an empty one when it was never browsed).
    const ConnectionFiles &connection(const QString &connectionId) const;
    QString rootPath(const QString &id) const { return connection(id).rootPath; }
    QString homePath(const QString &id) const { return connection(id).homePath; }
    QString currentPath(const QString &id) const { return connection(id).currentPath; }
    QString selectedPath(const QString &id) const { return connection(id).selectedPath; }
    std::optional<QList<FileNode>> children(const QString &id, const QString &path) const;
    bool isExpanded(const QString &id, const QString &path) const;
    bool isLoading(const QString &id, const QString &path) const;
    bool loadingRoot(const QString &id) const { return connection(id).loadingRoot; }
    std::optional<QString> error(const QString &id) const { return connection(id).error; }

    const QList<FileTab> &openTabs() const { return m_tabs; }
    std::optional<QString> activeTabKey() const { return m_activeTabKey; }
    const FileTab *tab(const QString &key) const;

    // --- operations ---
    void switchConnection(const QString &connectionId);
    Task<void> navigateToPath(QString connectionId, QString path);
    Task<void> toggleDirectory(QString connectionId, QString path);
    Task<void> refreshDirectory(QString connectionId, QString path);
    void setSelectedPath(const QString &connectionId, const QString &path);
    void clearConnectionError(const QString &connectionId);

    Task<void> openFile(QString connectionId, QString path, QString name);
    Task<void> loadMoreContent(QString key);
    void updateFileContent(const QString &key, const QString &content);
    Task<bool> saveFile(QString key, bool elevated = false);
    void setActiveTab(const QString &key);
    void closeTab(const QString &key);
    void closeTabsToLeft(const QString &key);
    void closeTabsToRight(const QString &key);
    void closeOtherTabs(const QString &key);
    void closeAllTabs();
    // Opens tabs again as they were (edited text and all), replacing open tabs of the same
    // files; the first becomes the active one.
    void reopenTabs(const QList<FileTab> &tabs);

signals:
    // The tree of a connection changed (listing, expansion, loading, error, paths).
    void treeChanged(const QString &connectionId);
    void activeConnectionChanged();
    void tabsChanged();
    void activeTabChanged();

private:
    ConnectionFiles &state(const QString &id) { return m_connections[id]; }
    FileTab *findTab(const QString &key);
    void expandTo(const QString &connectionId, const QString &filePath);

    FileService *m_service;
    LocalStorage *m_storage;
    std::function<qint64()> m_now;
    std::optional<QString> m_activeConnectionId;
    QHash<QString, ConnectionFiles> m_connections;
    QList<FileTab> m_tabs;
    std::optional<QString> m_activeTabKey;
};

} // namespace corvane::files
