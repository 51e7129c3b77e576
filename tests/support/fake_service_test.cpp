/*
 * Drives the fake service with Qt's own HTTP and WebSocket clients over loopback and checks both
 * what the client received and what the fake recorded. Client and fake share the test's thread, so
 * bytes move only while an event loop runs, which here means inside waitUntil. Most HTTP tests go
 * through fetch, which turns one request into a finished result; the stall and upload cases hold
 * the reply themselves because they need it while it is still running.
 */
#include "tests/support/FakeService.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

using namespace corvane;
using namespace corvane::test;
using namespace std::string_view_literals;

namespace {

// The outcome of one request, copied out of the reply so that it can be checked after the reply is
// gone.
struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray reason;
    QList<QByteArray> pieces; // as readyRead delivered them
    QByteArray body() const { return pieces.join(); }
};

// Sends one request and runs the event loop until the reply finishes or the bound passes; a
// timeout is reported as a test failure, but the fields are still filled from whatever arrived.
Fetched fetch(QNetworkAccessManager &network, const QNetworkRequest &request,
    const QByteArray &method = "GET", const QByteArray &body = {}, int timeoutMs = 5000)
{
    // A null body selects the overload without one, while an empty but non-null array is still
    // sent as a body.
    QNetworkReply *reply = body.isNull() ? network.sendCustomRequest(request, method)
                                         : network.sendCustomRequest(request, method, body);
    Fetched fetched;
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply, [&] { fetched.pieces.append(reply->readAll()); });
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, timeoutMs));
    // Bytes still buffered at the end become a last piece. This read is often empty, and empty
    // arrays are removed next so that the number of pieces counts real deliveries.
    fetched.pieces.append(reply->readAll());
    fetched.pieces.removeAll(QByteArray());
    fetched.error = reply->error();
    // Stays 0 when no status line arrived, because an invalid variant converts to 0.
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    reply->deleteLater();
    return fetched;
}

QNetworkRequest requestTo(const FakeService &fake, const QByteArray &pathAndQuery)
{
    // Building the URL from its encoded form keeps escapes such as %20 as the test wrote them,
    // which the rawQuery check relies on.
    return QNetworkRequest(QUrl::fromEncoded(fake.baseUrl().toUtf8() + pathAndQuery));
}

TEST(FakeService, AnswersScriptedRoutesAndRecordsRequests)
{
    FakeService fake;
    FakeResponse teapot = FakeResponse::json(Json { { "code", "X" } }, 418);
    teapot.statusText = "I'm a teapot";
    fake.route("POST", "/api/v1/thing", teapot);
    QNetworkAccessManager network;

    // The query covers order, a repeated key, escaped UTF-8, a literal plus and an empty value in
    // one request.
    QNetworkRequest request = requestTo(fake, "/api/v1/thing?b=2&a=%E4%BD%A0%20x&a=1+1&empty=");
    request.setRawHeader("X-Probe", "yes");
    request.setRawHeader("Content-Type", "application/json");
    const Fetched got = fetch(network, request, "POST", R"({"k":"v"})");
    EXPECT_EQ(got.status, 418);
    EXPECT_EQ(got.reason, "I'm a teapot");
    EXPECT_EQ(parseJson(got.body()).value_or(nullptr), (Json { { "code", "X" } }));

    ASSERT_EQ(fake.requests().size(), 1u);
    // This refers into the fake's own vector, so read it before the next fetch: another recorded
    // request may reallocate the vector.
    const RecordedRequest &seen = fake.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/v1/thing");
    EXPECT_EQ(seen.rawQuery, "b=2&a=%E4%BD%A0%20x&a=1+1&empty=");
    // The key a appears twice and both values must survive: %E4%BD%A0%20x decodes to three UTF-8
    // bytes forming one character, then a space and x, whereas 1+1 is left alone.
    const QList<QPair<QString, QString>> query { { "b", "2" }, { "a", QString::fromUtf8("你 x") },
        { "a", "1+1" }, { "empty", "" } };
    EXPECT_EQ(seen.query, query) << "decoded, in order, '+' kept";
    EXPECT_EQ(seen.header("x-probe"), "yes");
    EXPECT_EQ(seen.json(), (Json { { "k", "v" } }));

    // Unrouted paths get a 404 envelope; a second request may reuse the connection.
    EXPECT_EQ(fetch(network, requestTo(fake, "/nowhere")).status, 404);
    EXPECT_EQ(fake.count("GET", "/nowhere"), 1);
}

TEST(FakeService, SplitsBodiesAnywhereIncludingInsideACharacter)
{
    // The text is 2 + 3 + 3 = 8 bytes, so cuts at 3 and 6 give pieces of 3, 3 and 2 bytes, and
    // both cuts fall inside a character.
    const QByteArray text = QString::fromUtf8("ab你好").toUtf8(); // 'a' 'b' then two 3-byte characters
    for (const bool chunked : { false, true }) {
        SCOPED_TRACE(chunked ? "chunked" : "content-length");
        FakeService fake;
        FakeResponse response = FakeResponse::raw(text, "text/plain; charset=utf-8");
        response.chunked = chunked;
        response.splitAt = { 3, 6 }; // "ab" + first byte of 你 | rest of 你 + first of 好 | rest
        // The pause gives the client time to read each piece by itself. Sent back to back, pieces
        // could merge into one readyRead and the count of three would not hold.
        response.pieceDelayMs = 60;
        fake.route("GET", "/stream", response);
        QNetworkAccessManager network;
        const Fetched got = fetch(network, requestTo(fake, "/stream"));
        EXPECT_EQ(got.error, QNetworkReply::NoError);
        EXPECT_EQ(got.body(), text);
        // Stops here on a wrong count, since the lines below index into the list. The last piece
        // needs no check of its own: the whole body was compared above.
        ASSERT_EQ(got.pieces.size(), 3);
        EXPECT_EQ(got.pieces[0], text.left(3));
        EXPECT_EQ(got.pieces[1], text.mid(3, 3));
    }
}

TEST(FakeService, DelaysCutsAndStalls)
{
    FakeService fake;
    FakeResponse slow = FakeResponse::envelope();
    slow.headerDelayMs = 150;
    fake.route("GET", "/slow", slow);
    FakeResponse cut = FakeResponse::raw(QByteArray(100, 'x'));
    // Only 40 of the 100 body bytes are sent before the connection closes.
    cut.closeAfter = 40;
    fake.route("GET", "/cut", cut);
    FakeResponse stalled = FakeResponse::envelope();
    stalled.stallAfterHeaders = true;
    fake.route("GET", "/stall", stalled);
    QNetworkAccessManager network;

    QElapsedTimer clock;
    // The clock starts before the request, so the elapsed time includes the whole 150 ms header
    // delay.
    clock.start();
    EXPECT_EQ(fetch(network, requestTo(fake, "/slow")).status, 200);
    EXPECT_GE(clock.elapsed(), 150);

    const Fetched cutOff = fetch(network, requestTo(fake, "/cut"));
    EXPECT_NE(cutOff.error, QNetworkReply::NoError) << "the client notices the body was cut";
    // An upper bound, not an exact size: the client may drop bytes it had buffered when it reports
    // the error.
    EXPECT_LE(cutOff.body().size(), 40);

    QNetworkReply *hanging = network.get(requestTo(fake, "/stall"));
    bool headers = false;
    // metaDataChanged shows that the headers arrived, which separates a stalled body from a
    // request that got no answer at all.
    QObject::connect(hanging, &QNetworkReply::metaDataChanged, hanging, [&] { headers = true; });
    EXPECT_TRUE(waitUntil([&] { return headers; }));
    // Here the wait is meant to time out: 200 ms pass with the reply still open. Dropping the
    // connections is then what lets it finish.
    EXPECT_FALSE(waitUntil([&] { return hanging->isFinished(); }, 200));
    fake.dropAllConnections();
    EXPECT_TRUE(waitUntil([&] { return hanging->isFinished(); }));
    delete hanging;
}

TEST(FakeService, RecordsMultipartParts)
{
    FakeService fake;
    fake.route("POST", "/upload", FakeResponse::envelope());
    QNetworkAccessManager network;
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(
        QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="a b.txt")");
    file.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    // The payload holds a line that looks like a boundary and a zero byte, to show that parts are
    // cut at the real boundary only. The sv suffix keeps all 29 bytes; read as a C string, the
    // text would end after 25.
    const std::string_view payload = "line1\r\n--not-a-boundary\r\n\0end"sv;
    file.setBody(QByteArray(payload.data(), qsizetype(payload.size())));
    form->append(file);
    QHttpPart field;
    field.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="path")");
    field.setBody("/srv/app");
    form->append(field);
    QNetworkReply *reply = network.post(requestTo(fake, "/upload"), form);
    // The network manager does not take ownership of the form, and the form must live until the
    // upload ends. As a child of the reply it is deleted together with it.
    form->setParent(reply);
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    delete reply;

    ASSERT_EQ(fake.requests().size(), 1u);
    const auto &parts = fake.requests().front().parts;
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].fileName, "a b.txt");
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(parts[0].body, QByteArray(payload.data(), qsizetype(payload.size())));
    EXPECT_EQ(parts[1].name, "path");
    EXPECT_EQ(parts[1].body, "/srv/app");
}

TEST(FakeService, WebSocketFramesBothWaysAndCloseAtWill)
{
    FakeService fake;
    // Both scripts are set before the client connects, because the greeting is sent as soon as the
    // peer appears.
    fake.onWebSocketConnected([](FakeWebSocketPeer &peer) { peer.sendText("hello"); });
    fake.onWebSocketText([](FakeWebSocketPeer &peer, const QString &text) { peer.sendText("echo:" + text); });

    QWebSocket client;
    QStringList received;
    QObject::connect(
        &client, &QWebSocket::textMessageReceived, &client, [&](const QString &t) { received.append(t); });
    QNetworkRequest request(QUrl(fake.webSocketBaseUrl() + "/ws/terminal?connectionId=7&cols=80"));
    request.setRawHeader("Authorization", "Bearer abc");
    client.open(request);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; })) << "greeting frame";
    EXPECT_EQ(received.front(), "hello");
    client.sendTextMessage(QString::fromUtf8("ls 你"));
    // The text script runs after the frame is recorded, so once the echo is back the frame is also
    // in peer.texts.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.back(), QString::fromUtf8("echo:ls 你"));

    ASSERT_EQ(fake.webSockets().size(), 1u);
    FakeWebSocketPeer &peer = *fake.webSockets().front();
    EXPECT_EQ(peer.requestUrl.path(), "/ws/terminal");
    EXPECT_EQ(peer.requestUrl.query(), "connectionId=7&cols=80");
    EXPECT_EQ(peer.texts, QStringList { QString::fromUtf8("ls 你") });

    peer.close(QWebSocketProtocol::CloseCodePolicyViolated, "bye");
    // Close code and reason are read only after the closing handshake has brought the client to
    // the unconnected state.
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(client.closeReason(), "bye");
}

} // namespace
