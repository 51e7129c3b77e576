/*
 * Drives one chat exchange at a time from a typed text or a marker to a finished assistant message
 * in the store. The start coroutine takes the lock, passes through its awaits, puts a user message
 * and an empty assistant message into the store and then opens the stream, whose callbacks fill
 * that assistant message. A run ends through finish, stop or onSessionExpired, and each of them
 * clears m_run, so callbacks that arrive later find no matching id. A marker that comes while the
 * controller is busy waits in m_queued, and scheduleQueued starts it once the busy flags are down.
 */
#include "RunController.h"

#include "ActionMarkers.h"

#include "client/core/i18n/LanguageStore.h"

#include <QDebug>
#include <QTimer>

namespace corvane::agent {

namespace {

QString runLanguage(const LanguageStore *language)
{
    return language ? language->language() : QString::fromLatin1(LanguageStore::kEnglish);
}

} // namespace

// Neither pointer is owned. The store is dereferenced without a check and must outlive the
// controller, while the language store may be null: texts then fall back to their keys and runs to
// English.
RunController::RunController(AgentChatStore *store, const LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_language(language)
{
}

RunController::~RunController()
{
    // A run still streaming must not call into a controller that is gone.
    if (m_run && m_run->abort)
        std::exchange(m_run->abort, {})();
}

QString RunController::t(const QString &key) const
{
    return m_language ? m_language->t(key) : key;
}

Task<bool> RunController::send(QString typed, QList<Json> images)
{
    co_return co_await start(std::move(typed), std::move(images), false);
}

void RunController::sendMarker(const QString &text)
{
    if (isBusy()) {
        m_queued = text;
        emit stateChanged();
        return;
    }
    // A marker that goes out now replaces one still waiting, so an older decision cannot follow a
    // newer one.
    m_queued.reset();
    // Nobody awaits this task, so the result of start is dropped here; failures reach the user
    // through statusText.
    start(text, {}, true).detach();
}

void RunController::decide(const UserActionRequest &action, ActionDecision decision, const QString &key)
{
    // The decision is stored before any marker goes out, so the card is already resolved when the
    // marker's run begins, or while the marker waits in the queue.
    if (const auto session = m_store->currentSessionId())
        m_store->resolveUserAction(*session, action.command, decisionResolution(decision));
    if (const auto message = decisionMessage(decision, action.command, key)) {
        sendMarker(*message);
        return;
    }
    // A cancel: the agent is not told; a marker of an earlier decision on this card that
    // still waits for the run to end goes too.
    dropQueued();
    emit stateChanged();
}

// The way out of start when it fails before a run exists. Both flags must fall before
// scheduleQueued, which does nothing while the controller is busy.
void RunController::release()
{
    m_sendLock = false;
    m_preparing = false;
    emit stateChanged();
    scheduleQueued();
}

// The controller may be destroyed or the current session changed while this coroutine is
// suspended. That is why self is tested after each co_await before a member is touched, and why
// the agent id is copied before the first one.
Task<bool> RunController::start(QString typed, QList<Json> images, bool marker)
{
    QPointer<RunController> self(this);
    if (isBusy() || !m_store->currentAgentId())
        co_return false;
    if (typed.isEmpty() && images.isEmpty())
        co_return false;
    // Set before the first co_await: a second send that arrives during the deployment or the
    // session creation sees isBusy and is refused.
    m_sendLock = true;
    m_preparing = true;
    emit stateChanged();
    const QString agent = *m_store->currentAgentId();

    // Attached local projects are deployed first, when the user asked for it.
    DeploymentPreparation deployment;
    if (!marker && m_hooks.prepareDeployment) {
        deployment = co_await m_hooks.prepareDeployment(typed);
        if (!self)
            co_return false;
        // Nothing has been added to the chat yet and draftTaken has not been emitted, so the
        // composer keeps its text after a failed deployment.
        if (!deployment.ok) {
            release();
            emit statusText(
                deployment.error.isEmpty() ? t(QStringLiteral("deploymentPrepFailed")) : deployment.error);
            co_return false;
        }
    }

    // A draft (or nothing) becomes a session on the service before the first message.
    const ChatSession *current = m_store->currentSession();
    if (!current || AgentChatStore::isLocalDraft(current->id)) {
        const std::optional<QString> created = co_await m_store->createServerSession(agent);
        if (!self)
            co_return false;
        if (!created) {
            release();
            emit statusText(m_store->error().value_or(QString()));
            co_return false;
        }
    }
    // Read afresh from the store, because the session pointer above was taken before the await and
    // may name the replaced draft.
    const std::optional<QString> currentId = m_store->currentSessionId();
    if (!currentId) {
        release();
        co_return false;
    }
    const QString sessionId = *currentId;
    // The terminal the deployment worked in wins over the one the hook reports; with neither, the
    // run gets no terminal.
    const std::optional<QString> terminal = deployment.terminalSessionId
        ? deployment.terminalSessionId
        : (m_hooks.terminalSession ? m_hooks.terminalSession() : std::nullopt);
    ComposedMessage composed;
    if (marker)
        composed = m_hooks.composeMarker ? m_hooks.composeMarker(typed, sessionId, terminal)
                                         : ComposedMessage { typed, typed };
    else
        composed = m_hooks.composeMessage
            ? m_hooks.composeMessage(typed, sessionId, terminal, deployment.extraContext)
            : ComposedMessage { typed + deployment.extraContext, typed };

    const qint64 now = m_store->now();
    // The ids come from the clock: with now = 5000 the user message is msg_5000 and the assistant
    // message msg_5001, while both carry the timestamp 5000.
    const QString userId = QStringLiteral("msg_%1").arg(now);
    const QString assistantId = QStringLiteral("msg_%1").arg(now + 1);
    const quint64 runId = ++m_lastRunId;
    // The run must exist before the stream opens, since the callbacks compare their id with it.
    // From here m_run itself keeps the controller busy, so m_preparing can fall; m_sendLock stays
    // set until the run ends.
    m_run = Run { runId, agent, sessionId, assistantId, {} };
    m_preparing = false;
    m_store->addMessage(sessionId,
        { userId, QStringLiteral("user"), composed.displayText, now, std::nullopt,
            marker ? QList<Json> {} : images });
    if (!marker) {
        m_store->setInputText(QString());
        emit draftTaken();
    }
    m_store->setRunningSession(sessionId);
    m_store->addMessage(
        sessionId, { assistantId, QStringLiteral("assistant"), QString(), now, std::nullopt, {} });

    // Every callback first asks whether its run is still the current one.
    auto current_ = [self, runId]() -> RunController * {
        return self && self->m_run && self->m_run->id == runId ? self.data() : nullptr;
    };
    // Shared by pointer because the callbacks outlive this coroutine's frame. Each partial step is
    // folded into this one list, and the position mergeInto returns tells the store which entry
    // changed.
    auto steps = std::make_shared<StepList>();
    RunCallbacks callbacks;
    callbacks.onStep = [current_, steps, sessionId, assistantId](const AgentStep &partial) {
        RunController *c = current_();
        if (!c)
            return;
        const qsizetype changed = mergeInto(*steps, partial);
        c->m_store->updateMessageStep(sessionId, assistantId, *steps, changed);
    };
    callbacks.onText = [current_, sessionId, assistantId](const QString &text) {
        if (RunController *c = current_())
            c->m_store->updateMessage(sessionId, assistantId, text);
    };
    auto modelMissing = std::make_shared<bool>(false);
    callbacks.onModelMissing = [current_, modelMissing] {
        *modelMissing = true;
        if (RunController *c = current_())
            c->setModelMissing(true);
    };
    callbacks.onDone = [current_, runId, sessionId, assistantId, modelMissing](const QString &text) {
        RunController *c = current_();
        if (!c)
            return;
        // A run that ends without reporting a missing model proves there is one, so an earlier
        // warning is cleared; a run that did report it leaves the warning standing.
        if (!*modelMissing)
            c->setModelMissing(false);
        // An empty final text leaves in place what onText has already written.
        if (!text.isEmpty())
            c->m_store->updateMessage(sessionId, assistantId, text);
        c->finish(runId, false);
    };
    callbacks.onError = [current_, runId, sessionId, assistantId](const QString &message) {
        RunController *c = current_();
        if (!c)
            return;
        qWarning().noquote() << "[reactChatStream] error:" << message;
        // The error replaces any partial answer in the message; the steps are kept and settled by
        // finish.
        c->m_store->updateMessage(
            sessionId, assistantId, c->t(QStringLiteral("requestFailed")) + QStringLiteral(": ") + message);
        c->finish(runId, true);
    };
    AbortRun abort = m_store->api()->reactChatStream(
        { agent, sessionId, composed.sentText, terminal, runLanguage(m_language) }, std::move(callbacks));
    // The stream may end inside the call above, and finish has then already cleared m_run. The
    // handle is stored only while this run is still current.
    if (m_run && m_run->id == runId)
        m_run->abort = std::move(abort);
    else if (abort)
        abort(); // it ended before the stream could even be held
    emit stateChanged();
    co_return true;
}

void RunController::settleSteps(const QString &sessionId, const QString &messageId, const QString &status)
{
    // A run that has ended has no step still at work: the step that was running when the
    // end came takes the run's outcome, so a finished run never shows "running".
    const ChatSession *session = m_store->session(sessionId);
    if (!session)
        return;
    for (const AgentMessage &m : session->messages) {
        if (m.id != messageId || !m.steps)
            continue;
        StepList steps = *m.steps;
        bool changed = false;
        for (AgentStep &step : steps) {
            // A step waiting for an undecided user action keeps its status, since the user can
            // still answer it after the run. With two steps in progress, one of them such a card,
            // a failed run turns only the other one to "failure".
            if (step.status == QLatin1String("in_progress")
                && !(step.userActionRequired && !step.userActionRequired->decided())) {
                step.status = status;
                changed = true;
            }
        }
        if (changed)
            m_store->updateMessageSteps(sessionId, messageId, steps);
        return;
    }
}

void RunController::finish(quint64 runId, bool failed)
{
    if (!m_run || m_run->id != runId)
        return;
    // Taken out first, so that the controller no longer counts as streaming when the signals below
    // reach their listeners, and a second call with the same id returns at the check above.
    const Run run = *std::exchange(m_run, std::nullopt);
    settleSteps(run.session, run.assistantId, failed ? QStringLiteral("failure") : QStringLiteral("success"));
    m_sendLock = false;
    m_store->setRunningSession(std::nullopt);
    if (m_hooks.refreshBilling)
        m_hooks.refreshBilling();
    emit stateChanged();
    emit runFinished();
    scheduleQueued();
}

void RunController::stop()
{
    if (!m_run)
        return;
    // From here on no callback of this run does anything: the next send may start at
    // once, and whatever the stopped stream still delivers is dropped.
    Run run = *std::exchange(m_run, std::nullopt);
    m_sendLock = false;
    m_preparing = false;
    m_queued.reset();
    m_store->setRunningSession(std::nullopt);

    if (const ChatSession *session = m_store->session(run.session)) {
        for (const AgentMessage &m : session->messages) {
            if (m.id != run.assistantId)
                continue;
            // The cancelled text is written only when nothing has arrived; a partial answer or
            // existing steps stay as they are.
            if (m.content.trimmed().isEmpty() && !m.hasSteps())
                m_store->updateMessage(run.session, run.assistantId, t(QStringLiteral("cancelled")));
            break;
        }
    }
    settleSteps(run.session, run.assistantId, QStringLiteral("stopped"));

    // The service is asked to stop the run of that session; the local reading stops
    // when it has answered, or after a short wait when it does not.
    AbortRun abort = std::move(run.abort);
    auto aborted = std::make_shared<bool>(false);
    // Called by the timer and by the cancel task, whichever comes first. Copies of the lambda
    // share the flag, so the stream is aborted once.
    auto abortOnce = [abort, aborted] {
        if (!*aborted) {
            *aborted = true;
            if (abort)
                abort();
        }
    };
    auto *fallback = new QTimer(this);
    fallback->setSingleShot(true);
    connect(fallback, &QTimer::timeout, this, [abortOnce, fallback] {
        abortOnce();
        fallback->deleteLater();
    });
    fallback->start(m_stopFallbackMs);
    // Everything the coroutine needs comes in as a parameter, because parameters are copied into
    // its frame, while captures would die with the lambda object when stop returns.
    auto cancel = [](AgentApi *api, QString agentId, QString sessionId, std::function<void()> done,
                      QPointer<QTimer> timer) -> Task<void> {
        try {
            co_await api->cancelRunStream(agentId, sessionId);
        } catch (const std::exception &error) {
            // A failed cancel request is only logged; the local abort below still follows.
            qWarning().noquote() << "[cancelRunStream] failed:" << error.what();
        }
        // Null when the fallback has already fired and been deleted, or when the controller took
        // its child timer with it.
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        done();
    };
    cancel(m_store->api(), run.agent, run.session, abortOnce, fallback).detach();
    if (m_hooks.refreshBilling)
        m_hooks.refreshBilling();
    emit stateChanged();
}

// Unlike stop, this aborts the local reading at once and sends no cancel request. A waiting marker
// is dropped as well.
void RunController::onSessionExpired()
{
    if (m_run && m_run->abort)
        std::exchange(m_run->abort, {})();
    m_run.reset();
    m_sendLock = false;
    m_preparing = false;
    m_deploying = false;
    m_queued.reset();
    m_store->setRunningSession(std::nullopt);
    emit stateChanged();
}

void RunController::setModelMissing(bool missing)
{
    if (m_modelMissing == missing)
        return;
    m_modelMissing = missing;
    emit modelMissingChanged(missing);
}

void RunController::setDeploying(bool deploying)
{
    if (m_deploying == deploying)
        return;
    m_deploying = deploying;
    emit stateChanged();
    // The end of a deployment may be what a waiting marker needs; when deploying has just begun,
    // isBusy makes this call do nothing.
    scheduleQueued();
}

void RunController::scheduleQueued()
{
    if (!m_queued || isBusy())
        return;
    // Moved out of m_queued, so a second call before the timer fires cannot send the same marker
    // twice.
    const QString text = *std::exchange(m_queued, std::nullopt);
    // On the next turn of the event loop: the run that just ended finishes its own
    // callback first.
    QPointer<RunController> self(this);
    QTimer::singleShot(0, this, [self, text] {
        if (!self)
            return;
        // Another send may have started before this turn of the event loop; the marker then goes
        // back into the queue and waits for that run to finish.
        if (self->isBusy())
            self->m_queued = text;
        else
            self->start(text, {}, true).detach();
    });
}

} // namespace corvane::agent
