#pragma once

// The remote file endpoints of the workspace service, as the client calls them. Every
// call resolves to an envelope and never throws; downloads stream to disk.

#include "client/core/api/ServiceClient.h"
#include "client/sessions/files/DirectUpload.h"
#include "client/sessions/files/FileTypes.h"

#include <QString>

#include <functional>

namespace corvane::files {

struct DirectoryReply
{
    api::ApiEnvelope envelope;
    std::optional<DirectoryListing> listing;
};

class FileService
{
public:
    explicit FileService(api::ServiceClient *client);

    api::ServiceClient *client() const { return m_client; }

    Task<api::ApiEnvelope> listDirectory(QString connectionId, QString path);
    // The listing of a folder read straight into rows (see ListingReader.h); `listing`
    // is set when the envelope is a success with data.
    Task<DirectoryReply> readDirectory(QString connectionId, QString path);
    Task<api::ApiEnvelope> readFileContent(QString connectionId, QString path);
    Task<api::ApiEnvelope> readFileChunk(QString connectionId, QString path, qint64 offset, qint64 limit);
    Task<api::ApiEnvelope> createRemoteFile(QString connectionId, QString path, bool sudo = false);
    Task<api::ApiEnvelope> createDirectory(QString connectionId, QString path, bool sudo = false);
    Task<api::ApiEnvelope> renamePath(
        QString connectionId, QString oldPath, QString newPath, bool sudo = false);
    Task<api::ApiEnvelope> deletePath(QString connectionId, QString path, bool sudo = false);
    Task<api::ApiEnvelope> saveFileContent(
        QString connectionId, QString path, QString content, bool sudo = false);
    // Sends the local file `localPath` as the one part "file", streamed from disk. No
    // time-out; `abort` ends it with "CANCELLED"; `onBytes` hears how far it has gone.
    Task<api::ApiEnvelope> uploadFile(QString connectionId, QString remotePath, QString localPath,
        api::AbortController *abort = nullptr, UploadBytes onBytes = {});

    // The download address of a remote file (base URL, path, encoded query).
    QUrl downloadUrl(const QString &connectionId, const QString &path) const;

private:
    Task<api::ApiEnvelope> uploadDirectly(
        QUrl url, QString localPath, QString fileName, api::AbortController *abort, UploadBytes onBytes);

    api::ServiceClient *m_client;
};

struct DownloadResult
{
    enum class Outcome { Done, Cancelled, Unauthorized, Failed };
    Outcome outcome = Outcome::Failed;
    QString error;
    qint64 bytes = 0;
    qint64 expected = 0;

    bool ok() const { return outcome == Outcome::Done; }
};

// Streams a remote file into `destination` chunk by chunk: the bytes go to a temporary
// file beside it that replaces `destination` only when the whole file has arrived, so
// a failed, cancelled or short download never leaves a partial file under the name.
// `progress` gets (bytes so far, expected length or 0) after each chunk. A 401 reply
// signs the client out and ends with Unauthorized.
Task<DownloadResult> downloadToFile(FileService *service, QString connectionId, QString remotePath,
    QString destination, std::optional<qint64> knownSize, api::AbortController *abort,
    std::function<void(qint64, qint64)> progress = {});

} // namespace corvane::files
