#pragma once

// The AI conversation as the client holds it: the agents on offer and the chosen one,
// every chat session known to the client with its messages and steps, the composer's
// text and whether a run streams. Stored history is rebuilt into the shape of a live
// run; a local draft stands in for a session until its first message.

#include "AgentApi.h"
#include "ChatHistory.h"

#include "client/core/async/Task.h"

#include <QObject>

#include <functional>
#include <optional>

namespace corvane::agent {

class AgentChatStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kDraftPrefix = "local_draft_";
    static constexpr const char *kCreateFailed = "创建会话失败";
    static constexpr int kSessionListLimit = 30;
    static constexpr int kHistoryLimit = 300;

    AgentChatStore(AgentApi *api, LocalStorage *storage, QObject *parent = nullptr);

    AgentApi *api() const { return m_api; }
    const QList<AgentInfo> &agents() const { return m_agents; }
    std::optional<QString> currentAgentId() const { return m_currentAgentId; }
    const QList<ChatSession> &sessions() const { return m_sessions; }
    const ChatSession *session(const QString &id) const;
    std::optional<QString> currentSessionId() const { return m_currentSessionId; }
    const ChatSession *currentSession() const;
    QString inputText() const { return m_inputText; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }
    static bool isLocalDraft(const QString &id) { return id.startsWith(QLatin1String(kDraftPrefix)); }

    Task<void> fetchAgents();
    void setCurrentAgentId(const std::optional<QString> &agentId);
    // The new session's id; none (and `error` set) when the service gave none.
    Task<std::optional<QString>> createServerSession(QString agentId);
    QString createLocalDraftSession(const QString &agentId);
    QString newConversation(const QString &agentId) { return createLocalDraftSession(agentId); }
    Task<void> loadChatSessions();
    Task<void> loadSessionMessages(QString sessionId);
    void setCurrentSession(const std::optional<QString> &sessionId);

    void addMessage(const QString &sessionId, const AgentMessage &message);
    void updateMessage(const QString &sessionId, const QString &messageId, const QString &content);
    // Adds a streamed piece to the end of a message. The store holds the only copy of the
    // growing text, so each piece costs its own length, not the length of the answer.
    void appendMessageText(const QString &sessionId, const QString &messageId, QStringView piece);
    void updateMessageSteps(const QString &sessionId, const QString &messageId, const StepList &steps);
    // The same for a stream that changed only the step at `changed` of its list since the
    // last update (the one `mergeInto` returned): that step alone is combined, so each
    // event of a run of thousands of steps costs one step, not the whole list. Lists that
    // do not line up with the held steps take the whole-list update.
    void updateMessageStep(
        const QString &sessionId, const QString &messageId, const StepList &steps, qsizetype changed);
    void resolveUserAction(const QString &sessionId, const QString &command, const QString &resolution);

    void setInputText(const QString &text);
    void setLoading(bool loading);
    // The session a run streams into (none: no run); loading follows it. The messages of
    // that session are not replaced by a reload of its history while the run lasts.
    void setRunningSession(const std::optional<QString> &sessionId);
    std::optional<QString> runningSessionId() const { return m_runningSession; }
    // Sign-out: sessions, the current session, the composer and the loading flag go;
    // the agents stay.
    void reset();

    void setClock(std::function<qint64()> now) { m_now = std::move(now); }
    qint64 now() const;

signals:
    void agentsChanged();
    void currentAgentIdChanged();
    void sessionsChanged(); // a session was added, removed or renamed
    void currentSessionIdChanged();
    void messagesReset(const QString &sessionId); // the whole list was replaced
    void messageAdded(const QString &sessionId, const QString &messageId);
    void messageChanged(const QString &sessionId, const QString &messageId);
    void inputTextChanged();
    void loadingChanged();
    void errorChanged();

private:
    ChatSession *find(const QString &id);
    QString numberedName() const;
    int nextNumber() const;
    void setError(const std::optional<QString> &error);
    void setMessages(const QString &sessionId, QList<AgentMessage> messages);

    AgentApi *m_api;
    LocalStorage *m_storage;
    ResolutionLog m_log;
    QList<AgentInfo> m_agents;
    std::optional<QString> m_currentAgentId;
    QList<ChatSession> m_sessions;
    std::optional<QString> m_currentSessionId;
    QString m_inputText;
    bool m_loading = false;
    std::optional<QString> m_runningSession;
    std::optional<QString> m_error;
    std::function<qint64()> m_now;
};

} // namespace corvane::agent
