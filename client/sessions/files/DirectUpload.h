#pragma once

// A file upload to the local service written straight onto a TCP socket.
//
// Qt's network access manager moves an upload body from the caller's thread to its own
// in 16 KiB pieces, one signal round trip each, which caps a large upload well below
// what the service and the host can take. The local service speaks plain HTTP on a
// loopback address, so for it the request is written here instead: the head, the
// multipart framing and the file in large blocks, with about a megabyte kept queued on
// the socket. The reply is read as the service sends it (a length, chunks, or up to the
// close) and parsed into the usual envelope.

#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

namespace corvane::api {
class AbortController;
}

namespace corvane::files {

struct DirectUploadReply
{
    int status = 0; // 0: no complete reply
    QByteArray body; // the decoded body
    QString error; // a local or connection failure, when status is 0
    bool localFailure = false; // `error` is about the local file
    bool cancelled = false;
};

// Whether `url` is one this path may serve: plain http on a loopback address.
bool directUploadApplies(const QUrl &url);

// Bytes of the file handed to the connection so far, of its size.
using UploadBytes = std::function<void(qint64 sent, qint64 total)>;

// Posts the file at `localPath` as the multipart part "file" named `fileName` to `url`
// (path and query as they go on the request line), with `headers` added to the request.
// `onBytes` hears how far the file has gone as it goes.
Task<DirectUploadReply> postFileDirectly(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
    QString localPath, QString fileName, api::AbortController *abort, UploadBytes onBytes = {});

} // namespace corvane::files
