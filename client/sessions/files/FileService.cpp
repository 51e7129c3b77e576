/*
 * Turns file operations on a remote connection into requests to the service and hands their
 * outcome back as values. The plain operations build a query from connection id and path and await
 * the client's call. Listings, uploads and downloads take paths of their own: a listing is read by
 * a fast parser with the general one behind it, an upload goes either over a direct socket or as a
 * form through the client, and a download is streamed into a file that replaces the destination
 * only on success. Failures normally arrive as an envelope or result; a client destroyed during a
 * direct upload is reported by an exception.
 */
#include "client/sessions/files/FileService.h"

#include "client/core/api/UrlEncoding.h"
#include "client/core/async/Awaiters.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/files/DirectUpload.h"
#include "client/sessions/files/ListingReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>

namespace corvane::files {

using api::ApiEnvelope;
namespace endpoint = api::endpoint;

namespace {
// Built outside the coroutines: GCC 12 miscompiles braced JSON initialisers inside them.
Json fileQuery(const QString &connectionId, const QString &path)
{
    // The base for the queries that address a single path; the other helpers add to it or, for a
    // rename, use two paths instead.
    Json query = Json::object();
    query["connectionId"] = toStd(connectionId);
    query["path"] = toStd(path);
    return query;
}

Json withSudo(Json query, bool sudo)
{
    // Sent as text, and sent for false as well, so the service is told the choice in both cases.
    query["sudo"] = sudo ? "true" : "false";
    return query;
}

Json renameQuery(const QString &connectionId, const QString &oldPath, const QString &newPath, bool sudo)
{
    Json query = Json::object();
    query["connectionId"] = toStd(connectionId);
    query["oldPath"] = toStd(oldPath);
    query["newPath"] = toStd(newPath);
    return withSudo(std::move(query), sudo);
}

Json chunkQuery(const QString &connectionId, const QString &path, qint64 offset, qint64 limit)
{
    Json query = fileQuery(connectionId, path);
    // Numbers travel as decimal strings, like the other values of the query.
    query["offset"] = std::to_string(offset);
    query["limit"] = std::to_string(limit);
    return query;
}

Json contentBody(const QString &content)
{
    Json body = Json::object();
    body["content"] = toStd(content);
    return body;
}
} // namespace

FileService::FileService(api::ServiceClient *client)
    : m_client(client)
{
}

// Hands back the envelope with its data as plain JSON; readDirectory() gives the same endpoint's
// listing as typed nodes.
Task<ApiEnvelope> FileService::listDirectory(QString connectionId, QString path)
{
    Json query = fileQuery(connectionId, path);
    co_return co_await m_client->call(endpoint::fileTree, std::nullopt, query);
}

// Tries the fast reader on the reply body and falls back to the general one when it declines. A
// successful envelope without a listing is possible, so callers must check both, as the explorer
// store does.
Task<DirectoryReply> FileService::readDirectory(QString connectionId, QString path)
{
    Json query = fileQuery(connectionId, path);
    // Shared because the reader and this coroutine both need it: the reader fills it, and the code
    // after the wait takes the listing from it.
    auto fast = std::make_shared<ListingReply>();
    api::ServiceClient::BodyReader reader = [fast](const QByteArray &body, ApiEnvelope &into) {
        if (!readListingReply(body, *fast))
            return false;
        // Only code and info are copied. The envelope's data stays null, which is how the code
        // below knows which reader was used.
        into.code = fast->code;
        into.info = fast->info;
        return true;
    };
    DirectoryReply out;
    out.envelope = co_await m_client->apiRequest(
        QByteArray(endpoint::fileTree.method), endpoint::fileTree.url(), std::nullopt, query, reader);
    if (!out.envelope.ok())
        co_return out;
    if (!out.envelope.data.is_null())
        out.listing = DirectoryListing::fromJson(out.envelope.data); // read the general way
    else if (fast->hasData)
        out.listing = std::move(fast->listing);
    co_return out;
}

Task<ApiEnvelope> FileService::readFileContent(QString connectionId, QString path)
{
    Json query = fileQuery(connectionId, path);
    co_return co_await m_client->call(endpoint::fileContent, std::nullopt, query);
}

Task<ApiEnvelope> FileService::readFileChunk(QString connectionId, QString path, qint64 offset, qint64 limit)
{
    Json query = chunkQuery(connectionId, path, offset, limit);
    co_return co_await m_client->call(endpoint::fileContentChunk, std::nullopt, query);
}

Task<ApiEnvelope> FileService::createRemoteFile(QString connectionId, QString path, bool sudo)
{
    Json query = withSudo(fileQuery(connectionId, path), sudo);
    co_return co_await m_client->call(endpoint::fileCreateFile, std::nullopt, query);
}

Task<ApiEnvelope> FileService::createDirectory(QString connectionId, QString path, bool sudo)
{
    Json query = withSudo(fileQuery(connectionId, path), sudo);
    co_return co_await m_client->call(endpoint::fileCreateDirectory, std::nullopt, query);
}

Task<ApiEnvelope> FileService::renamePath(QString connectionId, QString oldPath, QString newPath, bool sudo)
{
    Json query = renameQuery(connectionId, oldPath, newPath, sudo);
    co_return co_await m_client->call(endpoint::fileRename, std::nullopt, query);
}

Task<ApiEnvelope> FileService::deletePath(QString connectionId, QString path, bool sudo)
{
    Json query = withSudo(fileQuery(connectionId, path), sudo);
    co_return co_await m_client->call(endpoint::fileDelete, std::nullopt, query);
}

Task<ApiEnvelope> FileService::saveFileContent(QString connectionId, QString path, QString content, bool sudo)
{
    Json query = withSudo(fileQuery(connectionId, path), sudo);
    // The text travels in the body; path and sudo flag stay in the query as with the other
    // operations.
    std::optional<Json> body = contentBody(content);
    co_return co_await m_client->call(endpoint::fileSaveContent, body, query);
}

// Checks that the local file opens before any network work, then picks the transport by URL. Local
// trouble gets the code LOCAL_FILE, so callers can tell it from a refusal by the service.
Task<ApiEnvelope> FileService::uploadFile(QString connectionId, QString remotePath, QString localPath,
    api::AbortController *abort, UploadBytes onBytes)
{
    auto *file = new QFile(localPath);
    if (!file->open(QIODevice::ReadOnly)) {
        // Read before the file object that holds it is deleted.
        QString why = file->errorString();
        delete file;
        co_return ApiEnvelope::failure(QStringLiteral("LOCAL_FILE"), localPath + QStringLiteral(": ") + why);
    }
    QString name = QFileInfo(localPath).fileName();
    QByteArray query = api::buildQueryString(fileQuery(connectionId, remotePath));
    // The query is already percent-encoded, so the URL is parsed from its encoded form.
    const QUrl url = QUrl::fromEncoded((m_client->getServerBaseUrl()
        + QString::fromLatin1(endpoint::fileUpload.path) + QLatin1Char('?') + QString::fromLatin1(query))
                                           .toUtf8());
    if (directUploadApplies(url)) {
        // The direct path opens the file again by name; this handle has only shown that it can be
        // read.
        delete file;
        co_return co_await uploadDirectly(url, localPath, name, abort, std::move(onBytes));
    }
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    // The part has the same name, file name encoding and content type as in the direct upload, so
    // both transports send the same form.
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
        QByteArray("form-data; name=\"file\"; filename=\"") + api::encodeUriComponent(name) + "\"");
    part.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    part.setBodyDevice(file); // streamed from disk, never read whole
    // A part does not own its body device, which must live as long as the transfer; as a child of
    // the form, the file is deleted along with it.
    file->setParent(form);
    form->append(part);
    // Counted in bytes of the whole request: the framing around the file is a few hundred.
    co_return co_await m_client->apiUpload(
        QString::fromLatin1(endpoint::fileUpload.path) + QLatin1Char('?') + QString::fromLatin1(query), form,
        abort, std::move(onBytes));
}

// Translates the raw socket reply into an envelope. The order of the checks counts: a cancelled or
// locally failed transfer may also have status 0 and an error text, so those flags are tested
// before the general network failure.
Task<ApiEnvelope> FileService::uploadDirectly(
    QUrl url, QString localPath, QString fileName, api::AbortController *abort, UploadBytes onBytes)
{
    const api::HeaderList headers = m_client->authHeaders();
    // Remembers the token this request was sent with, because the client may hold another one when
    // the reply arrives. The 7 skipped characters are "Bearer " with its space.
    std::optional<QString> sentWith;
    for (const auto &[header, value] : headers)
        if (header == "Authorization" && value.startsWith("Bearer "))
            sentWith = QString::fromUtf8(value.mid(7));
    QPointer<api::ServiceClient> client(m_client);
    DirectUploadReply reply
        = co_await postFileDirectly(url, headers, localPath, fileName, abort, std::move(onBytes));
    // The texts and the handling of a refused login need the client, so there is no way to build a
    // result without it.
    if (!client)
        throw OwnerDestroyed();
    auto text = [&](const char *key) { return client->language()->t(QString::fromLatin1(key)); };
    if (reply.cancelled)
        co_return ApiEnvelope::failure(QString::fromLatin1(api::code::kCancelled), text("cancelled"));
    if (reply.localFailure)
        co_return ApiEnvelope::failure(
            QStringLiteral("LOCAL_FILE"), localPath + QStringLiteral(": ") + reply.error);
    if (reply.status == 0)
        co_return ApiEnvelope::failure(QString::fromLatin1(api::code::kNetworkError), reply.error);
    if (reply.status == 401) {
        client->handleUnauthorized(sentWith);
        co_return ApiEnvelope::failure(QString::fromLatin1(api::code::kUnauthorized), text("loginExpired"));
    }
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is tested
    // below.
    auto parsed = Json::parse(reply.body.constBegin(), reply.body.constEnd(), nullptr, false);
    if (reply.status < 200 || reply.status > 299) {
        // The service explains its refusals in an envelope; keep its words when it did.
        ApiEnvelope reported = parsed.is_object() ? ApiEnvelope::fromReply(parsed) : ApiEnvelope {};
        // A 413 whose envelope says "too big" becomes code "413" with that text; without an
        // envelope the text is "HTTP 413".
        co_return ApiEnvelope::failure(QString::number(reply.status),
            reported.info.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status) : reported.info);
    }
    // Tested after the status, so an error reply with a body that is not JSON still reports its
    // HTTP status.
    if (parsed.is_discarded())
        co_return ApiEnvelope::failure(QString::fromLatin1(api::code::kNetworkError), text("networkError"));
    // A token can also be refused inside a 2xx reply, so the envelope is checked as well as the
    // status. Code and text are filled in separately where the service left them empty.
    if (api::isTokenRejected(parsed)) {
        client->handleUnauthorized(sentWith);
        const ApiEnvelope reported = ApiEnvelope::fromReply(parsed);
        co_return ApiEnvelope::failure(
            reported.code.isEmpty() ? QString::fromLatin1(api::code::kUnauthorized) : reported.code,
            reported.info.isEmpty() ? text("loginExpired") : reported.info);
    }
    co_return ApiEnvelope::fromReply(parsed);
}

// Carries no credentials; downloadToFile() adds them as headers. Strict mode keeps Qt from
// correcting the encoded query and gives an invalid URL instead.
QUrl FileService::downloadUrl(const QString &connectionId, const QString &path) const
{
    QByteArray query = api::buildQueryString(fileQuery(connectionId, path));
    return QUrl(m_client->getServerBaseUrl() + QString::fromLatin1(endpoint::fileDownload.path)
            + QLatin1Char('?') + QString::fromLatin1(query),
        QUrl::StrictMode);
}

// Streams into a temporary file that takes the destination's place on commit, so a failed or
// cancelled download leaves an existing file as it was. Cancelled, Unauthorized and Done are set
// explicitly; other failures leave the outcome at its initial value and explain themselves in
// error.
Task<DownloadResult> downloadToFile(FileService *service, QString connectionId, QString remotePath,
    QString destination, std::optional<qint64> knownSize, api::AbortController *abort,
    std::function<void(qint64, qint64)> progress)
{
    DownloadResult result;
    if (abort && abort->isAborted()) {
        result.outcome = DownloadResult::Outcome::Cancelled;
        co_return result;
    }
    // Used again after the wait when the service answers 401, so the client must outlive the
    // download.
    api::ServiceClient *client = service->client();
    QNetworkRequest request(service->downloadUrl(connectionId, remotePath));
    for (const auto &[name, value] : client->authHeaders())
        request.setRawHeader(name, value);
    auto file = std::make_unique<QSaveFile>(destination);
    // The reply is opened first so that a refused download never touches the disk.
    QPointer<QNetworkReply> reply = client->network()->get(request);
    // Bounded buffering: the network waits for the disk instead of filling memory.
    reply->setReadBufferSize(1024 * 1024);
    bool opened = false;
    bool cancelled = false;
    QString writeError;
    // Runs on readyRead and once more after the reply has finished. It leaves the body of a reply
    // outside 2xx unread, so that the service's explanation can be taken from it later.
    auto takeChunk = [&] {
        if (!reply || !writeError.isEmpty())
            return;
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300)
            return;
        if (!opened) {
            opened = true;
            if (!file->open(QIODevice::WriteOnly)) {
                writeError = file->errorString();
                reply->abort();
                return;
            }
            // Settled once, with the first successful data: the Content-Length if there is one,
            // else the size the caller knew, else 0 for unknown.
            bool hasLength = reply->header(QNetworkRequest::ContentLengthHeader).isValid();
            result.expected = hasLength ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                        : knownSize.value_or(0);
        }
        QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        // A short write counts as a failure, for example on a full disk. Aborting the reply ends
        // the wait, and writeError keeps the real reason, since the reply itself would only report
        // an abort.
        if (file->write(chunk) != chunk.size()) {
            writeError = file->errorString();
            reply->abort();
            return;
        }
        result.bytes += chunk.size();
        if (progress)
            progress(result.bytes, result.expected);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, takeChunk);
    QMetaObject::Connection abortConnection;
    if (abort)
        abortConnection = QObject::connect(abort, &api::AbortController::aborted, reply, [&] {
            // Set before abort(), which finishes the reply; the flag is what later tells a
            // cancellation from a network error.
            cancelled = true;
            reply->abort();
        });
    co_await finished(reply);
    // The handler refers to local variables of this coroutine, so it must not fire once they are
    // gone.
    if (abortConnection)
        QObject::disconnect(abortConnection);
    // The reply can be destroyed from outside during the wait, for instance together with its
    // network manager.
    if (!reply) {
        result.error = QStringLiteral("The download was interrupted");
        co_return result;
    }
    // Collects what arrived with the end of the reply. It also opens the file for a success
    // without a body, so an empty remote file gives an empty local one.
    takeChunk();
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QNetworkReply::NetworkError error = reply->error();
    QString errorText = reply->errorString();
    // Read here, before the reply is handed over for deletion.
    QByteArray failureBody = status >= 300 ? reply->readAll() : QByteArray();
    reply->deleteLater();
    auto discard = [&] {
        // Drops the temporary file and leaves the destination untouched; there is nothing to drop
        // if it was not opened.
        if (opened)
            file->cancelWriting();
    };
    // Comes first because an aborted reply also carries a network error, which would otherwise be
    // reported as a failure.
    if (cancelled) {
        discard();
        result.outcome = DownloadResult::Outcome::Cancelled;
        co_return result;
    }
    if (status == 401) {
        discard();
        client->handleUnauthorized();
        result.outcome = DownloadResult::Outcome::Unauthorized;
        co_return result;
    }
    // Tested before the network error, which after a failed write is only the result of the abort
    // in takeChunk.
    if (!writeError.isEmpty()) {
        discard();
        result.error = writeError;
        co_return result;
    }
    // The error is checked as well as the status, since a transfer can break off after a 200 has
    // arrived.
    if (status < 200 || status >= 300 || error != QNetworkReply::NoError) {
        discard();
        auto body = parseJson(failureBody);
        QString info = body ? stringField(*body, "info") : QString();
        // Prefers the service's own text, then the status, then Qt's message: a 404 without info
        // gives "HTTP 404", and a refused connection, which has no status, gives Qt's text.
        result.error = !info.isEmpty() ? info
            : status >= 300            ? QStringLiteral("HTTP %1").arg(status)
                                       : errorText;
        co_return result;
    }
    if (!opened && !file->open(QIODevice::WriteOnly)) { // an empty file
        result.error = file->errorString();
        co_return result;
    }
    // Moves the finished file into place. This can still fail, so the outcome becomes Done only
    // afterwards.
    if (!file->commit()) {
        result.error = file->errorString();
        co_return result;
    }
    result.outcome = DownloadResult::Outcome::Done;
    co_return result;
}

} // namespace corvane::files
