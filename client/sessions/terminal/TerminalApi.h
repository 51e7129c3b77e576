#pragma once

// The REST operations on terminal sessions and the address of the terminal socket. The
// REST operations go through the service client, so they share its base address, token,
// time-out and sign-out on a rejected token; none of them throws.

#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace corvane::api {
class ServiceClient;
}

namespace corvane::terminal {

struct OpenedTerminal
{
    QString sessionId;
    QString initialOutput;
};

// Whether a failed reply means the request never completed (no answer, or no answer in
// time), as opposed to an answer that refused it.
bool requestNotCompleted(const api::ApiEnvelope &reply);

Task<api::ApiEnvelope> openTerminalSession(
    api::ServiceClient *client, QString connectionId, int cols, int rows);
Task<api::ApiEnvelope> execInTerminal(api::ServiceClient *client, QString sessionId, QString command);
Task<api::ApiEnvelope> writeTerminalInput(api::ServiceClient *client, QString sessionId, QString input);
Task<api::ApiEnvelope> readTerminalOutput(api::ServiceClient *client, QString sessionId);
Task<api::ApiEnvelope> resizeTerminal(api::ServiceClient *client, QString sessionId, int cols, int rows);
Task<api::ApiEnvelope> closeTerminalSession(api::ServiceClient *client, QString sessionId);

// The terminal socket's address for a connection: the base's scheme, host and port
// only, "/ws/terminal", ws or wss as the base is http or https, and the connection and
// size as query keys. The token never goes into the address.
struct SocketUrl
{
    QUrl url;
    QString error; // set when there is no address
};
SocketUrl buildTerminalSocketUrl(const QString &serverBaseUrl, const QString &connectionId,
    std::optional<int> cols = std::nullopt, std::optional<int> rows = std::nullopt);

} // namespace corvane::terminal
