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
    return why.isEmpty() ? what : what + QStringLiteral(": ") + why;
}

bool isConnected(const ConnectionStore &store, const std::optional<QString> &id)
{
    const Connection *connection = id ? store.find(*id) : nullptr;
    return connection && connection->status == ConnectionState::CONNECTED;
}
} // namespace

TransferController::TransferController(ConnectionStore *connections, files::FileExplorerStore *explorer,
    Dialogs *dialogs, LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_connections(connections)
    , m_explorer(explorer)
    , m_dialogs(dialogs)
    , m_language(language)
    , m_progress(new TransferProgress(this))
    , m_uploader(explorer,
          [self = QPointer<TransferController>(this)](const QString &message) {
              if (self)
                  self->alert(message).detach();
          })
    , m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

TransferController::~TransferController()
{
    // A transfer nobody can see or cancel any more stops (a sign-out deletes the workspace).
    api::abortWhenIdle(m_cancel);
}

QString TransferController::text(const char *key) const
{
    return m_language->t(QLatin1String(key));
}

Task<void> TransferController::alert(QString message)
{
    co_await m_dialogs->alert(alertOf(message));
}

const LocalFolder *TransferController::activeFolder() const
{
    for (const auto &folder : m_folders)
        if (folder.id == m_activeId)
            return &folder;
    return nullptr;
}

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
    m_activeId = m_folders.last().id;
    emit foldersChanged();
    emit activeFolderChanged();
}

Task<void> TransferController::openFolder(QString absolutePath)
{
    QPointer<TransferController> self(this);
    try {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        auto walk = [absolutePath] { return walkLocalFolder(absolutePath, true); };
        LocalNode root = co_await runInBackground(walk);
        if (!self)
            co_return;
        LocalFolder folder;
        folder.id = newId();
        folder.name = root.name;
        folder.writableRoot = QFileInfo(absolutePath).absoluteFilePath();
        folder.tree.append(std::move(root));
        addFolder(std::move(folder));
    } catch (const std::exception &error) {
        qWarning() << "[transfer] cannot open the folder:" << error.what();
    }
}

Task<void> TransferController::addDropped(QStringList paths)
{
    QPointer<TransferController> self(this);
    const QString id = newId();
    auto walk = [paths, id] { return droppedFolder(paths, id); };
    LocalFolder folder = co_await runInBackground(walk);
    if (self && !folder.tree.isEmpty())
        addFolder(std::move(folder));
}

void TransferController::setActiveFolder(const QString &id)
{
    if (m_activeId == id)
        return;
    m_activeId = id;
    emit activeFolderChanged();
}

void TransferController::closeFolder(const QString &id)
{
    const auto before = m_folders.size();
    m_folders.removeIf([&id](const LocalFolder &folder) { return folder.id == id; });
    if (m_folders.size() == before)
        return;
    emit foldersChanged();
    if (m_activeId == id) {
        m_activeId = m_folders.isEmpty() ? std::nullopt : std::optional<QString>(m_folders.last().id);
        emit activeFolderChanged();
    }
}

void TransferController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

void TransferController::cancel()
{
    if (m_cancel)
        m_cancel->abort();
}

Task<void> TransferController::upload(LocalNode node)
{
    QPointer<TransferController> self(this);
    const auto connectionId = targetConnectionId();
    if (!connectionId) {
        co_await alert(text("selectTargetServerAndDirectory"));
        co_return;
    }
    const files::UploadPlan plan = files::planFromTree(node.path, filesOf(node));
    if (plan.files.isEmpty())
        co_return;
    if (m_busy) {
        // One transfer at a time: a second one is refused out loud, never dropped silently.
        co_await alert(text("transferInProgress"));
        co_return;
    }
    setBusy(true);
    m_downloading = false;
    const api::CancelToken cancel = api::makeCancelToken();
    m_cancel = cancel;
    m_progress->start(int(plan.files.size()));
    files::UploadBatch batch;
    batch.connectionId = *connectionId;
    batch.targetDirectory = targetDirectory(*connectionId);
    batch.files = plan.files;
    // Parents before children, one after another, before any file goes.
    batch.directoryMode = files::UploadBatch::DirectoryMode::Sequential;
    batch.completedText = text("transferComplete");
    batch.cancelledText = text("uploadCancelled");
    batch.failedText = text("uploadFailedAlert");
    files::UploadOutcome outcome = co_await m_uploader.run(batch, m_progress, cancel);
    if (!self)
        co_return;
    setBusy(false);
    if (!outcome.failures.isEmpty()) {
        TextVars vars;
        vars.emplace_back(QStringLiteral("count"), QString::number(outcome.failures.size()));
        vars.emplace_back(QStringLiteral("files"), outcome.failures.join(QLatin1Char('\n')));
        co_await alert(m_language->t(QStringLiteral("uploadFilesFailed"), vars));
    }
}

Task<void> TransferController::download(files::RemoteEntryDrag entry)
{
    QPointer<TransferController> self(this);
    const LocalFolder *folder = activeFolder();
    if (!folder) {
        co_await alert(text("selectLocalFolderFirst"));
        co_return;
    }
    if (!folder->writable()) {
        co_await alert(text("localFolderNotWritable"));
        co_return;
    }
    if (entry.node.directory) {
        co_await alert(text("folderDownloadUnsupported"));
        co_return;
    }
    if (m_busy) {
        co_await alert(text("transferInProgress"));
        co_return;
    }
    // The host names the file: it must be a plain name before it becomes a local one.
    if (!files::isSafeLocalName(entry.node.name)) {
        qWarning() << "[transfer] refused a download with an unsafe name:" << entry.node.name;
        co_await alert(text("downloadFailed"));
        co_return;
    }
    const QString folderId = folder->id;
    const QString destination = QDir(folder->writableRoot).filePath(entry.node.name);
    setBusy(true);
    m_downloading = true;
    const api::CancelToken cancel = api::makeCancelToken();
    m_cancel = cancel;
    TextVars vars;
    vars.emplace_back(QStringLiteral("name"), entry.node.name);
    const QString status = m_language->t(QStringLiteral("downloadingFile"), vars);
    const int generation = m_progress->start(1, status);
    TransferProgress *progress = m_progress;
    std::function<void(qint64, qint64)> onChunk = [progress, status](qint64 bytes, qint64 expected) {
        if (expected <= 0)
            return;
        progress->setTotal(100);
        progress->update(int(std::lround(double(bytes) / double(expected) * 100.0)), status);
    };
    files::DownloadResult result = co_await files::downloadToFile(m_explorer->service(), entry.connectionId,
        entry.node.path, destination, entry.node.size, cancel.get(), onChunk);
    if (!self)
        co_return;
    setBusy(false);
    switch (result.outcome) {
    case files::DownloadResult::Outcome::Done:
        for (auto &open : m_folders)
            if (open.id == folderId) {
                placeDownloadedFile(open, entry.node.name, destination, result.bytes);
                emit foldersChanged();
            }
        m_progress->update(m_progress->total(), text("downloadComplete"));
        break;
    case files::DownloadResult::Outcome::Cancelled:
        m_progress->setCurrentFile(text("downloadCancelled"));
        break;
    case files::DownloadResult::Outcome::Unauthorized:
        m_progress->remove();
        co_return;
    case files::DownloadResult::Outcome::Failed:
        m_progress->remove();
        qWarning() << "[transfer] download failed:" << entry.node.path << result.error;
        co_await alert(failureText(text("downloadFailed"), result.error));
        co_return;
    }
    co_await delay(m_uploader.lingerMs(), this);
    if (self)
        m_progress->removeIfStill(generation);
}

} // namespace corvane::transfer
