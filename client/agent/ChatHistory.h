#pragma once

// The chat's messages and sessions, and the rebuild of a session's stored history into
// the same message-and-step shape a live run produces: tool messages grouped under
// their assistant answer, stored stream events replayed into steps, action markers
// shown as the decisions they were, and the decisions the user took applied again.

#include "AgentApi.h"
#include "AgentTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane {
class LocalStorage;
}

namespace corvane::agent {

struct AgentMessage
{
    QString id;
    QString role; // "user", "assistant" or "system"
    QString content; // Markdown; for a user message the display text
    qint64 timestamp = 0;
    std::optional<StepList> steps;
    QList<Json> attachments; // images sent with a user message in this client
    bool operator==(const AgentMessage &) const = default;

    bool hasSteps() const { return steps && !steps->isEmpty(); }
};

struct ChatSession
{
    QString id;
    QString agentId;
    QString name;
    QList<AgentMessage> messages;
    qint64 createdAt = 0;
    std::optional<qint64> updatedAt;
    std::optional<int> messageCount;
    // A session without a title of its own is "Chat {number}", shown in the language of
    // the moment (`name` holds it in the language it was made in); 0: it has a title.
    int number = 0;
};

// The session's title as the UI shows it now.
QString sessionTitle(const ChatSession &session, const AgentTexts &texts);

// Tags removed, entities decoded, white space collapsed, trimmed.
QString toPlainText(const QString &text);
inline QString normalizeCommand(const QString &command)
{
    return toPlainText(command);
}
// Both not empty, and equal or one containing the other.
bool commandsMatch(const QString &normalisedA, const QString &normalisedB);

// A user message without the server-context block the client puts in front of it.
QString stripServerContext(const QString &text);
QString stripServerContext(const QString &role, const QString &text);

struct ActionMarker
{
    QString resolution; // "confirmed", "canceled", "stdin_sent", "manual_done"
    QString command; // trimmed content of the ```bash block
    QString displayKey; // translation key of the text shown instead of the marker
};
std::optional<ActionMarker> parseActionMarker(const QString &text);
// The text shown for a marker message in the current language.
QString markerDisplayText(const ActionMarker &marker, const AgentTexts &texts);

// The decisions the user took, per session and normalised command, in local storage;
// they survive reloads of the history, which the service stores without them.
class ResolutionLog
{
public:
    static constexpr const char *kStorageKey = "tolvern.agent.userActionResolutions.v1";

    explicit ResolutionLog(LocalStorage *storage)
        : m_storage(storage)
    {
    }
    void record(const QString &sessionId, const QString &command, const QString &resolution, qint64 at);
    // Decides every undecided action of `messages` that a logged command matches.
    void apply(const QString &sessionId, QList<AgentMessage> &messages) const;

private:
    Json read() const;
    LocalStorage *m_storage;
};

// Decides `step` (its action gets the resolution and the time).
void decideStep(AgentStep &step, const QString &resolution, qint64 at);

struct RebuildContext
{
    AgentTexts texts;
    ResolutionLog *log = nullptr; // decisions found in markers are recorded here
    QString sessionId;
    qint64 now = 0;
};

// Throws when a stored message is malformed beyond what the rules can skip.
QList<AgentMessage> rebuildHistory(const QList<StoredMessage> &stored, const RebuildContext &context);
// The steps of one stored assistant message, from its "react_event" steps.
StepList rebuildStoredSteps(const StoredMessage &message, const AgentTexts &texts, QString *answer = nullptr);
// Plain fallback: user, assistant and system messages only, without steps.
QList<AgentMessage> plainHistory(const QList<StoredMessage> &stored, qint64 now);
// After a reload of a session: decisions the client held survive the rebuild.
void copyDecisions(QList<AgentMessage> &rebuilt, const QList<AgentMessage> &held);

} // namespace corvane::agent
