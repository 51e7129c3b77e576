/*
 * Builds the paths of one agent session; the messages path extends the session path, so both
 * encode the id alike.
 */
#include "Endpoints.h"

#include "UrlEncoding.h"

namespace corvane::api::endpoint {

QString agentSessionPath(const QString &sessionId)
{
    return agentSessions.url() + QLatin1Char('/') + QString::fromLatin1(encodeUriComponent(sessionId));
}

QString agentSessionMessagesPath(const QString &sessionId)
{
    return agentSessionPath(sessionId) + QStringLiteral("/messages");
}

} // namespace corvane::api::endpoint
