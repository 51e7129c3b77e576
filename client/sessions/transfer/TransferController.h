#pragma once

// The transfer workspace's state and transfers, without a widget: the local folders the
// user opened or dropped, the active one, the busy flag, the progress record and its
// cancellation. Uploads go to the remote directory chosen in the sidebar's transfer
// pane; downloads stream into the top of the active folder (a temporary name, renamed
// when complete).

#include "client/core/api/CancelToken.h"
#include "client/sessions/files/BatchUploader.h"
#include "client/sessions/files/TransferProgress.h"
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
    TransferController(ConnectionStore *connections, files::FileExplorerStore *explorer, Dialogs *dialogs,
        LanguageStore *language, QObject *parent = nullptr);
    ~TransferController() override;

    const QList<LocalFolder> &folders() const { return m_folders; }
    std::optional<QString> activeFolderId() const { return m_activeId; }
    const LocalFolder *activeFolder() const;
    bool busy() const { return m_busy; }
    files::TransferProgress *progress() const { return m_progress; }
    // The kind of transfer the record shows (its texts differ).
    bool downloading() const { return m_downloading; }
    files::BatchUploader *uploader() { return &m_uploader; }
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
    void setBusy(bool busy);
    QString newId();

    ConnectionStore *m_connections;
    files::FileExplorerStore *m_explorer;
    Dialogs *m_dialogs;
    LanguageStore *m_language;
    QList<LocalFolder> m_folders;
    std::optional<QString> m_activeId;
    bool m_busy = false;
    bool m_downloading = false;
    files::TransferProgress *m_progress;
    // The running transfer's token; the transfer holds it too, so it outlives this.
    api::CancelToken m_cancel;
    files::BatchUploader m_uploader;
    std::function<qint64()> m_now;
    qint64 m_lastId = 0;
};

} // namespace corvane::transfer
