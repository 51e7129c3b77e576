/*
 * Wraps each terminal session operation in a coroutine that packs its arguments into JSON, awaits
 * one service endpoint and hands the reply envelope back unchanged, so callers judge failure
 * themselves, with requestNotCompleted() to tell a lost request from a refused one. Strings are
 * taken by value because the coroutine outlives the caller's statement; the client is a bare
 * pointer and must stay alive until the call finishes. The socket address is built separately,
 * without any request.
 */
#include "TerminalApi.h"

#include "client/core/api/Endpoints.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/api/UrlEncoding.h"

namespace corvane::terminal {

using api::ApiEnvelope;
namespace endpoint = api::endpoint;

bool requestNotCompleted(const ApiEnvelope &reply)
{
    return reply.code == QLatin1String(api::code::kNetworkError)
        || reply.code == QLatin1String(api::code::kTimeout);
}

Task<ApiEnvelope> openTerminalSession(api::ServiceClient *client, QString connectionId, int cols, int rows)
{
    const Json body { { "connectionId", toStd(connectionId) }, { "cols", cols }, { "rows", rows } };
    co_return co_await client->call(endpoint::terminalOpen, body);
}

Task<ApiEnvelope> execInTerminal(api::ServiceClient *client, QString sessionId, QString command)
{
    const Json body { { "sessionId", toStd(sessionId) }, { "command", toStd(command) } };
    co_return co_await client->call(endpoint::terminalExec, body);
}

Task<ApiEnvelope> writeTerminalInput(api::ServiceClient *client, QString sessionId, QString input)
{
    const Json body { { "sessionId", toStd(sessionId) }, { "input", toStd(input) } };
    co_return co_await client->call(endpoint::terminalWrite, body);
}

Task<ApiEnvelope> readTerminalOutput(api::ServiceClient *client, QString sessionId)
{
    // Reading and closing send the session id in the query and pass no body, unlike the other
    // operations.
    const Json query { { "sessionId", toStd(sessionId) } };
    co_return co_await client->call(endpoint::terminalRead, std::nullopt, query);
}

Task<ApiEnvelope> resizeTerminal(api::ServiceClient *client, QString sessionId, int cols, int rows)
{
    const Json body { { "sessionId", toStd(sessionId) }, { "cols", cols }, { "rows", rows } };
    co_return co_await client->call(endpoint::terminalResize, body);
}

Task<ApiEnvelope> closeTerminalSession(api::ServiceClient *client, QString sessionId)
{
    const Json query { { "sessionId", toStd(sessionId) } };
    co_return co_await client->call(endpoint::terminalClose, std::nullopt, query);
}

SocketUrl buildTerminalSocketUrl(const QString &serverBaseUrl, const QString &connectionId,
    std::optional<int> cols, std::optional<int> rows)
{
    if (serverBaseUrl.isEmpty())
        return { {}, QStringLiteral("Corvane server URL is not configured") };
    const QUrl base(serverBaseUrl);
    QUrl url;
    // Any scheme other than https, including none, gives ws.
    url.setScheme(base.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(base.host());
    // QUrl reports -1 when the base names no port; leaving it unset keeps the scheme's default. A
    // base on https with port 8443 gives wss on 8443.
    if (base.port() != -1)
        url.setPort(base.port());
    url.setPath(endpoint::terminalSocket.url());
    // Each dimension falls back on its own: no cols with rows 40 asks for 120 by 40.
    const Json query { { "connectionId", toStd(connectionId) }, { "cols", cols.value_or(120) },
        { "rows", rows.value_or(24) } };
    // The query string arrives already percent-encoded, and strict mode keeps QUrl from trying to
    // repair it.
    url.setQuery(QString::fromLatin1(api::buildQueryString(query)), QUrl::StrictMode);
    return { url, {} };
}

} // namespace corvane::terminal
