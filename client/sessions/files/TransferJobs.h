#pragma once

// The one queue of the signed-in user's uploads and downloads, shared by both file panes
// and the transfer workspace. Every job carries its own explicit target (the remote
// folder an upload goes to, the local file a download becomes), fixed when the job is
// made, so nothing depends on which view was touched last. Jobs run one after another in
// the order they came; a job added while another runs waits its turn (the user is never
// told "busy" and left to try again). One progress record shows the running job to every
// view, and Cancel stops the running job and the waiting ones.
//
// The queue is the jobs' owner: a view that started a job may go (a sign-out deletes the
// workspace) while the job runs on, and a view waiting for a job's outcome waits through
// its own TaskScope. A sign-out calls reset(): every job stops, none is left for the next
// user.

#include "client/core/async/AsyncMutex.h"
#include "client/core/async/TaskScope.h"
#include "client/sessions/files/BatchUploader.h"
#include "client/sessions/files/FileService.h"
#include "client/sessions/files/TransferProgress.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace corvane::files {

struct DownloadJob
{
    QString connectionId;
    QString remotePath;
    // The local file it becomes (written beside it under a temporary name first).
    QString destination;
    std::optional<qint64> knownSize;
    QString statusText; // shown while it runs
    QString completedText;
    QString cancelledText;
};

struct TransferJob
{
    enum class Kind { Upload, Download };
    enum class State { Queued, Running };
    quint64 id = 0;
    Kind kind = Kind::Upload;
    State state = State::Queued;
    QString connectionId;
    // Upload: the remote folder the files go below. Download: the local file.
    QString target;
    int files = 0;
};

class TransferJobs : public QObject
{
    Q_OBJECT
public:
    using Alert = std::function<void(const QString &message)>;

    TransferJobs(FileExplorerStore *store, Alert alert, QObject *parent = nullptr);
    ~TransferJobs() override;

    // The jobs waiting or running, in queue order.
    const QList<TransferJob> &jobs() const { return m_jobs; }
    bool busy() const { return !m_jobs.isEmpty(); }
    // Whether the running (or last) job is a download: the record's texts differ.
    bool downloading() const { return m_downloading; }
    TransferProgress *progress() const { return m_progress; }
    BatchUploader *uploader() { return &m_uploader; }

    // Queues the job and ends with its outcome once it ran (or was cancelled waiting).
    Task<UploadOutcome> upload(UploadBatch batch);
    Task<DownloadResult> download(DownloadJob job);

    // Stops the running job and every waiting one.
    void cancelAll();
    // For a sign-out: as cancelAll(), and the jobs' outcomes reach nobody any more
    // (their tasks end with OwnerDestroyed), so no view acts on them for the next user.
    void reset();

signals:
    void jobsChanged();
    void busyChanged(bool busy);

private:
    quint64 enqueue(TransferJob::Kind kind, const QString &connectionId, const QString &target, int files);
    void markRunning(quint64 id);
    void finish(quint64 id);

    FileExplorerStore *m_store;
    TransferProgress *m_progress;
    BatchUploader m_uploader;
    QList<TransferJob> m_jobs;
    quint64 m_nextId = 1;
    bool m_downloading = false;
    AsyncMutex m_turn;
    std::unique_ptr<TaskScope> m_scope = std::make_unique<TaskScope>();
};

} // namespace corvane::files
