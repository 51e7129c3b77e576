/*
 * Serves scripted HTTP/1.1 answers and WebSocket connections to tests from one loopback port,
 * entirely on the event loop. Each accepted socket gets a FakeConnection, which looks at the first
 * request head and either passes the untouched socket to the WebSocket server or parses HTTP
 * requests from its own buffer. A parsed request is recorded, matched to a route by method and
 * path, and answered in pieces that can be delayed, held or cut short. A connection handles one
 * request at a time, and the next is parsed only after the last piece is written. WebSocket peers
 * are kept with their messages and close details for the test to read.
 */
#include "FakeService.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace corvane::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // Keeps the status line complete for a code not listed here; a response's own statusText
        // takes precedence over this table.
        return "Status";
    }
}

// Names match without regard to case and the first match wins. A missing header and an empty one
// both return an empty array, so hasHeaderIn() is needed to tell them apart.
QByteArray headerIn(const RawHeaders &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool hasHeaderIn(const RawHeaders &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// `key="value"` inside a header such as Content-Disposition.
QByteArray headerParameter(const QByteArray &header, const QByteArray &key)
{
    for (QByteArray part : header.split(';')) {
        part = part.trimmed();
        // The match includes '=' and starts at the beginning of the trimmed part, so looking for
        // name in `form-data; filename="a.txt"; name="f"` skips filename and returns f.
        if (!part.startsWith(key + '='))
            continue;
        QByteArray value = part.mid(key.size() + 1);
        // The length check keeps a value that is one lone quote from being treated as a quoted
        // pair.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Goes from delimiter to delimiter and collects the bytes between them. Without a boundary the
// list is empty, and a last part with no delimiter after it is left out.
QList<MultipartPart> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QList<MultipartPart> parts;
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        qsizetype start = at + delimiter.size();
        if (body.mid(start, 2) == "--")
            break; // closing delimiter
        if (body.mid(start, 2) == "\r\n")
            start += 2;
        // The line break before a delimiter belongs to the delimiter, so it is part of the search
        // and stays out of the part's body. A body's own trailing line break is kept.
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray raw = body.mid(start, next - start);
        const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
        MultipartPart part;
        // With no blank line in the part there is no header block, and all of it counts as body.
        const QByteArray headerBlock = headerEnd < 0 ? QByteArray() : raw.left(headerEnd);
        part.body = headerEnd < 0 ? raw : raw.mid(headerEnd + 4);
        // Splitting at the newline leaves a carriage return on each line, which trimmed() removes
        // from the value.
        for (const QByteArray &line : headerBlock.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }
        const QByteArray disposition = headerIn(part.headers, "Content-Disposition");
        part.name = headerParameter(disposition, "name");
        part.fileName = headerParameter(disposition, "filename");
        part.contentType = headerIn(part.headers, "Content-Type");
        parts.append(part);
        // Steps over the line break, so the next round starts on the delimiter itself, as the
        // first one did.
        at = next + 2;
    }
    return parts;
}

} // namespace

// --- FakeResponse ---

FakeResponse FakeResponse::json(const Json &body, int status)
{
    FakeResponse response;
    response.status = status;
    response.headers = { { "Content-Type", "application/json" } };
    response.body = dumpJsonUtf8(body);
    return response;
}

FakeResponse FakeResponse::envelope(const Json &data, const QString &code, const QString &info)
{
    // The code lives in the body only: the HTTP status stays at json()'s default whatever code is
    // passed.
    return json(Json { { "code", toStd(code) }, { "info", toStd(info) }, { "data", data } });
}

FakeResponse FakeResponse::raw(const QByteArray &body, const QByteArray &contentType, int status)
{
    FakeResponse response;
    response.status = status;
    response.headers = { { "Content-Type", contentType } };
    response.body = body;
    return response;
}

FakeResponse &FakeResponse::inPiecesOf(qsizetype size)
{
    // Cuts are offsets into the present body, so the body must be set first, and size must be
    // above zero for the loop to advance. A body of 10 with size 4 is cut at 4 and 8, giving
    // pieces of 4, 4 and 2.
    splitAt.clear();
    for (qsizetype at = size; at < body.size(); at += size)
        splitAt.append(at);
    return *this;
}

// --- RecordedRequest ---

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return hasHeaderIn(headers, name);
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return headerIn(headers, name);
}

QString RecordedRequest::queryValue(const QString &name) const
{
    // The first of several equal names wins, and a missing name looks the same as an empty value.
    for (const auto &[key, value] : query)
        if (key == name)
            return value;
    return {};
}

Json RecordedRequest::json() const
{
    // A body that does not parse becomes a JSON null, so a test can compare it without handling an
    // error.
    auto parsed = parseJson(body);
    return parsed ? *parsed : Json(nullptr);
}

// --- FakeWebSocketPeer ---

void FakeWebSocketPeer::sendText(const QString &text)
{
    if (socket)
        socket->sendTextMessage(text);
}

void FakeWebSocketPeer::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (socket)
        socket->close(code, reason);
}

// --- one HTTP connection ---

class FakeConnection : public QObject
{
public:
    FakeConnection(FakeService *service, QTcpSocket *socket)
        : QObject(service)
        , m_service(service)
        , m_socket(socket)
    {
        // The socket becomes a child of this object and this object a child of the service, so
        // deleting either owner also closes what it owns.
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, &FakeConnection::onReadyRead);
        QObject::connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    // Ends the connection at once and discards unsent data. abort() may already have scheduled the
    // deletion through the disconnected signal; a second deleteLater() does no harm, and it covers
    // a socket that is already gone.
    void drop()
    {
        if (m_socket)
            m_socket->abort();
        deleteLater();
    }

private:
    void onReadyRead()
    {
        if (!m_checkedForUpgrade) {
            // Look without reading: a WebSocket handshake is handed over untouched.
            const QByteArray peeked = m_socket->peek(m_socket->bytesAvailable());
            const qsizetype end = peeked.indexOf("\r\n\r\n");
            // Nothing has been read yet, so a head arriving in several packets is simply peeked at
            // again from its start.
            if (end < 0)
                return;
            m_checkedForUpgrade = true;
            // The leading newline ties the match to the start of a header line, so the same text
            // in the target or inside a value does not count.
            if (peeked.left(end).toLower().contains("\nupgrade: websocket")) {
                // The order matters: the signals are cut first so this object no longer reacts to
                // the socket, then the parent is cleared so that deleteLater() below does not take
                // the socket along.
                QObject::disconnect(m_socket, nullptr, this, nullptr);
                QTcpSocket *socket = m_socket;
                socket->setParent(nullptr);
                m_socket = nullptr;
                m_service->handOverToWebSocket(socket);
                deleteLater();
                return;
            }
        }
        // Bytes are collected even while a response is being written; a request sent early waits
        // in the buffer until writePiece() calls parseNext().
        m_buffer += m_socket->readAll();
        parseNext();
    }

    // Reads one complete request from the buffer when no response is in progress.
    void parseNext()
    {
        if (m_busy || !m_socket)
            return;
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.rawTarget = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({ lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed() });
        }

        // The buffer is left alone until the whole request is there. Each early return below
        // therefore starts again from the request line when more data arrives.
        qsizetype consumed = headerEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            qsizetype at = consumed;
            QByteArray body;
            for (;;) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", at);
                if (lineEnd < 0)
                    return; // wait for more
                bool ok = false;
                // The size is hexadecimal and may be followed by an extension after ';', so
                // "1a;x=1" means 26 bytes. A size that does not parse drops the connection, since
                // the start of the next chunk could not be found.
                const qsizetype size
                    = m_buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return drop();
                // A chunk needs its data and the line break after it. In "4\r\nWiki\r\n0\r\n\r\n"
                // the first line ends at 1, so 1 + 2 + 4 + 2 = 9 bytes are needed and the next
                // chunk starts at 9; the zero chunk there ends the body at 14.
                if (m_buffer.size() < lineEnd + 2 + size + 2)
                    return;
                body += m_buffer.mid(lineEnd + 2, size);
                at = lineEnd + 2 + size + 2;
                if (size == 0)
                    break;
            }
            request.body = body;
            consumed = at;
        } else {
            // A missing Content-Length converts to 0, so a plain GET is complete as soon as its
            // head is.
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (m_buffer.size() < consumed + length)
                return;
            request.body = m_buffer.mid(consumed, length);
            consumed += length;
        }
        // Removes just this request; bytes after it are the start of the next one.
        m_buffer.remove(0, consumed);

        const qsizetype question = request.rawTarget.indexOf('?');
        const QByteArray rawPath = question < 0 ? request.rawTarget : request.rawTarget.left(question);
        request.rawQuery = question < 0 ? QByteArray() : request.rawTarget.mid(question + 1);
        request.path = QUrl::fromPercentEncoding(rawPath);
        if (!request.rawQuery.isEmpty()) {
            // The query is split before it is decoded, so an encoded '&' or '=' stays inside its
            // value: `connectionId=c%204` becomes "c 4". A name without '=' gets an empty value.
            for (const QByteArray &pair : request.rawQuery.split('&')) {
                const qsizetype equals = pair.indexOf('=');
                const QByteArray name = equals < 0 ? pair : pair.left(equals);
                const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
                request.query.append({ QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value) });
            }
        }
        // Only the comparison uses lower case; the parser gets the header as sent, because the
        // boundary must match the body exactly.
        const QByteArray contentType = request.header("Content-Type");
        if (contentType.toLower().startsWith("multipart/form-data"))
            request.parts = parseMultipart(contentType, request.body);

        // Set before record() and the handler run, so data arriving while they work is only
        // buffered. Recording comes first, which lets a handler find its own request among the
        // recorded ones.
        m_busy = true;
        m_service->record(request);
        send(m_service->respond(request));
    }

    void send(const FakeResponse &response)
    {
        // Leaves m_busy set, so the connection stays open but silent and later requests on it are
        // not parsed.
        if (response.neverAnswer)
            return;
        m_response = response;
        m_sent = 0;
        m_piece = 0;
        m_pieces.clear();
        qsizetype from = 0;
        for (qsizetype at : response.splitAt) {
            // Cuts that repeat, go backwards or fall on or past the end are skipped, so none makes
            // an empty piece: for 10 bytes, cuts at 4, 4, 12 and 7 give pieces of 4, 3 and 3.
            if (at <= from || at >= response.body.size())
                continue;
            m_pieces.append(response.body.mid(from, at - from));
            from = at;
        }
        // An empty body still gets one empty piece, so the closeAfter check in writePiece() runs
        // for it as well.
        if (from < response.body.size() || m_pieces.isEmpty())
            m_pieces.append(response.body.mid(from));
        if (response.headerDelayMs > 0)
            QTimer::singleShot(response.headerDelayMs, Qt::PreciseTimer, this, &FakeConnection::writeHead);
        else
            writeHead();
    }

    void writeHead()
    {
        // The delay timer may fire after the client has gone, so the socket is checked again.
        if (!m_socket)
            return;
        const FakeResponse &r = m_response;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' '
            + (r.statusText.isEmpty() ? reasonPhrase(r.status) : r.statusText) + "\r\n";
        for (const auto &[name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        // A chunked answer carries no computed length. Otherwise the full body size is announced,
        // even when closeAfter will cut the body, so the client can notice that bytes are missing;
        // a Content-Length set by the test is sent as it is.
        if (r.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (!hasHeaderIn(r.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        head += "Connection: keep-alive\r\n\r\n";
        m_socket->write(head);
        m_socket->flush();
        // m_busy stays set here too, so the client has a head and then waits for a body.
        if (r.stallAfterHeaders)
            return;
        writePiece();
    }

    void writePiece()
    {
        if (!m_socket)
            return;
        // The first piece goes out regardless; later ones are retried every 5 ms for as long as
        // the flag is true, so a test can look at a half-received body.
        if (m_piece > 0 && m_piece < m_pieces.size() && m_response.held && *m_response.held) {
            QTimer::singleShot(5, this, &FakeConnection::writePiece);
            return;
        }
        if (m_piece >= m_pieces.size()) {
            if (m_response.chunked)
                m_socket->write("0\r\n\r\n");
            m_socket->flush();
            // Counts only answers written to the end, not those that were cut off, held back or
            // never sent.
            ++m_service->m_completed;
            // Must be cleared before parseNext(), which returns at once while it is set and would
            // leave a buffered request waiting.
            m_busy = false;
            parseNext();
            return;
        }
        QByteArray piece = m_pieces[m_piece++];
        bool closing = false;
        // A negative closeAfter turns the cut off. With pieces of 4 and closeAfter 6, the first
        // passes whole (4 < 6); the second reaches 8, is shortened to 2 bytes and the connection
        // closes.
        if (m_response.closeAfter >= 0 && m_sent + piece.size() >= m_response.closeAfter) {
            piece.truncate(m_response.closeAfter - m_sent);
            closing = true;
        }
        m_sent += piece.size();
        // In chunked coding a chunk of size zero ends the body, so an empty piece must not be
        // written as one.
        if (!piece.isEmpty()) {
            if (m_response.chunked)
                m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                m_socket->write(piece);
        }
        m_socket->flush();
        if (closing) {
            // Unlike abort(), this sends what is still queued before closing, so the client gets
            // exactly the bytes up to the cut. A chunked body ends without its final chunk.
            m_socket->disconnectFromHost();
            return;
        }
        if (m_piece < m_pieces.size() && m_response.pieceDelayMs > 0)
            QTimer::singleShot(m_response.pieceDelayMs, Qt::PreciseTimer, this, &FakeConnection::writePiece);
        else
            writePiece();
    }

    FakeService *m_service;
    // Clears itself when the socket is destroyed, which is what the checks in the timer-driven
    // methods depend on.
    QPointer<QTcpSocket> m_socket;
    QByteArray m_buffer;
    bool m_checkedForUpgrade = false;
    bool m_busy = false;
    FakeResponse m_response;
    QList<QByteArray> m_pieces;
    qsizetype m_piece = 0;
    // Counts body bytes only, without the chunk framing, so closeAfter means the same for both
    // kinds of answer.
    qsizetype m_sent = 0;
};

// --- FakeService ---

FakeService::FakeService(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_wsServer(new QWebSocketServer(QStringLiteral("corvane-fake"), QWebSocketServer::NonSecureMode, this))
{
    // Port 0 lets the system choose a free port, so test programs running side by side do not
    // collide; port() reports the choice.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("fake service: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting clients, hence the loop.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            m_connections.append(new FakeConnection(this, socket));
    });
    connect(m_wsServer, &QWebSocketServer::newConnection, this, &FakeService::acceptWebSocket);
}

FakeService::~FakeService()
{
    // The disconnected handlers write through raw peer pointers, so the sockets are aborted while
    // m_peers still owns those peers.
    for (auto &peer : m_peers)
        if (peer->socket)
            peer->socket->abort();
}

quint16 FakeService::port() const
{
    return m_server->serverPort();
}

QString FakeService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString FakeService::webSocketBaseUrl() const
{
    // Same port as HTTP: FakeConnection tells the two apart by the upgrade header.
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

void FakeService::route(const QByteArray &method, const QString &path, const FakeResponse &response)
{
    // The handler keeps its own copy, so changing the response object after this call does not
    // affect the route.
    route(method, path, [response](const RecordedRequest &) { return response; });
}

void FakeService::route(const QByteArray &method, const QString &path, FakeHandler handler)
{
    // A later route for the same method and path replaces the earlier one.
    for (auto &entry : m_routes) {
        if (entry.first == std::make_pair(method, path)) {
            entry.second = std::move(handler);
            return;
        }
    }
    m_routes.push_back({ { method, path }, std::move(handler) });
}

std::vector<RecordedRequest> FakeService::requests(const QByteArray &method, const QString &path) const
{
    // Returns copies in order of arrival, so the result stays valid when more requests come in.
    std::vector<RecordedRequest> matching;
    for (const auto &request : m_requests)
        if (request.method == method && request.path == path)
            matching.push_back(request);
    return matching;
}

int FakeService::count(const QByteArray &method, const QString &path) const
{
    return int(requests(method, path).size());
}

FakeResponse FakeService::respond(const RecordedRequest &request)
{
    // The path is compared in decoded form and without its query, so one route serves every query
    // string and a handler has to look at the request to tell them apart.
    for (const auto &[key, handler] : m_routes)
        if (key.first == request.method && key.second == request.path)
            return handler(request);
    return FakeResponse::json(Json { { "code", "404" }, { "info", "no route" }, { "data", nullptr } }, 404);
}

void FakeService::record(const RecordedRequest &request)
{
    m_requests.push_back(request);
    // Emitted after the request is stored, so a slot that calls requests() already finds it.
    emit requestReceived();
}

void FakeService::dropAllConnections()
{
    for (const QPointer<QObject> &connection : std::as_const(m_connections))
        if (connection)
            static_cast<FakeConnection *>(connection.data())->drop();
    // drop() only schedules deletion, so the connections dropped just now are still listed; this
    // clears entries whose objects were destroyed earlier.
    m_connections.removeAll(nullptr);
    for (auto &peer : m_peers)
        if (peer->socket)
            peer->socket->abort();
}

void FakeService::handOverToWebSocket(QTcpSocket *socket)
{
    m_wsServer->handleConnection(socket);
}

void FakeService::acceptWebSocket()
{
    while (QWebSocket *socket = m_wsServer->nextPendingConnection()) {
        // Sockets from nextPendingConnection() belong to the WebSocket server; from here on the
        // service owns them.
        socket->setParent(this);
        auto peer = std::make_unique<FakeWebSocketPeer>();
        // The peer lives on the heap and m_peers stores only its pointer, so this address stays
        // valid for the handlers below when the container grows.
        FakeWebSocketPeer *raw = peer.get();
        raw->socket = socket;
        raw->requestUrl = socket->requestUrl();
        const QNetworkRequest handshake = socket->request();
        for (const QByteArray &name : handshake.rawHeaderList())
            raw->requestHeaders.append({ name, handshake.rawHeader(name) });
        m_peers.push_back(std::move(peer));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString &text) {
            // Stored before the callback runs, so the callback already sees this message in texts.
            raw->texts.append(text);
            if (m_wsText)
                m_wsText(*raw, text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
            [raw](const QByteArray &bytes) { raw->binaries.append(bytes); });
        connect(socket, &QWebSocket::disconnected, this, [raw, socket] {
            // Copies the close details while the socket is at hand; a test can read them from the
            // peer afterwards.
            raw->disconnected = true;
            raw->closeCode = socket->closeCode();
            raw->closeReason = socket->closeReason();
        });
        // Runs last, when the peer is stored and its signals are connected, so a callback that
        // sends or closes at once loses no event.
        if (m_wsConnected)
            m_wsConnected(*raw);
    }
}

} // namespace corvane::test
