#pragma once

// The agent runs of one chat, apart from any widget. A send goes through prepare
// (deploying attached projects when asked to), session (a draft becomes a session on
// the service), compose, stream, the fold of its events into the store, and finish.
//
// Every run has an identity. Each callback of a run checks it and does nothing once its
// run is no longer the current one (stopped, ended, the controller gone): the late end
// of a stopped run can then never release the lock or the stop handle of the run that
// came after it. Stop and cancel address the session the run streams into, whichever
// session the screen shows. A decision on an action card goes out as a marker message
// of its own and never passes through the composer, so the user's draft, its
// attachments and pasted images stay where they are.

#include "ActionMarkers.h"
#include "AgentChatStore.h"

#include "client/core/async/Task.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace corvane {
class LanguageStore;
}

namespace corvane::agent {

// What a send puts on the wire and on screen. Binding and attachments shape it.
struct ComposedMessage
{
    QString sentText;
    QString displayText;
};

// What the deployment of attached local projects hands to a send: text for the agent
// and the terminal it worked in, or the reason the send must not go.
struct DeploymentPreparation
{
    bool ok = true;
    QString error; // empty: the generic text
    QString extraContext;
    std::optional<QString> terminalSessionId;
};

class RunController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStopFallbackMs = 1500;

    // The sent and the shown text of a typed message (attachments, server context, the
    // deployment's extra context).
    using ComposeMessage = std::function<ComposedMessage(const QString &typed, const QString &sessionId,
        const std::optional<QString> &terminalSessionId, const QString &extraContext)>;
    // The same for a marker message: never any attachment of the composer.
    using ComposeMarker = std::function<ComposedMessage(
        const QString &marker, const QString &sessionId, const std::optional<QString> &terminalSessionId)>;
    using PrepareDeployment = std::function<Task<DeploymentPreparation>(const QString &typed)>;

    struct Hooks
    {
        // Default: the typed text (and the extra context when sent).
        ComposeMessage composeMessage;
        ComposeMarker composeMarker;
        // Runs before a typed send; unset: nothing to deploy.
        PrepareDeployment prepareDeployment;
        // The terminal session the run works in when the deployment names none.
        std::function<std::optional<QString>()> terminalSession;
        // Forces a billing refresh (after every run and every stop).
        std::function<void()> refreshBilling;
    };

    RunController(AgentChatStore *store, const LanguageStore *language, QObject *parent = nullptr);
    ~RunController() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    const Hooks &hooks() const { return m_hooks; }

    // A typed message with its images. True once its run streams; false when it was
    // refused (busy, nothing to send, no agent) or failed before the run (the reason
    // goes to statusText). The composer is emptied (draftTaken) only when the message
    // has gone into the chat.
    Task<bool> send(QString typed, QList<Json> images = {});
    // A marker message: sent now, or kept until the run ends (the newest one wins).
    void sendMarker(const QString &text);
    void dropQueued() { m_queued.reset(); }
    std::optional<QString> queuedText() const { return m_queued; }
    // Records the decision on the card's step of the current session and tells the
    // agent with its marker (`key` names the key for TerminalInput). Cancel sends
    // nothing and drops a marker still waiting.
    void decide(const UserActionRequest &action, ActionDecision decision, const QString &key = {});

    // Stops the running run: the service is asked to cancel that run's session; the
    // stream is read no more once it has answered, or after a short wait.
    void stop();
    // The token was rejected: the run stops being read and everything is free again.
    void onSessionExpired();
    void setDeploying(bool deploying);

    bool isStreaming() const { return m_run.has_value(); }
    bool isBusy() const { return m_run || m_sendLock || m_preparing || m_deploying; }
    bool sendLocked() const { return m_sendLock; }
    bool isDeploying() const { return m_deploying; }
    // The service answered that it has no model for the agent; cleared when a model has
    // been handed to it, or a run got an answer.
    bool modelMissing() const { return m_modelMissing; }
    void setModelMissing(bool missing);
    std::optional<QString> runningSessionId() const
    {
        return m_run ? std::optional<QString>(m_run->session) : std::nullopt;
    }
    void setStopFallbackMs(int ms) { m_stopFallbackMs = ms; }

signals:
    // Streaming, busy, the queue or the lock changed.
    void stateChanged();
    // A typed message went into the chat: the composer's draft is used up.
    void draftTaken();
    void statusText(const QString &text);
    void runFinished();
    void modelMissingChanged(bool missing);

private:
    struct Run
    {
        quint64 id = 0;
        QString agent;
        QString session;
        QString assistantId;
        AbortRun abort;
    };

    Task<bool> start(QString typed, QList<Json> images, bool marker);
    void release();
    void finish(quint64 runId, bool failed);
    void settleSteps(const QString &sessionId, const QString &messageId, const QString &status);
    void scheduleQueued();
    QString t(const QString &key) const;

    AgentChatStore *m_store;
    const LanguageStore *m_language;
    Hooks m_hooks;
    std::optional<Run> m_run;
    quint64 m_lastRunId = 0;
    bool m_sendLock = false;
    bool m_preparing = false;
    bool m_deploying = false;
    bool m_modelMissing = false;
    std::optional<QString> m_queued;
    int m_stopFallbackMs = kStopFallbackMs;
};

} // namespace corvane::agent
