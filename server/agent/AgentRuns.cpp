/*
 * Runs a chat agent on a detached thread: it stores the user's message, binds a target host,
 * settles an action left waiting by an earlier run, then alternates model requests and tool calls
 * until there is an answer, a pause or an error. Each event goes into a mutex-guarded queue that
 * the HTTP response body drains from another thread, and those other than text pieces are stored
 * as history steps too. A command that needs the user ends the run with a pending action saved
 * under the chat session; the next message in that chat decides what becomes of it. The manager
 * allows one run per chat and keeps a map of live runs, through which it cancels them and waits
 * for them at shutdown.
 */
#include "server/agent/AgentRuns.h"

#include "server/agent/ApprovalGate.h"
#include "server/agent/AutoRun.h"
#include "server/agent/Masking.h"
#include "server/agent/Prompt.h"
#include "server/ssh/SessionRegistry.h"
#include "server/store/AgentRepository.h"
#include "server/store/AuditLog.h"
#include "server/store/ConnectionRepository.h"
#include "server/terminal/TerminalManager.h"
#include "server/util/Crypto.h"
#include "server/util/Log.h"
#include "server/util/Utf8.h"

#include <cstring>
#include <deque>
#include <set>
#include <thread>

namespace corvane::server::agent {

namespace {

// Markers a client puts at the very start of a message to answer a pending action;
// settlePendingAction() tests for them after the server context has been stripped.
const char *kConfirm = "[TOLVERN_ACTION_CONFIRM]";
const char *kManualDone = "[TOLVERN_ACTION_MANUAL_DONE]";
const char *kStdinSent = "[TOLVERN_ACTION_STDIN_SENT]";

std::string trim(std::string text)
{
    // For text of whitespace alone the search gives npos, so this erases everything; the next
    // statement then computes npos + 1, which wraps to 0, and erases from an empty string without
    // harm.
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    return text;
}

// One NDJSON record. The newline is what separates events once RunStream joins several into one
// chunk.
std::string line(const Json &event)
{
    return dumpJson(event) + "\n";
}

// A streamed body that is already known in full.
class OneShot : public ChunkSource
{
public:
    explicit OneShot(std::string body)
        : m_body(std::move(body))
    {
    }
    bool next(std::string &chunk) override
    {
        // The text is handed over together with false, which marks this chunk as the last one
        // rather than as an empty end.
        chunk = std::move(m_body);
        return false;
    }

private:
    std::string m_body;
};

// Shows a command the agent ran on a channel of its own, with its output, in the view of
// the terminal the chat is bound to. The text goes to the view only, never to the shell,
// and ends with the prompt line the view showed before, so the user can type on. Skipped
// while a full-screen program holds the terminal: the chat shows the output then.
void showInTerminal(Terminal &terminal, const std::string &command, const std::string &output)
{
    if (terminal.end() != Terminal::End::None)
        return;
    // Both the full-screen test and the prompt are worked out from the recent output, since the
    // terminal is not asked for either.
    std::string recent = terminal.recentOutput();
    auto last = [&](std::initializer_list<const char *> marks) {
        std::size_t best = std::string::npos;
        for (const char *mark : marks) {
            std::size_t at = recent.rfind(mark);
            if (at != std::string::npos && (best == std::string::npos || at > best))
                best = at;
        }
        return best;
    };
    // These sequences switch a terminal to its alternate screen (h) and back (l); full-screen
    // programs use them. Whichever kind occurs last tells the present state: entered at 100 and
    // left at 40 means a program still holds the screen, entered at 100 and left at 300 means it
    // is gone.
    std::size_t entered = last({ "\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h" });
    std::size_t left = last({ "\x1b[?1049l", "\x1b[?1047l", "\x1b[?47l" });
    if (entered != std::string::npos && (left == std::string::npos || left < entered))
        return;
    // What follows the last newline is taken as the prompt to draw again. Past 1024 bytes it is
    // unlikely to be a prompt, so nothing is repeated then.
    std::size_t lineStart = recent.rfind('\n');
    std::string prompt = lineStart == std::string::npos ? recent : recent.substr(lineStart + 1);
    if (prompt.size() > 1024)
        prompt.clear();
    std::string text = "\r\n\x1b[2m[agent] " + command + "\x1b[0m\r\n";
    // A bare newline would move down without returning to the first column, so each becomes CR LF;
    // an existing CR is dropped as a control character, which keeps "a\r\nb" from getting two.
    // Dropping ESC as well keeps the output from steering the view. The unsigned cast lets UTF-8
    // bytes of 0x80 and above through where char is signed.
    for (char c : output) {
        if (c == '\n')
            text += "\r\n";
        else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
            text += c;
    }
    // Puts the prompt on a line of its own when the output stops mid-line. With no output the
    // header's own line end already does that.
    if (!output.empty() && output.back() != '\n')
        text += "\r\n";
    terminal.onOutput(text + prompt);
}

HttpResponse streamOf(std::shared_ptr<ChunkSource> source)
{
    HttpResponse response;
    response.contentType = "application/x-ndjson; charset=utf-8";
    response.stream = std::move(source);
    return response;
}

} // namespace

// What the worker thread, the HTTP body and the manager's map share about one run. All hold it by
// shared_ptr, so a client that leaves early does not pull the queue from under the worker. The
// mutex guards the lines and the finished flag.
struct RunState
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool finished = false;
    Cancellation cancel;

    // Called on the worker thread. The queue has no bound and does not block, so a slow client
    // does not hold up the run.
    void push(std::string text)
    {
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(text));
        }
        changed.notify_all();
    }
    // Must follow the last push(): the reader takes the flag together with an emptied queue as the
    // end of the body. Setting it under the mutex keeps a reader that is about to wait from
    // missing it.
    void finish()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
    }
};

namespace {

// The HTTP body of a run: its events as they come, a heartbeat after each quiet spell.
// When the client goes away the body is dropped, and that stops the run.
class RunStream : public ChunkSource
{
public:
    RunStream(std::shared_ptr<RunState> state, std::chrono::milliseconds heartbeat)
        : m_state(std::move(state))
        , m_heartbeat(heartbeat)
    {
    }
    // Also runs after a normal end, where the cancel finds no run left to stop.
    ~RunStream() override { m_state->cancel.cancel(); }

    bool next(std::string &chunk) override
    {
        std::unique_lock lock(m_state->mutex);
        // The predicate covers spurious wakeups and events queued before the wait began, so the
        // result is false only when a full heartbeat interval passed with nothing to send and the
        // run still going.
        bool woke = m_state->changed.wait_for(
            lock, m_heartbeat, [this] { return !m_state->lines.empty() || m_state->finished; });
        if (!woke) {
            chunk = line({ { "event", "heartbeat" } });
            return true;
        }
        // Everything queued leaves as one chunk, so a burst of small text events costs one call.
        while (!m_state->lines.empty()) {
            chunk += m_state->lines.front();
            m_state->lines.pop_front();
        }
        // Read under the same lock as the draining, and nothing is pushed after finish(), so false
        // means that no event is left behind.
        return !m_state->finished;
    }

private:
    std::shared_ptr<RunState> m_state;
    std::chrono::milliseconds m_heartbeat;
};

// What a tool hands back to the loop. When userAction is set the run ends there and no tool result
// goes to the model; otherwise the output and details make up the result.
struct ToolOutcome
{
    std::string output; // masked and capped: what the model and the client see
    std::string status = "success"; // or "error"
    Json details = Json::object(); // extra fields of the tool_result content
    std::optional<Json> userAction; // the run pauses on this
    Json pending; // stored with the session while paused
};

// One run from the stored user message to its last event. It is used by a single thread, so its
// members need no lock; only the RunState is shared. The dependencies and options are references
// into AgentRuns, whose destructor waits for running runs before those go away.
class Run
{
public:
    Run(AgentDeps &deps, const AgentOptions &options, std::shared_ptr<ModelProvider> provider,
        std::shared_ptr<RunState> state, Json body, std::string peer)
        : m_deps(deps)
        , m_options(options)
        , m_provider(std::move(provider))
        , m_state(std::move(state))
        , m_body(std::move(body))
        , m_peer(std::move(peer))
    {
        // Taken out once, before the run starts. Any language other than exactly "zh-CN" selects
        // English, and the run id ties the user message and the assistant message together in the
        // store.
        m_sessionId = stringField(m_body, "sessionId");
        m_message = stringField(m_body, "message");
        m_english = stringField(m_body, "preferredLanguage") != "zh-CN";
        m_runId = randomUuid();
    }

    // The outermost frame of the worker's work. An exception that left the thread function would
    // end the whole process, so it is logged and turned into an error event for this chat instead.
    void run()
    {
        try {
            go();
        } catch (const std::exception &e) {
            logLine("agent", std::string("run failed: ") + e.what());
            fail("The agent run failed inside the service: " + std::string(e.what()), "agent_internal_error");
        }
    }

private:
    std::string tr(const char *english, const char *chinese) const { return m_english ? english : chinese; }

    void go()
    {
        // Read before the new message is stored; the other way round the message would appear in
        // the history and again as the last entry of the prompt. The assistant message is created
        // empty so that steps have a row to attach to from the first event on, and bindTarget()
        // must come before settlePendingAction(), which compares against the bound place.
        Json history = m_deps.agents.messages(m_sessionId, 40);
        m_deps.agents.addMessage(m_sessionId, "user", m_message, m_runId);
        m_assistantId = m_deps.agents.addMessage(m_sessionId, "assistant", "", m_runId);
        bindTarget();

        // Checked after the messages are stored, so the chat history keeps the question and this
        // error. A pending action stays untouched, since it has not been looked at yet.
        if (!m_provider) {
            fail(
                tr("No model provider is configured for the agent. Choose one in the client's AI model "
                   "settings (POST /api/v1/agent/model-config), or start corvane-server with --model-url URL "
                   "and --model NAME. See docs/server.md.",
                    "智能体尚未配置模型服务。请在客户端的“AI 模型”设置中选择模型（POST "
                    "/api/v1/agent/model-config），或以 --model-url URL 和 --model NAME 启动 corvane-server。"
                    "详见 docs/server.md。"),
                "agent_unavailable");
            return;
        }

        // The conversation is built anew for each run from stored text; tool calls and results of
        // earlier runs are not replayed. Blank entries, such as the assistant row of a run that
        // failed before any text, are left out, and older messages are limited to 8 KiB apiece
        // while the current one goes in whole.
        m_messages = Json::array();
        m_messages.push_back({ { "role", "system" }, { "content", systemPrompt(m_english) } });
        for (const auto &stored : history) {
            std::string role = stringField(stored, "role");
            std::string content = stringField(stored, "content");
            if ((role == "user" || role == "assistant") && !trim(content).empty())
                m_messages.push_back({ { "role", role }, { "content", utf8Prefix(content, 8 * 1024) } });
        }
        m_messages.push_back({ { "role", "user" }, { "content", m_message } });

        // May add a tool call with its result, or a note about a refused decision, after the
        // user's message, so the model's first round already knows the outcome.
        if (!settlePendingAction())
            return;
        loop();
    }

    // ---- events -----------------------------------------------------------------------

    void emit(const Json &event)
    {
        // The client gets the event first, then the store. Step numbers start at 1 and rise by one
        // for each stored event.
        m_state->push(line(event));
        std::string type = stringField(event, "event");
        // Text deltas and heartbeats make no step; every other event is kept so the
        // stored history shows what the live run showed.
        if (type != "text" && type != "heartbeat")
            m_deps.agents.addStep(m_assistantId, "react_event", ++m_stepIndex, event);
    }

    // Ends a run without a "done" event and leaves the assistant message's text as it is. The
    // caller has to return afterwards, as nothing here stops the run.
    void fail(const std::string &text, const std::string &code)
    {
        emit({ { "event", "error" }, { "content", text }, { "errorCode", code } });
    }

    // The text is stored before the event is sent, so a client that reloads the chat on "done"
    // finds the answer in place.
    void finishWith(const std::string &text)
    {
        m_deps.agents.setMessageContent(m_assistantId, text);
        emit({ { "event", "done" }, { "content", dumpJson({ { "assistantContent", text } }) } });
    }

    // ---- the loop ---------------------------------------------------------------------

    void loop()
    {
        // One round is one model request plus the tools it asks for. The results are appended to
        // the conversation and the next round sends all of it again.
        Json tools = toolDefinitions();
        for (int round = 1; round <= m_options.maxRounds; ++round) {
            if (m_state->cancel.cancelled())
                return stopped();
            // Checked in every round, not just at the start, because one run can make many
            // requests. The request is counted before it is sent, so a failing one uses up quota
            // too.
            if (m_deps.agents.usedToday() >= kDailyAiQuota) {
                fail(tr("Today's AI credits are used up.", "今日积分已用完。"), "quota_exceeded");
                return;
            }
            m_deps.agents.countRequest();
            // Starts empty in each round, so the streamed text covers this round alone. m_streamed
            // is overwritten with the first piece of a new round; until then it still holds the
            // text of an earlier one.
            std::string fullText;
            ChatTurn turn;
            ProviderFailure failure;
            bool fine = m_provider->complete(
                m_messages, tools,
                [&](const std::string &delta) {
                    // The event carries the new piece as well as the round's whole text, so a
                    // client can append or replace.
                    fullText += delta;
                    m_streamed = fullText;
                    emit({ { "event", "text" }, { "content", delta }, { "fullText", fullText } });
                },
                m_state->cancel, turn, failure);
            // A cancel during the request may surface as some other failure, so the flag is looked
            // at too and a stop by the user is reported as a stop. Other failures pass the
            // provider's own text and code on to the client.
            if (!fine) {
                if (failure.errorCode == "cancelled" || m_state->cancel.cancelled())
                    return stopped();
                fail(failure.message, failure.errorCode);
                return;
            }
            // A turn without tool calls is the final answer and ends the run.
            if (turn.toolCalls.empty()) {
                emitRoundEnd(round, false);
                finishWith(turn.content);
                return;
            }
            // Ids are settled before anything uses them: the assistant message, the events and the
            // tool results must all carry the same one, or the provider cannot match a result to
            // its call.
            Json calls = Json::array();
            for (auto &call : turn.toolCalls) {
                call.id = uniqueCallId(call.id);
                calls.push_back({ { "id", call.id }, { "type", "function" },
                    { "function", { { "name", call.name }, { "arguments", call.arguments } } } });
            }
            // The assistant turn with its calls has to stand in the conversation ahead of the tool
            // results that answer it. Its content is null rather than an empty text when the model
            // only called tools.
            Json assistant = { { "role", "assistant" },
                { "content", turn.content.empty() ? Json(nullptr) : Json(turn.content) },
                { "tool_calls", calls } };
            m_messages.push_back(assistant);
            // Calls run one after another in the order given. The first that needs the user ends
            // the run, and the calls behind it are not carried out.
            for (std::size_t k = 0; k < turn.toolCalls.size(); ++k) {
                const ToolCall &call = turn.toolCalls[k];
                ToolOutcome outcome = callTool(call);
                // The pending action is saved before the final event, so it can be found when the
                // user's decision comes in. The conversation built so far is dropped with this
                // Run; the next one starts from the stored messages and this action.
                if (outcome.userAction) {
                    m_deps.agents.setPendingAction(m_sessionId, outcome.pending);
                    emitRoundEnd(round, false);
                    finishWith(tr("Waiting for your decision before going on.", "等待你的确认后继续。"));
                    return;
                }
                m_messages.push_back(
                    { { "role", "tool" }, { "tool_call_id", call.id }, { "content", modelText(outcome) } });
                if (m_state->cancel.cancelled())
                    return stopped();
            }
            // Tells the client whether another round follows: with 12 rounds allowed, round 11
            // sends true and round 12 sends false.
            emitRoundEnd(round, round < m_options.maxRounds);
        }
        // Reached when the allowed rounds are used up and the last one still called tools. It ends
        // as a normal answer, not as an error, so the user can simply go on.
        finishWith(
            tr("I stopped after the maximum number of steps for one run. Send a message to let me continue.",
                "已达到单次运行的最大步骤数。发送消息即可让我继续。"));
    }

    void stopped()
    {
        // What the user saw stream in stays the answer: a reload shows it again.
        if (!m_streamed.empty())
            m_deps.agents.setMessageContent(m_assistantId, m_streamed);
        fail(tr("The run was stopped.", "运行已停止。"), "cancelled");
    }

    // Round 0 stands for work done before the loop, when a resumed action pauses again. The tool
    // call total runs over the whole run and does not restart with a round.
    void emitRoundEnd(int round, bool shouldContinue)
    {
        emit({ { "event", "round_end" },
            { "stepInfo",
                { { "currentStep", round }, { "maxSteps", m_options.maxRounds },
                    { "totalToolCalls", m_toolCalls }, { "shouldContinue", shouldContinue } } } });
    }

    std::string uniqueCallId(std::string id)
    {
        // A provider may leave ids out or repeat them between rounds. If "call_1" comes a second
        // time it is replaced by "call_" and eight characters of a fresh UUID; an id seen for the
        // first time stays.
        if (id.empty() || m_callIds.count(id))
            id = "call_" + randomUuid().substr(0, 8);
        m_callIds.insert(id);
        return id;
    }

    static std::string modelText(const ToolOutcome &outcome)
    {
        // The exit status is put into words because the model sees only this text, not the
        // details. Output "done" with status 0 becomes "done", a line break and "[exit status 0]";
        // the fallback text applies when a failed tool left neither output nor status.
        std::string text = outcome.output;
        if (auto exit = outcome.details.find("exitStatus"); exit != outcome.details.end())
            text += "\n[exit status " + exit->dump() + "]";
        if (outcome.status == "error" && text.empty())
            text = "[the tool failed]";
        return text;
    }

    // ---- tools ------------------------------------------------------------------------

    ToolOutcome callTool(const ToolCall &call, bool approved = false)
    {
        // Runs one call and reports it. The tool_call event goes out before the work starts, so
        // the client can show a long command while it runs; a call that pauses is followed by
        // user_action_required in place of a tool_result.
        ++m_toolCalls;
        emit({ { "event", "tool_call" }, { "toolCallId", call.id }, { "toolName", call.name },
            { "toolInput", call.arguments } });
        ToolOutcome outcome;
        // Missing arguments count as an empty object, so a tool without parameters works; each
        // tool then checks the fields it needs. Anything else that is not an object becomes an
        // error result the model can react to, and the run goes on.
        std::optional<Json> args = parseJson(call.arguments.empty() ? "{}" : call.arguments);
        if (!args || !args->is_object()) {
            outcome.status = "error";
            outcome.output = "The arguments of " + call.name + " were not a JSON object; nothing was run.";
        } else if (call.name == "executeCommand") {
            // The approval is passed to this tool alone.
            outcome = executeCommand(call, stringField(*args, "command"), approved);
        } else if (call.name == "serverPreflight") {
            outcome = serverPreflight();
        } else if (call.name == "readRemoteFile") {
            outcome = readRemoteFile(stringField(*args, "path"));
        } else if (call.name == "deploymentPlan") {
            outcome = deploymentPlan(*args);
        } else {
            outcome.status = "error";
            // A wrong name does not end the run: the model is told what exists and may try again.
            // The name is shortened because it is the model's own text and could be long.
            outcome.output = "Unknown tool '" + utf8Prefix(call.name, 80)
                + "'. Available tools: executeCommand, serverPreflight, readRemoteFile, deploymentPlan.";
        }
        if (outcome.userAction) {
            emit({ { "event", "user_action_required" }, { "toolCallId", call.id }, { "toolName", call.name },
                { "userActionRequired", *outcome.userAction } });
            return outcome;
        }
        Json content = { { "output", outcome.output } };
        for (auto &[key, value] : outcome.details.items())
            content[key] = value;
        emit({ { "event", "tool_result" }, { "toolCallId", call.id }, { "toolName", call.name },
            { "content", dumpJson(content) }, { "status", outcome.status } });
        return outcome;
    }

    std::string cleanOutput(const std::string &raw) const
    {
        // Bounds command output before it enters an event, a stored step or the conversation.
        // Notes such as "cut off" are added by the callers afterwards, so they survive the
        // shortening.
        return maskSecrets(headAndTail(sanitizeUtf8(raw), m_options.maxToolOutput));
    }

    Json actionFor(const std::string &command, const GateDecision &decision) const
    {
        // The mode chosen here is stored with the pending action and decides later whether a
        // confirmation counts: settlePendingAction() releases "approval" and refuses
        // "manual_command".
        bool manual = decision.kind == GateDecision::Kind::ManualOnly;
        return { { "mode", manual ? "manual_command" : "approval" }, { "command", command },
            { "title",
                manual ? tr("Only you can run this command", "此命令只能由你手动执行")
                       : tr("This command needs your approval", "此命令需要你的确认") },
            { "reason", decision.reason }, { "riskType", decision.riskType }, { "manualOnly", manual },
            { "canContinue", !manual } };
    }

    // Three ways lead out of here: a command the gate does not allow becomes a pending action and
    // nothing runs, an allowed one goes through autoRun(), and one the user approved runs as
    // written in the bound terminal, or on a channel of the session when there is no terminal.
    ToolOutcome executeCommand(const ToolCall &call, const std::string &rawCommand, bool approved)
    {
        ToolOutcome outcome;
        // The trimmed text is what gets classified, shown and stored. markerCommand() trims as
        // well, so a confirmation can be compared with it character by character. A NUL byte is
        // refused because a command argument cannot hold one.
        std::string command = trim(rawCommand);
        if (command.empty() || command.find('\0') != std::string::npos) {
            outcome.status = "error";
            outcome.output = "executeCommand needs a non-empty command.";
            return outcome;
        }
        if (!approved) {
            GateDecision decision = classifyCommand(command);
            if (decision.kind != GateDecision::Kind::Allowed) {
                outcome.userAction = actionFor(command, decision);
                // Keeps the place along with the command, so that a decision sent from another
                // terminal or connection can be told apart later.
                outcome.pending = { { "toolCallId", call.id }, { "command", command },
                    { "mode", (*outcome.userAction)["mode"] }, { "terminalSessionId", m_terminalId },
                    { "connectionId", m_connectionId } };
                m_deps.audit.record({ "AGENT_APPROVAL_REQUESTED", "BLOCKED", m_connectionId, m_peer,
                    utf8Prefix((decision.riskType.empty() ? "" : decision.riskType + ": ") + command, 500) });
                return outcome;
            }
            // What the gate allows never goes into the user's shell: it runs as quoted argv
            // on a channel of its own, so nothing in it can act on the line editor or
            // change the shell's state.
            return autoRun(command, decision.plan);
        }
        // The user approved this command: it runs where the user watches, in the terminal.
        if (m_terminal) {
            CommandOutcome ran = runInTerminal(*m_terminal, command, m_options.command, m_state->cancel);
            return fromTerminal(call, command, ran);
        }
        if (!m_session || !m_session->isAlive()) {
            outcome.status = "error";
            outcome.output = noHostText();
            return outcome;
        }
        // The callback lets a cancel break off the wait instead of sitting out execTimeout.
        ExecResult result
            = m_session->exec(command, m_options.execTimeout, [this] { return m_state->cancel.cancelled(); });
        // Records whether the command could be run, not how it ended: a non-zero exit status still
        // counts as SUCCESS here.
        audit("AGENT_COMMAND", result.ok, command);
        return fromExec(result);
    }

    ToolOutcome autoRun(const std::string &command, const AutoRunPlan &plan)
    {
        ToolOutcome outcome;
        if (!m_session || !m_session->isAlive()) {
            outcome.status = "error";
            outcome.output = noHostText();
            return outcome;
        }
        // What runs is built from the gate's plan; the command text itself serves the audit entry
        // and the view in the terminal.
        ExecResult result = m_session->exec(
            autoRunExecCommand(plan), m_options.execTimeout, [this] { return m_state->cancel.cancelled(); });
        audit("AGENT_COMMAND", result.ok && result.error.empty(), command);
        outcome = fromExec(result);
        // Shows the output after masking and shortening, the same text the model gets, not the raw
        // bytes.
        if (m_terminal)
            showInTerminal(*m_terminal, command, outcome.output);
        return outcome;
    }

    ToolOutcome fromExec(const ExecResult &result)
    {
        ToolOutcome outcome;
        outcome.output = cleanOutput(plainTerminalText(result.output));
        if (result.truncated)
            outcome.output += "\n[The output was cut off.]";
        // The stop is tested before ok, so a stopped command is reported as interrupted whatever
        // ok says, and without an exit status.
        if (result.error == "stopped") {
            outcome.status = "error";
            outcome.output += "\n[Interrupted because the run was stopped.]";
        } else if (!result.ok) {
            outcome.status = "error";
            outcome.output += (outcome.output.empty() ? "" : "\n") + result.error;
        } else {
            // An exit status is reported just for commands that came to an end. Non-zero marks the
            // result as an error but keeps the output, which usually holds the reason.
            outcome.details["exitStatus"] = result.exitStatus;
            if (result.exitStatus != 0)
                outcome.status = "error";
        }
        return outcome;
    }

    ToolOutcome fromTerminal(const ToolCall &call, const std::string &command, const CommandOutcome &ran)
    {
        ToolOutcome outcome;
        outcome.output = cleanOutput(ran.output);
        // Turns the way a terminal command ended into a result for the model. An exit status is
        // given for Finished alone, since in the other cases the command has none yet or it was
        // not seen.
        switch (ran.end) {
        case CommandOutcome::End::Finished:
            audit("AGENT_COMMAND", true, command);
            outcome.details["exitStatus"] = ran.exitStatus;
            if (ran.exitStatus != 0)
                outcome.status = "error";
            break;
        // Not an error: the command goes on in the user's terminal, and the model is told so with
        // the output so far. The limit is shown in seconds, so a count of 30000 reads as "30 s".
        case CommandOutcome::End::TimedOut:
            audit("AGENT_COMMAND", true, command + " (still running)");
            outcome.output += "\n[The command is still running in the terminal after "
                + std::to_string(m_options.command.timeout.count() / 1000)
                + " s; the output above is what it printed so far.]";
            break;
        // Pauses the run until the user has typed the input in the terminal.
        case CommandOutcome::End::WaitingForInput: {
            audit("AGENT_COMMAND", true, command + " (waiting for input)");
            std::string plain = trim(ran.output);
            // The last line of the output is taken as the question: "Reading\nContinue?" gives
            // "Continue?". Without a newline the whole text is used.
            std::string prompt
                = plain.substr(plain.rfind('\n') == std::string::npos ? 0 : plain.rfind('\n') + 1);
            outcome.userAction = Json { { "mode", "terminal_input" }, { "command", command },
                { "title", tr("The command is waiting for input", "命令正在等待输入") },
                { "reason", maskSecrets(utf8Prefix(prompt, 200)) }, { "riskType", "" },
                { "manualOnly", false }, { "canContinue", false } };
            // The nonce lets readTerminal() pick up this same command in the next run; its
            // presence there is what tells a waiting command from one the user ran by hand.
            outcome.pending = { { "toolCallId", call.id }, { "command", command },
                { "mode", "terminal_input" }, { "nonce", ran.nonce }, { "terminalSessionId", m_terminalId },
                { "connectionId", m_connectionId } };
            break;
        }
        case CommandOutcome::End::Cancelled:
            audit("AGENT_COMMAND", false, command + " (interrupted)");
            outcome.status = "error";
            outcome.output += "\n[Interrupted with Ctrl-C because the run was stopped.]";
            break;
        case CommandOutcome::End::TerminalGone:
            audit("AGENT_COMMAND", false, command + " (terminal closed)");
            outcome.status = "error";
            outcome.output += "\n[The terminal session ended before the command finished.]";
            break;
        }
        return outcome;
    }

    ToolOutcome serverPreflight()
    {
        ToolOutcome outcome;
        if (!m_session || !m_session->isAlive()) {
            outcome.status = "error";
            outcome.output = noHostText();
            return outcome;
        }
        // No stop check is passed here; a cancel that arrives meanwhile is acted on by loop() once
        // the call has returned.
        ExecResult result = m_session->exec(preflightScript(), m_options.execTimeout);
        audit("AGENT_COMMAND", result.ok, "serverPreflight");
        outcome.output = cleanOutput(result.output);
        if (!result.ok) {
            outcome.status = "error";
            outcome.output += "\n" + result.error;
        }
        return outcome;
    }

    ToolOutcome readRemoteFile(const std::string &path)
    {
        ToolOutcome outcome;
        // An empty path, or one with a NUL or a newline, is turned down before anything is sent to
        // the host.
        if (path.empty() || path.find('\0') != std::string::npos || path.find('\n') != std::string::npos) {
            outcome.status = "error";
            outcome.output = "readRemoteFile needs a path.";
            return outcome;
        }
        if (!m_session || !m_session->isAlive()) {
            outcome.status = "error";
            outcome.output = noHostText();
            return outcome;
        }
        // The path is one quoted argument: nothing in it reaches the shell as syntax.
        std::string command
            = "head -c " + std::to_string(m_options.maxFileBytes + 1) + " -- " + shellQuote(path);
        // The command asks for one byte more than the limit, which is how a longer file shows
        // itself without a separate size query: with 262144 allowed, 262145 bytes back means there
        // is more, and the extra byte is cut off again.
        ExecResult result = m_session->exec(command, m_options.execTimeout);
        audit("AGENT_READ_FILE", result.ok && result.exitStatus == 0, path);
        std::string content = result.output;
        bool cut = content.size() > m_options.maxFileBytes;
        if (cut)
            content.resize(m_options.maxFileBytes);
        // Two bounds apply in turn: maxFileBytes limits what is fetched, then the smaller default
        // of maxToolOutput limits what the model sees of it.
        outcome.output = maskSecrets(headAndTail(sanitizeUtf8(content), m_options.maxToolOutput));
        if (cut)
            outcome.output += "\n[The file is larger than " + std::to_string(m_options.maxFileBytes / 1024)
                + " KiB; only its start was read.]";
        outcome.details["path"] = path;
        if (!result.ok || result.exitStatus != 0)
            outcome.status = "error";
        return outcome;
    }

    ToolOutcome deploymentPlan(const Json &args)
    {
        // Runs nothing and asks for no approval; it turns the model's steps into a structured plan
        // for the client and a numbered text for the model.
        ToolOutcome outcome;
        Json plan = { { "title", stringField(args, "title") }, { "steps", Json::array() } };
        std::string summary = stringField(args, "title");
        int n = 0;
        if (auto steps = args.find("steps"); steps != args.end() && steps->is_array()) {
            for (const auto &step : *steps) {
                // The counter moves for objects alone, because the || stops at the first test
                // otherwise, so a malformed entry leaves no gap in the numbers. Steps beyond the
                // fiftieth are dropped.
                if (!step.is_object() || ++n > 50)
                    continue;
                Json commands = Json::array();
                if (auto list = step.find("commands"); list != step.end() && list->is_array()) {
                    // Entries that are not texts are skipped here, which is what makes the
                    // get<std::string>() below work for each one kept.
                    for (const auto &command : *list) {
                        if (command.is_string())
                            commands.push_back(command);
                    }
                }
                plan["steps"].push_back({ { "title", stringField(step, "title") },
                    { "description", stringField(step, "description") }, { "commands", commands } });
                summary += "\n" + std::to_string(n) + ". " + stringField(step, "title");
                for (const auto &command : commands)
                    summary += "\n   $ " + command.get<std::string>();
            }
        }
        // A missing or empty list, or one without a single object in it, ends up here and is sent
        // back to the model as an error.
        if (plan["steps"].empty()) {
            outcome.status = "error";
            outcome.output = "deploymentPlan needs steps, each with a title and its commands.";
            return outcome;
        }
        outcome.output = trim(summary)
            + "\n[Plan recorded. Run its commands one by one with executeCommand; each still goes through "
              "approval.]";
        outcome.details["plan"] = plan;
        return outcome;
    }

    std::string noHostText() const
    {
        return tr("No host is reachable for this chat: open a terminal on a connected host and send the "
                  "message again.",
            "此对话没有可用的主机：请在已连接的主机上打开终端后再发送消息。");
    }

    void audit(const char *type, bool ok, const std::string &detail)
    {
        // Adds the connection and the peer to each entry. The detail is limited to 500, so a long
        // script does not fill the log.
        m_deps.audit.record(
            { type, ok ? "SUCCESS" : "FAILED", m_connectionId, m_peer, utf8Prefix(detail, 500) });
    }

    // ---- the host the tools act on ----------------------------------------------------

    void bindTarget()
    {
        // Picks the host for the whole run, and leaves the members null when none can be chosen.
        // The terminal id is kept even if that terminal is gone; settlePendingAction() therefore
        // also asks for a live terminal.
        m_terminalId = stringField(m_body, "terminalSessionId");
        if (!m_terminalId.empty()) {
            m_terminal = m_deps.terminals.find(m_terminalId);
            if (m_terminal && m_terminal->end() != Terminal::End::None)
                m_terminal.reset();
            if (m_terminal) {
                // Returns even if the connection has no session, so a chat tied to one terminal is
                // not moved to another host by the search below.
                m_connectionId = m_terminal->connectionId();
                m_session = m_deps.sessions.session(m_connectionId);
                return;
            }
        }
        // No terminal: the connection the server-context line names, else the only live one.
        std::string firstLine = m_message.substr(0, m_message.find('\n'));
        // Live connections are collected along the way, so that the fallback can tell whether
        // there is exactly one.
        std::vector<std::string> live;
        for (const auto &record : m_deps.connections.list()) {
            auto session = m_deps.sessions.session(record.id);
            if (!session || !session->isAlive())
                continue;
            live.push_back(record.id);
            std::string address = record.username + "@" + record.host + ":" + std::to_string(record.port);
            // An address has the form user@host:22. Looking at the first line alone keeps one
            // mentioned further down in the message from choosing the host, and the first match in
            // the list stays.
            if (firstLine.find(address) != std::string::npos && m_session == nullptr) {
                m_session = session;
                m_connectionId = record.id;
            }
        }
        // With two or more live hosts and none named, nothing is bound: the tools then answer with
        // noHostText() instead of guessing.
        if (!m_session && live.size() == 1) {
            m_connectionId = live[0];
            m_session = m_deps.sessions.session(live[0]);
        }
    }

    // ---- the action the previous run paused on ----------------------------------------

    // Settles the pending action against this run's message. False when the run ended.
    bool settlePendingAction()
    {
        // Returns true when the loop should go on, which includes a refused or dropped action, as
        // the model then answers the message itself.
        std::optional<Json> pending = m_deps.agents.pendingAction(m_sessionId);
        // The client may put a server-context paragraph in front, so that is removed before the
        // marker is looked for. rfind(marker, 0) == 0 tests for a prefix.
        std::string text = stripServerContext(m_message);
        bool confirm = text.rfind(kConfirm, 0) == 0;
        bool manualDone = text.rfind(kManualDone, 0) == 0;
        bool stdinSent = text.rfind(kStdinSent, 0) == 0;
        // A marker without a stored action has no effect; the message goes to the model as plain
        // text.
        if (!pending)
            return true;
        // Whatever this message says, the stored action is settled by it.
        m_deps.agents.clearPendingAction(m_sessionId);
        // The command comes from the stored action, which was cleared before anything runs:
        // sending the same confirmation twice finds nothing the second time and cannot run the
        // command again.
        std::string command = stringField(*pending, "command");
        std::string mode = stringField(*pending, "mode");
        if (confirm || manualDone || stdinSent) {
            // A decision counts only where it was asked for: in the same terminal session,
            // or, for an action asked without one, on the same connection.
            std::string askedTerminal = stringField(*pending, "terminalSessionId");
            std::string askedConnection = stringField(*pending, "connectionId");
            // An action from terminal A needs A again, still open. One stored without a terminal
            // needs the same connection, and one stored with neither matches nothing, so it cannot
            // be confirmed.
            bool samePlace = askedTerminal.empty()
                ? !askedConnection.empty() && askedConnection == m_connectionId
                : askedTerminal == m_terminalId && m_terminal != nullptr;
            if (!samePlace) {
                refuseDecision(command,
                    "The decision was sent from another terminal session or connection than the one the "
                    "command was proposed for, so nothing was run.");
                return true;
            }
        }
        if (confirm) {
            std::string confirmed = markerCommand(text, kConfirm);
            // Both must hold: the action was of the kind a confirmation can release, and the text
            // the user confirmed equals the stored command. A message without a readable command
            // block gives an empty text, which differs from any stored command.
            if (mode != "approval" || confirmed != command) {
                refuseDecision(confirmed.empty() ? command : confirmed,
                    mode != "approval"
                        ? "Only the user may run this command in the terminal; a confirmation "
                          "does not release it, so nothing was run."
                        : "The user's confirmation did not match the command that was waiting for "
                          "approval, so nothing was run.");
                return true;
            }
            // The decision is recorded before the command starts, so it is in the log even if the
            // run breaks off during it.
            m_deps.audit.record({ "AGENT_DECISION", "SUCCESS", m_connectionId, m_peer,
                utf8Prefix("confirmed: " + command, 500) });
            ToolCall call { uniqueCallId(""), "executeCommand",
                dumpJson({ { "command", command }, { "reason", "confirmed by the user" } }) };
            // The one place that passes approved as true, which skips the gate; the checks above
            // stand in for it.
            return resumeWith(call, [&] { return callTool(call, /*approved*/ true); });
        }
        // These answers release no command. The user has already acted in the terminal, and the
        // agent just reads what came of it.
        if (manualDone || stdinSent) {
            m_deps.audit.record({ "AGENT_DECISION", "SUCCESS", m_connectionId, m_peer,
                utf8Prefix(std::string(manualDone ? "manual_done: " : "stdin_sent: ") + command, 500) });
            ToolCall call { uniqueCallId(""), "readTerminal", dumpJson({ { "command", command } }) };
            return resumeWith(call, [&] { return readTerminal(call, *pending); });
        }
        // Any other message counts as moving on: the command is dropped with an audit entry and
        // the message is handled as usual.
        m_deps.audit.record(
            { "AGENT_DECISION", "SUCCESS", m_connectionId, m_peer, utf8Prefix("dropped: " + command, 500) });
        return true;
    }

    // A decision that releases nothing: audited, told to the model, and kept as a step of
    // this run so the history shows that nothing ran.
    void refuseDecision(const std::string &command, const std::string &why)
    {
        m_deps.audit.record({ "AGENT_DECISION", "BLOCKED", m_connectionId, m_peer,
            utf8Prefix("confirm refused (" + why + "): " + command, 500) });
        // Nothing is called here; the pair of events is made up so that live view and history show
        // the refusal in the place of a command's result.
        std::string id = uniqueCallId("");
        emit({ { "event", "tool_call" }, { "toolCallId", id }, { "toolName", "executeCommand" },
            { "toolInput", dumpJson({ { "command", command } }) } });
        emit({ { "event", "tool_result" }, { "toolCallId", id }, { "toolName", "executeCommand" },
            { "content", dumpJson({ { "output", why }, { "refused", true } }) }, { "status", "error" } });
        // Sent as a system message because no assistant tool call stands in the conversation that
        // a tool result could answer.
        m_messages.push_back(
            { { "role", "system" }, { "content", why + " Do not assume any command ran." } });
    }

    // Puts a tool call the service made on the user's word into the conversation.
    template<typename F> bool resumeWith(const ToolCall &call, F &&run)
    {
        // The model did not make this call in the present conversation, so an assistant turn
        // holding it is put in first; the tool result below needs one to refer to. readTerminal is
        // not among the tools offered to the model, so it appears there as executeCommand.
        m_messages.push_back({ { "role", "assistant" }, { "content", nullptr },
            { "tool_calls",
                Json::array({ { { "id", call.id }, { "type", "function" },
                    { "function",
                        { { "name", call.name == "readTerminal" ? "executeCommand" : call.name },
                            { "arguments", call.arguments } } } } }) } });
        // An approved command may itself stop to wait for input. That is stored as a new pending
        // action, and the run ends before any model request.
        ToolOutcome outcome = run();
        if (outcome.userAction) {
            m_deps.agents.setPendingAction(m_sessionId, outcome.pending);
            emitRoundEnd(0, false);
            finishWith(tr("Waiting for your decision before going on.", "等待你的确认后继续。"));
            return false;
        }
        m_messages.push_back(
            { { "role", "tool" }, { "tool_call_id", call.id }, { "content", modelText(outcome) } });
        // The comma expression reports the stop and then yields false, so go() returns without
        // entering the loop.
        return !m_state->cancel.cancelled() || (stopped(), false);
    }

    ToolOutcome readTerminal(const ToolCall &call, const Json &pending)
    {
        // Does for this internal tool what callTool() does for the others: counts it and sends its
        // events.
        ++m_toolCalls;
        emit({ { "event", "tool_call" }, { "toolCallId", call.id }, { "toolName", "readTerminal" },
            { "toolInput", call.arguments } });
        ToolOutcome outcome;
        if (!m_terminal) {
            outcome.status = "error";
            outcome.output = noHostText();
        } else if (std::string nonce = stringField(pending, "nonce"); !nonce.empty()) {
            // The command that waited for input goes on: follow it to its end.
            outcome = fromTerminal(call, stringField(pending, "command"),
                resumeInTerminal(*m_terminal, nonce, m_options.command, m_state->cancel));
        } else {
            // Without a nonce there is no command to follow, so the terminal's latest output is
            // all there is to go by. The end matters most: of 5000 bytes the last 4096 are kept
            // behind "...".
            outcome.output = cleanOutput(plainTerminalText(m_terminal->recentOutput()));
            std::size_t keep = 4096;
            if (outcome.output.size() > keep)
                outcome.output = "..." + outcome.output.substr(outcome.output.size() - keep);
        }
        if (!outcome.userAction) {
            Json content = { { "output", outcome.output } };
            for (auto &[key, value] : outcome.details.items())
                content[key] = value;
            emit({ { "event", "tool_result" }, { "toolCallId", call.id }, { "toolName", "readTerminal" },
                { "content", dumpJson(content) }, { "status", outcome.status } });
        } else {
            // Named executeCommand because the client is asked about that command once more, not
            // about the reading of the terminal.
            emit({ { "event", "user_action_required" }, { "toolCallId", call.id },
                { "toolName", "executeCommand" }, { "userActionRequired", *outcome.userAction } });
        }
        return outcome;
    }

    AgentDeps &m_deps;
    const AgentOptions &m_options;
    // Held for the whole run, so changing or clearing the model configuration affects later runs
    // and leaves this one on the provider it started with.
    std::shared_ptr<ModelProvider> m_provider;
    std::shared_ptr<RunState> m_state;
    Json m_body;
    std::string m_peer;
    std::string m_sessionId;
    std::string m_message;
    std::string m_runId;
    bool m_english = true;
    std::int64_t m_assistantId = 0;
    std::string m_streamed; // the text of the newest round, as the client has it
    int m_stepIndex = 0;
    int m_toolCalls = 0;
    // The full conversation in the provider's format, sent anew in each round. It lives in memory
    // and ends with the run.
    Json m_messages;
    // The ids used in this run, including those made here, so that no two calls share one.
    std::set<std::string> m_callIds;
    std::string m_terminalId;
    std::string m_connectionId;
    // Null when the chat has no open terminal. The session can be set without it, and can be null
    // beside it, so the tools test each before use.
    std::shared_ptr<Terminal> m_terminal;
    std::shared_ptr<SshSession> m_session;
};

} // namespace

AgentRuns::AgentRuns(AgentDeps deps, AgentOptions options)
    : m_deps(deps)
    , m_options(std::move(options))
{
    // Built once from the startup options and kept beside a run-time choice, so clearing that
    // choice brings this one back.
    if (m_options.provider)
        m_flagsProvider = makeOpenAiProvider(*m_options.provider);
}

std::shared_ptr<ModelProvider> AgentRuns::provider() const
{
    std::lock_guard lock(m_providerMutex);
    // The run-time choice wins. The caller gets its own reference, which keeps the provider alive
    // after a later configure() replaces it.
    return m_runtimeProvider ? m_runtimeProvider : m_flagsProvider;
}

ProviderConfig AgentRuns::providerConfig(
    const std::string &url, const std::string &model, const std::string &apiKey) const
{
    // Starts from the startup configuration, so settings other than these three, such as timeouts,
    // carry over. The key is replaced even by an empty one: the startup key is not sent along to a
    // different URL.
    ProviderConfig config = m_options.provider.value_or(ProviderConfig {});
    config.url = url;
    config.model = model;
    config.apiKey = apiKey;
    return config;
}

// Returns an empty text on success, otherwise the reason. All checks and the building of the
// provider come first, so a refused configuration leaves the current one in force.
std::string AgentRuns::configure(const std::string &url, const std::string &model, const std::string &apiKey)
{
    if (std::string why = validateProviderUrl(url); !why.empty())
        return why;
    if (trim(model).empty())
        return "the model name is missing";
    ProviderConfig config = providerConfig(url, trim(model), apiKey);
    std::shared_ptr<ModelProvider> provider = makeOpenAiProvider(config);
    if (!provider)
        return "the model URL was refused";
    // The configuration and its provider change together under one lock, so modelConfig() does not
    // describe a provider other than the one in use.
    std::lock_guard lock(m_providerMutex);
    m_runtime = std::move(config);
    m_runtimeProvider = std::move(provider);
    return {};
}

void AgentRuns::clearConfiguration()
{
    // Runs under way hold their own reference and finish with the provider they have.
    std::lock_guard lock(m_providerMutex);
    m_runtime.reset();
    m_runtimeProvider.reset();
}

ModelConfigView AgentRuns::modelConfig() const
{
    // Tells whether a key is set but not the key itself. The order matches provider(): run-time
    // choice, then startup options, then none.
    std::lock_guard lock(m_providerMutex);
    if (m_runtime)
        return { m_runtime->url, m_runtime->model, !m_runtime->apiKey.empty(), "runtime" };
    if (m_options.provider && m_flagsProvider)
        return { m_options.provider->url, m_options.provider->model, !m_options.provider->apiKey.empty(),
            "flags" };
    return { {}, {}, false, "none" };
}

AgentRuns::~AgentRuns()
{
    // The worker threads are detached and use this object, so it must not go away before the last
    // of them has reported in.
    shutdown();
}

HttpResponse AgentRuns::start(const Json &body, const std::string &peer)
{
    std::string sessionId = stringField(body, "sessionId");
    if (!m_deps.agents.session(sessionId))
        return illegal("Chat session not found");
    if (trim(stringField(body, "message")).empty())
        return illegal("message is empty");
    bool english = stringField(body, "preferredLanguage") != "zh-CN";
    // Created before the lock is taken, then shared by the map, the worker and the response body.
    auto state = std::make_shared<RunState>();
    {
        // Checking for shutdown, checking for a run in this chat and registering the new one
        // happen under one lock. Otherwise two requests could both find the chat free, or a run
        // could start after shutdown() had stopped looking.
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return envelope("503", "The service is stopping", nullptr, 503);
        if (m_runs.count(sessionId)) {
            // Answered as a stream with one error event, so the client reads it the same way as a
            // failing run.
            return streamOf(std::make_shared<OneShot>(line({ { "event", "error" },
                { "content",
                    english
                        ? "A run is already in progress in this chat. Wait for it to finish or stop it first."
                        : "此对话已有一个运行中的任务。请等待其完成或先停止它。" },
                { "errorCode", "run_in_progress" } })));
        }
        m_runs[sessionId] = state;
    }
    // The provider is fetched here on the request's thread, which fixes the run's model at the
    // moment of the request. The body and ids are copied because the request may be gone before
    // the thread uses them.
    std::thread([this, state, body, peer, sessionId, provider = provider()] {
        Run run(m_deps, m_options, provider, state, body, peer);
        run.run();
        // finish() comes first so the client's body can end. finished() is the last use of this
        // object: once it has removed the entry, shutdown() may return and the object be
        // destroyed.
        state->finish();
        finished(sessionId);
    }).detach();
    return streamOf(std::make_shared<RunStream>(state, m_options.heartbeat));
}

bool AgentRuns::cancel(const std::string &sessionId)
{
    std::shared_ptr<RunState> state;
    {
        // The state is copied out and the lock released before cancelling; the shared_ptr keeps it
        // valid if the run ends in between. This asks the run to stop and does not wait for it,
        // and false means that the chat had no run.
        std::lock_guard lock(m_mutex);
        auto it = m_runs.find(sessionId);
        if (it == m_runs.end())
            return false;
        state = it->second;
    }
    state->cancel.cancel();
    return true;
}

void AgentRuns::finished(const std::string &sessionId)
{
    std::lock_guard lock(m_mutex);
    m_runs.erase(sessionId);
    // Notified with the mutex still held: shutdown() cannot leave its wait, and the condition
    // variable cannot be destroyed, until this thread is done with it.
    m_allDone.notify_all();
}

void AgentRuns::shutdown()
{
    std::unique_lock lock(m_mutex);
    // Set under the mutex that start() takes, so no run is added after this point and the map can
    // only shrink. The wait has no time limit; it lasts until each run has noticed its cancel. A
    // second call, as from the destructor after an explicit one, finds the map empty and returns.
    m_stopping = true;
    for (auto &[id, state] : m_runs)
        state->cancel.cancel();
    m_allDone.wait(lock, [this] { return m_runs.empty(); });
}

// Removes a leading "Current server: ..." paragraph, in either language, and returns the trimmed
// rest. Text that does not have exactly that shape comes back whole, just trimmed.
std::string stripServerContext(const std::string &message)
{
    std::string text = message;
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    for (const char *prefix : { "当前服务器", "Current server" }) {
        if (text.compare(start, std::strlen(prefix), prefix) != 0)
            continue;
        std::size_t at = text.find_first_not_of(" \t", start + std::strlen(prefix));
        // The full-width colon takes three bytes in UTF-8, hence the length of 3; the ASCII colon
        // is accepted too. Without a colon the words are taken as the user's own sentence and
        // kept.
        bool colon = at != std::string::npos && (text.compare(at, 3, "：") == 0 || text[at] == ':');
        if (!colon)
            break;
        std::size_t blank = text.find("\n\n", at);
        std::size_t blankCr = text.find("\r\n\r\n", at);
        if (blank == std::string::npos && blankCr == std::string::npos)
            break;
        // The paragraph ends at the first blank line in either line-end style; a style not found
        // counts as npos, the largest value, so the minimum picks the other. In "Current server:
        // a\n\nls" the blank line is at 17, the cut at 19, and "ls" remains.
        std::size_t cut = std::min(blank == std::string::npos ? std::string::npos : blank + 2,
            blankCr == std::string::npos ? std::string::npos : blankCr + 4);
        return trim(text.substr(cut));
    }
    return trim(text);
}

// Takes the command out of the first bash code block after the marker. A missing marker, opening
// fence or closing fence gives an empty text, which the caller treats as no match.
std::string markerCommand(const std::string &text, const std::string &marker)
{
    std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    std::size_t open = text.find("```bash\n", at);
    if (open == std::string::npos)
        return {};
    // The opening fence with its newline is 8 characters. The search for the closing fence starts
    // one earlier, at that newline, so that an empty block is recognised as closed.
    std::size_t body = open + 8;
    std::size_t close = text.find("\n```", body - 1);
    if (close == std::string::npos || close < body - 1)
        return {};
    // For "```bash\nls\n```" the body starts at 8 and the close is at 10, which leaves two
    // characters, "ls". In an empty block the close lies at 7, before the body, and the length is
    // set to 0 instead of wrapping round.
    return trim(text.substr(body, close >= body ? close - body : 0));
}

} // namespace corvane::server::agent
