/*
 * Runs the service on a thread of its own and talks to it from the test over real loopback
 * connections. HTTP calls go through start(), which sends, and finish(), which waits and turns the
 * outcome into one JSON value. SocketClient answers the sign-in by itself and sorts incoming
 * frames into terminal output and other messages, which the wait calls then search. Qt delivers
 * replies and frames through the event loop, so a test sees progress while it waits, not while it
 * blocks.
 */
#include "tests/server/support/ServiceHarness.h"

#include "client/sessions/terminal/OutputFrame.h"

#include "server/store/TokenStore.h"
#include "tests/support/Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace corvane::test {

ServiceHarness::ServiceHarness(int idleTimeoutSeconds, bool autoApprove, server::agent::AgentOptions agent)
{
    server::ServiceOptions options;
    options.listenAddress = "127.0.0.1";
    options.port = 0;
    options.dataDir = m_dataDir.path().toStdString();
    options.idleTimeoutSeconds = idleTimeoutSeconds;
    options.autoApprove = autoApprove;
    options.agent = std::move(agent);
    m_service = std::make_unique<server::Service>(options);
    // Port 0 is settled by listening, so the base URL is read afterwards. The token is issued
    // before the thread starts, while nothing else uses the service.
    m_service->listen();
    m_baseUrl = m_service->baseUrl();
    m_token = m_service->tokens().issue();
    m_thread = std::thread([this] { m_service->run(); });
}

ServiceHarness::~ServiceHarness()
{
    // The thread is inside run() on this object, so it has to return and be joined before the
    // service is destroyed. The data folder is a member declared earlier and outlives both.
    m_service->stop();
    m_thread.join();
    m_service.reset();
}

QNetworkReply *ServiceHarness::start(
    const char *method, const std::string &pathAndQuery, const Json &body, const std::string &token)
{
    // One manager, made on the first call and never deleted, serves all harnesses in the process.
    // Without a proxy, the machine's settings can't divert loopback requests.
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager();
        m->setProxy(QNetworkProxy::NoProxy);
        return m;
    }();
    QNetworkRequest request(QUrl(QString::fromStdString(m_baseUrl + pathAndQuery)));
    // "*" stands for the harness's own token; an empty token leaves the header out, which gives an
    // unauthenticated request.
    std::string bearer = token == "*" ? m_token : token;
    if (!bearer.empty())
        request.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + bearer));
    QByteArray payload;
    // A null body sends no payload and no content type, whereas an empty object is sent as "{}".
    if (!body.is_null()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        payload = QByteArray::fromStdString(body.dump());
    }
    return manager->sendCustomRequest(request, method, payload);
}

// Takes over the reply and schedules its deletion, so the caller must not use the pointer
// afterwards.
Json ServiceHarness::finish(QNetworkReply *reply)
{
    // On a timeout the last status and body keep the values of the request before.
    if (!waitUntil([reply] { return reply->isFinished(); }, 90000)) {
        reply->abort();
        reply->deleteLater();
        return { { "code", "TIMEOUT" } };
    }
    // Without an HTTP response, as when the connection is refused, the attribute is empty and the
    // status becomes 0, so the caller gets code "0".
    m_lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_lastBody = reply->readAll().toStdString();
    reply->deleteLater();
    auto parsed = server::parseJson(m_lastBody);
    // A 404 whose body is {"code":"X"} comes back as {"code":"404","body":{"code":"X"}}; a body
    // that isn't JSON is passed on as a string.
    if (m_lastStatus < 200 || m_lastStatus > 299)
        return { { "code", std::to_string(m_lastStatus) }, { "body", parsed ? *parsed : Json(m_lastBody) } };
    return parsed ? *parsed : Json { { "code", "NOT_JSON" } };
}

Json ServiceHarness::request(
    const char *method, const std::string &pathAndQuery, const Json &body, const std::string &token)
{
    return finish(start(method, pathAndQuery, body, token));
}

Json ServiceHarness::get(const std::string &pathAndQuery, const std::string &token)
{
    return request("GET", pathAndQuery, nullptr, token);
}

Json ServiceHarness::post(const std::string &pathAndQuery, const Json &body, const std::string &token)
{
    return request("POST", pathAndQuery, body, token);
}

Json ServiceHarness::put(const std::string &pathAndQuery, const Json &body, const std::string &token)
{
    return request("PUT", pathAndQuery, body, token);
}

SocketClient::SocketClient(const std::string &baseUrl)
    : m_baseUrl(baseUrl)
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        // Output frames are read the way the desktop client reads them.
        if (std::optional<QString> output = terminal::outputFrameText(text)) {
            m_output += output->toStdString();
            return;
        }
        auto message = server::parseJson(text.toStdString());
        if (!message)
            return;
        std::string type = server::stringField(*message, "type");
        // The request for a token is answered here and still recorded below, so a test can wait
        // for it by type.
        if (type == "auth_required") {
            Json auth = { { "type", "auth" }, { "token", m_token } };
            m_socket.sendTextMessage(QString::fromStdString(auth.dump()));
        } else if (type == "output") {
            // Both forms of output end up in one buffer in order of arrival and stay out of the
            // message list.
            m_output += server::stringField(*message, "output");
            return;
        }
        m_messages.push_back(std::move(*message));
    });
    QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { m_closed = true; });
}

SocketClient::~SocketClient()
{
    // Aborted while all members exist: the messages, the output and the closed flag are destroyed
    // before the socket, and its handlers write to them.
    m_socket.abort();
}

void SocketClient::open(const std::string &connectionId, const std::string &token, int cols, int rows)
{
    // Stored before connecting because the message handler sends it later. open() itself returns
    // without waiting for the connection.
    m_token = token;
    std::string ws = "ws" + m_baseUrl.substr(4) + "/ws/terminal?connectionId=" + connectionId
        + "&cols=" + std::to_string(cols) + "&rows=" + std::to_string(rows);
    m_socket.open(QUrl(QString::fromStdString(ws)));
}

// Messages are not consumed, so one that came earlier counts and a second wait for the same type
// returns at once.
bool SocketClient::waitForType(const std::string &type, int timeoutMs)
{
    return waitUntil(
        [&] {
            for (const auto &message : m_messages) {
                if (message.value("type", "") == type)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool SocketClient::waitForOutput(const std::string &needle, int timeoutMs)
{
    // Searches everything collected so far, so text split over two frames is found, and so is text
    // from before the call.
    return waitUntil([&] { return m_output.find(needle) != std::string::npos; }, timeoutMs);
}

void SocketClient::send(const Json &message)
{
    m_socket.sendTextMessage(QString::fromStdString(message.dump()));
}

void SocketClient::close()
{
    m_socket.close();
    // The closing handshake runs in the background; this gives it five seconds, and isClosed()
    // tells whether it finished.
    waitUntil([this] { return m_closed; }, 5000);
}

std::string SocketClient::sessionId() const
{
    for (const auto &message : m_messages) {
        if (message.value("type", "") == "ready")
            return message.value("sessionId", "");
    }
    return {};
}

} // namespace corvane::test
