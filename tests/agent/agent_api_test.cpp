/*
 * Runs the agent client against a fake HTTP service and checks what it sends and what it reports
 * back. A test routes a canned answer, starts a run and pumps the event loop until the run ends,
 * with a RunRecord collecting the callbacks. Events travel as one JSON object per line and are
 * folded into steps, which the record merges by the same rule as the chat panel. Routes must be
 * set before the call they answer, and a record must outlive its run because the callbacks write
 * into it. The AgentRules tests need no service: they call the pure functions for error texts,
 * tool results, step merging and replay directly.
 */
#include "client/agent/AgentApi.h"
#include "client/agent/StepPresentation.h"

#include "tests/core/api/ServiceFixture.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

const QString kRunPath = QStringLiteral("/api/v1/agent-runs/stream");

// Each event ends with a newline, the last one included, so a complete body never leaves a line
// unfinished. An empty list gives an empty body, which the end-of-stream test uses for a run
// without events.
QByteArray ndjson(const std::vector<Json> &events)
{
    QByteArray body;
    for (const Json &event : events)
        body += dumpJsonUtf8(event) + '\n';
    return body;
}

FakeResponse streamOf(const QByteArray &body)
{
    FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
    // Tests that cut the stream or delay its pieces change the returned response further before
    // routing it.
    response.chunked = true;
    return response;
}

// What a run handed to its caller, in order.
struct RunRecord
{
    // Partial updates are merged here, so the size counts distinct steps, not callbacks.
    StepList steps; // merged, as the chat panel does
    QStringList texts;
    // Unset until the run ends through this callback, so a run that ended with an empty answer can
    // be told from one that never ended.
    std::optional<QString> done;
    std::optional<QString> error;
    // Counts the raw step callbacks before merging; the abort test needs it to show that not even
    // one arrived.
    int partials = 0;
    // Raised by both the done and the error callback, so a run that reports both, or either one
    // twice, shows up as a count above 1.
    int endings = 0;

    // The lambdas capture this record's address, so the record must stay in place until its run
    // has ended or been aborted. The order is step, text, done, error; the last callback is left
    // empty.
    RunCallbacks callbacks()
    {
        return { [this](const AgentStep &step) {
                    ++partials;
                    mergeInto(steps, step);
                },
            [this](const QString &text) { texts.append(text); },
            [this](const QString &text) {
                done = text;
                ++endings;
            },
            [this](const QString &message) {
                error = message;
                ++endings;
            },
            {} };
    }
};

class AgentApiTest : public ServiceFixture
{
protected:
    // The site name passed here comes back in the quota message, which the error case of the
    // end-of-stream test compares word for word.
    AgentApiTest()
        : agentApi(client.get(), &language, QStringLiteral("corvane.app"))
    {
        // Runs start signed in, and the request test looks for this token in the Authorization
        // header.
        client->saveAccessToken(QStringLiteral("tok"));
    }

    // Starts a run and waits for its end.
    RunRecord run(const QString &languageOfRun = QStringLiteral("en-US"))
    {
        // The callbacks point at this local, which is why the run must be over before it is
        // returned. A second ending is given its chance by the extra turn of the event loop below,
        // while the record is still alive.
        RunRecord record;
        agentApi.reactChatStream({ QStringLiteral("ssh_ops"), QStringLiteral("s1"), QStringLiteral("hi"),
                                     std::nullopt, languageOfRun },
            record.callbacks());
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(waitUntil([&] { return record.endings > 0; }));
        // Nothing arrives after the ending.
        QCoreApplication::processEvents();
        EXPECT_EQ(record.endings, 1);
        return record;
    }

    // Borrows the client and the language store of the fixture, whose members are built before
    // this one and destroyed after it.
    AgentApi agentApi;
};

TEST_F(AgentApiTest, RunRequestCarriesSessionMessageTerminalAndLanguage)
{
    // A lone "done" is the shortest stream that ends a run in order; this test is about the
    // request, not the answer.
    fake.route("POST", kRunPath, streamOf(ndjson({ { { "event", "done" } } })));
    RunRecord record;
    agentApi.reactChatStream({ QStringLiteral("ssh_ops"), QStringLiteral("s1"), QStringLiteral("check disk"),
                                 QStringLiteral("term-9"), {} },
        record.callbacks());
    ASSERT_TRUE(waitUntil([&] { return record.endings == 1; }));
    const auto requests = fake.requests("POST", kRunPath);
    // Stops here when no request came in, since the lines below index the first one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    // Compares only the start, so a charset parameter after the media type is allowed.
    EXPECT_TRUE(requests[0].header("Content-Type").startsWith("application/json"));
    const Json body = requests[0].json();
    EXPECT_EQ(body["sessionId"], "s1");
    EXPECT_EQ(body["agentType"], "ssh_ops");
    EXPECT_EQ(body["message"], "check disk");
    EXPECT_EQ(body["terminalSessionId"], "term-9");
    EXPECT_EQ(body["preferredLanguage"], "en-US"); // the UI language when the caller names none

    // Without a terminal the field is left out.
    fake.clearRequests();
    // A new record, because the first one already counts an ending and the wait below would pass
    // before the second run had finished.
    RunRecord second;
    agentApi.reactChatStream({ QStringLiteral("ssh_ops"), QStringLiteral("s1"), QStringLiteral("x"),
                                 std::nullopt, QStringLiteral("zh-CN") },
        second.callbacks());
    ASSERT_TRUE(waitUntil([&] { return second.endings == 1; }));
    // The requests were cleared before this run, so index 0 is the second request and not the
    // first.
    EXPECT_FALSE(fake.requests("POST", kRunPath)[0].json().contains("terminalSessionId"));
    EXPECT_EQ(fake.requests("POST", kRunPath)[0].json()["preferredLanguage"], "zh-CN");
}

// A whole run through every kind of event, delivered in pieces cut at every possible
// place: one byte at a time, inside a Chinese character, inside the JSON. The outcome
// never depends on where the network split the bytes.
TEST_F(AgentApiTest, EventsFoldIntoTheSameStepsWhereverTheStreamIsSplit)
{
    // Eleven events fold into five steps. The call, its action and its result share the id "c1"
    // and become step 1; the two "ghost" results become steps 2 and 3, the round end step 4 and
    // the final answer step 5. The heartbeat and the unknown event leave no trace, and the text
    // events feed the answer and not the steps.
    const QByteArray body = ndjson({
        { { "event", "heartbeat" } },
        { { "event", "text" }, { "content", "检" }, { "fullText", "检" } },
        { { "event", "text" }, { "content", "查" }, { "fullText", "检查" } },
        { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" },
            { "toolInput", "df -h" } },
        { { "event", "user_action_required" }, { "toolCallId", "c1" },
            { "userActionRequired",
                { { "mode", "approval" }, { "command", "df -h" }, { "riskType", "WRITE_DISK" } } } },
        { { "event", "tool_result" }, { "toolCallId", "c1" }, { "content", "{\"output\":\"磁盘 90%\"}" } },
        { { "event", "tool_result" }, { "toolCallId", "ghost" }, { "content", "first" } },
        { { "event", "tool_result" }, { "toolCallId", "ghost" }, { "content", "second" },
            { "status", "error" } },
        { { "event", "round_end" },
            { "stepInfo",
                { { "currentStep", 1 }, { "maxSteps", 8 }, { "totalToolCalls", 3 },
                    { "shouldContinue", true } } } },
        { { "event", "mystery" }, { "content", "ignored" } },
        { { "event", "done" }, { "content", "{\"assistantContent\":\"磁盘快满了\"}" } },
    });
    // Malformed lines between events change nothing.
    QByteArray noisy = body;
    // The noise goes in right after the first newline, between the heartbeat and the first text
    // event. It covers text that is not JSON, an empty line, a line of blanks, and valid JSON that
    // is not an object.
    noisy.insert(body.indexOf('\n') + 1, "not json\n\n   \n[1,2]\n");

    // The same expectations serve every way of delivery. An ASSERT that fails returns from this
    // lambda only, so the remaining deliveries are still tried, and the trace names the one that
    // failed.
    auto expectRun = [](const RunRecord &r, const char *how) {
        SCOPED_TRACE(how);
        // Two texts come from the text events and the third from the final answer, which is
        // reported as a text as well as through the done callback.
        EXPECT_EQ(r.texts,
            (QStringList { QStringLiteral("检"), QStringLiteral("检查"), QStringLiteral("磁盘快满了") }));
        ASSERT_TRUE(r.done.has_value());
        EXPECT_EQ(*r.done, QStringLiteral("磁盘快满了"));
        ASSERT_EQ(r.steps.size(), 5);
        const AgentStep &call = r.steps[0];
        EXPECT_EQ(call.stepIndex, 1);
        EXPECT_EQ(call.toolName, QStringLiteral("executeCommand"));
        EXPECT_EQ(call.content, QStringLiteral("df -h"));
        // The result arrives as a JSON object in a string; the step gets the value of its "output"
        // field, not the raw JSON.
        EXPECT_EQ(call.toolResult, QStringLiteral("磁盘 90%"));
        // The event carries no status, and a result without one counts as success.
        EXPECT_EQ(call.status, QStringLiteral("success"));
        // The result does not ask for approval, so it clears the flag the action set,
        // while the action itself stays on the step.
        EXPECT_EQ(call.requiresApproval, false);
        ASSERT_TRUE(call.userActionRequired.has_value());
        EXPECT_EQ(call.userActionRequired->command, QStringLiteral("df -h"));
        // The risk was sent inside the action, yet it can be read from the step itself.
        EXPECT_EQ(call.riskType, QStringLiteral("WRITE_DISK"));
        // An unannounced id is a new step each time, never remembered.
        EXPECT_EQ(r.steps[1].stepIndex, 2);
        EXPECT_EQ(r.steps[1].toolResult, QStringLiteral("first"));
        EXPECT_FALSE(r.steps[1].toolName.has_value());
        EXPECT_EQ(r.steps[2].stepIndex, 3);
        // A result with status "error" turns into a failed step whose content is kept as the
        // error.
        EXPECT_EQ(r.steps[2].status, QStringLiteral("failure"));
        EXPECT_EQ(r.steps[2].error, QStringLiteral("second"));
        EXPECT_EQ(r.steps[3].stepType, QStringLiteral("thinking"));
        // Built from the round's numbers: currentStep 1, maxSteps 8 and totalToolCalls 3 give
        // "Step 1/8 · 3 tool calls". Since shouldContinue is true, the step stays in progress.
        EXPECT_EQ(r.steps[3].content, QStringLiteral("Step 1/8 · 3 tool calls"));
        EXPECT_EQ(r.steps[3].status, QStringLiteral("in_progress"));
        EXPECT_EQ(r.steps[4].stepType, QStringLiteral("result"));
        EXPECT_EQ(r.steps[4].stepIndex, 5);
        EXPECT_EQ(r.steps[4].content, QStringLiteral("磁盘快满了"));
    };

    fake.route("POST", kRunPath, streamOf(body));
    expectRun(run(), "one piece");

    fake.route("POST", kRunPath, streamOf(noisy));
    expectRun(run(), "with malformed lines");

    FakeResponse bytewise = streamOf(body);
    // The hardest split: each multi-byte character and each JSON token is torn apart, so bytes
    // must be gathered into a full line before they are decoded.
    bytewise.inPiecesOf(1);
    fake.route("POST", kRunPath, bytewise);
    expectRun(run(), "one byte at a time");

    // Cut inside the first Chinese character (3 bytes in UTF-8) and inside a JSON key.
    const qsizetype inChar = body.indexOf("\xe6\xa3\x80") + 1;
    FakeResponse split = streamOf(body);
    // The first two cuts put the three bytes of the character into three different pieces. The
    // last one falls four bytes into the key, between "tool" and "CallId".
    split.splitAt = { inChar, inChar + 1, body.indexOf("toolCallId") + 4 };
    // Without a pause the network layer could join the pieces again and the client would never see
    // the cuts.
    split.pieceDelayMs = 5;
    fake.route("POST", kRunPath, split);
    expectRun(run(), "cut inside a character");
}

// A long run whose body arrives at once is read in bounded parts over several turns of
// the event loop: every event still arrives, in order, and the run ends once.
TEST_F(AgentApiTest, LongRunArrivingAtOnceKeepsEveryStep)
{
    // 2000 calls with a result each, one text and one "done" make 4002 events. Each result shares
    // the id of its call, so they fold into 2000 steps plus the final result, 2001 in all.
    std::vector<Json> events;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = "c" + std::to_string(i);
        events.push_back({ { "event", "tool_call" }, { "toolCallId", id }, { "toolName", "executeCommand" },
            { "toolInput", "echo " + std::to_string(i) } });
        events.push_back(
            { { "event", "tool_result" }, { "toolCallId", id }, { "content", std::to_string(i) } });
    }
    // A single line of 300 KiB, to show that a long line is put together whole and not cut or
    // dropped.
    events.push_back({ { "event", "text" }, { "fullText", std::string(300 * 1024, 'a') } });
    events.push_back({ { "event", "done" }, { "content", "{\"assistantContent\":\"fin\"}" } });
    const QByteArray body = ndjson(events);
    // Guards the premise of the test: should the events shrink, the body might no longer be large
    // enough to need several parts.
    ASSERT_GT(body.size(), 512 * 1024);
    fake.route("POST", kRunPath, streamOf(body));
    const RunRecord r = run();
    ASSERT_EQ(r.steps.size(), 2001);
    // The first, one from the middle and the last call are sampled. Step indexes start at 1, so
    // call i must sit at list position i with index i + 1; a lost or swapped event would shift
    // them.
    for (int i : { 0, 1234, 1999 }) {
        EXPECT_EQ(r.steps[i].stepIndex, i + 1);
        EXPECT_EQ(r.steps[i].toolResult, QString::number(i));
        EXPECT_EQ(r.steps[i].status, QStringLiteral("success"));
    }
    EXPECT_EQ(r.steps.last().stepType, QStringLiteral("result"));
    // The long text and the final answer "fin", nothing else.
    ASSERT_EQ(r.texts.size(), 2);
    EXPECT_EQ(r.texts[0].size(), 300 * 1024);
    EXPECT_EQ(r.done, QStringLiteral("fin"));
}

TEST_F(AgentApiTest, UserActionForAnAnnouncedCallWithoutToolNameBecomesExecuteCommand)
{
    // The stream stops after the tool result without "done", so this also covers the interruption
    // rule. The first action event supplies the missing tool name; the second has no action inside
    // and must not disturb the step.
    fake.route("POST", kRunPath,
        streamOf(ndjson({
            { { "event", "tool_call" }, { "toolCallId", "c1" } },
            { { "event", "user_action_required" }, { "toolCallId", "c1" },
                { "userActionRequired", { { "mode", "manual_command" }, { "command", "rm -rf /" } } } },
            { { "event", "user_action_required" }, { "toolCallId", "c1" } }, // no action: ignored
            { { "event", "tool_result" }, { "toolCallId", "c1" },
                { "content", "{\"requiresApproval\":true,\"output\":\"x\"}" }, { "status", "error" } },
        })));
    const RunRecord r = run();
    ASSERT_EQ(r.steps.size(), 2); // the call, then the interruption
    // The announcement named no tool; the name was filled in when the action arrived. The content
    // below was made earlier, from the announcement alone, and is not rewritten.
    EXPECT_EQ(r.steps[0].toolName, QStringLiteral("executeCommand"));
    EXPECT_EQ(r.steps[0].content, QStringLiteral("Calling unknown")); // live: the action adds no content
    // A result that itself asks for approval keeps the step waiting, whatever its status.
    EXPECT_EQ(r.steps[0].status, QStringLiteral("in_progress"));
    EXPECT_EQ(r.steps[0].toolResult, QStringLiteral("x"));
    EXPECT_EQ(r.steps[0].requiresApproval, true);
    // The event's status was "error", but a step that waits for approval has not failed, so no
    // error is recorded.
    EXPECT_FALSE(r.steps[0].error.has_value());
    // Steps but no answer and no "done": interrupted.
    EXPECT_EQ(r.steps[1].stepType, QStringLiteral("result"));
    EXPECT_EQ(r.steps[1].status, QStringLiteral("failure"));
    // An interrupted run ends through the done callback, with the interruption text as its answer
    // in the language of the run.
    ASSERT_TRUE(r.done.has_value());
    EXPECT_EQ(*r.done, interruptionText(QStringLiteral("en-US")));
}

TEST_F(AgentApiTest, EndOfStreamRule)
{
    struct Case
    {
        const char *name;
        std::vector<Json> events;
        QString language;
        // The expected final text. Empty means the run still ends through the done callback, only
        // with nothing to say.
        QString done;
        // Counts the steps after merging, including the result step that an interruption, an
        // answer or an error adds.
        int steps;
        QString lastStatus;
    };
    const QString zhInterrupted = interruptionText(QStringLiteral("zh-CN"));
    // An interruption needs steps without an answer and without "done". One tool call followed by
    // the end of the stream gives 2 steps, the second one failed. No event at all gives an empty
    // answer and no step, and a bare "done" leaves the single call in progress. An error event is
    // an ending of its own: its code picks the quota text in place of "boom", and the action
    // follows on a new line.
    const Case cases[] = {
        { "tool call only, en", { { { "event", "tool_call" }, { "toolName", "webSearch" } } },
            QStringLiteral("en-US"), interruptionText(QStringLiteral("en-US")), 2,
            QStringLiteral("failure") },
        { "tool call only, zh", { { { "event", "tool_call" }, { "toolName", "webSearch" } } },
            QStringLiteral("zh-CN"), zhInterrupted, 2, QStringLiteral("failure") },
        { "no event at all", {}, QStringLiteral("en-US"), QString(), 0, QString() },
        { "done without content", { { { "event", "tool_call" } }, { { "event", "done" } } },
            QStringLiteral("en-US"), QString(), 1, QStringLiteral("in_progress") },
        { "plain done", { { { "event", "done" }, { "content", "plain" } } }, QStringLiteral("en-US"),
            QStringLiteral("plain"), 1, QStringLiteral("success") },
        { "error event, not interrupted",
            { { { "event", "tool_call" } },
                { { "event", "error" }, { "content", "boom" }, { "errorCode", "quota_exceeded" },
                    { "action", "Upgrade" } } },
            QStringLiteral("en-US"),
            QStringLiteral(
                "Today’s credits are used up. Manage your plan or buy extra credits on corvane.app, or try "
                "again tomorrow.\nUpgrade"),
            2, QStringLiteral("failure") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.route("POST", kRunPath, streamOf(ndjson(c.events)));
        const RunRecord r = run(c.language);
        // Even the error event counts as a run that was answered, so its message arrives as the
        // final text and the error callback stays silent.
        EXPECT_FALSE(r.error.has_value());
        ASSERT_TRUE(r.done.has_value());
        // Qt compares a null and an empty string as equal, so the cases can use QString() for an
        // empty answer.
        EXPECT_EQ(*r.done, c.done);
        ASSERT_EQ(r.steps.size(), c.steps);
        if (c.steps > 0) {
            EXPECT_EQ(r.steps.last().status.value_or(QString()), c.lastStatus);
        }
    }
}

TEST_F(AgentApiTest, HttpFailuresOfTheRunRequest)
{
    struct Case
    {
        int status;
        QString expected;
        // How often the client is expected to sign the user out: once for a 401, not at all for
        // the other statuses.
        int signOuts;
    };
    // 401, 429 and 404 have texts of their own. 503 has none here and falls back to the status
    // number and its reason phrase.
    const Case cases[] = {
        { 401, QStringLiteral("Model provider authentication failed. Check the API key."), 1 },
        { 429, QStringLiteral("Model provider rate limit reached. Try again later."), 0 },
        { 404,
            QStringLiteral(
                "Model provider URL or model was not found. Check the base URL, path, and model name."),
            0 },
        { 503, QStringLiteral("HTTP 503: Service Unavailable"), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // The counter belongs to the fixture and would otherwise carry the sign-out of the 401
        // case into the next one.
        signOuts = 0;
        // Each case starts with a token again, whatever the sign-out of the case before did to it.
        client->saveAccessToken(QStringLiteral("tok"));
        // The body's code "x" does not show up in any expected text, so the message comes from the
        // HTTP status.
        fake.route("POST", kRunPath, FakeResponse::json({ { "code", "x" } }, c.status));
        const RunRecord r = run();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(*r.error, c.expected);
        // A refused request never became a run, so the failure is told through the error callback
        // alone and leaves no step behind.
        EXPECT_TRUE(r.steps.isEmpty());
        EXPECT_EQ(signOuts, c.signOuts);
    }
    // No body for a 2xx that cannot have one.
    fake.route("POST", kRunPath, FakeResponse::raw({}, "text/plain", 204));
    const RunRecord empty = run();
    ASSERT_TRUE(empty.error.has_value());
    EXPECT_EQ(*empty.error, QStringLiteral("Empty server response"));
}

TEST_F(AgentApiTest, StreamCutMidLineEndsOnceWithoutTheBrokenLine)
{
    const QByteArray body = ndjson({ { { "event", "tool_call" }, { "toolName", "a" } },
        { { "event", "text" }, { "fullText", "never seen" } } });
    for (bool chunked : { true, false }) {
        SCOPED_TRACE(chunked);
        FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
        response.chunked = chunked;
        // Dropping the last five bytes takes the newline, the closing brace, the closing quote and
        // two letters, so the second line stops inside "never seen". The first line is complete
        // and must survive.
        response.closeAfter = body.size() - 5;
        fake.route("POST", kRunPath, response);
        // The helper checks that there is exactly one ending. Whether it is done or error is left
        // open, as is any extra step the break may add.
        const RunRecord r = run();
        EXPECT_FALSE(r.texts.contains(QStringLiteral("never seen")));
        ASSERT_GE(r.steps.size(), 1);
        EXPECT_EQ(r.steps[0].toolName, QStringLiteral("a"));
    }
    // Unreachable service: a network error text, through onError.
    client->saveServerBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    const RunRecord refused = run();
    ASSERT_TRUE(refused.error.has_value());
    // The wording comes from the network layer and may differ by platform, so the test asks only
    // that there is some.
    EXPECT_FALSE(refused.error->isEmpty());
}

TEST_F(AgentApiTest, AbortStopsEveryCallbackEvenInsideOne)
{
    // A stalled run: heartbeats only, never ending.
    FakeResponse neverEnds = streamOf(ndjson({ { { "event", "heartbeat" } }, { { "event", "tool_call" } } }));
    // In compact JSON the heartbeat line takes 22 bytes with its newline, so the first piece holds
    // that line and the first three bytes of the tool call.
    neverEnds.splitAt = { 25 };
    // A full minute, far longer than the test runs, so the rest of the tool call does not arrive
    // before the abort.
    neverEnds.pieceDelayMs = 60000;
    fake.route("POST", kRunPath, neverEnds);
    RunRecord r;
    AbortRun abort = agentApi.reactChatStream(
        { QStringLiteral("ssh_ops"), QStringLiteral("s1"), QStringLiteral("hi"), std::nullopt, {} },
        r.callbacks());
    // Waits until the request has reached the service, so that the abort meets an open stream and
    // not a request still to be sent.
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 1; }));
    QCoreApplication::processEvents();
    abort();
    abort(); // twice is harmless
    QCoreApplication::processEvents();
    // Closing the connection from the service's side would normally end a run; after an abort it
    // must not be reported either.
    fake.dropAllConnections();
    QCoreApplication::processEvents();
    EXPECT_EQ(r.endings, 0);
    EXPECT_EQ(r.partials, 0);

    // Aborting from the first text: the rest of the same chunk is not handled.
    fake.route("POST", kRunPath,
        streamOf(ndjson({ { { "event", "text" }, { "fullText", "A" } },
            { { "event", "text" }, { "fullText", "AB" } }, { { "event", "done" }, { "content", "AB" } } })));
    RunRecord inside;
    // Declared before the callbacks because the lambda below captures it by reference. It gets its
    // value when reactChatStream returns, so this relies on no text being delivered during that
    // call.
    AbortRun stop;
    // Starts from the recording callbacks and replaces the text one only, so an ending that slips
    // through is still counted.
    RunCallbacks callbacks = inside.callbacks();
    callbacks.onText = [&](const QString &text) {
        inside.texts.append(text);
        stop();
    };
    stop = agentApi.reactChatStream(
        { QStringLiteral("ssh_ops"), QStringLiteral("s1"), QStringLiteral("hi"), std::nullopt, {} },
        callbacks);
    ASSERT_TRUE(waitUntil([&] { return !inside.texts.isEmpty(); }));
    // By now the service has sent the whole answer, so the second text and the "done" had their
    // chance to arrive. Checking right after the first text would prove little.
    ASSERT_TRUE(waitUntil([&] { return fake.responsesCompleted() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(inside.texts, QStringList { QStringLiteral("A") });
    EXPECT_EQ(inside.endings, 0);
}

TEST_F(AgentApiTest, TextEventsReplaceTheAnswer)
{
    // A fullText replaces what came before, so "A" then "AB" gives "AB" and not "AAB". Without
    // fullText the content takes its place, so "piece" is not appended to "AB", and an event with
    // neither empties the answer.
    fake.route("POST", kRunPath,
        streamOf(ndjson(
            { { { "event", "text" }, { "fullText", "A" } }, { { "event", "text" }, { "fullText", "AB" } },
                { { "event", "text" }, { "content", "piece" } }, { { "event", "text" } } })));
    const RunRecord r = run();
    EXPECT_EQ(r.texts,
        (QStringList { QStringLiteral("A"), QStringLiteral("AB"), QStringLiteral("piece"), QString() }));
    // The last text was empty and there are no steps, so the run ends with an empty answer and not
    // with the interruption text.
    EXPECT_EQ(r.done, QString());
}

TEST_F(AgentApiTest, QueriesShapeTheirRequestsAndNeverThrow)
{
    // Of the two agents the disabled one is dropped, although it comes first.
    fake.route("GET", QStringLiteral("/api/v1/agents"),
        FakeResponse::envelope(Json::array({
            { { "agentType", "writer" }, { "displayName", "Writer" }, { "enabled", false } },
            { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } },
        })));
    const auto agents = await(agentApi.queryAgentList());
    ASSERT_EQ(agents.size(), 1);
    // The service sends no separate id, so the agent type fills both the first and the third
    // field.
    EXPECT_EQ(agents[0],
        (AgentInfo { QStringLiteral("ssh_ops"), QStringLiteral("Ops"), QStringLiteral("ssh_ops"), true }));

    // The record mixes a numeric id, a readable date, an unreadable one and an unknown field, to
    // pin how each of them is treated.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"),
        FakeResponse::envelope(Json::array({ { { "id", 42 }, { "agentType", "ssh_ops" }, { "title", "t" },
            { "createdAt", "2024-05-01T10:00:00Z" }, { "updatedAt", "not a date" }, { "extra", 1 } } })));
    const auto sessions = await(agentApi.queryChatSessions(QString()));
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0]["id"], "42");
    EXPECT_EQ(sessions[0]["agentId"], "ssh_ops");
    // ISO dates become milliseconds since the epoch in UTC: 10:00 on 1 May 2024 is 1714557600
    // seconds, times 1000.
    EXPECT_EQ(sessions[0]["createdAt"], 1714557600000);
    // A date that cannot be read is left out, so callers must allow for the field being absent.
    EXPECT_FALSE(sessions[0].contains("updatedAt"));
    EXPECT_EQ(sessions[0]["extra"], 1);
    const auto listRequest = fake.requests("GET", QStringLiteral("/api/v1/agent-sessions"))[0];
    EXPECT_EQ(listRequest.queryValue(QStringLiteral("limit")), QStringLiteral("30"));
    EXPECT_FALSE(listRequest.rawQuery.contains("agentType")); // left out when empty

    // The space in the id cannot stand as it is in a request line; it has to be encoded by the
    // client and must still lead to this route.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions/a b/messages"),
        FakeResponse::envelope(Json::array({ { { "id", 1 }, { "role", "USER" }, { "createdAt", 5 } } })));
    const auto messages
        = await(agentApi.queryChatMessages(QStringLiteral("a b"), QStringLiteral("ssh_ops"), 300));
    ASSERT_EQ(messages.size(), 1);
    const auto messageRequest
        = fake.requests("GET", QStringLiteral("/api/v1/agent-sessions/a b/messages"))[0];
    EXPECT_EQ(messageRequest.queryValue(QStringLiteral("limit")), QStringLiteral("300"));
    EXPECT_EQ(messageRequest.queryValue(QStringLiteral("agentType")), QStringLiteral("ssh_ops"));

    fake.route(
        "POST", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope({ { "id", "new-1" } }));
    EXPECT_EQ(await(agentApi.createSession(QStringLiteral("ssh_ops"))), QStringLiteral("new-1"));
    EXPECT_EQ(
        fake.requests("POST", QStringLiteral("/api/v1/agent-sessions"))[0].json()["agentType"], "ssh_ops");

    // The answer is the payload itself: the call reports what the service said, so a request that
    // succeeded can still give false.
    fake.route("POST", QStringLiteral("/api/v1/agent-runs/stream/cancel"), FakeResponse::envelope(true));
    EXPECT_TRUE(await(agentApi.cancelRunStream(QStringLiteral("ssh_ops"), QStringLiteral("s1"))));
    fake.route("POST", QStringLiteral("/api/v1/agent-runs/stream/cancel"), FakeResponse::envelope(false));
    EXPECT_FALSE(await(agentApi.cancelRunStream(QStringLiteral("ssh_ops"), QStringLiteral("s1"))));

    // Failures: empty results, no exception.
    for (const char *path : { "/api/v1/agents", "/api/v1/agent-sessions", "/api/v1/agent-sessions/x",
             "/api/v1/agent-sessions/x/messages", "/api/v1/agent-runs/stream/cancel" }) {
        // Two ways to fail: the GET routes answer with HTTP status 500, the POST routes with an
        // envelope that carries an error code and no data. Both must end in an empty result.
        fake.route("GET", QString::fromLatin1(path), FakeResponse::json({ { "code", "E" } }, 500));
        fake.route(
            "POST", QString::fromLatin1(path), FakeResponse::envelope(nullptr, QStringLiteral("E1"), "no"));
    }
    EXPECT_TRUE(await(agentApi.queryAgentList()).isEmpty());
    EXPECT_TRUE(await(agentApi.queryChatSessions(QStringLiteral("ssh_ops"))).isEmpty());
    EXPECT_FALSE(await(agentApi.queryChatSession(QStringLiteral("x"))).has_value());
    EXPECT_TRUE(await(agentApi.queryChatMessages(QStringLiteral("x"), QStringLiteral("ssh_ops"))).isEmpty());
    EXPECT_FALSE(await(agentApi.createSession(QStringLiteral("ssh_ops"))).has_value());
    EXPECT_FALSE(await(agentApi.cancelRunStream(QStringLiteral("ssh_ops"), QStringLiteral("x"))));
}

TEST(AgentRules, DescribeAgentErrorFollowsTheRuleOrder)
{
    // Declared before the storage, so it is destroyed after it and the database file is closed
    // before its directory is removed.
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("s.sqlite"));
    LanguageStore language(&storage);
    const AgentTexts texts { &language, QStringLiteral("corvane.app") };
    struct Case
    {
        // An empty action adds nothing to the message; the key names the expected text.
        QString text, code, action, key;
    };
    // Some cases are decided by the text alone, and those with text "x" by the code, as that text
    // matches nothing.
    const Case cases[] = {
        { QStringLiteral("Unauthorized"), {}, {}, QStringLiteral("providerAuthFailed") },
        { QStringLiteral("x"), QStringLiteral("provider_auth_failed"), {},
            QStringLiteral("providerAuthFailed") },
        // "404" wins over a later code.
        { QStringLiteral("got 404"), QStringLiteral("provider_timeout"), {},
            QStringLiteral("providerNotFound") },
        { QStringLiteral("Rate limit hit"), {}, {}, QStringLiteral("providerRateLimited") },
        { QStringLiteral("content_filter"), {}, {}, QStringLiteral("providerRejected") },
        { QStringLiteral("request timed out"), {}, {}, QStringLiteral("providerTimeout") },
        { QStringLiteral("x"), QStringLiteral("provider_bad_request"), {},
            QStringLiteral("providerBadRequest") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Compares with the looked-up text, so the test pins which rule wins and not how the
        // message is worded.
        EXPECT_EQ(describeAgentError(texts, c.text, c.code, c.action), language.t(c.key));
    }
    // When no rule matches, the service's own text is kept and the action follows on a line of its
    // own.
    EXPECT_EQ(describeAgentError(texts, QStringLiteral("plain failure"), {}, QStringLiteral("Retry")),
        QStringLiteral("plain failure\nRetry"));
    // The texts object was built before this switch and still answers in Chinese, because it
    // points at the language store.
    language.setLanguage(QStringLiteral("zh-CN"));
    EXPECT_EQ(describeAgentError(texts, QStringLiteral("x"), QStringLiteral("quota_exceeded")),
        QStringLiteral("今日积分已用完，请前往 corvane.app 管理套餐或购买额外积分，也可以明天再试"));
}

TEST(AgentRules, ParseToolResult)
{
    // Blank content gives an empty text and leaves requiresApproval unset, which differs from the
    // explicit false of a JSON object without the flag.
    EXPECT_EQ(parseToolResult(QStringLiteral("  ")).text, QString());
    EXPECT_FALSE(parseToolResult(QStringLiteral("  ")).requiresApproval.has_value());
    EXPECT_EQ(parseToolResult(QStringLiteral(" plain \n")).text, QStringLiteral("plain"));
    // JSON that is not an object counts as plain text and is kept as it came.
    EXPECT_EQ(parseToolResult(QStringLiteral("[1]")).text, QStringLiteral("[1]"));
    EXPECT_EQ(
        parseToolResult(QStringLiteral("{\"message\":\"m\",\"content\":\"c\"}")).text, QStringLiteral("m"));
    // The number in "output" is not a text, so the search goes on to "content".
    EXPECT_EQ(parseToolResult(QStringLiteral("{\"output\":5,\"content\":\"c\"}")).text, QStringLiteral("c"));
    // An object with none of the known text fields is shown whole, so the user still sees
    // something.
    const ToolResult whole = parseToolResult(QStringLiteral("{\"exitStatus\":0}"));
    EXPECT_EQ(whole.text, QStringLiteral("{\"exitStatus\":0}"));
    EXPECT_EQ(whole.requiresApproval, false);
    const ToolResult action = parseToolResult(
        QStringLiteral("{\"output\":\"o\",\"requiresApproval\":true,\"riskType\":\"POWER_OFF\",\"reason\":7,"
                       "\"userActionRequired\":{\"mode\":\"terminal_input\",\"command\":\"sudo x\"}}"));
    EXPECT_EQ(action.requiresApproval, true);
    EXPECT_EQ(action.riskType, QStringLiteral("POWER_OFF"));
    EXPECT_FALSE(action.reason.has_value()); // not a text
    ASSERT_TRUE(action.userActionRequired.has_value());
    EXPECT_EQ(action.userActionRequired->mode, QStringLiteral("terminal_input"));
    EXPECT_FALSE(parseToolResult(QStringLiteral("{\"userActionRequired\":{\"command\":\"x\"}}"))
                     .userActionRequired.has_value()); // no mode
}

TEST(AgentRules, MergeStepKeepsEarlierValuesOnlyWhereTheLaterCarriesNone)
{
    // Holds a value in nearly every field, so that the merge has something to keep or to replace.
    AgentStep earlier;
    earlier.stepType = QStringLiteral("tool_call");
    earlier.stepIndex = 1;
    earlier.toolCallId = QStringLiteral("c1");
    earlier.toolName = QStringLiteral("executeCommand");
    earlier.content = QStringLiteral("ls");
    earlier.status = QStringLiteral("in_progress");
    earlier.requiresApproval = true;
    earlier.riskType = QStringLiteral("R");
    earlier.reason = QStringLiteral("why");
    earlier.userActionRequired = UserActionRequest::fromJson({ { "mode", "approval" }, { "command", "ls" } });
    // Leaves the tool name, content, risk, reason and action unset; for these the earlier values
    // must come through.
    AgentStep later;
    later.stepType = QStringLiteral("tool_call");
    later.stepIndex = 1;
    later.toolResult = QStringLiteral("out");
    later.status = QStringLiteral("success");
    // An explicit false is a value, unlike an unset field, and so overrides the earlier true.
    later.requiresApproval = false;
    const AgentStep merged = mergeStep(earlier, later);
    EXPECT_EQ(merged.toolName, QStringLiteral("executeCommand"));
    EXPECT_EQ(merged.content, QStringLiteral("ls"));
    EXPECT_EQ(merged.toolResult, QStringLiteral("out"));
    EXPECT_EQ(merged.status, QStringLiteral("success"));
    EXPECT_EQ(merged.requiresApproval, false);
    EXPECT_EQ(merged.riskType, QStringLiteral("R"));
    ASSERT_TRUE(merged.userActionRequired.has_value());
}

// A run the user stopped is stopped, not failed, live and after a reload, and what it
// had streamed stays its answer.
TEST(AgentRules, AStoppedRunIsNotAFailureAndKeepsItsText)
{
    // The error code is what sets a stop apart from a failure; the event itself is an ordinary
    // "error".
    const Json stopped { { "event", "error" }, { "content", "The run was stopped." },
        { "errorCode", "cancelled" } };
    StepList steps;
    QString text;
    RunEventFolder live(RunEventFolder::Mode::Live, {},
        { [&steps](const AgentStep &step) { mergeInto(steps, step); },
            [&text](const QString &t) { text = t; }, {} });
    live.handle({ { "event", "text" }, { "fullText", "Half of the answer" } });
    live.handle(stopped);
    // The stop message does not replace the half answer that was already streamed.
    EXPECT_EQ(live.answer(), QStringLiteral("Half of the answer"));
    EXPECT_EQ(text, QStringLiteral("Half of the answer"));
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.last().status, QStringLiteral("stopped"));
    EXPECT_FALSE(steps.last().error.has_value());

    const StepList replayed = rebuildStepsFromEvents(
        { { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" } }, stopped });
    ASSERT_EQ(replayed.size(), 2);
    EXPECT_EQ(replayed[1].status, QStringLiteral("stopped"));
    EXPECT_EQ(stepBadge(replayed[1]).text, QStringLiteral("stopped"));
    // The command the stop cut short is not "running" after a reload either.
    EXPECT_EQ(stepBadge(replayed[0]).text, QStringLiteral("stopped"));
}

// A stored run that has ended shows no step at work: a planning round that meant to go on
// ("Planning RUNNING") takes the run's outcome; a card still waiting for the user waits.
TEST(AgentRules, AReloadedFinishedRunHasNoStepStillRunning)
{
    // Means to go on, so on its own this round's step stays at work; what follows in the run
    // decides what becomes of it.
    const Json planning { { "event", "round_end" },
        { "stepInfo",
            { { "currentStep", 1 }, { "maxSteps", 12 }, { "totalToolCalls", 1 },
                { "shouldContinue", true } } } };
    const Json call { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" } };
    const Json waiting { { "event", "user_action_required" }, { "toolCallId", "c2" },
        { "userActionRequired", { { "mode", "approval" }, { "command", "rm -rf /tmp/x" } } } };
    const Json done { { "event", "done" }, { "content", "{\"assistantContent\":\"Done.\"}" } };
    const Json failed { { "event", "error" }, { "content", "boom" },
        { "errorCode", "provider_unavailable" } };
    // In the first three cases the ending adds a step of its own, hence three badges for three
    // events. The last case has no ending, so nothing tells what became of its two steps and both
    // stay "running".
    const struct
    {
        const char *name;
        QList<Json> events;
        QStringList badges;
    } cases[] = {
        { "answered", { planning, call, done }, { "checked", "checked", "done" } },
        { "failed", { planning, call, failed }, { "fail", "fail", "fail" } },
        { "paused for the user", { planning, waiting, done }, { "checked", "approval", "done" } },
        { "not ended (still running elsewhere)", { planning, call }, { "running", "running" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList badges;
        for (const AgentStep &step : rebuildStepsFromEvents(c.events))
            badges << stepBadge(step).text;
        EXPECT_EQ(badges, c.badges);
    }
}

TEST(AgentRules, RebuildFromStoredEventsDiffersFromTheLiveReader)
{
    // Differs from a live run in three ways: the text event adds nothing, the action supplies the
    // step's content, and running out of events is not an interruption.
    const QList<Json> events {
        { { "event", "text" }, { "fullText", "ignored" } },
        { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" } },
        { { "event", "user_action_required" }, { "toolCallId", "c1" },
            { "userActionRequired", { { "mode", "approval" }, { "reason", "writes" } } } },
        { { "event", "heartbeat" } },
    };
    const StepList steps = rebuildStepsFromEvents(events);
    ASSERT_EQ(steps.size(), 1); // no interruption step for an unfinished stored run
    // Without a command in the action its reason is used. A live run would have kept the content
    // made from the announcement.
    EXPECT_EQ(steps[0].content, QStringLiteral("writes")); // the action always gives content
    EXPECT_EQ(steps[0].requiresApproval, true);
}

} // namespace
