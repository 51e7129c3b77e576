/*
 * Checks the chat store: which agent and session are current, how stored history becomes messages
 * and steps, and how a user's decision on a pending action is kept. The store sits on an AgentApi
 * that talks to a fake service, and on local storage, where the log of decisions lives. Loading a
 * session turns the service's records into messages, groups tool output under its answer, replays
 * stored events and then applies logged decisions. Streamed updates go through the same store and
 * must not undo a decision. The test clock feeds draft ids and decision times, so tests move it
 * before making a draft that needs a new id.
 */
#include "client/agent/AgentChatStore.h"
#include "client/agent/RunEvents.h"

#include "tests/core/api/ServiceFixture.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

// Enabled, since the agent list leaves out disabled agents.
Json agentRecord(const char *type)
{
    return { { "agentType", type }, { "displayName", type }, { "enabled", true } };
}

// The event is stored as a string inside the record, so the reader has to parse twice: the record
// first, then its outputJson. The index decides the place of the event in the replay.
Json storedEvent(int index, const Json &event)
{
    Json step = Json::object();
    step["id"] = index;
    step["stepType"] = "react_event";
    step["stepIndex"] = index;
    step["outputJson"] = toStd(dumpJson(event));
    return step;
}

// An action still waiting for the user: it has no resolution yet.
UserActionRequest action(const char *command)
{
    UserActionRequest a;
    a.mode = QStringLiteral("approval");
    a.command = QString::fromUtf8(command);
    return a;
}

// Without the last argument the message has no step list at all, which is not the same as an empty
// one.
AgentMessage message(const char *id, const char *role, const QString &content, qint64 at,
    std::optional<StepList> steps = std::nullopt)
{
    AgentMessage m;
    m.id = QString::fromUtf8(id);
    m.role = QString::fromUtf8(role);
    m.content = content;
    m.timestamp = at;
    m.steps = std::move(steps);
    return m;
}

// The block ends with a blank line, which marks where the user's own text begins. Tests wrap it in
// std::string before appending, as two character pointers cannot be added.
const char *kServerContext = "当前服务器：web-1 (root@10.0.0.5:22)\n\n";

class AgentStoreTest : public ServiceFixture
{
protected:
    AgentStoreTest()
        : agentApi(client.get(), &language, QStringLiteral("corvane.app"))
        , store(&agentApi, &storage)
    {
        // The store reads the clock anew on each use, so a test can move time forward by changing
        // the member.
        store.setClock([this] { return clock; });
        routeAgents({ agentRecord("ssh_ops") });
    }

    void routeAgents(const std::vector<Json> &agents)
    {
        // Routing the same path again replaces the earlier answer; tests use this to change the
        // offer between two fetches.
        fake.route("GET", QStringLiteral("/api/v1/agents"), FakeResponse::envelope(Json(agents)));
    }
    void routeMessages(const QString &sessionId, const Json &messages)
    {
        fake.route("GET", QStringLiteral("/api/v1/agent-sessions/%1/messages").arg(sessionId),
            FakeResponse::envelope(messages));
    }
    // Opens a known session of "ssh_ops" with the given stored messages.
    QList<AgentMessage> open(const QString &sessionId, const Json &messages)
    {
        routeMessages(sessionId, messages);
        // A session the store does not hold is looked up by its id first, so that answer must be
        // routed as well. For a known session the messages are enough.
        if (!store.session(sessionId)) {
            fake.route("GET", QStringLiteral("/api/v1/agent-sessions/%1").arg(sessionId),
                FakeResponse::envelope(
                    { { "id", toStd(sessionId) }, { "agentType", "ssh_ops" }, { "title", "t" } }));
        }
        await(store.loadSessionMessages(sessionId));
        // Returns a copy, so later changes in the store do not show in it. Empty when the session
        // could not be loaded.
        return store.session(sessionId) ? store.session(sessionId)->messages : QList<AgentMessage> {};
    }

    qint64 clock = 1000;
    // Declared before the store, which keeps a pointer to it and must be destroyed first.
    AgentApi agentApi;
    AgentChatStore store;
};

TEST_F(AgentStoreTest, ChoosesTheDefaultAgentAndDropsASessionOfAnotherAgent)
{
    // The default agent comes second here, so a store that simply took the first one would fail.
    routeAgents({ agentRecord("writer"), agentRecord("ssh_ops") });
    await(store.fetchAgents());
    EXPECT_EQ(store.currentAgentId(), QStringLiteral("ssh_ops"));

    // The current agent disappears: the first one takes over, and a session of another
    // agent is no longer current.
    store.createLocalDraftSession(QStringLiteral("ssh_ops"));
    ASSERT_TRUE(store.currentSessionId().has_value());
    // Now only "writer" is offered, so the current agent and the draft made for it both lose their
    // place.
    routeAgents({ agentRecord("writer") });
    await(store.fetchAgents());
    EXPECT_EQ(store.currentAgentId(), QStringLiteral("writer"));
    EXPECT_FALSE(store.currentSessionId().has_value());

    // A current agent still on offer stays.
    routeAgents({ agentRecord("ssh_ops"), agentRecord("writer") });
    await(store.fetchAgents());
    EXPECT_EQ(store.currentAgentId(), QStringLiteral("writer"));
}

TEST_F(AgentStoreTest, LocalDraftsAreReusedAndOnlyOneEmptyDraftExists)
{
    const QString first = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
    // Moves the time so that a second draft would get another id; the equal id below then proves
    // reuse and not a clash.
    clock += 5;
    EXPECT_EQ(store.createLocalDraftSession(QStringLiteral("ssh_ops")), first);
    EXPECT_TRUE(first.startsWith(QLatin1String("local_draft_")));
    clock += 5;
    // A draft for another agent cannot reuse the first one. The new draft takes its place, and the
    // empty old one is removed.
    const QString other = store.createLocalDraftSession(QStringLiteral("writer"));
    EXPECT_NE(other, first);
    EXPECT_EQ(store.session(first), nullptr);
    EXPECT_EQ(store.currentSessionId(), other);
    EXPECT_EQ(store.session(other)->messageCount, 0);
    EXPECT_EQ(store.session(other)->name, QStringLiteral("Chat 2")); // named before the old draft goes
    // The number is fixed when the draft is made, while the first draft still counts, and it is
    // not closed up afterwards.
    EXPECT_EQ(store.session(other)->number, 2);

    // A draft with a message is kept when another draft is made.
    store.addMessage(other, message("msg_1", "user", QStringLiteral("hi"), 1));
    clock += 5;
    store.createLocalDraftSession(QStringLiteral("writer"));
    EXPECT_NE(store.session(other), nullptr);
    // The draft that holds a message, and the new empty one.
    EXPECT_EQ(store.sessions().size(), 2);
}

TEST_F(AgentStoreTest, SessionListKeepsSessionsWithMessagesAndLoadsTheCurrentOne)
{
    // The agents come first, because the session list is asked for by the current agent.
    await(store.fetchAgents());
    // Only empty sessions: nothing changes.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"),
        FakeResponse::envelope(
            Json::array({ { { "id", "e1" }, { "agentType", "ssh_ops" }, { "messageCount", 0 } },
                { { "id", "e2" }, { "agentType", "ssh_ops" } } })));
    await(store.loadChatSessions());
    // A messageCount of 0 and a missing one both mean an empty session, and such sessions are not
    // listed.
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_FALSE(store.currentSessionId().has_value());

    // The agent's own list is empty: the list of all agents is asked for.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"), [](const RecordedRequest &request) {
        // Tells the two requests apart: the one that names an agent gets an empty list, the one
        // without a filter gets both sessions.
        if (!request.queryValue(QStringLiteral("agentType")).isEmpty())
            return FakeResponse::envelope(Json::array());
        return FakeResponse::envelope(Json::array({
            { { "id", "s2" }, { "agentType", "ssh_ops" }, { "title", "新会话" }, { "messageCount", 2 },
                { "updatedAt", 50 } },
            { { "id", "s1" }, { "agentType", "ssh_ops" }, { "title", "Disk check" }, { "messageCount", 4 } },
        }));
    });
    // Only the messages of "s2" are routed, since it is first in the list and so becomes the
    // current session.
    routeMessages(QStringLiteral("s2"),
        Json::array({ { { "id", 1 }, { "role", "user" }, { "content", "hello" }, { "createdAt", 7 } } }));
    await(store.loadChatSessions());
    ASSERT_EQ(store.sessions().size(), 2);
    EXPECT_EQ(store.session(QStringLiteral("s2"))->name, QStringLiteral("Chat 1")); // the placeholder title
    // In the language of the moment, whatever it was when the session was made.
    language.setLanguage(QStringLiteral("zh-CN"));
    // The placeholder title is not stored as a fixed text; it is made from the session's number on
    // each call, while a real title stays as it is.
    EXPECT_EQ(sessionTitle(*store.session(QStringLiteral("s2")), agentApi.texts()), QStringLiteral("会话 1"));
    EXPECT_EQ(
        sessionTitle(*store.session(QStringLiteral("s1")), agentApi.texts()), QStringLiteral("Disk check"));
    language.setLanguage(QStringLiteral("en-US"));
    EXPECT_EQ(store.session(QStringLiteral("s1"))->name, QStringLiteral("Disk check"));
    EXPECT_EQ(store.currentSessionId(), QStringLiteral("s2"));
    ASSERT_EQ(store.session(QStringLiteral("s2"))->messages.size(), 1);
    // The id is the service's own id behind a "history_" prefix.
    EXPECT_EQ(store.session(QStringLiteral("s2"))->messages[0].id, QStringLiteral("history_1"));
    EXPECT_EQ(store.session(QStringLiteral("s2"))->messages[0].timestamp, 7);
}

TEST_F(AgentStoreTest, ToolMessagesGroupUnderTheirAnswerAndStoredEventsReplaceThem)
{
    // Five records become two messages. The user's record stands alone, the two tool records
    // gather under the answer that follows them, and the record with an unknown role is dropped.
    // Roles count in capitals too.
    const Json tools = Json::array({
        { { "id", 1 }, { "role", "user" }, { "content", std::string(kServerContext) + "check disk" } },
        { { "id", 2 }, { "role", "TOOL" }, { "runId", "r1" }, { "toolName", "serverPreflight" },
            { "content", "ok" }, { "createdAt", 20 } },
        { { "id", 3 }, { "role", "tool" }, { "metadataJson", "{\"toolName\":\"webSearch\"}" },
            { "content", "found" } },
        { { "id", 4 }, { "role", "assistant" }, { "content", "Disk is fine." }, { "createdAt", 30 } },
        { { "id", 5 }, { "role", "other" }, { "content", "skipped" } },
    });
    QList<AgentMessage> messages = open(QStringLiteral("s1"), tools);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].content, QStringLiteral("check disk")); // server context stripped
    const AgentMessage &group = messages[1];
    // Named after the run id that the first tool record carries; the second tool record has none
    // and still joins the group.
    EXPECT_EQ(group.id, QStringLiteral("history_assistant_group_r1"));
    EXPECT_EQ(group.content, QStringLiteral("Disk is fine."));
    // The answer's time, not the 20 of the tool record.
    EXPECT_EQ(group.timestamp, 30);
    ASSERT_TRUE(group.hasSteps());
    ASSERT_EQ(group.steps->size(), 2);
    EXPECT_EQ((*group.steps)[0].toolName, QStringLiteral("serverPreflight"));
    // This record has no toolName field of its own, so the name is taken out of its metadata.
    EXPECT_EQ((*group.steps)[1].toolName, QStringLiteral("webSearch"));
    EXPECT_EQ((*group.steps)[1].stepIndex, 2);

    // With stored events, the answer's steps replace the tool messages, and an answer
    // equal to its final result is shown once (in the step).
    Json withEvents = tools;
    // Differs from the final result in markup and spacing only. Both reduce to "Disk is fine." as
    // plain text, so they count as equal and the message's own content is emptied.
    withEvents[3]["content"] = "<p>Disk&nbsp;is   fine.</p>";
    // Stored out of order on purpose: the call has index 1 and the ending index 3, so they must be
    // sorted before the replay. The record of another type and the one whose output is not JSON
    // are skipped, which leaves two steps.
    withEvents[3]["steps"] = Json::array({
        storedEvent(3, { { "event", "done" }, { "content", "{\"assistantContent\":\"Disk is fine.\"}" } }),
        storedEvent(
            1, { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" } }),
        { { "id", 9 }, { "stepType", "plan" }, { "stepIndex", 2 }, { "outputJson", "{}" } },
        { { "id", 2 }, { "stepType", "react_event" }, { "stepIndex", 2 }, { "outputJson", "not json" } },
    });
    // Opened as another session, so nothing of the first load can mix in.
    messages = open(QStringLiteral("s2"), withEvents);
    ASSERT_EQ(messages.size(), 2);
    ASSERT_TRUE(messages[1].hasSteps());
    ASSERT_EQ(messages[1].steps->size(), 2);
    EXPECT_EQ((*messages[1].steps)[0].toolName, QStringLiteral("executeCommand"));
    EXPECT_EQ((*messages[1].steps)[1].stepType, QStringLiteral("result"));
    EXPECT_EQ(messages[1].content, QString());
}

TEST_F(AgentStoreTest, NeighbouringPlainAnswersMergeAndMarkersWithoutACommandStayAsSent)
{
    // The three answers become one message, which keeps the first id and the last time. The empty
    // one adds no blank paragraph: "one" and "three" are joined by a single blank line. The
    // markers name no command, one having no code block and the other a block of blanks, so they
    // are shown as they came.
    const QList<AgentMessage> messages = open(QStringLiteral("s1"),
        Json::array({
            { { "id", 1 }, { "role", "assistant" }, { "content", "one" }, { "createdAt", 1 } },
            { { "id", 2 }, { "role", "assistant" }, { "content", "" }, { "createdAt", 2 } },
            { { "id", 3 }, { "role", "Assistant" }, { "content", "three" }, { "createdAt", 3 } },
            { { "id", 4 }, { "role", "user" }, { "content", "[TOLVERN_ACTION_STDIN_SENT] done typing" } },
            { { "id", 5 }, { "role", "user" }, { "content", "[TOLVERN_ACTION_CONFIRM]\n```bash\n  \n```" } },
            { { "id", 6 }, { "role", "system" }, { "content", "note" } },
        }));
    // One merged answer, two marker messages and the system note.
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].id, QStringLiteral("history_1"));
    EXPECT_EQ(messages[0].content, QStringLiteral("one\n\nthree"));
    EXPECT_EQ(messages[0].timestamp, 3);
    EXPECT_EQ(messages[1].content, QStringLiteral("[TOLVERN_ACTION_STDIN_SENT] done typing"));
    EXPECT_EQ(messages[2].content, QStringLiteral("[TOLVERN_ACTION_CONFIRM]\n```bash\n  \n```"));
    EXPECT_EQ(messages[3].role, QStringLiteral("system"));
}

// A run that paused for approval, then the user's marker message: the history shows
// the decision and the marker as its display text, and the decision is logged.
TEST_F(AgentStoreTest, MarkersInHistoryDecideThePendingActionAndAreLogged)
{
    // An answer without text whose only step is the pending action, as a run leaves it when it
    // stops to ask.
    const Json paused = {
        { "id", 2 },
        { "role", "assistant" },
        { "content", "" },
        { "steps",
            Json::array({ storedEvent(1,
                { { "event", "user_action_required" },
                    { "userActionRequired",
                        { { "mode", "approval" }, { "command", "systemctl restart nginx" } } } }) }) },
    };
    // The marker comes after the answer and repeats its command, which is how the decision finds
    // the waiting step. The server context in front must be stripped before the marker can be
    // recognised.
    const QList<AgentMessage> messages = open(QStringLiteral("s1"),
        Json::array({ { { "id", 1 }, { "role", "user" }, { "content", "restart" } }, paused,
            { { "id", 3 }, { "role", "user" }, { "createdAt", 77 },
                { "content",
                    std::string(kServerContext)
                        + "[TOLVERN_ACTION_CONFIRM]\n```bash\nsystemctl restart nginx\n```" } } }));
    ASSERT_EQ(messages.size(), 3);
    const AgentStep &step = messages[1].steps->first();
    EXPECT_EQ(step.userActionRequired->resolution, QStringLiteral("confirmed"));
    // The time of the marker message, not of the load: the clock stands at 1000 here.
    EXPECT_EQ(step.userActionRequired->resolvedAt, 77);
    EXPECT_EQ(step.status, QStringLiteral("success"));
    // The marker line is turned into readable words; the command stays below it in its code block.
    EXPECT_EQ(
        messages[2].content, QStringLiteral("Continue selected\n\n```bash\nsystemctl restart nginx\n```"));
    // The log is one JSON object, keyed by session id and then by command, so equal commands in
    // different sessions do not mix.
    const Json log = *parseJson(*storage.getItem(QString::fromLatin1(ResolutionLog::kStorageKey)));
    EXPECT_EQ(log["s1"]["systemctl restart nginx"]["resolution"], "confirmed");
}

// The service stores no decisions: a reload shows them again from the local log, and a
// logged command matches a stored one that contains it.
TEST_F(AgentStoreTest, DecisionsSurviveAReloadThroughTheResolutionLog)
{
    // Served unchanged before and after the decision, so whatever the second load knows of it
    // comes from local storage.
    const Json history = Json::array({
        { { "id", 1 }, { "role", "user" }, { "content", "logs" } },
        { { "id", 2 }, { "role", "assistant" }, { "content", "Waiting." },
            { "steps",
                Json::array({ storedEvent(1,
                    { { "event", "user_action_required" }, { "toolCallId", "c1" },
                        { "userActionRequired",
                            { { "mode", "approval" }, { "command", "journalctl -u app | less" } } } }) }) } },
    });
    QList<AgentMessage> messages = open(QStringLiteral("s1"), history);
    // Shows that the history by itself holds no decision.
    ASSERT_FALSE(messages[1].steps->first().userActionRequired->decided());
    clock = 5000;
    // Only the first part of the stored command, without the pipe to "less"; being contained in it
    // is enough for a match, both now and after the reload.
    store.resolveUserAction(
        QStringLiteral("s1"), QStringLiteral("journalctl -u app"), QStringLiteral("canceled"));
    // Read again, because the list from the first load is a copy and does not see the decision.
    messages = store.session(QStringLiteral("s1"))->messages;
    EXPECT_EQ(messages[1].steps->first().userActionRequired->resolution, QStringLiteral("canceled"));
    EXPECT_EQ(messages[1].steps->first().status, QStringLiteral("failure"));

    // A fresh store (a restart) reads the same history: the decision is back.
    AgentChatStore restarted(&agentApi, &storage);
    routeMessages(QStringLiteral("s1"), history);
    await(restarted.loadSessionMessages(QStringLiteral("s1")));
    const AgentStep &step = restarted.session(QStringLiteral("s1"))->messages[1].steps->first();
    EXPECT_EQ(step.userActionRequired->resolution, QStringLiteral("canceled"));
    // The time kept in the log, not the time of the reload.
    EXPECT_EQ(step.userActionRequired->resolvedAt, 5000);
    EXPECT_EQ(step.status, QStringLiteral("failure"));
}

TEST_F(AgentStoreTest, LiveUpdatesKeepADecisionTakenWhileTheRunStreams)
{
    const QString sid = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
    store.addMessage(sid, message("msg_2", "assistant", QString(), 2));
    // Adding an id that is already there changes nothing, so the text "dup" must not appear.
    store.addMessage(sid, message("msg_2", "assistant", QStringLiteral("dup"), 2));
    ASSERT_EQ(store.session(sid)->messages.size(), 1);

    AgentStep waiting;
    waiting.stepType = QStringLiteral("tool_call");
    waiting.stepIndex = 1;
    waiting.toolCallId = QStringLiteral("c1");
    waiting.status = QStringLiteral("in_progress");
    waiting.requiresApproval = true;
    waiting.userActionRequired = action("rm -rf /tmp/x");
    store.updateMessageSteps(sid, QStringLiteral("msg_2"), { waiting });
    store.resolveUserAction(sid, QStringLiteral("rm -rf /tmp/x"), QStringLiteral("canceled"));

    // The stream sends the step again, still pending, under another index.
    AgentStep again = waiting;
    // The index no longer matches; the call id and the command still do, and the decision must not
    // depend on the index.
    again.stepIndex = 4;
    again.status = QStringLiteral("in_progress");
    again.content = QStringLiteral("rm -rf /tmp/x");
    store.updateMessageSteps(sid, QStringLiteral("msg_2"), { again });
    // Refers into the store's own list, so it is read before the next update and not kept beyond
    // it.
    const AgentStep &kept = store.session(sid)->messages[0].steps->first();
    EXPECT_EQ(kept.userActionRequired->resolution, QStringLiteral("canceled"));
    EXPECT_EQ(kept.status, QStringLiteral("failure"));
    // The rest of the update is taken over; only the decision and the status it brought are held
    // on to.
    EXPECT_EQ(kept.content, QStringLiteral("rm -rf /tmp/x"));

    store.updateMessage(sid, QStringLiteral("msg_2"), QStringLiteral("answer"));
    EXPECT_EQ(store.session(sid)->messages[0].content, QStringLiteral("answer"));

    // Streamed pieces are appended; pieces for an unknown message or session go nowhere.
    int changes = 0;
    // Counts the change signals for the five calls below. Two of them change the text; the empty
    // piece, the unknown message and the unknown session must stay silent.
    QObject::connect(&store, &AgentChatStore::messageChanged, &store, [&] { ++changes; });
    store.appendMessageText(sid, QStringLiteral("msg_2"), u" in");
    store.appendMessageText(sid, QStringLiteral("msg_2"), u"");
    store.appendMessageText(sid, QStringLiteral("msg_2"), u" parts");
    store.appendMessageText(sid, QStringLiteral("nope"), u"x");
    store.appendMessageText(QStringLiteral("nope"), QStringLiteral("msg_2"), u"x");
    EXPECT_EQ(store.session(sid)->messages[0].content, QStringLiteral("answer in parts"));
    EXPECT_EQ(changes, 2);
}

// The live stream updates one step per event; the result must be what the whole-list
// update gives, decisions taken while the run streams included.
TEST_F(AgentStoreTest, OneStepUpdatesGiveWhatTheWholeListUpdateGives)
{
    clock = 1;
    const QString whole = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
    // A message in the first draft also keeps it from being reused or removed when the second one
    // is made.
    store.addMessage(whole, message("a", "assistant", QString(), 1));
    clock = 2;
    const QString single = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
    store.addMessage(single, message("a", "assistant", QString(), 1));
    // The comparison would prove nothing if both names led to the same session.
    ASSERT_NE(whole, single);

    StepList wholeSteps, singleSteps;
    // Two folders read the same events. This one hands the store its whole list after each event,
    // the other one only the step that was touched.
    RunEventFolder wholeFolder(RunEventFolder::Mode::Live, agentApi.texts(),
        { [&](const AgentStep &partial) {
             mergeInto(wholeSteps, partial);
             store.updateMessageSteps(whole, QStringLiteral("a"), wholeSteps);
         },
            {}, {} });
    RunEventFolder singleFolder(RunEventFolder::Mode::Live, agentApi.texts(),
        { [&](const AgentStep &partial) {
             // mergeInto returns the position of the step it changed or added, so the store need
             // not search for it.
             const qsizetype changed = mergeInto(singleSteps, partial);
             store.updateMessageStep(single, QStringLiteral("a"), singleSteps, changed);
         },
            {}, {} });
    // Used twice: in the request for approval and again inside the later result, which asks once
    // more after the user has already said no.
    const Json approval = { { "mode", "approval" }, { "command", "rm -rf /tmp/x" } };
    const std::vector<Json> events = {
        { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" },
            { "toolInput", "df -h" } },
        { { "event", "tool_result" }, { "toolCallId", "c1" }, { "content", "78%" } },
        { { "event", "tool_call" }, { "toolCallId", "c2" }, { "toolName", "executeCommand" },
            { "toolInput", "rm -rf /tmp/x" } },
        { { "event", "user_action_required" }, { "toolCallId", "c2" }, { "userActionRequired", approval } },
        Json(), // the user decides here
        { { "event", "tool_result" }, { "toolCallId", "c2" },
            { "content",
                dumpJson({ { "requiresApproval", true }, { "userActionRequired", approval } })
                    .toStdString() } },
        { { "event", "tool_result" }, { "toolCallId", "c9" }, { "content", "unannounced" } },
        { { "event", "tool_result" }, { "toolCallId", "c9" }, { "content", "again" } },
        { { "event", "round_end" }, { "stepInfo", { { "currentStep", 1 }, { "maxSteps", 5 } } } },
        { { "event", "done" }, { "content", "finished" } },
    };
    for (size_t i = 0; i < events.size(); ++i) {
        // The null entry is no event but the moment of the decision; both sessions get the same
        // one, in the middle of the stream.
        if (events[i].is_null()) {
            store.resolveUserAction(whole, QStringLiteral("rm -rf /tmp/x"), QStringLiteral("canceled"));
            store.resolveUserAction(single, QStringLiteral("rm -rf /tmp/x"), QStringLiteral("canceled"));
        } else {
            wholeFolder.handle(events[i]);
            singleFolder.handle(events[i]);
        }
        // Compared after each event and not only at the end, so a difference that a later event
        // would hide is caught where it arises.
        ASSERT_EQ(store.session(single)->messages[0].steps, store.session(whole)->messages[0].steps)
            << "after event " << i;
    }
    const StepList &steps = *store.session(single)->messages[0].steps;
    ASSERT_GE(steps.size(), 5);
    // Step 2 is the call "c2". Its late result still asks for approval, yet the refusal taken
    // before it stands.
    EXPECT_EQ(steps[1].userActionRequired->resolution, QStringLiteral("canceled"));
    EXPECT_EQ(steps[1].status, QStringLiteral("failure"));

    // A list that does not line up with the held steps (a different run's list) is
    // taken whole.
    StepList other = { steps[0] };
    // One step against the many held: position 0 exists in both lists, but the lengths differ, so
    // updating that one step would leave the old rest in place.
    store.updateMessageStep(single, QStringLiteral("a"), other, 0);
    EXPECT_EQ(store.session(single)->messages[0].steps->size(), 1);
}

TEST_F(AgentStoreTest, ResolveUserActionPicksMatchesOrTheLatestPending)
{
    auto actionStep = [](int index, const char *command) {
        AgentStep step;
        step.stepType = QStringLiteral("tool_call");
        step.stepIndex = index;
        step.userActionRequired = action(command);
        return step;
    };
    // The pending actions' commands, the decided command, and which actions end decided.
    // A command that matches nothing decides only the latest pending action; so does an
    // empty one, which must not be contained in every command.
    const struct
    {
        std::vector<const char *> actions;
        const char *command;
        // One flag for each action, in the same order. With "reboot" given twice, both equal
        // actions are decided, not just the latest.
        std::vector<bool> decided;
    } cases[] = {
        { { "apt upgrade", "reboot" }, "shutdown", { false, true } },
        { { "apt upgrade", "reboot" }, "apt upgrade", { true, false } },
        { { "apt upgrade", "reboot" }, "apt", { true, false } }, // contained in the action
        { { "apt upgrade", "reboot" }, "sudo reboot now", { false, true } }, // contains it
        { { "reboot", "apt upgrade", "reboot" }, "reboot", { true, false, true } },
        { { "apt upgrade", "reboot" }, "", { false, true } },
        { { "apt upgrade", "reboot" }, " \t\n ", { false, true } },
        { { "", "reboot" }, "apt upgrade", { false, true } }, // an action without a command
        { { "", "reboot" }, "reboot", { false, true } },
    };
    int n = 0;
    for (const auto &c : cases) {
        ++n;
        // Each case gets its own time and so its own draft; the message added below keeps the
        // drafts of earlier cases from being reused.
        clock = 1000 * n; // a draft's id is its time
        const QString sid = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
        StepList steps;
        // Step indexes start at 1, so each is the current size plus one.
        for (const char *command : c.actions)
            steps.append(actionStep(int(steps.size()) + 1, command));
        store.addMessage(sid, message("a", "assistant", QString(), 1, steps));
        store.resolveUserAction(sid, QString::fromUtf8(c.command), QStringLiteral("confirmed"));
        const StepList &after = *store.session(sid)->messages[0].steps;
        for (size_t i = 0; i < c.decided.size(); ++i)
            EXPECT_EQ(after[qsizetype(i)].userActionRequired->decided(), c.decided[i])
                << "case " << n << ", action " << i;
    }
    // An unknown session changes nothing but is still logged.
    store.resolveUserAction(QStringLiteral("nope"), QStringLiteral("ls"), QStringLiteral("confirmed"));
    EXPECT_TRUE(
        storage.getItem(QString::fromLatin1(ResolutionLog::kStorageKey))->contains(QLatin1String("nope")));
}

TEST_F(AgentStoreTest, CreateServerSessionAndReset)
{
    // The request succeeds but the answer holds no id, which counts as a failure: no session is
    // made and the error is set.
    fake.route("POST", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope(Json::object()));
    EXPECT_FALSE(await(store.createServerSession(QStringLiteral("ssh_ops"))).has_value());
    EXPECT_EQ(store.error(), QStringLiteral("创建会话失败"));
    EXPECT_TRUE(store.sessions().isEmpty());

    fake.route(
        "POST", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope({ { "id", "srv-1" } }));
    EXPECT_EQ(await(store.createServerSession(QStringLiteral("ssh_ops"))), QStringLiteral("srv-1"));
    // A success clears the error that the failed attempt left.
    EXPECT_FALSE(store.error().has_value());
    EXPECT_EQ(store.currentSessionId(), QStringLiteral("srv-1"));

    // Fills the agent, the input and the loading flag, so the reset has something to clear and
    // something to keep.
    await(store.fetchAgents());
    store.setInputText(QStringLiteral("typing"));
    store.setLoading(true);
    store.reset();
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_FALSE(store.currentSessionId().has_value());
    EXPECT_EQ(store.inputText(), QString());
    EXPECT_FALSE(store.isLoading());
    EXPECT_EQ(store.currentAgentId(), QStringLiteral("ssh_ops")); // agents stay
}

TEST(AgentHistoryText, PlainTextAndServerContext)
{
    // Tags become spaces, runs of blanks shrink to one, and the end is trimmed. Entities are
    // decoded once only: "&amp;nbsp;" becomes the text "&nbsp;" and not a blank.
    EXPECT_EQ(toPlainText(QStringLiteral("a<br/>b<BR >c</P>d &lt;x&gt; &amp;nbsp; &#39;q&#39;  ")),
        QStringLiteral("a b c d <x> &nbsp; 'q'"));
    // The whole block up to the blank line goes, the terminal line and further empty lines
    // included, and the spaces at the end are trimmed.
    EXPECT_EQ(
        stripServerContext(QStringLiteral("Current server: web (u@h:22)\nTerminal: t1\n\n\ncheck disk  ")),
        QStringLiteral("check disk"));
    // The Chinese label is recognised with its full-width colon and with spaces around it.
    EXPECT_EQ(stripServerContext(QStringLiteral("当前服务器 ： web\n\ncheck")), QStringLiteral("check"));
    // Without the blank line there is no block to strip.
    EXPECT_EQ(stripServerContext(QStringLiteral("Current server: web\ncheck")),
        QStringLiteral("Current server: web\ncheck"));
    // With a role given, an answer that happens to begin like a context block is left alone.
    EXPECT_EQ(stripServerContext(QStringLiteral("assistant"), QStringLiteral("Current server: x\n\ny")),
        QStringLiteral("Current server: x\n\ny"));
}

} // namespace
