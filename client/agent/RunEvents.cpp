/*
 * Turns the byte stream of an agent run into steps and an answer text. LineFramer cuts chunks into
 * lines, RunEventFolder::handleLine parses a line, and handle() picks a handler by the event's
 * type; the handlers fill an AgentStep and pass it to the sink. They share one step counter, and a
 * table from tool call id to index lets a later result or approval request reuse the index its
 * call took. A live run feeds lines and closes with finish(); rebuildStepsFromEvents sends stored
 * events through the same handlers in Replay mode and merges the emitted steps into a list.
 */
#include "RunEvents.h"

#include "client/core/api/ApiEnvelope.h"

namespace corvane::agent {

namespace {

// Missing and null give nullopt, but an empty string gives a value that is empty. onDone depends
// on the difference: an empty assistantContent still wins over content, while a missing one lets
// content take its place.
std::optional<QString> textOf(const Json &event, const char *key)
{
    const auto it = event.find(key);
    if (it == event.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return fromStd(it->get<std::string>());
    return api::jsonText(*it);
}

// A field that counts only when it holds a non-empty text.
QString nonEmpty(const Json &event, const char *key)
{
    return textOf(event, key).value_or(QString());
}

} // namespace

void LineFramer::feed(const QByteArray &chunk, const std::function<bool(const QString &)> &line)
{
    // Searching raw bytes cannot cut a character in half, because in UTF-8 the byte '\n' does not
    // occur inside a multi-byte character.
    qsizetype newline = chunk.indexOf('\n');
    // Without a newline the chunk only extends the kept bytes. Fed "ab" and then "c\nd", the
    // framer reports "abc" and keeps "d".
    if (newline < 0) {
        m_pending.append(chunk);
        return;
    }
    qsizetype start = 0;
    bool first = true;
    while (newline >= 0) {
        QByteArray bytes;
        // Only the first line of a chunk can continue bytes kept from earlier ones. Since start is
        // still 0 here, newline is also the number of bytes to take.
        if (first) {
            bytes = m_pending;
            bytes.append(chunk.constData(), newline);
            m_pending.clear();
            first = false;
        } else {
            bytes = chunk.mid(start, newline - start);
        }
        start = newline + 1;
        // The decoder carries state between calls, so it gets whole lines only: well-formed text
        // then leaves no half character behind for the next line.
        const QString text = m_decoder.decode(bytes);
        // Stopping drops the rest of the chunk; m_pending was already emptied, so nothing of it
        // comes up in a later call.
        if (!line(text))
            return;
        newline = chunk.indexOf('\n', start);
    }
    // When the chunk ends in '\n', start equals its size and this keeps an empty array.
    m_pending = chunk.mid(start);
}

RunEventFolder::RunEventFolder(Mode mode, AgentTexts texts, Sink sink)
    : m_mode(mode)
    , m_texts(std::move(texts))
    , m_sink(std::move(sink))
{
}

void RunEventFolder::handleLine(const QString &line)
{
    // Trimming also removes the '\r' that a CRLF line still carries after the split on '\n'.
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto event = parseJson(trimmed);
    if (!event || !event->is_object())
        return;
    handle(*event);
}

void RunEventFolder::handle(const Json &event)
{
    if (!event.is_object())
        return;
    const QString type = nonEmpty(event, "event");
    if (type == QLatin1String("text")) {
        // Each text event replaces the answer instead of adding to it, with content used only when
        // fullText is missing or null. Replay skips these events and takes its answer from the
        // done or error event.
        if (m_mode == Mode::Live) {
            setAnswer(textOf(event, "fullText").value_or(textOf(event, "content").value_or(QString())));
            if (m_sink.onText)
                m_sink.onText(m_answer);
        }
    } else if (type == QLatin1String("tool_call")) {
        onToolCall(event);
    } else if (type == QLatin1String("tool_result")) {
        onToolResult(event);
    } else if (type == QLatin1String("user_action_required")) {
        onUserAction(event);
    } else if (type == QLatin1String("round_end")) {
        onRoundEnd(event);
    } else if (type == QLatin1String("done")) {
        onDone(event);
    } else if (type == QLatin1String("error")) {
        onError(event);
    }
    // "heartbeat" and unknown events carry nothing for the chat.
}

void RunEventFolder::emitStep(const AgentStep &step)
{
    // Set even when no onStep is given, because finish() uses it to tell a run that broke off
    // after some steps from one that produced nothing.
    m_stepEmitted = true;
    if (m_sink.onStep)
        m_sink.onStep(step);
}

void RunEventFolder::setAnswer(const QString &text)
{
    m_answer = text;
}

// The answer as it stands now, passed on while the run is live.
void RunEventFolder::showAnswer(const QString &text)
{
    setAnswer(text);
    if (m_mode == Mode::Live && m_sink.onText)
        m_sink.onText(m_answer);
}

void RunEventFolder::emitResult(
    const QString &status, std::optional<QString> content, std::optional<QString> error)
{
    AgentStep step;
    step.stepType = QStringLiteral("result");
    // The increment comes first, so the first step of a run has index 1.
    step.stepIndex = ++m_counter;
    step.content = std::move(content);
    step.error = std::move(error);
    step.status = status;
    emitStep(step);
}

void RunEventFolder::onToolCall(const Json &event)
{
    const int index = ++m_counter;
    const QString id = nonEmpty(event, "toolCallId");
    // Calls without an id are not remembered, so they cannot be matched later. If an id repeats,
    // the newer index replaces the older one.
    if (!id.isEmpty())
        m_toolCalls.insert(id, index);
    const QString toolName = nonEmpty(event, "toolName");
    AgentStep step;
    step.stepType = QStringLiteral("tool_call");
    step.stepIndex = index;
    step.toolCallId = id;
    step.toolName = toolName.isEmpty() ? QStringLiteral("unknown") : toolName;
    const QString input = nonEmpty(event, "toolInput");
    // Without an input the step shows a translated sentence that names the tool. For a nameless
    // tool that sentence uses the translated "unknownTool", while step.toolName holds the fixed
    // word "unknown".
    step.content = !input.isEmpty()
        ? input
        : m_texts.t(QStringLiteral("callingTool"),
            { { QStringLiteral("tool"),
                toolName.isEmpty() ? m_texts.t(QStringLiteral("unknownTool")) : toolName } });
    step.status = QStringLiteral("in_progress");
    emitStep(step);
}

void RunEventFolder::onToolResult(const Json &event)
{
    const ToolResult parsed = parseToolResult(nonEmpty(event, "content"));
    const bool approval = parsed.requiresApproval.value_or(false);
    QString status;
    // Approval is tested before the event's own status: a command that waits for the user is still
    // in progress, even if the event says "error".
    if (approval)
        status = QStringLiteral("in_progress");
    else if (nonEmpty(event, "status") == QLatin1String("error"))
        status = QStringLiteral("failure");
    else
        status = QStringLiteral("success");

    AgentStep step;
    step.stepType = QStringLiteral("tool_call");
    const QString id = nonEmpty(event, "toolCallId");
    step.toolCallId = id;
    step.toolResult = parsed.text;
    step.status = status;
    if (status == QLatin1String("failure"))
        step.error = parsed.text;
    step.requiresApproval = approval;
    step.riskType = parsed.riskType;
    step.reason = parsed.reason;
    step.userActionRequired = parsed.userActionRequired;
    const QString toolName = nonEmpty(event, "toolName");
    // A result for a known call goes out under the call's index: if the call took 3, its result is
    // also step 3 and the counter stays put. The tool name is set only when the event has one;
    // otherwise the field stays unset.
    if (!id.isEmpty() && m_toolCalls.contains(id)) {
        step.stepIndex = m_toolCalls.value(id);
        if (!toolName.isEmpty())
            step.toolName = toolName;
    } else {
        // A result nobody announced: a step of its own, not remembered, so a second
        // result with the same id is yet another step.
        step.stepIndex = ++m_counter;
        // The name "executeCommand" is what makes toolTitle() look at the action and show its
        // waiting or decided title.
        if (!toolName.isEmpty())
            step.toolName = toolName;
        else if ((parsed.userActionRequired && !parsed.userActionRequired->command.isEmpty()) || approval)
            step.toolName = QStringLiteral("executeCommand");
    }
    emitStep(step);
}

void RunEventFolder::onUserAction(const Json &event)
{
    const auto it = event.find("userActionRequired");
    if (it == event.end())
        return;
    const auto action = UserActionRequest::fromJson(*it);
    if (!action)
        return;
    AgentStep step;
    step.stepType = QStringLiteral("tool_call");
    const QString id = nonEmpty(event, "toolCallId");
    step.toolCallId = id;
    const QString toolName = nonEmpty(event, "toolName");
    step.toolName = toolName.isEmpty() ? QStringLiteral("executeCommand") : toolName;
    step.status = QStringLiteral("in_progress");
    step.requiresApproval = true;
    step.riskType = action->riskType;
    step.reason = action->reason;
    step.userActionRequired = action;
    const bool remembered = !id.isEmpty() && m_toolCalls.contains(id);
    // The counter moves only for an unknown id; a request for a remembered call reuses that call's
    // index.
    step.stepIndex = remembered ? m_toolCalls.value(id) : ++m_counter;
    // The content is the command, else the reason, else the title. In a live run a remembered
    // call's step leaves the field unset here; Replay fills it in as well.
    if (!remembered || m_mode == Mode::Replay) {
        step.content = !action->command.isEmpty() ? action->command
            : !action->reason.isEmpty()           ? action->reason
                                                  : action->title;
    }
    emitStep(step);
}

void RunEventFolder::onRoundEnd(const Json &event)
{
    const auto it = event.find("stepInfo");
    if (it == event.end() || !it->is_object())
        return;
    const Json &info = *it;
    auto number = [&info](const char *key) { return api::jsonText(info.value(key, Json())); };
    AgentStep step;
    step.stepType = QStringLiteral("thinking");
    step.stepIndex = ++m_counter;
    step.content = m_texts.t(QStringLiteral("stepProgress"),
        { { QStringLiteral("current"), number("currentStep") }, { QStringLiteral("max"), number("maxSteps") },
            { QStringLiteral("count"), number("totalToolCalls") } });
    // The order of the tests matters: operator[] on a const object needs an existing key, and
    // get<bool>() throws on another type. A missing or non-boolean value counts as false and gives
    // "success".
    const bool more = info.contains("shouldContinue") && info["shouldContinue"].is_boolean()
        && info["shouldContinue"].get<bool>();
    step.status = more ? QStringLiteral("in_progress") : QStringLiteral("success");
    emitStep(step);
}

void RunEventFolder::onDone(const Json &event)
{
    // Recorded before the early returns below, so a done event without content still ends the run
    // and finish() adds no interruption step.
    m_doneSeen = true;
    m_outcome = QStringLiteral("success");
    const auto raw = textOf(event, "content");
    if (!raw)
        return;
    QString finalText = *raw;
    // The content may itself be a JSON object in text form: {"assistantContent":"Hi"} yields "Hi".
    // Plain text, JSON that is not an object such as 42, and objects with neither key are kept as
    // they came.
    if (const auto parsed = parseJson(*raw); parsed && parsed->is_object()) {
        if (auto assistant = textOf(*parsed, "assistantContent"))
            finalText = *assistant;
        else if (auto content = textOf(*parsed, "content"))
            finalText = *content;
    }
    // An empty final text leaves the streamed answer as it is and adds no result step.
    if (finalText.isEmpty())
        return;
    showAnswer(finalText);
    emitResult(QStringLiteral("success"), finalText);
}

void RunEventFolder::onError(const Json &event)
{
    const auto content = textOf(event, "content");
    const QString code = nonEmpty(event, "errorCode");
    // A run the user stopped did not fail: its step says "stopped", and the text it had
    // streamed stays the answer.
    // No model behind the agent is no failure of the run: the chat says so in the user's
    // language and offers the settings, instead of a failed step quoting the service.
    if (code == QLatin1String("agent_unavailable")) {
        // Flag and outcome are set before the sink is called, so a callback that reads them
        // already sees how the run ended. No step is emitted on this path.
        m_modelMissing = true;
        m_outcome = QStringLiteral("failure");
        showAnswer(m_texts.t(QStringLiteral("modelNotConfigured")));
        if (m_mode == Mode::Live && m_sink.onModelMissing)
            m_sink.onModelMissing();
        return;
    }
    if (code == QLatin1String("cancelled")) {
        m_outcome = QStringLiteral("stopped");
        const QString text = content ? *content : m_texts.t(QStringLiteral("cancelled"));
        // The cancel text becomes the answer only if nothing was streamed; the result step carries
        // it in both cases.
        if (m_answer.isEmpty())
            showAnswer(text);
        emitResult(QStringLiteral("stopped"), text);
        return;
    }
    m_outcome = QStringLiteral("failure");
    const QString text = describeAgentError(m_texts,
        content ? *content : m_texts.t(QStringLiteral("unknownError")), code, nonEmpty(event, "action"));
    // Unlike a cancel, a failure replaces text already streamed. The step carries the message as
    // its error and has no content, which is why stepDetail() and showsContentBelowSteps() fall
    // back to the error field.
    showAnswer(text);
    emitResult(QStringLiteral("failure"), std::nullopt, text);
}

QString RunEventFolder::finish(const QString &runLanguage)
{
    // All three conditions are needed: a done event may rightly carry no text, an existing answer
    // must not be overwritten, and a run without steps has nothing that was interrupted. Call this
    // once, after the last line.
    if (!m_doneSeen && m_answer.isEmpty() && m_stepEmitted) {
        const QString text = interruptionText(runLanguage);
        setAnswer(text);
        if (m_sink.onText)
            m_sink.onText(m_answer);
        emitResult(QStringLiteral("failure"), text);
    }
    return m_answer;
}

StepList rebuildStepsFromEvents(const QList<Json> &events, const AgentTexts &texts, QString *answer)
{
    StepList steps;
    // The sink writes into the local list by reference, and the folder does not outlive this
    // function. finish() is not called, so a stored run without an end event gets no interruption
    // step.
    RunEventFolder folder(RunEventFolder::Mode::Replay, texts,
        { [&steps](const AgentStep &step) { mergeInto(steps, step); }, {}, {} });
    for (const Json &event : events)
        folder.handle(event);
    if (answer)
        *answer = folder.answer();
    // A stored run that has ended has no step at work, as the live run had none once it
    // ended: a planning round that meant to go on, or a command the stop cut short, takes
    // the run's outcome. A step that waits for the user's decision still waits.
    if (!folder.outcome().isEmpty()) {
        for (AgentStep &step : steps) {
            // For example, a planning round left at "in_progress" in a cancelled run becomes
            // "stopped", while a step whose action is still undecided keeps its status.
            if (step.status == QLatin1String("in_progress")
                && !(step.userActionRequired && !step.userActionRequired->decided()))
                step.status = folder.outcome();
        }
    }
    return steps;
}

} // namespace corvane::agent
