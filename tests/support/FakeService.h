#pragma once

// A scriptable stand-in for the workspace service: HTTP/1.1 and WebSocket on
// 127.0.0.1 at an ephemeral port, running on the test's own event loop.
//
// A test scripts routes (status and status text, JSON or raw body, a delay before the
// headers, body pieces split at any byte and sent with a delay between them, chunked
// or not, a connection that closes mid-body, a reply that never finishes) and asserts
// on the record of every request (method, path, decoded query in order, headers, body,
// multipart parts). WebSocket peers are recorded too: the frames they sent, and the
// test can send frames to them or close them at will.

#include "client/core/json/Json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>

#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace corvane::test {

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

struct FakeResponse
{
    int status = 200;
    QByteArray statusText; // empty: the usual reason phrase of `status`
    RawHeaders headers; // sent as given, after the status line
    QByteArray body;

    // Delivery.
    bool chunked = false; // Transfer-Encoding: chunked, one chunk per piece
    QList<qsizetype> splitAt; // byte offsets where a new piece of the body starts
    int headerDelayMs = 0; // before the status line
    int pieceDelayMs = 0; // before every piece after the first
    qsizetype closeAfter = -1; // close the connection after this many body bytes
    bool neverAnswer = false; // read the request, then send nothing at all
    bool stallAfterHeaders = false; // send the headers, then nothing more
    // While it points at true, every piece after the first waits: the test decides when
    // the rest of the body arrives (set it to false).
    std::shared_ptr<bool> held;

    static FakeResponse json(const Json &body, int status = 200);
    // {"code": code, "info": info, "data": data}
    static FakeResponse envelope(const Json &data = nullptr, const QString &code = QStringLiteral("0000"),
        const QString &info = QStringLiteral("ok"));
    static FakeResponse raw(
        const QByteArray &body, const QByteArray &contentType = "text/plain", int status = 200);

    // Splits the body into pieces of `size` bytes.
    FakeResponse &inPiecesOf(qsizetype size);
};

struct MultipartPart
{
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    RawHeaders headers;
    QByteArray body;
};

struct RecordedRequest
{
    QByteArray method;
    QString path; // decoded
    QByteArray rawTarget; // exactly as on the request line
    QByteArray rawQuery; // without "?"
    QList<QPair<QString, QString>> query; // decoded, in order (no "+" to space)
    RawHeaders headers; // in the order received
    QByteArray body;
    QList<MultipartPart> parts; // for multipart/form-data bodies

    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; // case-insensitive; "" when absent
    QString queryValue(const QString &name) const;
    Json json() const; // the body as JSON; null when it is not
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest &)>;

// One WebSocket client connected to the fake.
struct FakeWebSocketPeer
{
    QWebSocket *socket = nullptr; // owned by the fake; send frames or close it directly
    QUrl requestUrl;
    RawHeaders requestHeaders;
    QStringList texts; // frames received, in order
    QList<QByteArray> binaries;
    bool disconnected = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString closeReason;

    void sendText(const QString &text);
    void close(
        QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal, const QString &reason = {});
};

class FakeService : public QObject
{
    Q_OBJECT
public:
    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString webSocketBaseUrl() const; // "ws://127.0.0.1:<port>"

    // Every later request with this method and path (without query) gets the response.
    void route(const QByteArray &method, const QString &path, const FakeResponse &response);
    void route(const QByteArray &method, const QString &path, FakeHandler handler);
    // Unrouted requests get 404 with a JSON envelope.

    const std::vector<RecordedRequest> &requests() const { return m_requests; }
    std::vector<RecordedRequest> requests(const QByteArray &method, const QString &path) const;
    int count(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }
    int responsesCompleted() const { return m_completed; }

    // WebSocket scripting: called for every new peer, and for every text frame a peer
    // sends (after it is recorded).
    void onWebSocketConnected(std::function<void(FakeWebSocketPeer &)> script)
    {
        m_wsConnected = std::move(script);
    }
    void onWebSocketText(std::function<void(FakeWebSocketPeer &, const QString &)> script)
    {
        m_wsText = std::move(script);
    }
    const std::vector<std::unique_ptr<FakeWebSocketPeer>> &webSockets() const { return m_peers; }

    // Closes every open connection at once (HTTP and WebSocket).
    void dropAllConnections();

signals:
    void requestReceived();

private:
    friend class FakeConnection;
    FakeResponse respond(const RecordedRequest &request);
    void record(const RecordedRequest &request);
    void handOverToWebSocket(QTcpSocket *socket);
    void acceptWebSocket();

    QTcpServer *m_server;
    QWebSocketServer *m_wsServer;
    std::vector<std::pair<std::pair<QByteArray, QString>, FakeHandler>> m_routes;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::unique_ptr<FakeWebSocketPeer>> m_peers;
    std::function<void(FakeWebSocketPeer &)> m_wsConnected;
    std::function<void(FakeWebSocketPeer &, const QString &)> m_wsText;
    QList<QPointer<QObject>> m_connections; // FakeConnection objects
    int m_completed = 0;
};

} // namespace corvane::test
