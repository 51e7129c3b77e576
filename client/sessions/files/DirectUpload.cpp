/*
 * Sends one local file as a multipart POST over a plain TCP socket and reads the HTTP reply by
 * hand. The coroutine at the end creates a connection object, starts it, waits for its ended
 * signal and takes the reply from it. In between, the socket drives the work: bytesWritten asks
 * for the next blocks of the file, while readyRead and the closing of the connection feed the
 * parser. Success, failure and cancellation meet in end(), whose finished flag stops further
 * reading and writing. The two directions run side by side, so a reply may end the request before
 * the file has gone out.
 */
#include "client/sessions/files/DirectUpload.h"

#include "client/core/api/AbortController.h"
#include "client/core/api/UrlEncoding.h"
#include "client/core/async/Awaiters.h"

#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <memory>

namespace corvane::files {

namespace {

// Read from disk per step, and how much may wait on the socket before the next step.
constexpr qint64 kBlock = 256 * 1024;
// Checked before a block is added, so the queue can pass this mark by up to one block: with just
// under 1024 KiB waiting, another 256 KiB may still be written.
constexpr qint64 kQueued = 1024 * 1024;
// A reply head larger than this is not the service's.
constexpr qsizetype kMaxHead = 64 * 1024;

// Serves a single request: the parser and progress fields are not reset, so start() may be called
// once per object. A reply status of 0 stands for a request that got no complete answer.
class UploadConnection : public QObject
{
    Q_OBJECT
public:
    UploadConnection(QUrl url, QList<QPair<QByteArray, QByteArray>> headers, QString localPath,
        QString fileName, UploadBytes onBytes)
        : m_url(std::move(url))
        , m_headers(std::move(headers))
        , m_file(localPath)
        , m_fileName(std::move(fileName))
        , m_onBytes(std::move(onBytes))
    {
    }

    // The file is opened before the socket, so an unreadable file is reported without a connection
    // being made.
    void start(api::AbortController *abort)
    {
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_reply.localFailure = true;
            m_reply.error = m_file.errorString();
            end();
            return;
        }
        // m_size stays as the total for progress reports, while m_left counts down as blocks are
        // read.
        m_size = m_left = m_file.size();
        if (abort)
            connect(abort, &api::AbortController::aborted, this, [this] {
                // Set before abort(), which can emit disconnected at once and so finish the
                // request from inside that call. The flag is then already in the reply, and the
                // caller looks at it first.
                m_reply.cancelled = true;
                m_socket.abort();
                end();
            });
        connect(&m_socket, &QTcpSocket::connected, this, [this] { begin(); });
        connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { take(false); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { take(true); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A close by the service is a normal way for a reply to end, so the parser decides
            // whether what arrived is complete. The disconnected signal may call take(true) again;
            // the finished flag makes that harmless.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                take(true);
                return;
            }
            m_reply.error = m_socket.errorString();
            end();
        });
        m_socket.connectToHost(m_url.host(), quint16(m_url.port(80)));
    }

    DirectUploadReply reply() const { return m_reply; }

signals:
    void ended();

private:
    void begin()
    {
        // The file is not searched for the boundary; 128 random bits make a chance match in its
        // content practically impossible.
        m_boundary = "corvane-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        QByteArray opening = "--" + m_boundary
            + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
            + api::encodeUriComponent(m_fileName) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        // Built before the head because its size is part of Content-Length.
        m_closing = "\r\n--" + m_boundary + "--\r\n";
        QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
        // A request line needs a path, so a URL that has only a host asks for the root.
        if (target.isEmpty())
            target = "/";
        if (m_url.hasQuery())
            target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " + m_url.host().toLatin1() + ':'
            + QByteArray::number(m_url.port(80)) + "\r\n";
        for (const auto &[name, value] : std::as_const(m_headers))
            head += name + ": " + value + "\r\n";
        head += "Content-Type: multipart/form-data; boundary=" + m_boundary + "\r\n";
        // Nothing has been read yet, so m_left is the whole file here. An opening of 200 bytes, a
        // file of 1000 and a closing of 48 announce 1248, and pump() must deliver exactly that
        // many.
        head += "Content-Length: " + QByteArray::number(opening.size() + m_left + m_closing.size()) + "\r\n";
        // Asking the service to close lets take() treat the close as the end of a body that has
        // neither a length nor chunks.
        head += "Connection: close\r\n\r\n";
        m_socket.write(head + opening);
        pump();
    }

    // Called once by begin() and then on bytesWritten, so the disk is read no faster than the
    // socket drains. With full reads, a 600 KiB file goes out as blocks of 256, 256 and 88 KiB and
    // then the closing; an empty file goes straight to the closing.
    void pump()
    {
        while (!m_finished && !m_sentAll && m_socket.bytesToWrite() < kQueued) {
            if (m_left == 0) {
                m_socket.write(m_closing);
                m_sentAll = true;
                break;
            }
            // Reading at most m_left bytes keeps the body at the announced length even if the file
            // has grown since it was opened.
            QByteArray block = m_file.read(std::min(kBlock, m_left));
            if (block.isEmpty()) {
                // The file shrank (or broke) under us: what the service got so far is
                // not the file, so the request is broken off rather than finished.
                m_reply.localFailure = true;
                m_reply.error = m_file.error() != QFileDevice::NoError
                    ? m_file.errorString()
                    : QStringLiteral("The file changed while it was being sent");
                m_socket.abort();
                end();
                return;
            }
            m_left -= block.size();
            m_socket.write(block);
        }
        // Counts file bytes handed to the socket, without the multipart framing and without
        // knowing what the service has received. The final value can be reported several times
        // while the queue drains.
        if (m_onBytes && !m_finished)
            m_onBytes(m_size - m_left, m_size);
    }

    // Reads the reply as it comes; `closed` when the service has closed the connection.
    void take(bool closed)
    {
        if (m_finished)
            return;
        // A closed device cannot be read, but the bytes gathered earlier are still parsed below.
        if (m_socket.isOpen())
            m_in += m_socket.readAll();
        // Zero means that no final head has been parsed, so the buffer still begins with one.
        if (m_status == 0) {
            qsizetype endOfHead = m_in.indexOf("\r\n\r\n");
            if (endOfHead < 0) {
                if (m_in.size() > kMaxHead || closed)
                    fail(QStringLiteral("The service closed the connection without a reply"));
                return;
            }
            if (!parseHead(m_in.left(endOfHead))) {
                fail(QStringLiteral("The service sent a malformed reply"));
                return;
            }
            m_in.remove(0, endOfHead + 4);
        }
        // Chunked framing wins over a Content-Length when a reply carries both, as HTTP requires.
        if (m_chunked) {
            if (!decodeChunks())
                return fail(QStringLiteral("The service sent a malformed reply"));
            // Tested after decoding, since the last chunk can arrive together with the close.
            if (!m_bodyDone && closed)
                return fail(QStringLiteral("The reply of the service was cut off"));
        } else if (m_length >= 0) {
            if (m_in.size() >= m_length) {
                // Bytes past the announced length are dropped: with a length of 5, a buffered
                // "helloXY" gives "hello".
                m_reply.body = m_in.left(m_length);
                m_bodyDone = true;
            } else if (closed) {
                return fail(QStringLiteral("The reply of the service was cut off"));
            }
        } else if (closed) {
            m_reply.body = m_in;
            m_bodyDone = true;
        }
        if (m_bodyDone) {
            // Copied only now that the body is whole, which is what lets callers read status 0 as
            // no complete reply.
            m_reply.status = m_status;
            m_socket.abort(); // a reply that came before the whole body ends the request
            end();
        }
    }

    // Takes the status and the two headers that say how the body is delimited. Splitting at line
    // feeds leaves a carriage return on each line, which trimmed() removes; "HTTP/1.1 200 OK"
    // gives status 200.
    bool parseHead(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1."))
            return false;
        bool ok = false;
        m_status = statusLine[1].toInt(&ok);
        if (!ok || m_status < 100)
            return false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                m_length = value.toLongLong(&ok);
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                m_chunked = true;
        }
        if (m_status < 200) { // an interim reply ("100 Continue"): the real one follows
            m_status = 0;
            m_length = -1;
            m_chunked = false;
        }
        return m_length >= -1;
    }

    // Moves complete chunks from m_in to the body. False means malformed input; true can also mean
    // that more data is needed, and m_bodyDone tells the two apart. For "5\r\nhello\r\n" the line
    // end is at 1, so 1 + 2 + 5 + 2 = 10 bytes are consumed.
    bool decodeChunks()
    {
        for (;;) {
            const qsizetype lineEnd = m_in.indexOf("\r\n");
            // A size line is short, so 1024 bytes without a line end are taken as malformed
            // instead of being buffered further.
            if (lineEnd < 0)
                return m_in.size() < 1024;
            bool ok = false;
            // Sizes are hexadecimal and anything after a semicolon is ignored: "1a;x=y" is 26
            // bytes.
            const qint64 size = m_in.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return false;
            if (size == 0) {
                m_bodyDone = true;
                return true;
            }
            // The size line stays in the buffer too, so the next call starts again at the same
            // chunk.
            if (m_in.size() < lineEnd + 2 + size + 2)
                return true; // the rest of the chunk is still on its way
            m_reply.body += m_in.mid(lineEnd + 2, size);
            m_in.remove(0, lineEnd + 2 + size + 2);
        }
    }

    void fail(const QString &why)
    {
        m_reply.error = why;
        m_socket.abort();
        end();
    }

    // Can be reached several times for one request, for example through abort() and then its
    // caller; the first call wins, so ended is emitted once.
    void end()
    {
        if (m_finished)
            return;
        m_finished = true;
        // Queued: the waiting coroutine then never runs inside one of the socket's signals.
        QMetaObject::invokeMethod(this, &UploadConnection::ended, Qt::QueuedConnection);
    }

    QUrl m_url;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QFile m_file;
    QString m_fileName;
    UploadBytes m_onBytes;
    QTcpSocket m_socket;
    QByteArray m_boundary;
    QByteArray m_closing;
    QByteArray m_in;
    qint64 m_size = 0;
    qint64 m_left = 0;
    // -1 means that the head gave no Content-Length.
    qint64 m_length = -1;
    int m_status = 0;
    bool m_chunked = false;
    bool m_bodyDone = false;
    bool m_sentAll = false;
    bool m_finished = false;
    DirectUploadReply m_reply;
};

} // namespace

// Https is refused because the socket speaks no TLS, and a URL with user info because the request
// would not carry it. Apart from "localhost" the host must be a literal loopback address; names
// are not resolved.
bool directUploadApplies(const QUrl &url)
{
    if (url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty())
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(url.host()) && address.isLoopback();
}

Task<DirectUploadReply> postFileDirectly(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
    QString localPath, QString fileName, api::AbortController *abort, UploadBytes onBytes)
{
    // An abort signalled before start() connects its handler would go unnoticed, so it is checked
    // here.
    if (abort && abort->isAborted()) {
        DirectUploadReply reply;
        reply.cancelled = true;
        co_return reply;
    }
    // Released with deleteLater() because this coroutine can resume inside the object's own ended
    // signal, where deleting it directly would destroy the sender during its emission.
    std::unique_ptr<UploadConnection, void (*)(UploadConnection *)> connection(
        new UploadConnection(std::move(url), std::move(headers), std::move(localPath), std::move(fileName),
            std::move(onBytes)),
        [](UploadConnection *c) { c->deleteLater(); });
    QPointer<api::AbortController> guard(abort);
    // Set up before start(), which can already finish the request itself when the file does not
    // open.
    auto ended = nextSignal(connection.get(), &UploadConnection::ended);
    connection->start(guard);
    co_await ended;
    co_return connection->reply();
}

} // namespace corvane::files

#include "DirectUpload.moc"
