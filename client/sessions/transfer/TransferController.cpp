/*
 * Holds the open local folders and runs transfers between them and a connected host. Folders are
 * walked in the background and join the list when the walk is done; uploads and downloads become
 * jobs in the shared queue, whose outcome is awaited and then reported or shown in the tree. Each
 * coroutine takes a scope reference first and passes its waits through it, so that they end with
 * the controller. After a wait the folder list may have changed, so folders are looked up again by
 * id.
 */
#include "client/sessions/transfer/TransferController.h"

#include "client/core/async/Awaiters.h"
#include "client/core/async/Background.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace corvane::transfer {

using files::TransferProgress;

namespace {
AlertRequest alertOf(const QString &message)
{
    AlertRequest request;
    request.message = message;
    request.kind = AlertRequest::Kind::Warning;
    return request;
}

// Outside the coroutines: GCC 12 destroys the temporaries of a conditional expression
// twice inside them.
QString failureText(const QString &what, const QString &why)
{
    // "Download failed" and "timeout" give "Download failed: timeout"; an empty reason leaves no
    // dangling colon.
    return why.isEmpty() ? what : what + QStringLiteral(": ") + why;
}

// No id and an id the store does not know both count as not connected.
bool isConnected(const ConnectionStore &store, const std::optional<QString> &id)
{
    const Connection *connection = id ? store.find(*id) : nullptr;
    return connection && connection->status == ConnectionState::CONNECTED;
}
} // namespace

TransferController::TransferController(ConnectionStore *connections, files::FileExplorerStore *explorer,
    files::TransferJobs *jobs, Dialogs *dialogs, LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_connections(connections)
    , m_explorer(explorer)
    , m_jobs(jobs)
    , m_dialogs(dialogs)
    , m_language(language)
    , m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    connect(jobs, &files::TransferJobs::busyChanged, this, &TransferController::busyChanged);
}

TransferController::~TransferController()
{
    // Its waits end here; the jobs it started run on in the shared queue.
    m_scope.close();
}

QString TransferController::text(const char *key) const
{
    return m_language->t(QLatin1String(key));
}

// The message is taken by value: the coroutine may outlive the caller's string while the dialog is
// open.
Task<void> TransferController::alert(QString message)
{
    const ScopeRef scope = m_scope.ref();
    co_await scope.wait(m_dialogs->alert(alertOf(message)));
}

// The pointer goes into m_folders and is good only until that list changes; do not keep it across
// a wait.
const LocalFolder *TransferController::activeFolder() const
{
    for (const auto &folder : m_folders)
        if (folder.id == m_activeId)
            return &folder;
    return nullptr;
}

// Prefers the explorer's connection, then the store's current one, then the first that is
// connected. With the explorer on a disconnected A and the store on a connected B, the answer is
// B.
std::optional<QString> TransferController::targetConnectionId() const
{
    const auto explorer = m_explorer->activeConnectionId();
    if (isConnected(*m_connections, explorer))
        return explorer;
    const auto current = m_connections->currentConnectionId();
    if (isConnected(*m_connections, current))
        return current;
    for (const Connection &connection : m_connections->connections())
        if (connection.status == ConnectionState::CONNECTED)
            return connection.id;
    // Nothing is connected: the result may still name a connection, so having an id does not mean
    // the host can be reached.
    return explorer ? explorer : current;
}

QString TransferController::targetDirectory(const QString &connectionId) const
{
    // The folder the SFTP pane shows, where the user sees the files arrive; never the
    // folder last clicked in the Files tab's tree, which is out of sight here.
    const QString current = m_explorer->currentPath(connectionId);
    return current.isEmpty() ? QStringLiteral("/") : current;
}

QString TransferController::newId()
{
    // The time in milliseconds, kept unique when two folders come in the same one.
    m_lastId = std::max(m_now(), m_lastId + 1);
    return QString::number(m_lastId);
}

void TransferController::addFolder(LocalFolder folder)
{
    m_folders.append(std::move(folder));
    // Read from the list, since the argument has been moved from. The new folder is active before
    // either signal goes out, so a handler of foldersChanged already finds it through
    // activeFolder().
    m_activeId = m_folders.last().id;
    emit foldersChanged();
    emit activeFolderChanged();
}

Task<void> TransferController::openFolder(QString absolutePath)
{
    const ScopeRef scope = m_scope.ref();
    try {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        auto walk = [absolutePath] { return walkLocalFolder(absolutePath, true); };
        LocalNode root = co_await scope.wait(runInBackground(walk));
        LocalFolder folder;
        folder.id = newId();
        folder.name = root.name;
        // This is what makes the folder a target for downloads; addDropped() leaves it empty.
        folder.writableRoot = QFileInfo(absolutePath).absoluteFilePath();
        folder.tree.append(std::move(root));
        addFolder(std::move(folder));
    } catch (const OwnerDestroyed &) {
        // Caught ahead of the general handler, so that the end of the controller is not logged as
        // a folder that failed to open.
        throw;
    } catch (const std::exception &error) {
        qWarning() << "[transfer] cannot open the folder:" << error.what();
    }
}

Task<void> TransferController::addDropped(QStringList paths)
{
    const ScopeRef scope = m_scope.ref();
    // The id is drawn before the walk, because newId() changes m_lastId and must not run in the
    // background. The walk itself works on copies and touches no member.
    const QString id = newId();
    auto walk = [paths, id] { return droppedFolder(paths, id); };
    LocalFolder folder = co_await scope.wait(runInBackground(walk));
    if (!folder.tree.isEmpty())
        addFolder(std::move(folder));
}

void TransferController::setActiveFolder(const QString &id)
{
    // Choosing the active folder again emits nothing.
    if (m_activeId == id)
        return;
    m_activeId = id;
    emit activeFolderChanged();
}

void TransferController::closeFolder(const QString &id)
{
    const auto before = m_folders.size();
    m_folders.removeIf([&id](const LocalFolder &folder) { return folder.id == id; });
    // An unknown id removes nothing and emits nothing.
    if (m_folders.size() == before)
        return;
    emit foldersChanged();
    if (m_activeId == id) {
        // The last folder in the list takes over: closing the active 2 of 1, 2, 3 activates 3.
        // Closing a folder that is not active leaves the choice alone.
        m_activeId = m_folders.isEmpty() ? std::nullopt : std::optional<QString>(m_folders.last().id);
        emit activeFolderChanged();
    }
}

void TransferController::cancel()
{
    m_jobs->cancelAll();
}

// Works on its own copy of the node, so the folder it came from may be closed or refilled while
// the upload runs.
Task<void> TransferController::upload(LocalNode node)
{
    const ScopeRef scope = m_scope.ref();
    const auto connectionId = targetConnectionId();
    if (!connectionId) {
        co_await scope.wait(alert(text("selectTargetServerAndDirectory")));
        co_return;
    }
    const files::UploadPlan plan = files::planFromTree(node.path, filesOf(node));
    // Nothing to send: ends without a job and without a message.
    if (plan.files.isEmpty())
        co_return;
    files::UploadBatch batch;
    batch.connectionId = *connectionId;
    // Fixed now, in the job: the folder the SFTP pane shows at the drop.
    batch.targetDirectory = targetDirectory(*connectionId);
    batch.files = plan.files;
    // Parents before children, one after another, before any file goes.
    batch.directoryMode = files::UploadBatch::DirectoryMode::Sequential;
    batch.completedText = text("transferComplete");
    batch.cancelledText = text("uploadCancelled");
    batch.failedText = text("uploadFailedAlert");
    auto running = m_jobs->upload(batch);
    const files::UploadOutcome outcome = co_await scope.wait(std::move(running));
    // Files that failed are gathered into one alert, with their number and one name per line,
    // rather than one alert for each.
    if (!outcome.failures.isEmpty()) {
        TextVars vars;
        vars.emplace_back(QStringLiteral("count"), QString::number(outcome.failures.size()));
        vars.emplace_back(QStringLiteral("files"), outcome.failures.join(QLatin1Char('\n')));
        co_await scope.wait(alert(m_language->t(QStringLiteral("uploadFilesFailed"), vars)));
    }
}

// The checks come before any job exists, and each one that fails tells the user and ends here. A
// download that passes them reaches the queue without a wait, so the folder pointer stays good up
// to that point.
Task<void> TransferController::download(files::RemoteEntryDrag entry)
{
    const ScopeRef scope = m_scope.ref();
    const LocalFolder *folder = activeFolder();
    if (!folder) {
        co_await scope.wait(alert(text("selectLocalFolderFirst")));
        co_return;
    }
    if (!folder->writable()) {
        co_await scope.wait(alert(text("localFolderNotWritable")));
        co_return;
    }
    if (entry.node.directory) {
        co_await scope.wait(alert(text("folderDownloadUnsupported")));
        co_return;
    }
    // The host names the file: it must be a plain name before it becomes a local one.
    if (!files::isSafeLocalName(entry.node.name)) {
        qWarning() << "[transfer] refused a download with an unsafe name:" << entry.node.name;
        co_await scope.wait(alert(text("downloadFailed")));
        co_return;
    }
    // The pointer may dangle after the wait below; the id does not.
    const QString folderId = folder->id;
    files::DownloadJob job;
    job.connectionId = entry.connectionId;
    job.remotePath = entry.node.path;
    // The file goes directly into the opened folder, whatever its remote directory:
    // "/var/log/a.txt" lands as "a.txt" under writableRoot. placeDownloadedFile() puts the node at
    // the matching place.
    job.destination = QDir(folder->writableRoot).filePath(entry.node.name);
    job.knownSize = entry.node.size;
    TextVars vars;
    vars.emplace_back(QStringLiteral("name"), entry.node.name);
    job.statusText = m_language->t(QStringLiteral("downloadingFile"), vars);
    job.completedText = text("downloadComplete");
    job.cancelledText = text("downloadCancelled");
    auto running = m_jobs->download(job);
    const files::DownloadResult result = co_await scope.wait(std::move(running));
    switch (result.outcome) {
    case files::DownloadResult::Outcome::Done:
        // The folder may have been closed during the download. Then no id matches and no tree
        // changes, though the job was done.
        for (auto &open : m_folders)
            if (open.id == folderId) {
                // The size shown is the count the job reports, not the one from the remote
                // listing.
                placeDownloadedFile(open, entry.node.name, job.destination, result.bytes);
                emit foldersChanged();
            }
        break;
    case files::DownloadResult::Outcome::Cancelled:
    // Neither outcome raises an alert here or touches the tree.
    case files::DownloadResult::Outcome::Unauthorized:
        break;
    case files::DownloadResult::Outcome::Failed:
        qWarning() << "[transfer] download failed:" << entry.node.path << result.error;
        co_await scope.wait(alert(failureText(text("downloadFailed"), result.error)));
        break;
    }
}

} // namespace corvane::transfer
