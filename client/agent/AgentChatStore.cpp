/*
 * Keeps the chat sessions with their messages and steps in memory and announces changes by
 * signals. Session summaries from the service are merged by id into the held list, then the stored
 * messages of the current session are fetched and rebuilt. While a run streams, text and steps are
 * folded into the held message, and decisions the user has already taken are kept. A method that
 * waits on the service checks a guarded pointer before it touches the store again, and looks
 * sessions up anew, because the store or its list may have changed meanwhile.
 */
#include "AgentChatStore.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>

namespace corvane::agent {

namespace {

const QString kUntitled = QStringLiteral("新会话");

// Only a number counts. The summaries arrive normalised, so a date is already in milliseconds or
// has been removed.
std::optional<qint64> timeField(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number())
        return std::nullopt;
    return qint64(it->get<double>());
}

std::optional<int> countField(const Json &record)
{
    const auto it = record.find("messageCount");
    if (it == record.end() || !it->is_number())
        return std::nullopt;
    return int(it->get<double>());
}

// A streamed step combined with its match among the message's current steps (null: none).
AgentStep combineWithMatch(const AgentStep *match, const AgentStep &given)
{
    if (!match)
        return given;
    AgentStep combined = mergeStep(*match, given);
    // A decision taken while the run streams survives later updates of the step.
    if (match->userActionRequired && match->userActionRequired->decided() && given.userActionRequired) {
        // The new update supplies the action, the match supplies the decision. A step confirmed at
        // 5000 that streams in again undecided stays confirmed with resolvedAt 5000, and keeps its
        // status if it had one.
        combined.status = match->status ? match->status : given.status;
        combined.userActionRequired = given.userActionRequired;
        combined.userActionRequired->resolution = match->userActionRequired->resolution;
        combined.userActionRequired->resolvedAt = match->userActionRequired->resolvedAt;
    }
    return combined;
}

} // namespace

AgentChatStore::AgentChatStore(AgentApi *api, LocalStorage *storage, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_storage(storage)
    , m_log(storage)
{
}

qint64 AgentChatStore::now() const
{
    return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch();
}

const ChatSession *AgentChatStore::session(const QString &id) const
{
    for (const ChatSession &s : m_sessions) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

// The pointer leads into m_sessions, so it holds only until a session is added or removed, and
// must not be kept across a co_await.
ChatSession *AgentChatStore::find(const QString &id)
{
    for (ChatSession &s : m_sessions) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

const ChatSession *AgentChatStore::currentSession() const
{
    return m_currentSessionId ? session(*m_currentSessionId) : nullptr;
}

// Counts the sessions held: with two present the next number is 3. It has to be read before the
// new session is appended, or it would come out one too high.
int AgentChatStore::nextNumber() const
{
    return int(m_sessions.size()) + 1;
}

QString AgentChatStore::numberedName() const
{
    // A throwaway session that has only a number lets sessionTitle produce the default name.
    ChatSession numbered;
    numbered.number = nextNumber();
    return sessionTitle(numbered, m_api ? m_api->texts() : AgentTexts {});
}

void AgentChatStore::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

Task<void> AgentChatStore::fetchAgents()
{
    QPointer<AgentChatStore> self(this);
    const QList<AgentInfo> list = co_await m_api->queryAgentList();
    if (!self)
        co_return;
    std::optional<QString> preferred;
    for (const AgentInfo &agent : list) {
        if (agent.agentId == QLatin1String(kDefaultAgentId))
            preferred = agent.agentId;
    }
    if (!preferred && !list.isEmpty())
        preferred = list.first().agentId;
    // A choice that is still on offer stays. Otherwise the default agent takes over, or the first
    // in the list; an empty list, which a failed query gives too, clears the choice.
    const bool currentListed = m_currentAgentId
        && std::any_of(
            list.begin(), list.end(), [this](const AgentInfo &a) { return a.agentId == *m_currentAgentId; });
    m_agents = list;
    emit agentsChanged();
    if (currentListed)
        co_return;
    setCurrentAgentId(preferred);
    // An open session of another agent is closed when the agent changes, but stays open when there
    // is no agent to change to.
    if (const ChatSession *current = currentSession(); current && preferred && current->agentId != *preferred)
        setCurrentSession(std::nullopt);
}

void AgentChatStore::setCurrentAgentId(const std::optional<QString> &agentId)
{
    if (m_currentAgentId == agentId)
        return;
    m_currentAgentId = agentId;
    emit currentAgentIdChanged();
}

Task<std::optional<QString>> AgentChatStore::createServerSession(QString agentId)
{
    QPointer<AgentChatStore> self(this);
    // Cleared before the attempt, so an earlier error does not remain after a success.
    setError(std::nullopt);
    const std::optional<QString> id = co_await m_api->createSession(agentId);
    if (!self)
        co_return std::nullopt;
    if (!id) {
        setError(QString::fromUtf8(kCreateFailed));
        co_return std::nullopt;
    }
    ChatSession created;
    created.id = *id;
    created.agentId = agentId;
    created.name = numberedName();
    created.number = nextNumber();
    created.createdAt = now();
    m_sessions.append(created);
    // The list is announced before the current id, so a listener that looks up the new current
    // session finds it.
    emit sessionsChanged();
    setCurrentSession(*id);
    co_return id;
}

QString AgentChatStore::createLocalDraftSession(const QString &agentId)
{
    // An empty draft of the same agent is used again instead of making a second one.
    for (const ChatSession &s : m_sessions) {
        if (isLocalDraft(s.id) && s.agentId == agentId && s.messages.isEmpty()) {
            setCurrentSession(s.id);
            return s.id;
        }
    }
    ChatSession draft;
    // The id is the prefix followed by the time in milliseconds; isLocalDraft later tells such an
    // id from one given by the service.
    draft.id = QString::fromLatin1(kDraftPrefix) + QString::number(now());
    draft.agentId = agentId;
    draft.name = numberedName();
    draft.number = nextNumber();
    draft.createdAt = now();
    draft.messageCount = 0;
    // Only one empty draft at a time, whatever its agent.
    m_sessions.removeIf([](const ChatSession &s) { return isLocalDraft(s.id) && s.messages.isEmpty(); });
    m_sessions.append(draft);
    emit sessionsChanged();
    setCurrentSession(draft.id);
    return draft.id;
}

Task<void> AgentChatStore::loadChatSessions()
{
    QPointer<AgentChatStore> self(this);
    auto chooseAgent = [this]() -> std::optional<QString> {
        if (m_currentAgentId)
            return m_currentAgentId;
        if (!m_agents.isEmpty())
            return m_agents.first().agentId;
        return std::nullopt;
    };
    std::optional<QString> agent = chooseAgent();
    if (!agent) {
        // No agent is known yet, so the list is fetched once; if that gives none either, the load
        // ends here.
        co_await fetchAgents();
        if (!self)
            co_return;
        agent = chooseAgent();
        if (!agent)
            co_return;
    }
    QList<SessionSummary> list = co_await m_api->queryChatSessions(*agent, kSessionListLimit);
    if (!self)
        co_return;
    // With nothing found for this agent, the query is repeated without an agent, so that sessions
    // of other agents can still be shown.
    if (list.isEmpty()) {
        list = co_await m_api->queryChatSessions(QString(), kSessionListLimit);
        if (!self)
            co_return;
    }
    // A session without messages, or without a count, is left out. If none remains, the held list
    // stays as it is.
    list.removeIf([](const SessionSummary &s) { return countField(s).value_or(0) <= 0; });
    if (list.isEmpty())
        co_return;

    for (const SessionSummary &summary : list) {
        const QString id = stringField(summary, "id");
        const QString title = stringField(summary, "title");
        // The pointer stays valid through the turn: m_sessions grows only when nothing was found,
        // and then the pointer is null.
        ChatSession *held = find(id);
        ChatSession next;
        next.id = id;
        next.agentId = stringField(summary, "agentId");
        // A title equal to kUntitled counts as none. Such a session keeps its held name and number
        // or gets the next ones: with two sessions held, two new untitled ones become 3 and 4, as
        // each append raises the count. Number 0 goes with a title from the service.
        const bool titled = !title.isEmpty() && title != kUntitled;
        next.name = titled ? title : held ? held->name : numberedName();
        next.number = titled ? 0 : held ? held->number : nextNumber();
        // A summary carries no messages here, so those already held are carried over; otherwise
        // the merge would empty an open chat.
        next.messages = held ? held->messages : QList<AgentMessage> {};
        next.createdAt = timeField(summary, "createdAt").value_or(now());
        next.updatedAt = timeField(summary, "updatedAt");
        next.messageCount = countField(summary);
        if (held)
            *held = next;
        else
            m_sessions.append(next);
    }
    emit sessionsChanged();

    // An open session stays current as long as it is held; otherwise the first one of the reply is
    // opened.
    if (!m_currentSessionId || !session(*m_currentSessionId))
        setCurrentSession(stringField(list.first(), "id"));
    if (!m_currentAgentId) {
        if (const ChatSession *current = currentSession(); current && !current->agentId.isEmpty())
            setCurrentAgentId(current->agentId);
    }
    if (m_currentSessionId)
        co_await loadSessionMessages(*m_currentSessionId);
}

// The id is taken by value, because the caller's own, such as m_currentSessionId, may change while
// the coroutine waits.
Task<void> AgentChatStore::loadSessionMessages(QString sessionId)
{
    QPointer<AgentChatStore> self(this);
    // A draft exists only in this store, so there is nothing to fetch for it.
    if (isLocalDraft(sessionId)) {
        setCurrentSession(sessionId);
        co_return;
    }
    QString agent;
    if (const ChatSession *known = session(sessionId))
        agent = known->agentId;
    // The message query needs an agent type. For a session that is not held, or held without an
    // agent, the summary is fetched first to learn it.
    if (agent.isEmpty()) {
        const std::optional<SessionSummary> summary = co_await m_api->queryChatSession(sessionId);
        if (!self)
            co_return;
        if (summary) {
            ChatSession *held = find(sessionId);
            ChatSession next;
            next.id = sessionId;
            next.agentId = stringField(*summary, "agentId");
            const QString title = stringField(*summary, "title");
            next.name = !title.isEmpty() ? title : held ? held->name : numberedName();
            next.number = !title.isEmpty() ? 0 : held ? held->number : nextNumber();
            next.messages = held ? held->messages : QList<AgentMessage> {};
            // Times and counts missing from the summary keep the held values; a creation time
            // known to neither side becomes the current time.
            next.createdAt = timeField(*summary, "createdAt").value_or(held ? held->createdAt : now());
            next.updatedAt = timeField(*summary, "updatedAt");
            if (!next.updatedAt && held)
                next.updatedAt = held->updatedAt;
            next.messageCount = countField(*summary);
            if (!next.messageCount && held)
                next.messageCount = held->messageCount;
            if (held)
                *held = next;
            else
                m_sessions.append(next);
            emit sessionsChanged();
            agent = next.agentId;
            if (!agent.isEmpty())
                setCurrentAgentId(agent);
        }
    }
    // Last resort: the chosen agent, then the first on offer. With neither, the method returns
    // before it changes the current session.
    if (agent.isEmpty())
        agent = m_currentAgentId.value_or(m_agents.isEmpty() ? QString() : m_agents.first().agentId);
    if (agent.isEmpty())
        co_return;
    setCurrentSession(sessionId);

    const QList<StoredMessage> stored = co_await m_api->queryChatMessages(sessionId, agent, kHistoryLimit);
    if (!self)
        co_return;
    // Read after the wait, so that messages added and decisions taken in the meantime are
    // included.
    const QList<AgentMessage> held
        = session(sessionId) ? session(sessionId)->messages : QList<AgentMessage> {};
    QList<AgentMessage> rebuilt;
    try {
        rebuilt = rebuildHistory(stored, { m_api->texts(), &m_log, sessionId, now() });
        copyDecisions(rebuilt, held);
    } catch (const std::exception &error) {
        qWarning().noquote() << "[agentStore] failed to reconstruct history messages:" << error.what();
        // One record that cannot be rebuilt must not cost the user the whole history. The list is
        // assigned anew, so nothing half rebuilt is left in it.
        rebuilt = plainHistory(stored, now());
    }
    // queryChatMessages gives an empty list for a failure as well, so an empty reply must not wipe
    // messages already held.
    if (stored.isEmpty() && !held.isEmpty())
        rebuilt = held;
    // A run streaming into this session holds the newest state of it: its answer is
    // growing in a message the service has not stored yet. Replacing the messages now
    // would lose that answer and leave the run writing into a message that is gone.
    if (m_runningSession == sessionId && !held.isEmpty()) {
        setCurrentSession(sessionId);
        co_return;
    }

    ChatSession *target = find(sessionId);
    if (!target) {
        setCurrentSession(sessionId);
        co_return;
    }
    // The count never shrinks here, because the query returns a limited number of messages: with
    // 40 known and 30 rebuilt it stays 40.
    if (!stored.isEmpty())
        target->messageCount = std::max<int>(target->messageCount.value_or(0), int(rebuilt.size()));
    // Copied before setMessages, since a listener of its signal may change the list that target
    // points into.
    const QString sessionAgent = target->agentId;
    setMessages(sessionId, rebuilt);
    setCurrentSession(sessionId);
    if (!sessionAgent.isEmpty())
        setCurrentAgentId(sessionAgent);
}

void AgentChatStore::setMessages(const QString &sessionId, QList<AgentMessage> messages)
{
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    target->messages = std::move(messages);
    emit messagesReset(sessionId);
}

void AgentChatStore::setCurrentSession(const std::optional<QString> &sessionId)
{
    if (m_currentSessionId == sessionId)
        return;
    m_currentSessionId = sessionId;
    emit currentSessionIdChanged();
}

void AgentChatStore::addMessage(const QString &sessionId, const AgentMessage &message)
{
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    // A message whose id is already present is ignored, and no signal is sent; updates go through
    // the methods below.
    for (const AgentMessage &m : target->messages) {
        if (m.id == message.id)
            return;
    }
    target->messages.append(message);
    emit messageAdded(sessionId, message.id);
}

void AgentChatStore::updateMessage(const QString &sessionId, const QString &messageId, const QString &content)
{
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    for (AgentMessage &m : target->messages) {
        if (m.id == messageId) {
            if (m.content == content)
                return;
            m.content = content;
            emit messageChanged(sessionId, messageId);
            return;
        }
    }
}

// Takes only the new piece, so a long answer is not handed over and compared in full for each part
// that arrives, as it would be with updateMessage.
void AgentChatStore::appendMessageText(const QString &sessionId, const QString &messageId, QStringView piece)
{
    if (piece.isEmpty())
        return;
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    // The streamed message is the last one or close to it.
    for (auto it = target->messages.rbegin(); it != target->messages.rend(); ++it) {
        if (it->id == messageId) {
            it->content.append(piece);
            emit messageChanged(sessionId, messageId);
            return;
        }
    }
}

void AgentChatStore::updateMessageSteps(
    const QString &sessionId, const QString &messageId, const StepList &steps)
{
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    for (AgentMessage &m : target->messages) {
        if (m.id != messageId)
            continue;
        // The match pointers below lead into this list, which stays unchanged until the new steps
        // are complete and replace those of the message.
        const StepList current = m.steps.value_or(StepList {});
        // Looked up by call id and by index and type: a run of thousands of steps sends
        // the whole list with every event.
        QHash<QString, qsizetype> byCallId;
        QHash<QPair<int, QString>, qsizetype> byIndex;
        // Runs backwards because QHash::insert replaces an existing entry: with the same call id
        // at 1 and 4, position 4 goes in first and 1 then overwrites it.
        for (qsizetype i = current.size() - 1; i >= 0; --i) {
            const AgentStep &c = current[i];
            const QString callId = c.toolCallId.value_or(QString());
            if (!callId.isEmpty())
                byCallId.insert(callId, i); // the first one wins, as in a search from the front
            byIndex.insert({ c.stepIndex, c.stepType }, i);
        }
        // Takes its order and length from the given list, so a held step that has no counterpart
        // there is dropped.
        StepList next;
        next.reserve(steps.size());
        for (const AgentStep &given : steps) {
            const AgentStep *match = nullptr;
            const QString callId = given.toolCallId.value_or(QString());
            if (!callId.isEmpty()) {
                if (const auto it = byCallId.constFind(callId); it != byCallId.cend())
                    match = &current[*it];
            }
            // The fallback also finds a step that was first held without a call id and now arrives
            // with one.
            if (!match) {
                if (const auto it = byIndex.constFind({ given.stepIndex, given.stepType });
                    it != byIndex.cend())
                    match = &current[*it];
            }
            next.append(combineWithMatch(match, given));
        }
        m.steps = next;
        emit messageChanged(sessionId, messageId);
        return;
    }
}

void AgentChatStore::updateMessageStep(
    const QString &sessionId, const QString &messageId, const StepList &steps, qsizetype changed)
{
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    for (AgentMessage &m : target->messages) {
        if (m.id != messageId)
            continue;
        const qsizetype have = m.steps ? m.steps->size() : 0;
        // The short path needs lists that line up: equal in length, or the given one longer by one
        // with the change at its end. With 5 steps held, 5 given and changed 2, step 2 is
        // replaced; 6 given and changed 5 appends; 7 given, or an index out of range, goes to the
        // whole-list update.
        const bool lined = changed >= 0 && changed < steps.size()
            && ((steps.size() == have && changed < have) || (steps.size() == have + 1 && changed == have));
        if (!lined) {
            updateMessageSteps(sessionId, messageId, steps);
            return;
        }
        if (!m.steps)
            m.steps = StepList {};
        StepList &current = *m.steps;
        const AgentStep &given = steps[changed];
        // The match as the whole-list update finds it: the first step with the call id,
        // else the first with the index and type.
        const AgentStep *match = nullptr;
        const QString callId = given.toolCallId.value_or(QString());
        if (!callId.isEmpty()) {
            for (const AgentStep &c : std::as_const(current)) {
                if (c.toolCallId && *c.toolCallId == callId) {
                    match = &c;
                    break;
                }
            }
        }
        if (!match) {
            for (const AgentStep &c : std::as_const(current)) {
                if (c.sameStepAs(given)) {
                    match = &c;
                    break;
                }
            }
        }
        // Combined before the list is written to, because match points into it and an append may
        // move its elements.
        AgentStep combined = combineWithMatch(match, given);
        if (changed < have)
            current[changed] = std::move(combined);
        else
            current.append(std::move(combined));
        emit messageChanged(sessionId, messageId);
        return;
    }
}

void AgentChatStore::resolveUserAction(
    const QString &sessionId, const QString &command, const QString &resolution)
{
    const qint64 at = now();
    // Recorded before the session is looked up, so the decision is logged even when the session is
    // not held. loadSessionMessages hands the same log to rebuildHistory.
    m_log.record(sessionId, command, resolution, at);
    ChatSession *target = find(sessionId);
    if (!target)
        return;
    // The latest pending action: the last undecided one in the last message that has one.
    int latestMessage = -1;
    int latestStep = -1;
    // Searched before any step is decided, since deciding one would change which is the last
    // pending.
    for (int mi = int(target->messages.size()) - 1; mi >= 0 && latestMessage < 0; --mi) {
        const auto &steps = target->messages[mi].steps;
        if (!steps)
            continue;
        for (int si = int(steps->size()) - 1; si >= 0; --si) {
            const auto &action = (*steps)[si].userActionRequired;
            if (action && !action->decided()) {
                latestMessage = mi;
                latestStep = si;
                break;
            }
        }
    }
    const QString wanted = normalizeCommand(command);
    bool decidedAny = false;
    for (int mi = 0; mi < target->messages.size(); ++mi) {
        AgentMessage &message = target->messages[mi];
        if (!message.steps)
            continue;
        bool changed = false;
        for (int si = 0; si < message.steps->size(); ++si) {
            AgentStep &step = (*message.steps)[si];
            if (!step.userActionRequired || step.userActionRequired->decided())
                continue;
            // An empty text on either side matches nothing: it would otherwise be contained
            // in every command and decide actions the user never looked at. Only the
            // latest pending action is decided then.
            const bool matches = commandsMatch(normalizeCommand(step.userActionRequired->command), wanted);
            // Decides the latest action without a match only if no earlier one was decided; it
            // comes last in this walk, so decidedAny is final by then. With "ls" and "pwd"
            // pending, "ls" decides the first and leaves "pwd" open, while "df" matches neither
            // and decides only "pwd".
            const bool isLatest = !decidedAny && mi == latestMessage && si == latestStep;
            if (!matches && !isLatest)
                continue;
            decideStep(step, resolution, at);
            decidedAny = true;
            changed = true;
        }
        // One signal for each message, however many of its steps were decided.
        if (changed)
            emit messageChanged(sessionId, message.id);
    }
}

void AgentChatStore::setInputText(const QString &text)
{
    if (m_inputText == text)
        return;
    m_inputText = text;
    emit inputTextChanged();
}

void AgentChatStore::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

// The session is stored before the loading signal goes out, so a listener sees both in agreement.
// While it is set, loadSessionMessages leaves the messages held for that session alone.
void AgentChatStore::setRunningSession(const std::optional<QString> &sessionId)
{
    m_runningSession = sessionId;
    setLoading(sessionId.has_value());
}

void AgentChatStore::reset()
{
    m_runningSession.reset();
    const bool hadSession = m_currentSessionId.has_value();
    // Cleared together with the list before the first signal, so no listener meets a current id
    // whose session is gone. The agents, the chosen agent and the last error stay as they are.
    m_currentSessionId.reset();
    m_sessions.clear();
    emit sessionsChanged();
    if (hadSession)
        emit currentSessionIdChanged();
    setInputText(QString());
    setLoading(false);
}

} // namespace corvane::agent
