/*
 * Holds the browsed trees and the open editor tabs in memory and updates them around calls to the
 * file service. A loading operation marks its record as busy, signals the views, waits for the
 * service, then finds the record again, stores the result or the error and signals once more. The
 * second lookup matters because other operations can change the hash of connections or the list of
 * tabs during the wait. The store itself may be gone by then too, so each wait is followed by a
 * check of a guarded pointer. Trees are kept per connection, while the tabs of the various
 * connections share one list and are found by key.
 */
#include "client/sessions/files/FileExplorerStore.h"

#include "client/core/storage/LocalStorage.h"

#include <QDateTime>
#include <QPointer>

namespace corvane::files {

namespace {
// Shown when a failed reply brings no text of its own. They are not ASCII, so they have to be
// decoded as UTF-8, as infoOr() does.
const char *kListFailed = "读取目录失败";
const char *kReadFailed = "读取文件失败";
const char *kSaveFailed = "保存失败";

QString infoOr(const api::ApiEnvelope &reply, const char *fallback)
{
    return reply.info.isEmpty() ? QString::fromUtf8(fallback) : reply.info;
}

// Keeps empty strings from a listing out of the tree, where paths serve as keys.
QString orRoot(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// Outside the coroutine: GCC 12 miscompiles braced JSON initialisers inside them.
QString backupRecord(const FileTab &tab, qint64 now)
{
    // createdAt is the clock value that saveFile() also puts in the tab's backupAt, so the record
    // and the tab carry the same time.
    Json backup = { { "connectionId", toStd(tab.connectionId) }, { "path", toStd(tab.path) },
        { "name", toStd(tab.name) }, { "content", toStd(tab.content) }, { "createdAt", now } };
    return dumpJson(backup);
}

QList<FileNode> nodesOf(const DirectoryListing &listing)
{
    return listing.items;
}
} // namespace

// The storage may be null, in which case saving skips the backup; the service is used without a
// check and must be given. The clock can be replaced through setClock().
FileExplorerStore::FileExplorerStore(FileService *service, LocalStorage *storage, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_storage(storage)
    , m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// Unlike state(), this does not create an entry for an unknown id, so views can ask freely. The
// reference points into the hash and should not be kept across changes to it.
const ConnectionFiles &FileExplorerStore::connection(const QString &connectionId) const
{
    static const ConnectionFiles empty;
    auto it = m_connections.constFind(connectionId);
    return it == m_connections.constEnd() ? empty : *it;
}

// No value means that the directory has not been listed yet; an empty list means it was listed and
// holds nothing.
std::optional<QList<FileNode>> FileExplorerStore::children(const QString &id, const QString &path) const
{
    const auto &files = connection(id);
    auto it = files.children.constFind(path);
    if (it == files.children.constEnd())
        return std::nullopt;
    return *it;
}

bool FileExplorerStore::isExpanded(const QString &id, const QString &path) const
{
    return connection(id).expanded.contains(path);
}

bool FileExplorerStore::isLoading(const QString &id, const QString &path) const
{
    // An empty path stands for the home directory, whose load navigateToPath() records under the
    // marker.
    return connection(id).loadingPaths.contains(path.isEmpty() ? QString::fromLatin1(kHomeMarker) : path);
}

// The pointer leads into m_tabs and holds only until the list changes.
const FileTab *FileExplorerStore::tab(const QString &key) const
{
    for (const auto &tab : m_tabs)
        if (tab.key == key)
            return &tab;
    return nullptr;
}

FileTab *FileExplorerStore::findTab(const QString &key)
{
    for (auto &tab : m_tabs)
        if (tab.key == key)
            return &tab;
    return nullptr;
}

void FileExplorerStore::switchConnection(const QString &connectionId)
{
    m_activeConnectionId = connectionId;
    state(connectionId).error.reset();
    emit activeConnectionChanged();
    emit treeChanged(connectionId);
    // Runs detached after the signals, so views can show the cached tree while a fresh listing
    // loads. A connection not browsed before has an empty current path, which leads to its home
    // directory.
    navigateToPath(connectionId, connection(connectionId).currentPath).detach();
}

// Runs one load of this kind per connection; a call made during it is dropped, not queued. A
// failure sets the error and leaves the earlier paths and listings as they were.
Task<void> FileExplorerStore::navigateToPath(QString connectionId, QString path)
{
    if (state(connectionId).loadingRoot)
        co_return;
    QString marker = path.isEmpty() ? QString::fromLatin1(kHomeMarker) : path;
    {
        // The reference is confined to this block so that it cannot be used after the wait, when
        // an insertion into the hash may have moved the entry.
        auto &files = state(connectionId);
        files.loadingRoot = true;
        if (!files.loadingPaths.contains(marker))
            files.loadingPaths.append(marker);
        files.error.reset();
    }
    emit treeChanged(connectionId);
    QPointer<FileExplorerStore> self(this);
    DirectoryReply reply = co_await m_service->readDirectory(connectionId, path);
    if (!self)
        co_return;
    auto &files = state(connectionId);
    files.loadingRoot = false;
    files.loadingPaths.removeAll(marker);
    if (!reply.envelope.ok() || !reply.listing) {
        files.error = infoOr(reply.envelope, kListFailed);
        emit treeChanged(connectionId);
        co_return;
    }
    DirectoryListing &listing = *reply.listing;
    // The path the service reports is used as the key, not the one asked for. Asking for "" and
    // getting "/srv/data" stores the listing under "/srv/data" and makes that the current,
    // expanded directory.
    QString current = orRoot(listing.currentPath);
    files.children.insert(current, nodesOf(listing));
    files.rootPath = orRoot(listing.rootPath);
    files.homePath = orRoot(listing.homePath);
    files.currentPath = current;
    // Only a missing selection is filled in; one the user has made survives navigation.
    if (files.selectedPath.isEmpty())
        files.selectedPath = current;
    if (!files.expanded.contains(current))
        files.expanded.append(current);
    emit treeChanged(connectionId);
}

// Collapses an expanded directory, expands a cached one at once, or loads its listing. Collapsing
// keeps the cached children, so opening it again needs no request. While the path is loading, the
// call does nothing.
Task<void> FileExplorerStore::toggleDirectory(QString connectionId, QString path)
{
    auto &files = state(connectionId);
    if (files.loadingPaths.contains(path))
        co_return;
    if (files.expanded.contains(path)) {
        files.expanded.removeAll(path);
        emit treeChanged(connectionId);
        co_return;
    }
    // Expanded before the listing arrives, and left so if the load fails. As nothing is cached
    // then, collapsing and expanding again repeats the request.
    files.expanded.append(path);
    if (files.children.contains(path)) {
        emit treeChanged(connectionId);
        co_return;
    }
    files.loadingPaths.append(path);
    emit treeChanged(connectionId);
    QPointer<FileExplorerStore> self(this);
    DirectoryReply reply = co_await m_service->readDirectory(connectionId, path);
    if (!self)
        co_return;
    auto &after = state(connectionId);
    after.loadingPaths.removeAll(path);
    if (reply.envelope.ok() && reply.listing)
        after.children.insert(path, std::move(reply.listing->items));
    else
        after.error = infoOr(reply.envelope, kListFailed);
    emit treeChanged(connectionId);
}

Task<void> FileExplorerStore::refreshDirectory(QString connectionId, QString path)
{
    // Refreshing therefore also makes the path the current directory, and is dropped while another
    // such load is running.
    co_await navigateToPath(std::move(connectionId), std::move(path));
}

void FileExplorerStore::setSelectedPath(const QString &connectionId, const QString &path)
{
    state(connectionId).selectedPath = path;
    emit treeChanged(connectionId);
}

void FileExplorerStore::clearConnectionError(const QString &connectionId)
{
    // Looks through connection() first, so an unknown id is not added and no signal goes out
    // without a change.
    if (!connection(connectionId).error)
        return;
    state(connectionId).error.reset();
    emit treeChanged(connectionId);
}

Task<void> FileExplorerStore::openFile(QString connectionId, QString path, QString name)
{
    QString key = FileTab::keyOf(connectionId, path);
    // A file that is already open is only brought to the front; it is not read again, which keeps
    // unsaved edits.
    if (findTab(key)) {
        setActiveTab(key);
        co_return;
    }
    FileTab tab;
    tab.key = key;
    tab.connectionId = connectionId;
    tab.path = path;
    tab.name = name;
    tab.loading = true;
    m_tabs.append(tab);
    // The new tab is announced before it becomes active, so a view told of the active key can
    // already find it.
    emit tabsChanged();
    setActiveTab(key);
    QPointer<FileExplorerStore> self(this);
    api::ApiEnvelope reply = co_await m_service->readFileContent(connectionId, path);
    if (!self)
        co_return;
    FileTab *opened = findTab(key);
    if (!opened)
        co_return; // closed meanwhile
    opened->loading = false;
    if (!reply.ok()) {
        opened->error = infoOr(reply, kReadFailed);
    } else {
        FileContent content = FileContent::fromJson(reply.data);
        opened->content = content.content;
        opened->binary = content.binary;
        opened->truncated = content.truncated;
        opened->size = content.size;
        opened->modified = false;
        opened->error.reset();
    }
    emit tabsChanged();
}

// Appends the next part of a text file that was opened truncated. With 262144 units loaded, the
// request starts at offset 262144; a reply of 1000 units brings the content to 263144. A failed
// reply leaves content and truncated alone, so the same part can be asked for again.
Task<void> FileExplorerStore::loadMoreContent(QString key)
{
    FileTab *tab = findTab(key);
    if (!tab || tab->binary || !tab->truncated)
        co_return;
    tab->loading = true;
    emit tabsChanged();
    // Copied because the tab may be closed or moved in the list during the wait.
    QString connectionId = tab->connectionId;
    QString path = tab->path;
    qint64 offset = tab->content.size(); // UTF-16 units, as the service counts
    QPointer<FileExplorerStore> self(this);
    api::ApiEnvelope reply = co_await m_service->readFileChunk(connectionId, path, offset, kChunkLimit);
    if (!self)
        co_return;
    tab = findTab(key);
    if (!tab)
        co_return;
    tab->loading = false;
    if (reply.ok()) {
        tab->content += stringField(reply.data, "content");
        tab->truncated = boolField(reply.data, "truncated");
    }
    emit tabsChanged();
}

void FileExplorerStore::updateFileContent(const QString &key, const QString &content)
{
    FileTab *tab = findTab(key);
    // Setting the same text is not an edit: modified keeps its value and no signal is sent.
    if (!tab || tab->content == content)
        return;
    tab->content = content;
    tab->modified = true;
    emit tabsChanged();
}

// Returns the service's verdict even when the tab was closed during the wait, and false for an
// unknown key. After a failure the tab stays modified and carries the error.
Task<bool> FileExplorerStore::saveFile(QString key, bool elevated)
{
    FileTab *tab = findTab(key);
    if (!tab)
        co_return false;
    qint64 now = m_now();
    if (m_storage) {
        // Written before the request, so the text is in local storage even if the save fails. The
        // key names connection and path, as in "tolvern_file_backup:c1:/var/a.txt", so repeated
        // saves of a file use the same one.
        m_storage->setItem(
            QString::fromLatin1(kBackupPrefix) + tab->connectionId + QLatin1Char(':') + tab->path,
            backupRecord(*tab, now));
    }
    tab->loading = true;
    tab->backupAt = now;
    emit tabsChanged();
    QPointer<FileExplorerStore> self(this);
    api::ApiEnvelope reply
        = co_await m_service->saveFileContent(tab->connectionId, tab->path, tab->content, elevated);
    if (!self)
        co_return false;
    tab = findTab(key);
    if (!tab)
        co_return reply.ok();
    tab->loading = false;
    if (reply.ok()) {
        tab->modified = false;
        tab->error.reset();
    } else {
        tab->error = infoOr(reply, kSaveFailed);
    }
    emit tabsChanged();
    co_return reply.ok();
}

// Expands the ancestors of a file but not the file itself, and loads no listings.
// "/var/log/app.txt" gives "/", "/var" and "/var/log", because the loop stops before the last
// segment.
void FileExplorerStore::expandTo(const QString &connectionId, const QString &filePath)
{
    auto &files = state(connectionId);
    QStringList wanted { QStringLiteral("/") };
    const QStringList segments = filePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (int i = 0; i + 1 < segments.size(); ++i) {
        prefix += QLatin1Char('/') + segments[i];
        wanted.append(prefix);
    }
    bool changed = false;
    for (const auto &path : wanted) {
        if (!files.expanded.contains(path)) {
            files.expanded.append(path);
            changed = true;
        }
    }
    if (changed)
        emit treeChanged(connectionId);
}

// Recovers connection and path by splitting at the first colon, so "c1:/var/a:b" gives "c1" and
// "/var/a:b". A connection id must therefore hold no colon. The methods that close or reopen tabs
// set the active key directly and do not expand the tree.
void FileExplorerStore::setActiveTab(const QString &key)
{
    m_activeTabKey = key;
    int colon = key.indexOf(QLatin1Char(':'));
    if (colon > 0)
        expandTo(key.left(colon), key.mid(colon + 1));
    emit activeTabChanged();
}

// Unsaved text goes with the tab, since modified is not looked at here. If the active tab is
// closed, the last one in the list takes its place.
void FileExplorerStore::closeTab(const QString &key)
{
    int before = int(m_tabs.size());
    m_tabs.removeIf([&](const FileTab &tab) { return tab.key == key; });
    if (m_tabs.size() == before)
        return;
    if (m_activeTabKey == key) {
        if (m_tabs.isEmpty())
            m_activeTabKey.reset();
        else
            m_activeTabKey = m_tabs.last().key;
        emit activeTabChanged();
    }
    emit tabsChanged();
}

void FileExplorerStore::closeTabsToLeft(const QString &key)
{
    int index = -1;
    for (int i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].key == key)
            index = i;
    // Covers both an unknown key (-1) and the first tab (0), which has nothing to its left.
    if (index <= 0)
        return;
    m_tabs.remove(0, index);
    // Looked up after the removal, so the active tab changes only if it was among those removed.
    // With A, B, C, D and key C, an active B gives way to C, while an active D stays.
    if (!m_activeTabKey || !tab(*m_activeTabKey)) {
        m_activeTabKey = key;
        emit activeTabChanged();
    }
    emit tabsChanged();
}

void FileExplorerStore::closeTabsToRight(const QString &key)
{
    int index = -1;
    for (int i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].key == key)
            index = i;
    if (index < 0 || index == m_tabs.size() - 1)
        return;
    // With five tabs and index 1 this removes 5 - 1 - 1 = 3 tabs, starting at position 2.
    m_tabs.remove(index + 1, m_tabs.size() - index - 1);
    if (!m_activeTabKey || !tab(*m_activeTabKey)) {
        m_activeTabKey = key;
        emit activeTabChanged();
    }
    emit tabsChanged();
}

void FileExplorerStore::closeOtherTabs(const QString &key)
{
    const FileTab *kept = tab(key);
    if (!kept)
        return;
    // Copied first, since assigning the new list destroys the element that kept points to.
    FileTab copy = *kept;
    m_tabs = { copy };
    m_activeTabKey = key;
    emit activeTabChanged();
    emit tabsChanged();
}

void FileExplorerStore::reopenTabs(const QList<FileTab> &tabs)
{
    if (tabs.isEmpty())
        return;
    for (FileTab tab : tabs) {
        // A request that was running when the tab was stored no longer belongs to it, so the busy
        // mark and the old error are cleared.
        tab.loading = false;
        tab.error.reset();
        // Keeps keys unique, which the lookups by key rely on; the reopened tab moves to the end
        // of the list.
        m_tabs.removeIf([&](const FileTab &open) { return open.key == tab.key; });
        m_tabs.append(std::move(tab));
    }
    m_activeTabKey = tabs.first().key;
    emit tabsChanged();
    emit activeTabChanged();
}

void FileExplorerStore::closeAllTabs()
{
    m_tabs.clear();
    m_activeTabKey.reset();
    emit activeTabChanged();
    emit tabsChanged();
}

} // namespace corvane::files
