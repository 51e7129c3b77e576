/*
 * Rebuilds a chat from the service's stored messages and keeps the user's decisions on actions
 * attached to its steps. rebuildHistory walks the messages in order, gathers tool messages into
 * one assistant message, replays stored events into steps and joins neighbouring plain answers.
 * Decisions come from marker texts in user messages, from ResolutionLog, which keeps them in local
 * storage by session and normalized command, and from a list already held, through copyDecisions.
 * plainHistory gives a simpler list without steps. The order of the stored messages matters, since
 * a marker is matched against what came before it.
 */
#include "ChatHistory.h"

#include "client/core/api/ApiEnvelope.h"
#include "client/core/storage/LocalStorage.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace corvane::agent {

namespace {

QString lowerRole(const Json &message)
{
    // Reading with a default throws on a JSON value that is not an object, so callers check the
    // message's kind first.
    return api::jsonText(message.value("role", Json())).toLower();
}

qint64 timestampOf(const Json &message, qint64 now)
{
    const auto it = message.find("createdAt");
    if (it != message.end() && it->is_number())
        return qint64(it->get<double>());
    // A message without a numeric time gets the caller's time, so the result is usable for display
    // in each case.
    return now;
}

// Unlike timestampOf, this tells a missing time apart, so that a group keeps the time it has
// instead of jumping to the present.
std::optional<qint64> createdAtOf(const Json &message)
{
    const auto it = message.find("createdAt");
    if (it != message.end() && it->is_number())
        return qint64(it->get<double>());
    return std::nullopt;
}

QString contentOf(const Json &message)
{
    return api::jsonText(message.value("content", Json()));
}

QString joinParts(const QString &a, const QString &b)
{
    // An empty side adds no separator: "a" and "" give "a", while "a" and "b" give the two with a
    // blank line between them.
    QStringList parts;
    if (!a.isEmpty())
        parts << a;
    if (!b.isEmpty())
        parts << b;
    return parts.join(QStringLiteral("\n\n"));
}

// The latest undecided action in `messages` whose command matches; searched from the
// last message and step backwards.
bool resolveLatestMatching(
    QList<AgentMessage> &messages, const QString &command, const QString &resolution, qint64 at)
{
    const QString wanted = normalizeCommand(command);
    for (qsizetype m = messages.size() - 1; m >= 0; --m) {
        if (!messages[m].steps)
            continue;
        StepList &steps = *messages[m].steps;
        for (qsizetype s = steps.size() - 1; s >= 0; --s) {
            const auto &action = steps[s].userActionRequired;
            // Passing over decided steps lets a repeated command be decided once per request: a
            // second marker for it reaches the next undecided step further back.
            if (!action || action->decided())
                continue;
            if (commandsMatch(normalizeCommand(action->command), wanted)) {
                decideStep(steps[s], resolution, at);
                return true;
            }
        }
    }
    return false;
}

} // namespace

// The result is for comparing texts, not for showing them. Line breaks and block ends become white
// space before the remaining tags go, otherwise "a<br>b" would read as "ab" instead of "a b".
// Entities are decoded after the tags are removed, so an escaped "&lt;b&gt;" survives as the text
// "<b>".
QString toPlainText(const QString &text)
{
    static const QRegularExpression breaks(
        QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnds(
        QStringLiteral("</(div|p|li)>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString out = text;
    out.replace(breaks, QStringLiteral("\n"));
    out.replace(blockEnds, QStringLiteral("\n"));
    out.replace(tags, QString());
    out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // Folds the newlines made above, too, so texts that differ just in layout compare equal.
    out.replace(spaces, QStringLiteral(" "));
    return out.trimmed();
}

bool commandsMatch(const QString &a, const QString &b)
{
    // An empty text is contained in every string, so without this test a request with no command
    // would match whatever was decided.
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Containment in either direction is enough: "sudo ls /tmp" matches "ls /tmp".
    return a == b || a.contains(b) || b.contains(a);
}

QString stripServerContext(const QString &text)
{
    // The block must open the text and runs to the first blank line: "Current server: web1", a
    // blank line and "check disk" leave "check disk". Without a blank line nothing is cut, though
    // the text is still trimmed.
    static const QRegularExpression block(
        QStringLiteral("^(?:当前服务器|Current server)\\s*[：:][\\s\\S]*?\\n{2,}"));
    QString out = text;
    out.remove(block);
    return out.trimmed();
}

QString stripServerContext(const QString &role, const QString &text)
{
    if (role.compare(QLatin1String("user"), Qt::CaseInsensitive) != 0)
        return text;
    return stripServerContext(text);
}

// A text counts as a decision when it holds a marker followed by a bash fence with a command in
// it. In the other cases the result is none, and rebuildHistory treats the message as ordinary
// user text.
std::optional<ActionMarker> parseActionMarker(const QString &text)
{
    struct Kind
    {
        const char *marker;
        const char *resolution;
        const char *key;
    };
    static const Kind kinds[] = {
        { "[TOLVERN_ACTION_CONFIRM]", "confirmed", "confirmedActionContinue" },
        { "[TOLVERN_ACTION_CANCEL]", "canceled", "actionCanceled" },
        { "[TOLVERN_ACTION_STDIN_SENT]", "stdin_sent", "manualActionCompleted" },
        { "[TOLVERN_ACTION_MANUAL_DONE]", "manual_done", "manualActionCompleted" },
    };
    static const QRegularExpression fence(QStringLiteral("```bash\\n([\\s\\S]*?)\\n```"));
    const Kind *found = nullptr;
    qsizetype at = -1;
    for (const Kind &kind : kinds) {
        const qsizetype index = text.indexOf(QLatin1String(kind.marker));
        // Keeps the marker that stands earliest in the text, whatever its place in the table.
        if (index >= 0 && (at < 0 || index < at)) {
            at = index;
            found = &kind;
        }
    }
    if (!found)
        return std::nullopt;
    // The search starts behind the marker, so a fence quoted before it is not taken for the
    // command.
    const auto match = fence.match(text, at + qsizetype(qstrlen(found->marker)));
    if (!match.hasMatch())
        return std::nullopt;
    const QString command = match.captured(1).trimmed();
    if (command.isEmpty())
        return std::nullopt;
    return ActionMarker { QString::fromLatin1(found->resolution), command, QString::fromLatin1(found->key) };
}

QString markerDisplayText(const ActionMarker &marker, const AgentTexts &texts)
{
    const QString text = texts.t(marker.displayKey);
    // A confirmation repeats the command under its text; the other decisions show the text alone.
    if (marker.resolution == QLatin1String("confirmed"))
        return text + QStringLiteral("\n\n```bash\n") + marker.command + QStringLiteral("\n```");
    return text;
}

void decideStep(AgentStep &step, const QString &resolution, qint64 at)
{
    if (!step.userActionRequired)
        return;
    // Just "canceled" counts as a failure; each other resolution marks the step successful.
    step.status
        = resolution == QLatin1String("canceled") ? QStringLiteral("failure") : QStringLiteral("success");
    step.userActionRequired->resolution = resolution;
    step.userActionRequired->resolvedAt = at;
}

// No storage, no entry, unreadable text and JSON of another kind all come back as an empty object,
// so callers can look up and add keys without checking the kind.
Json ResolutionLog::read() const
{
    if (!m_storage)
        return Json::object();
    const auto stored = m_storage->getItem(QString::fromLatin1(kStorageKey));
    if (!stored)
        return Json::object();
    const auto parsed = parseJson(*stored);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

void ResolutionLog::record(
    const QString &sessionId, const QString &command, const QString &resolution, qint64 at)
{
    const QString key = normalizeCommand(command);
    // An empty command is not stored, since commandsMatch would refuse it anyway.
    if (!m_storage || sessionId.isEmpty() || key.isEmpty())
        return;
    Json all = read();
    // Indexing creates a null entry for a session not seen before, and the test below turns it
    // into an object before a command is added.
    Json &entry = all[toStd(sessionId)];
    if (!entry.is_object())
        entry = Json::object();
    // Stored as session id, then normalized command, then the decision. A later decision on the
    // same command in that session replaces the earlier one.
    entry[toStd(key)] = { { "resolution", toStd(resolution) }, { "resolvedAt", at } };
    m_storage->setItem(QString::fromLatin1(kStorageKey), dumpJson(all));
}

void ResolutionLog::apply(const QString &sessionId, QList<AgentMessage> &messages) const
{
    const Json all = read();
    const auto it = all.find(toStd(sessionId));
    if (it == all.end() || !it->is_object() || it->empty())
        return;
    for (AgentMessage &message : messages) {
        if (!message.steps)
            continue;
        for (AgentStep &step : *message.steps) {
            // A step decided already, for instance by a marker in the history, keeps its decision;
            // the log fills the gaps.
            if (!step.userActionRequired || step.userActionRequired->decided())
                continue;
            const QString command = normalizeCommand(step.userActionRequired->command);
            for (const auto &[logged, decision] : it->items()) {
                if (!decision.is_object() || !commandsMatch(normalizeCommand(fromStd(logged)), command))
                    continue;
                // An entry without a resolution is passed over, and the search goes on to the next
                // one that matches.
                const QString resolution = stringField(decision, "resolution");
                if (resolution.isEmpty())
                    continue;
                decideStep(step, resolution, qint64(numberField(decision, "resolvedAt").value_or(0)));
                break;
            }
        }
    }
}

StepList rebuildStoredSteps(const StoredMessage &message, const AgentTexts &texts, QString *answer)
{
    const auto it = message.find("steps");
    // Returns before touching `answer`, so the caller's text stays as it was.
    if (it == message.end() || !it->is_array())
        return {};
    struct Stored
    {
        double index;
        double id;
        Json output;
    };
    std::vector<Stored> stored;
    for (const Json &step : *it) {
        if (!step.is_object() || stringField(step, "stepType") != QLatin1String("react_event"))
            continue;
        Json output = Json::object();
        // The output may arrive as an object or as JSON text. Text that does not parse becomes an
        // empty object, which the event filter further down drops.
        const auto raw = step.find("outputJson");
        if (raw != step.end()) {
            if (raw->is_object())
                output = *raw;
            else if (raw->is_string())
                output = parseJson(fromStd(raw->get<std::string>())).value_or(Json::object());
        }
        stored.push_back(
            { numberField(step, "stepIndex").value_or(0), numberField(step, "id").value_or(0), output });
    }
    // Events must be replayed in run order. Pairs of index and id (2,7), (1,9), (1,4) sort to
    // (1,4), (1,9), (2,7); a missing number counts as 0, and full ties keep their stored order.
    std::stable_sort(stored.begin(), stored.end(), [](const Stored &a, const Stored &b) {
        return a.index != b.index ? a.index < b.index : a.id < b.id;
    });
    QList<Json> events;
    for (const Stored &s : stored) {
        // The kind is tested again because stored text may parse to an array or a number.
        if (s.output.is_object() && s.output.contains("event") && s.output["event"].is_string())
            events.append(s.output);
    }
    return rebuildStepsFromEvents(events, texts, answer);
}

// `group` is the assistant message being built from tool messages, and it stays outside `out`
// until closed. A user message, two tool messages and an answer thus give two entries: the user's,
// and one assistant message with both steps and the answer.
QList<AgentMessage> rebuildHistory(const QList<StoredMessage> &stored, const RebuildContext &context)
{
    QList<AgentMessage> out;
    std::optional<AgentMessage> group;
    auto closeGroup = [&] {
        if (group) {
            out.append(*group);
            group.reset();
        }
    };
    for (const StoredMessage &message : stored) {
        // One entry of the wrong kind ends the whole rebuild with an exception, whereas
        // plainHistory skips such an entry.
        if (!message.is_object())
            throw std::runtime_error("stored message is not an object");
        const QString role = lowerRole(message);
        const QString storedId = api::jsonText(message.value("id", Json()));
        const qint64 timestamp = timestampOf(message, context.now);
        if (role == QLatin1String("user")) {
            if (const auto marker = parseActionMarker(contentOf(message))) {
                if (group) {
                    // The open group is not in `out` yet, so it is searched through a list of one
                    // and then written back.
                    QList<AgentMessage> one { *group };
                    resolveLatestMatching(one, marker->command, marker->resolution, timestamp);
                    group = one.first();
                }
                resolveLatestMatching(out, marker->command, marker->resolution, timestamp);
                // Recorded even if no step matched, so that the log can still be applied to the
                // finished list. Rebuilding therefore writes to storage when the context has a
                // log.
                if (context.log)
                    context.log->record(context.sessionId, marker->command, marker->resolution, timestamp);
                // The group must go out before the user's message to keep the order of the
                // conversation.
                closeGroup();
                out.append({ QStringLiteral("history_") + storedId, QStringLiteral("user"),
                    markerDisplayText(*marker, context.texts), timestamp, std::nullopt, {} });
                continue;
            }
        }
        if (role == QLatin1String("user") || role == QLatin1String("system")) {
            closeGroup();
            const QString content = contentOf(message);
            out.append({ QStringLiteral("history_") + storedId, role,
                role == QLatin1String("user") ? stripServerContext(content) : content, timestamp,
                std::nullopt, {} });
        } else if (role == QLatin1String("tool")) {
            // The first tool message opens the group and names it by its run, or by its own id
            // when there is no run id. The step list starts empty rather than unset, because the
            // code below dereferences it.
            if (!group) {
                const QString runId = api::jsonText(message.value("runId", Json()));
                group = AgentMessage { QStringLiteral("history_assistant_group_")
                        + (runId.isEmpty() ? storedId : runId),
                    QStringLiteral("assistant"), QString(), timestamp, StepList {}, {} };
            }
            QString toolName = api::jsonText(message.value("toolName", Json()));
            // The name comes from the message, then from its metadata, then falls back to "tool".
            if (toolName.isEmpty()) {
                const QString metadata = api::jsonText(message.value("metadataJson", Json()));
                if (const auto parsed = parseJson(metadata); parsed && parsed->is_object())
                    toolName = stringField(*parsed, "toolName");
            }
            StepList &steps = *group->steps;
            AgentStep step;
            step.stepType = QStringLiteral("tool_call");
            // Indexes count from 1 within the group: with two steps held, the next one gets 3.
            step.stepIndex = int(steps.size()) + 1;
            step.toolName = toolName.isEmpty() ? QStringLiteral("tool") : toolName;
            step.toolResult = contentOf(message);
            step.status = QStringLiteral("success");
            steps.append(step);
            if (const auto created = createdAtOf(message))
                group->timestamp = *created;
        } else if (role == QLatin1String("assistant")) {
            StepList steps;
            QString replayed;
            // A failed replay costs this message its steps, not the rest of the history.
            try {
                steps = rebuildStoredSteps(message, context.texts, &replayed);
            } catch (const std::exception &error) {
                qWarning().noquote() << "[agentStore] failed to rebuild persisted ReAct steps:"
                                     << error.what();
                steps.clear();
            }
            QString content = contentOf(message);
            // A run that ended before its first step (no model behind the agent) stored
            // no answer: its events say what the live run showed.
            if (content.trimmed().isEmpty() && steps.isEmpty())
                content = replayed;
            const QString plain = toPlainText(content);
            // Drops an answer that a result step already shows, so it does not appear twice:
            // content "<p>Done</p>" and a result "Done" both reduce to "Done", and the content is
            // cleared. The test for empty text keeps a blank answer from matching a blank error.
            if (!plain.isEmpty()) {
                for (const AgentStep &step : steps) {
                    if (step.stepType != QLatin1String("result"))
                        continue;
                    const QString stepText = step.content ? *step.content : step.text(step.error);
                    if (toPlainText(stepText) == plain || toPlainText(step.text(step.error)) == plain) {
                        content.clear();
                        break;
                    }
                }
            }
            if (group) {
                group->content = joinParts(group->content, content);
                // Replayed steps replace those made from tool messages, since both describe the
                // same run; without a replay the tool steps stay.
                if (!steps.isEmpty())
                    group->steps = steps;
                if (const auto created = createdAtOf(message))
                    group->timestamp = *created;
                // The answer ends the group, so a tool message after it opens a new one.
                closeGroup();
            } else {
                out.append({ QStringLiteral("history_") + storedId, QStringLiteral("assistant"), content,
                    timestamp, steps.isEmpty() ? std::nullopt : std::optional<StepList>(steps), {} });
            }
        }
        // Other roles are not part of the conversation.
    }
    // A history that ends on tool messages still has its group open here, and without this call
    // those steps would be lost.
    closeGroup();

    // Neighbouring plain answers read as one.
    QList<AgentMessage> merged;
    for (const AgentMessage &message : out) {
        // Both sides must be without steps, as joining would otherwise mix the answers of separate
        // runs.
        if (!merged.isEmpty() && message.role == QLatin1String("assistant")
            && merged.last().role == QLatin1String("assistant") && !message.hasSteps()
            && !merged.last().hasSteps()) {
            AgentMessage &previous = merged.last();
            previous.content = joinParts(previous.content, message.content);
            // The joined message keeps the first one's id and takes the later time, unless that is
            // 0: "A" at 100 and "B" at 0 stay at 100.
            previous.timestamp = message.timestamp ? message.timestamp : previous.timestamp;
            continue;
        }
        merged.append(message);
    }
    // Runs last, so that it covers the final list and yields to decisions that the markers have
    // already set.
    if (context.log)
        context.log->apply(context.sessionId, merged);
    return merged;
}

// Does without grouping, replay, markers and the log: tool messages and unknown roles are left
// out, and each remaining message becomes one entry.
QList<AgentMessage> plainHistory(const QList<StoredMessage> &stored, qint64 now)
{
    QList<AgentMessage> out;
    for (const StoredMessage &message : stored) {
        if (!message.is_object())
            continue;
        const QString role = lowerRole(message);
        if (role != QLatin1String("user") && role != QLatin1String("assistant")
            && role != QLatin1String("system"))
            continue;
        out.append({ QStringLiteral("history_") + api::jsonText(message.value("id", Json())), role,
            stripServerContext(role, contentOf(message)), timestampOf(message, now), std::nullopt, {} });
    }
    return out;
}

// Carries decisions from the messages held so far into a freshly rebuilt list. Messages are paired
// by role and plain text rather than by id, then steps by their normalized command.
void copyDecisions(QList<AgentMessage> &rebuilt, const QList<AgentMessage> &held)
{
    auto hasDecision = [](const AgentMessage &message) {
        if (!message.steps)
            return false;
        return std::any_of(message.steps->begin(), message.steps->end(), [](const AgentStep &step) {
            return step.userActionRequired && step.userActionRequired->decided();
        });
    };
    for (AgentMessage &message : rebuilt) {
        if (message.role != QLatin1String("assistant") || !message.hasSteps())
            continue;
        const QString plain = toPlainText(message.content);
        // Takes the first held answer with the same text and at least one decided step. That last
        // condition also guarantees that its step list is set when it is dereferenced below.
        const auto source = std::find_if(held.begin(), held.end(), [&](const AgentMessage &candidate) {
            return candidate.role == QLatin1String("assistant") && toPlainText(candidate.content) == plain
                && hasDecision(candidate);
        });
        if (source == held.end())
            continue;
        for (AgentStep &step : *message.steps) {
            if (!step.userActionRequired)
                continue;
            const QString command = normalizeCommand(step.userActionRequired->command);
            if (command.isEmpty())
                continue;
            for (const AgentStep &old : *source->steps) {
                // Commands must be equal here; the containment that commandsMatch allows is not
                // enough.
                if (!old.userActionRequired || !old.userActionRequired->decided()
                    || normalizeCommand(old.userActionRequired->command) != command)
                    continue;
                // The held decision also replaces one the rebuilt step already has, and the status
                // moves with it so that the two agree.
                step.status = old.status;
                step.userActionRequired->resolution = old.userActionRequired->resolution;
                step.userActionRequired->resolvedAt = old.userActionRequired->resolvedAt;
                break;
            }
        }
    }
}

QString sessionTitle(const ChatSession &session, const AgentTexts &texts)
{
    // A session without a positive number shows its own name. Number 3 gives the translated
    // numbered title, or "Chat 3" when no language store is set.
    if (session.number <= 0)
        return session.name;
    if (!texts.language)
        return QStringLiteral("Chat %1").arg(session.number);
    return texts.t(
        QStringLiteral("chatSessionNumbered"), { { QStringLiteral("n"), QString::number(session.number) } });
}

} // namespace corvane::agent
