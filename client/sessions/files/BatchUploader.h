#pragma once

// Uploads a set of local files below a remote directory: the folders they need first,
// then the files, three at a time, with a shared progress record and one cancellation
// token for the whole batch. The file panes and the transfer workspace both use it.

#include "client/core/api/CancelToken.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/TransferProgress.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::files {

struct UploadItem
{
    QString localPath; // the file on this computer
    QString relativePath; // below the target, "/" between segments
};

struct UploadBatch
{
    QString connectionId;
    QString targetDirectory;
    QList<UploadItem> files;
    // Folders to create even when no file lies in them (a dropped tree's empty folders).
    QStringList extraDirectories;
    enum class DirectoryMode { Parallel, Sequential } directoryMode = DirectoryMode::Parallel;
    QString preparingText; // shown until the first file goes
    QString completedText;
    QString cancelledText;
    QString failedText;
};

struct UploadOutcome
{
    enum class End { Completed, Cancelled, Failed } end = End::Completed;
    int sent = 0;
    QStringList failures; // "path: reason" of each file the host refused
};

class BatchUploader
{
public:
    static constexpr int kWorkers = 3;
    static constexpr int kRecordLingerMs = 2000;

    BatchUploader(FileExplorerStore *store, std::function<void(const QString &)> alert);
    void setLingerMs(int milliseconds) { m_lingerMs = milliseconds; }
    int lingerMs() const { return m_lingerMs; }

    // The directories a batch creates, in creation order (parents first).
    static QStringList directoriesFor(const UploadBatch &batch);

    // The running batch keeps nothing of the uploader nor of its caller across a wait but
    // the token, the guarded record and the guarded store: both may be deleted meanwhile.
    Task<UploadOutcome> run(UploadBatch batch, TransferProgress *progress, api::CancelToken cancel);

private:
    FileExplorerStore *m_store;
    std::function<void(const QString &)> m_alert;
    int m_lingerMs = kRecordLingerMs;
};

} // namespace corvane::files
