#pragma once

// The client's access to the agent on the workspace service: the agents on offer, chat
// sessions and their stored messages, starting a run whose events stream back as
// newline-delimited JSON, and cancelling a run. The queries never throw: a failure is
// logged and gives an empty result.

#include "AgentTypes.h"
#include "RunEvents.h"

#include "client/core/async/Task.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace corvane::api {
class ServiceClient;
}

namespace corvane::agent {

// Session summaries and stored messages keep every field of the service's record;
// `id` and `agentId` become texts and `createdAt`/`updatedAt` milliseconds (or absent).
using SessionSummary = Json;
using StoredMessage = Json;

// A number stays; a text is parsed as a date and time; anything else is absent.
std::optional<qint64> normaliseTimestamp(const Json &value);
SessionSummary normaliseSessionSummary(const Json &record);
StoredMessage normaliseStoredMessage(const Json &record);

struct RunRequest
{
    QString agentType;
    QString sessionId;
    QString message;
    std::optional<QString> terminalSessionId;
    QString preferredLanguage; // empty: the current UI language
};

// Exactly one of onDone and onError is called per run, unless the run was aborted.
struct RunCallbacks
{
    std::function<void(const AgentStep &partial)> onStep;
    std::function<void(const QString &answerSoFar)> onText;
    std::function<void(const QString &finalText)> onDone;
    std::function<void(const QString &message)> onError;
    // The service has no model for the agent; the run then ends with onDone.
    std::function<void()> onModelMissing;
};

// Stops reading the run; no callback of the run is called after it. Safe to call more
// than once, and from inside a callback.
using AbortRun = std::function<void()>;

class AgentApi : public QObject
{
    Q_OBJECT
public:
    AgentApi(api::ServiceClient *client, const LanguageStore *language, QString webHost,
        QObject *parent = nullptr);

    Task<QList<AgentInfo>> queryAgentList();
    Task<std::optional<QString>> createSession(QString agentType);
    Task<QList<SessionSummary>> queryChatSessions(QString agentType, int limit = 30);
    Task<std::optional<SessionSummary>> queryChatSession(QString sessionId);
    Task<QList<StoredMessage>> queryChatMessages(QString sessionId, QString agentType, int limit = 100);
    Task<bool> cancelRunStream(QString agentType, QString sessionId);

    AbortRun reactChatStream(const RunRequest &request, RunCallbacks callbacks);

    StepList rebuildStepsFromEvents(const QList<Json> &events) const
    {
        return agent::rebuildStepsFromEvents(events, texts());
    }
    QString describeAgentError(
        const QString &text, const QString &errorCode = {}, const QString &action = {}) const
    {
        return agent::describeAgentError(texts(), text, errorCode, action);
    }
    AgentTexts texts() const { return { m_language, m_webHost }; }
    const LanguageStore *language() const { return m_language; }

private:
    QPointer<api::ServiceClient> m_client;
    const LanguageStore *m_language;
    QString m_webHost;
};

} // namespace corvane::agent
