#pragma once

// The transfer workspace's state, without a widget: the local folders the user opened
// or dropped and the active one. Its uploads and downloads are jobs of the shared queue
// (TransferJobs), whose busy flag, progress record and cancellation it passes on. Uploads
// go to the remote directory the sidebar's transfer pane shows when the job is made;
// downloads stream into the top of the active folder (a temporary name, renamed when
// complete).

#include "client/core/async/TaskScope.h"
#include "client/sessions/files/TransferJobs.h"
#include "client/sessions/files/panes/DirectoryModel.h"
#include "client/sessions/files/panes/UploadPlan.h"
#include "client/sessions/transfer/LocalTree.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace corvane {
class ConnectionStore;
class Dialogs;
class LanguageStore;
} // namespace corvane

namespace corvane::transfer {

class TransferController : public QObject
{
    Q_OBJECT
public:
    TransferController(ConnectionStore *connections, files::FileExplorerStore *explorer,
        files::TransferJobs *jobs, Dialogs *dialogs, LanguageStore *language, QObject *parent = nullptr);
    ~TransferController() override;

    const QList<LocalFolder> &folders() const { return m_folders; }
    std::optional<QString> activeFolderId() const { return m_activeId; }
    const LocalFolder *activeFolder() const;
    bool busy() const { return m_jobs->busy(); }
    files::TransferProgress *progress() const { return m_jobs->progress(); }
    // The kind of transfer the record shows (its texts differ).
    bool downloading() const { return m_jobs->downloading(); }
    files::BatchUploader *uploader() { return m_jobs->uploader(); }
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

    // The connection uploads go to, and its directory: the one the SFTP pane shows.
    std::optional<QString> targetConnectionId() const;
    QString targetDirectory(const QString &connectionId) const;

    // Walks the folder off the main thread, adds it and makes it active.
    Task<void> openFolder(QString absolutePath);
    // Files and folders dropped from the desktop become a folder of their own (read only).
    Task<void> addDropped(QStringList paths);
    void setActiveFolder(const QString &id);
    void closeFolder(const QString &id);

    Task<void> upload(LocalNode node);
    Task<void> download(files::RemoteEntryDrag entry);
    void cancel();

signals:
    void foldersChanged();
    void activeFolderChanged();
    void busyChanged(bool busy);

private:
    QString text(const char *key) const;
    Task<void> alert(QString message);
    void addFolder(LocalFolder folder);
    QString newId();

    ConnectionStore *m_connections;
    files::FileExplorerStore *m_explorer;
    files::TransferJobs *m_jobs;
    Dialogs *m_dialogs;
    LanguageStore *m_language;
    QList<LocalFolder> m_folders;
    std::optional<QString> m_activeId;
    std::function<qint64()> m_now;
    qint64 m_lastId = 0;
    // Its own waits (a walk, a job's outcome, an alert): they end when it goes.
    TaskScope m_scope;
};

} // namespace corvane::transfer
