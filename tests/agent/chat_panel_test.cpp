/*
 * Drives the chat side panel, its message widgets and its Markdown views against a fake HTTP
 * service and checks both what is shown and which requests were sent. The panel tests share a
 * fixture in which the store talks through the API object to the fake, and a test scripts a run by
 * routing a newline-separated event stream before it sends. Runs can be stalled or held open, so a
 * test can stop, reload or switch chats in the middle of one. The widget and Markdown tests need
 * no service and build their views directly. Since runs and long renders advance on the event
 * loop, the tests poll for a state before they check it.
 */
#include "client/agent/StepPresentation.h"
#include "client/agent/ui/ChatMessageWidget.h"
#include "client/agent/ui/ComposerEdit.h"
#include "client/agent/ui/Markdown.h"
#include "client/agent/ui/MarkdownView.h"
#include "client/agent/ui/MessageList.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/prefs/ThemeStore.h"

#include "tests/core/api/ServiceFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

// The cancel path begins with this one, yet the two are routed and counted apart: a stop must not
// raise the number of runs that a test expects.
const QString kRunPath = QStringLiteral("/api/v1/agent-runs/stream");
const QString kCancelPath = QStringLiteral("/api/v1/agent-runs/stream/cancel");

// Puts one event on each line and ends the last line too. The size of a result is therefore an
// event boundary, which the stalled and the held stream rely on when they split the body there.
QByteArray ndjson(const std::vector<Json> &events)
{
    QByteArray body;
    for (const Json &event : events)
        body += dumpJsonUtf8(event) + '\n';
    return body;
}

FakeResponse stream(const std::vector<Json> &events)
{
    FakeResponse response = FakeResponse::raw(ndjson(events), "application/x-ndjson");
    response.chunked = true;
    return response;
}

// A run that sends its first events, then nothing until the connection is dropped.
FakeResponse stalledStream(const std::vector<Json> &events)
{
    // The size is taken before the extra event is added, so the split falls exactly between two
    // events and the client gets whole lines first. The 60 second delay before the second piece is
    // far longer than these tests run. If "too late" ever shows up in a message, the client has
    // read on after a stop.
    QByteArray body = ndjson(events);
    const qsizetype head = body.size();
    body += ndjson({ { { "event", "text" }, { "fullText", "too late" } } });
    FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
    response.chunked = true;
    response.splitAt = { head };
    response.pieceDelayMs = 60000;
    return response;
}

// Members are initialised in the order of their declaration, not of the initialiser list. The API
// object must stay declared before the store, which is given its address. The objects used but not
// declared here, such as the storage, language, client and fake service, belong to the base class
// and so exist before these members and outlive them.
class ChatPanelTest : public ServiceFixture
{
protected:
    ChatPanelTest()
        : theme(&storage)
        , agentApi(client.get(), &language, QStringLiteral("corvane.app"))
        , store(&agentApi, &storage)
    {
        client->saveAccessToken(QStringLiteral("tok"));
        // These are defaults for every test. A test changes one by routing the same method and
        // path again, and the new answer then serves the requests that follow.
        fake.route("GET", QStringLiteral("/api/v1/agents"),
            FakeResponse::envelope(Json::array(
                { { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
        fake.route("GET", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope(Json::array()));
        // GoogleTest builds a new fixture for each test, so the counter starts at 0 and the first
        // session created in a test is "srv-1", the next "srv-2". Several tests route message
        // histories under "srv-1" and depend on this.
        fake.route("POST", QStringLiteral("/api/v1/agent-sessions"), [this](const RecordedRequest &) {
            return FakeResponse::envelope({ { "id", toStd(QStringLiteral("srv-%1").arg(++created)) } });
        });
        fake.route("POST", kCancelPath, FakeResponse::envelope(true));
    }

    // The panel holds pointers to the fixture's stores, so the caller must let it go before the
    // fixture ends, which a local variable in the test does. The hooks are set before the panel is
    // shown, so that no billing refresh goes uncounted.
    std::unique_ptr<RightSidebar> makePanel()
    {
        auto panel = std::make_unique<RightSidebar>(&store, nullptr, &storage, &language, &theme);
        RightSidebar::Hooks hooks;
        hooks.refreshBilling = [this] { ++billingRefreshes; };
        panel->setHooks(hooks);
        panel->resize(420, 700);
        panel->show();
        // The agent list comes over HTTP, so the current agent is unset at first; returning
        // earlier would hand a test a panel with no agent. EXPECT is used because ASSERT returns
        // void on failure and cannot stand in a function that returns a value.
        EXPECT_TRUE(waitUntil([this] { return store.currentAgentId().has_value(); }));
        return panel;
    }

    // Replaces the whole draft instead of adding to it and leaves the cursor at the start, as
    // setPlainText does. A test that goes on typing at the end has to move the cursor itself.
    void type(RightSidebar &panel, const QString &text)
    {
        panel.editor()->setFocus();
        panel.editor()->setPlainText(text);
    }

    // Needs a current session with at least one message. The reference points into the store's
    // list, so copy what you need before the list changes. While a first send is still under way,
    // poll with lastContent() instead.
    const AgentMessage &lastMessage() const { return store.currentSession()->messages.last(); }
    // The last message's text; empty while there is none.
    QString lastContent() const
    {
        // The session pointer is tested before its messages, so a poll can start before any
        // session exists and simply sees an empty text until one does.
        const ChatSession *session = store.currentSession();
        return session && !session->messages.isEmpty() ? session->messages.last().content : QString();
    }

    ThemeStore theme;
    AgentApi agentApi;
    AgentChatStore store;
    int created = 0;
    int billingRefreshes = 0;
};

TEST_F(ChatPanelTest, SendTurnsTheDraftIntoASessionAndStreamsTheRunIntoTheChat)
{
    auto panel = makePanel();
    store.newConversation(QStringLiteral("ssh_ops"));
    EXPECT_EQ(
        panel->findChild<QLabel *>(QStringLiteral("emptyHeading"))->text(), QStringLiteral("Corvane AI"));

    // Four events make two steps: the call and its result share the id "c1" and become one, and
    // the answer is the other. The final event repeats the answer inside a JSON string, from which
    // only the text may reach the message.
    fake.route("POST", kRunPath,
        stream({ { { "event", "tool_call" }, { "toolCallId", "c1" }, { "toolName", "executeCommand" },
                     { "toolInput", "df -h" } },
            { { "event", "tool_result" }, { "toolCallId", "c1" },
                { "content", "{\"output\":\"/dev/sda1 40%\"}" } },
            { { "event", "text" }, { "fullText", "Disk is **fine**." } },
            { { "event", "done" }, { "content", "{\"assistantContent\":\"Disk is **fine**.\"}" } } }));
    // The spaces around the draft must be gone both in the request and in the stored question,
    // which are compared with "check disk" below.
    type(*panel, QStringLiteral("  check disk  "));
    // Enter twice in a row: one send.
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    // Nothing waits between the two presses, so the first one has to lock sending before it
    // returns. If the lock were taken only once the session request is answered, two runs would
    // start.
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    // Not loading is also the state before the run begins, so that condition alone would hold at
    // once. The billing refresh marks the end of the run, and the two together mean that it has
    // started and finished.
    ASSERT_TRUE(waitUntil([&] { return billingRefreshes == 1 && !store.isLoading(); }));
    QCoreApplication::processEvents();

    EXPECT_EQ(fake.count("POST", kRunPath), 1);
    EXPECT_EQ(fake.count("POST", QStringLiteral("/api/v1/agent-sessions")), 1);
    // The conversation was opened locally, and only the send made the service create a session.
    // The current id must by then be the service's own, the same one the run request carries.
    EXPECT_EQ(store.currentSessionId(), QStringLiteral("srv-1"));
    const Json body = fake.requests("POST", kRunPath)[0].json();
    EXPECT_EQ(body["sessionId"], "srv-1");
    EXPECT_EQ(body["message"], "check disk");
    const auto &messages = store.currentSession()->messages;
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].content, QStringLiteral("check disk"));
    EXPECT_TRUE(messages[0].id.startsWith(QLatin1String("msg_")));
    EXPECT_EQ(messages[1].content, QStringLiteral("Disk is **fine**."));
    ASSERT_TRUE(messages[1].hasSteps());
    EXPECT_EQ(messages[1].steps->size(), 2);
    EXPECT_EQ(panel->editor()->toPlainText(), QString());
    EXPECT_FALSE(panel->sendLocked());
    // The answer equals the result step: it is shown once, in the step.
    EXPECT_FALSE(showsContentBelowSteps(messages[1]));
    EXPECT_EQ(panel->messageList()->builtCount(), 2);
}

TEST_F(ChatPanelTest, SendShortcutsFollowThePreference)
{
    auto panel = makePanel();
    store.newConversation(QStringLiteral("ssh_ops"));
    // Routed ahead of the checks that expect no run, so a key that sends by mistake is counted as
    // a request and shows in the count.
    fake.route("POST", kRunPath, stream({ { { "event", "done" }, { "content", "ok" } } }));

    // Ctrl+Enter and Shift+Enter add a line with send-on-Enter on.
    type(*panel, QStringLiteral("a"));
    // The cursor stands before the "a" after setPlainText. Without this move the two new lines
    // would go in front and the text would be "\n\na".
    panel->editor()->moveCursor(QTextCursor::End);
    QTest::keyClick(panel->editor(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(panel->editor(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(panel->editor()->toPlainText(), QStringLiteral("a\n\n"));
    EXPECT_EQ(fake.count("POST", kRunPath), 0);

    // Off: Enter inserts a line, Ctrl+Enter sends; the choice is stored.
    QToolButton *shortcut = nullptr;
    // The shortcut button is recognised by its menu of exactly two entries, since nothing else
    // here identifies it. Another button with a two-entry menu in the panel would make this search
    // ambiguous.
    for (QToolButton *b : panel->findChildren<QToolButton *>()) {
        if (b->menu() && b->menu()->actions().size() == 2)
            shortcut = b;
    }
    ASSERT_NE(shortcut, nullptr);
    // The second entry turns send-on-Enter off. Triggering it runs its handler at once, so the
    // stored value and the new placeholder can be checked without waiting.
    shortcut->menu()->actions()[1]->trigger();
    EXPECT_EQ(storage.getItem(QStringLiteral("sendOnEnter")), QStringLiteral("false"));
    EXPECT_TRUE(panel->editor()->placeholderText().contains(QLatin1String("Ctrl + Enter to send")));
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    EXPECT_EQ(fake.count("POST", kRunPath), 0);
    // The draft is "a" followed by three new lines by now, two from the first shortcuts and one
    // from the plain Enter, and this press is the only one in the test that sends.
    QTest::keyClick(panel->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 1 && !store.isLoading(); }));

    // A new panel reads the stored choice.
    auto second = std::make_unique<RightSidebar>(&store, nullptr, &storage, &language, &theme);
    // Both panels share one storage object, so the second can only have learnt the choice from the
    // stored "false".
    EXPECT_FALSE(second->editor()->sendOnEnter());
}

TEST_F(ChatPanelTest, StopShowsCancelledAndAbortsWhenTheCancelRequestHangs)
{
    auto panel = makePanel();
    // The fallback ends the stream when the cancel request gets no answer. 50 ms puts it well
    // inside the 120 ms wait further down.
    panel->setStopFallbackMs(50);
    store.newConversation(QStringLiteral("ssh_ops"));
    FakeResponse hanging = FakeResponse::envelope(true);
    hanging.neverAnswer = true;
    fake.route("POST", kCancelPath, hanging);
    fake.route("POST", kRunPath, stalledStream({ { { "event", "heartbeat" } } }));
    type(*panel, QStringLiteral("hello"));
    // The run stalls, so awaiting the send here would block the test. Detaching lets it go on in
    // the event loop while the test presses stop.
    panel->send().detach();
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 1 && store.isLoading(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Stop"));

    // The next checks follow without any wait: stopping must unlock the panel, settle the message
    // and refresh billing within the call, whatever the service does. Only a heartbeat has come
    // in, so there is no text to keep and the message becomes "Cancelled".
    panel->stop();
    EXPECT_FALSE(store.isLoading());
    EXPECT_FALSE(panel->sendLocked());
    EXPECT_EQ(lastMessage().content, QStringLiteral("Cancelled"));
    EXPECT_EQ(billingRefreshes, 1);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kCancelPath) == 1; }));
    const Json cancel = fake.requests("POST", kCancelPath)[0].json();
    EXPECT_EQ(cancel["sessionId"], toStd(*store.currentSessionId()));
    EXPECT_EQ(cancel["agentType"], "ssh_ops");
    // The stream is read no more: the late piece never shows, and no ending is reported.
    QTest::qWait(120);
    fake.dropAllConnections();
    QTest::qWait(20);
    EXPECT_EQ(lastMessage().content, QStringLiteral("Cancelled"));
    EXPECT_EQ(billingRefreshes, 1);

    // Stopping after text keeps the text.
    fake.route("POST", kCancelPath, FakeResponse::envelope(true));
    fake.route(
        "POST", kRunPath, stalledStream({ { { "event", "text" }, { "fullText", "partial answer" } } }));
    type(*panel, QStringLiteral("again"));
    panel->send().detach();
    // The stop must come after the first text has reached the message; pressed earlier, it would
    // meet an empty answer and test the "Cancelled" case again.
    ASSERT_TRUE(waitUntil([&] { return lastMessage().content == QLatin1String("partial answer"); }));
    panel->stop();
    EXPECT_EQ(lastMessage().content, QStringLiteral("partial answer"));
}

// A run whose first event arrives at once and whose rest waits until `hold` is false.
FakeResponse heldStream(
    const std::vector<Json> &first, const std::vector<Json> &rest, std::shared_ptr<bool> hold)
{
    // The test and the response share one flag, so a test that sets its own copy's value to false
    // lets the rest go out. Unlike the stalled stream, this one does not depend on time: the test
    // decides when the second part arrives. The split again lies between two whole events.
    const QByteArray head = ndjson(first);
    FakeResponse response = FakeResponse::raw(head + ndjson(rest), "application/x-ndjson");
    response.chunked = true;
    response.splitAt = { head.size() };
    response.held = std::move(hold);
    return response;
}

// The text is the whole answer so far, not an addition to it. After "second" and then "second
// answer" the message reads "second answer", so later events in a script must repeat the earlier
// part.
Json textEvent(const char *text)
{
    return { { "event", "text" }, { "fullText", text } };
}

// The history of the session a run streams into, reloaded while it streams (the
// history menu, a click on its row): the live messages stay, and the answer arrives.
TEST_F(ChatPanelTest, HistoryOpenedMidRunKeepsTheAnswer)
{
    auto panel = makePanel();
    store.newConversation(QStringLiteral("ssh_ops"));
    auto hold = std::make_shared<bool>(true);
    fake.route("POST", kRunPath,
        heldStream({ textEvent("Checking") },
            { textEvent("The disk is fine."), { { "event", "done" }, { "content", "The disk is fine." } } },
            hold));
    // The id matches the first session this fixture creates, so the reloaded list describes the
    // very chat that is streaming. Its one message is fewer than the two held locally, the
    // question and the partial answer.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"),
        FakeResponse::envelope(Json::array({ { { "id", "srv-1" }, { "agentType", "ssh_ops" },
            { "title", "disk" }, { "messageCount", 1 }, { "updatedAt", 9000 } } })));
    // The service has stored the question only: the answer is still being written.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions/srv-1/messages"),
        FakeResponse::envelope(
            Json::array({ { { "id", 1 }, { "role", "user" }, { "content", "check disk" } } })));
    type(*panel, QStringLiteral("check disk"));
    panel->send().detach();
    ASSERT_TRUE(waitUntil([&] { return lastContent() == QLatin1String("Checking"); }));

    await(panel->openHistory());
    panel->historyMenu()->close();
    // Taking over the service's history as it stands would leave one message and remove the one
    // the stream writes into. Two messages must remain, or the rest of the answer would have no
    // place to go.
    await(store.loadSessionMessages(QStringLiteral("srv-1"))); // its row, clicked
    ASSERT_EQ(store.currentSession()->messages.size(), 2);

    *hold = false;
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading(); }));
    // The store has finished at this point, but the message list and the send button may catch up
    // on a later turn of the event loop, so pending events are run before the widgets are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(lastMessage().content, QStringLiteral("The disk is fine."));
    EXPECT_FALSE(panel->messageList()->isThinking());
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Send"));
}

// Stop, then a send at once, while the stopped stream still delivers its end: that end
// belongs to the stopped run and must not touch the new one.
TEST_F(ChatPanelTest, StopThenQuickSendStreamsOneRunAndKeepsStop)
{
    auto panel = makePanel();
    // With a short fallback the first stream would be cut off and its late end could not reach the
    // client, which is the case this test needs.
    panel->setStopFallbackMs(60000); // the stopped stream stays open until the test ends it
    store.newConversation(QStringLiteral("ssh_ops"));
    FakeResponse hanging = FakeResponse::envelope(true);
    hanging.neverAnswer = true;
    fake.route("POST", kCancelPath, hanging);
    auto first = std::make_shared<bool>(true);
    fake.route("POST", kRunPath,
        heldStream({ textEvent("partial") },
            { textEvent("too late"), { { "event", "done" }, { "content", "too late" } } }, first));
    type(*panel, QStringLiteral("first"));
    panel->send().detach();
    ASSERT_TRUE(waitUntil([&] { return lastContent() == QLatin1String("partial"); }));
    // The id is kept because the next send adds messages, after which this answer is no longer the
    // last one and has to be found by id.
    const QString firstAnswer = lastMessage().id;
    panel->stop();

    auto second = std::make_shared<bool>(true);
    // The new route serves the next request only; the first stream is already open and still waits
    // on its own flag. Two flags let the test end the old run while the new one goes on.
    fake.route("POST", kRunPath,
        heldStream({ textEvent("second") },
            { textEvent("second answer"), { { "event", "done" }, { "content", "second answer" } } }, second));
    type(*panel, QStringLiteral("second"));
    panel->send().detach();
    ASSERT_TRUE(waitUntil([&] { return lastContent() == QLatin1String("second"); }));

    // The stopped run's end arrives now.
    const int completed = fake.responsesCompleted();
    *first = false;
    // The count was read before the first stream was released, so a rise means that its last piece
    // has been sent. The cancel request cannot cause the rise, as it is left unanswered. The
    // pending events are then run to let the client see that end before the new run is checked.
    ASSERT_TRUE(waitUntil([&] { return fake.responsesCompleted() > completed; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.isLoading());
    EXPECT_TRUE(panel->sendLocked());
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(panel->sendButton()->isEnabled());
    // Searches by id, since the stopped answer now lies in the middle of the list. It must still
    // read "partial", not the "too late" that its stream has just delivered.
    for (const AgentMessage &m : store.currentSession()->messages) {
        if (m.id == firstAnswer) {
            EXPECT_EQ(m.content, QStringLiteral("partial"));
        }
    }
    // Only the new run is sent while it streams.
    type(*panel, QStringLiteral("third"));
    // Can be awaited although the second run is held open, because a send that meets the lock
    // returns without starting anything. The count stays at 2: the first and the second run.
    await(panel->send());
    EXPECT_EQ(fake.count("POST", kRunPath), 2);

    *second = false;
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading(); }));
    EXPECT_EQ(lastMessage().content, QStringLiteral("second answer"));
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Send"));
}

// Stop addresses the session the run streams into, even when another one is on screen.
TEST_F(ChatPanelTest, StopCancelsTheRunningSessionNotTheOneOnScreen)
{
    auto panel = makePanel();
    panel->setStopFallbackMs(50);
    store.newConversation(QStringLiteral("ssh_ops"));
    auto hold = std::make_shared<bool>(true);
    fake.route("POST", kRunPath, heldStream({ textEvent("working") }, { textEvent("more") }, hold));
    type(*panel, QStringLiteral("long job"));
    panel->send().detach();
    ASSERT_TRUE(waitUntil([&] { return lastContent() == QLatin1String("working"); }));
    // A copy taken before the new conversation changes the current id. The cancel request is
    // compared with it, and an id read later would be that of the chat on screen.
    const QString running = *store.currentSessionId();
    store.newConversation(QStringLiteral("ssh_ops")); // another chat on screen
    ASSERT_NE(store.currentSessionId(), running);
    // The run is still going, but in the other chat. The thinking indicator follows the chat on
    // screen, while the loading state and the stop follow the run.
    EXPECT_FALSE(panel->messageList()->isThinking());

    panel->stop();
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kCancelPath) == 1; }));
    EXPECT_EQ(fake.requests("POST", kCancelPath)[0].json()["sessionId"], toStd(running));
    EXPECT_FALSE(store.isLoading());
    *hold = false;
}

TEST_F(ChatPanelTest, ProgrammaticSendsWaitForTheRunAndTheNewestWins)
{
    auto panel = makePanel();
    store.newConversation(QStringLiteral("ssh_ops"));
    FakeResponse slow = stream({ { { "event", "done" }, { "content", "first done" } } });
    // The delay keeps the first run open long enough for two more sends to be asked for while it
    // is busy.
    slow.headerDelayMs = 200;
    fake.route("POST", kRunPath, slow);
    panel->sendProgrammatic(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return store.isLoading(); }));
    // There is room for one waiting text. "second" is put there and then replaced by "third", so
    // it is never sent, and only two requests go out in the end.
    panel->sendProgrammatic(QStringLiteral("second"));
    panel->sendProgrammatic(QStringLiteral("third"));
    EXPECT_EQ(panel->queuedText(), QStringLiteral("third"));
    fake.route("POST", kRunPath, stream({ { { "event", "done" }, { "content", "ok" } } }));
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 2 && !store.isLoading(); }));
    // Extra time in which a wrongly kept "second" would still be sent and make the number of
    // requests 3.
    QTest::qWait(50);
    const auto requests = fake.requests("POST", kRunPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["message"], "first");
    EXPECT_EQ(requests[1].json()["message"], "third");
    EXPECT_FALSE(panel->queuedText().has_value());
}

TEST_F(ChatPanelTest, FailedRunShowsTheErrorAndFailedSessionCreationSendsNothing)
{
    auto panel = makePanel();
    store.newConversation(QStringLiteral("ssh_ops"));
    // The request succeeds but the answer has no id, so no session comes of it. The send must then
    // give up before the run, keep the draft and release the lock, or the user would lose the text
    // and could not try again.
    fake.route("POST", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope(Json::object()));
    type(*panel, QStringLiteral("keep me"));
    await(panel->send());
    EXPECT_EQ(fake.count("POST", kRunPath), 0);
    EXPECT_EQ(panel->editor()->toPlainText(), QStringLiteral("keep me"));
    EXPECT_FALSE(panel->sendLocked());

    fake.route("POST", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope({ { "id", "s9" } }));
    fake.route("POST", kRunPath, FakeResponse::json({ { "code", "x" } }, 429));
    // Nothing is typed again: this send uses the draft that the failed one left in the editor.
    await(panel->send());
    // The count of 1 shows two things: a run that fails still refreshes billing, and the attempt
    // that never got a session did not.
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading() && billingRefreshes == 1; }));
    EXPECT_EQ(lastMessage().content,
        QStringLiteral("Request failed: Model provider rate limit reached. Try again later."));
}

TEST_F(ChatPanelTest, HistoryMenuReloadsAndListsNewestFirst)
{
    auto panel = makePanel();
    int listed = 0;
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"), [&listed](const RecordedRequest &) {
        ++listed;
        return FakeResponse::envelope(Json::array({
            { { "id", "old" }, { "agentType", "ssh_ops" }, { "title", "Old run" }, { "messageCount", 2 },
                { "updatedAt", 1000 } },
            { { "id", "new" }, { "agentType", "ssh_ops" }, { "title", "New run" }, { "messageCount", 4 },
                { "updatedAt", 9000 } },
        }));
    });
    fake.route(
        "GET", QStringLiteral("/api/v1/agent-sessions/old/messages"), FakeResponse::envelope(Json::array()));
    fake.route(
        "GET", QStringLiteral("/api/v1/agent-sessions/new/messages"), FakeResponse::envelope(Json::array()));
    // The list is also loaded once without the menu being opened. Waiting for that load fixes the
    // starting count, so that each opening of the menu can be checked to add exactly one request.
    ASSERT_TRUE(waitUntil([&] { return listed >= 1; }));
    const int before = listed;
    await(panel->openHistory());
    EXPECT_EQ(listed, before + 1);
    const auto rows = panel->historyMenu()->actions();
    ASSERT_EQ(rows.size(), 2);
    // The service sends the older session first, with 1000 against 9000 as its update time, so the
    // order seen here comes from sorting and not from the answer.
    EXPECT_TRUE(rows[0]->text().startsWith(QLatin1String("New run")));
    EXPECT_TRUE(rows[1]->text().startsWith(QLatin1String("Old run")));
    panel->historyMenu()->close();
    await(panel->openHistory());
    EXPECT_EQ(listed, before + 2);
}

TEST_F(ChatPanelTest, StepDetailsAreCutAndBadgesFollowTheState)
{
    ChatViewContext context;
    context.language = &language;
    context.theme = &theme;
    AgentStep step;
    step.stepType = QStringLiteral("tool_call");
    step.stepIndex = 1;
    step.toolName = QStringLiteral("serverPreflight");
    // A result of 2500 characters is cut to its first 2000 and three dots are added, 2003
    // characters in the view.
    step.toolResult = QString(2500, QLatin1Char('x'));
    step.status = QStringLiteral("success");
    AgentMessage message;
    message.id = QStringLiteral("m");
    message.role = QStringLiteral("assistant");
    message.steps = StepList { step };
    ChatMessageWidget widget(context, message);
    widget.resize(400, 300);
    widget.show();
    QToolButton *toggle = nullptr;
    for (QToolButton *b : widget.findChildren<QToolButton *>()) {
        if (b->text() == QLatin1String("Show details"))
            toggle = b;
    }
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    auto *details = widget.findChild<QPlainTextEdit *>(QStringLiteral("chatMono"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->toPlainText(), QString(2000, QLatin1Char('x')) + QStringLiteral("..."));

    struct Case
    {
        const char *status;
        bool approval;
        const char *resolution;
        const char *type;
        const char *badge;
    };
    // The rows show which state wins. An open approval goes before "running", and a "canceled"
    // resolution goes before both, even with the status still in progress. A finished thinking
    // step reads "checked" where a tool call or result reads "done", and an empty status reads
    // "queued".
    const Case cases[] = {
        { "in_progress", false, nullptr, "tool_call", "running" },
        { "in_progress", true, nullptr, "tool_call", "approval" },
        { "in_progress", true, "canceled", "tool_call", "canceled" },
        { "success", false, "stdin_sent", "tool_call", "done" },
        { "failure", false, nullptr, "tool_call", "fail" },
        { "success", false, nullptr, "result", "done" },
        { "success", false, nullptr, "thinking", "checked" },
        { "", false, nullptr, "thinking", "queued" },
    };
    for (const Case &c : cases) {
        AgentStep s;
        s.stepType = QString::fromLatin1(c.type);
        s.status = QString::fromLatin1(c.status);
        s.requiresApproval = c.approval;
        // A null resolution leaves the user action unset, which is not the same as an action
        // without an outcome. The action has to be created first, because the resolution is a
        // field inside it.
        if (c.resolution) {
            s.userActionRequired = UserActionRequest::fromJson({ { "mode", "approval" } });
            s.userActionRequired->resolution = QString::fromLatin1(c.resolution);
        }
        EXPECT_EQ(stepBadge(s).text, QString::fromLatin1(c.badge)) << c.badge;
    }
}

// A run of many steps keeps widgets for the newest ones only; the older ones come back in
// batches on request, and an update of the newest step rebuilds that step alone.
TEST_F(ChatPanelTest, LongRunsShowTheNewestStepsAndRevealEarlierOnesInBatches)
{
    ChatViewContext context;
    context.language = &language;
    context.theme = &theme;
    context.visibleSteps = 3;
    context.earlierStepsBatch = 2;
    // Two lists built here agree in every step that has the same number and status, so the widget
    // can tell unchanged steps from changed ones. All steps but the last are successful. Growing
    // from 8 to 9 therefore also changes step 8, from in progress to success.
    auto steps = [](int count, const char *lastStatus = "in_progress") {
        StepList list;
        for (int i = 1; i <= count; ++i) {
            AgentStep step;
            step.stepType = QStringLiteral("tool_call");
            step.stepIndex = i;
            step.toolCallId = QStringLiteral("c%1").arg(i);
            step.toolName = QStringLiteral("executeCommand");
            step.content = QStringLiteral("echo %1").arg(i);
            step.status = QString::fromLatin1(i == count ? lastStatus : "success");
            list.append(step);
        }
        return list;
    };
    AgentMessage message;
    message.id = QStringLiteral("m");
    message.role = QStringLiteral("assistant");
    message.steps = steps(8);
    ChatMessageWidget widget(context, message);
    widget.resize(400, 600);
    widget.show();
    auto *earlier = widget.findChild<QToolButton *>(QStringLiteral("earlierSteps"));
    ASSERT_NE(earlier, nullptr);
    // The step indices of the shown views, top to bottom (in their layout), and their
    // head labels.
    auto shown = [&] {
        // Qt returns children in the order they were added to the parent, and earlier steps are
        // created later but placed above. Sorting by the place in the layout gives the order a
        // user sees.
        QList<StepView *> views = widget.findChildren<StepView *>();
        std::sort(views.begin(), views.end(), [](StepView *a, StepView *b) {
            return a->parentWidget()->layout()->indexOf(a) < b->parentWidget()->layout()->indexOf(b);
        });
        std::vector<int> indices;
        for (StepView *view : views)
            indices.push_back(view->step().stepIndex);
        return indices;
    };
    // Returns the label itself rather than its text: the same pointer after an update means that
    // the step's view was kept, and null means that the step has no view.
    auto head = [&](int stepIndex) -> QLabel * {
        for (StepView *view : widget.findChildren<StepView *>()) {
            if (view->step().stepIndex == stepIndex)
                return view->findChild<QLabel *>(QStringLiteral("stepHead"));
        }
        return nullptr;
    };
    // Eight steps with a window of three leave 6, 7 and 8 on show and 8 - 3 = 5 hidden.
    EXPECT_EQ(shown(), (std::vector<int> { 6, 7, 8 }));
    EXPECT_TRUE(earlier->isVisible());
    EXPECT_EQ(earlier->text(), QStringLiteral("Show earlier steps (5 hidden)"));
    EXPECT_EQ(earlier->accessibleName(), earlier->text());

    // The run goes on: the window slides; the steps that stay keep their widgets, and
    // finishing the newest step rebuilds only that one.
    const QPointer<QLabel> seven = head(7);
    message.steps = steps(9);
    widget.setMessage(message);
    EXPECT_EQ(shown(), (std::vector<int> { 7, 8, 9 }));
    EXPECT_EQ(head(7), seven);
    // Taken only after the update to nine steps, since that update changed the status of step 8
    // and was free to rebuild it. From here on only step 9 changes.
    const QPointer<QLabel> eight = head(8);
    const QPointer<QLabel> nine = head(9);
    message.steps = steps(9, "success");
    widget.setMessage(message);
    EXPECT_EQ(head(7), seven);
    EXPECT_EQ(head(8), eight);
    EXPECT_TRUE(nine.isNull()); // rebuilt
    EXPECT_EQ(earlier->text(), QStringLiteral("Show earlier steps (6 hidden)"));

    // Earlier steps come back a batch per press, in order, until none is hidden.
    earlier->click();
    EXPECT_EQ(shown(), (std::vector<int> { 5, 6, 7, 8, 9 }));
    EXPECT_EQ(head(7), seven);
    // Each press adds two: the first press showed 5 to 9, this one shows 3 to 9 and the next 1 to
    // 9.
    earlier->click();
    earlier->click();
    EXPECT_EQ(shown(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_FALSE(earlier->isVisible());
    // click() works on a hidden button too as long as it is enabled, so this runs the handler with
    // nothing hidden. The count must stay at 9 and not run past the start of the list.
    earlier->click(); // nothing left to show
    EXPECT_EQ(widget.shownStepCount(), 9);

    // A shorter list (the history reloaded) drops the views past its end.
    message.steps = steps(2);
    widget.setMessage(message);
    EXPECT_EQ(shown(), (std::vector<int> { 1, 2 }));
    EXPECT_FALSE(earlier->isVisible());

    // A burst of steps in one update builds the newest ones at once and the rest of the
    // window over the next turns, never all of it in one.
    context.visibleSteps = 20;
    AgentMessage burst = message;
    burst.steps = steps(40);
    ChatMessageWidget filling(context, burst);
    filling.resize(400, 600);
    filling.show();
    // The first shown step is an index from 0, not a step number. The widget starts with the
    // newest steps at the end of the 40 and fills upwards; with 20 shown the index is 20, which is
    // step 21, and 20 steps stay hidden.
    EXPECT_EQ(filling.shownStepCount(), ChatMessageWidget::kStepsPerTurn);
    EXPECT_EQ(filling.firstShownStep(), 40 - ChatMessageWidget::kStepsPerTurn);
    EXPECT_TRUE(waitUntil([&] { return filling.shownStepCount() == 20; }));
    EXPECT_EQ(filling.firstShownStep(), 20);
    EXPECT_EQ(filling.findChild<QToolButton *>(QStringLiteral("earlierSteps"))->text(),
        QStringLiteral("Show earlier steps (20 hidden)"));
}

TEST(ChatMarkdown, RendersTheExtensionsAndStaysSafe)
{
    const RenderedMarkdown table
        = renderMarkdown(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] "
                                        "todo\n\n~~old~~ https://example.com\n\nNote[^1]\n\n"
                                        "[^1]: foot\n\n```bash\nls -la\n```\n"));
    EXPECT_TRUE(table.html.contains(QLatin1String("<table>")));
    EXPECT_TRUE(table.html.contains(QStringLiteral("☑")));
    EXPECT_TRUE(table.html.contains(QStringLiteral("☐")));
    EXPECT_TRUE(table.html.contains(QLatin1String("<del>old</del>")));
    EXPECT_TRUE(table.html.contains(QLatin1String("href=\"https://example.com\"")));
    EXPECT_TRUE(table.html.contains(QLatin1String("fn")));
    // The block's text is kept without its final line break, and the link "copy:0" refers to it by
    // its index in this list. The two must stay in step, or a copy button would copy another
    // block.
    EXPECT_EQ(table.codeBlocks, QStringList { QStringLiteral("ls -la") });
    EXPECT_TRUE(table.html.contains(QLatin1String("href=\"copy:0\"")));
    EXPECT_TRUE(table.html.contains(QLatin1String(">bash<")));

    const RenderedMarkdown hostile = renderMarkdown(QStringLiteral(
        "<script>alert(1)</script><img src=x onerror=alert(1)>\n\n[click](javascript:alert(1)) "
        "<a href=\"http://evil\">raw</a>"));
    // These checks look for live tags and link targets, not for the words, so raw HTML that is
    // shown as plain text still passes.
    EXPECT_FALSE(hostile.html.contains(QLatin1String("<script")));
    EXPECT_FALSE(hostile.html.contains(QLatin1String("<img")));
    EXPECT_FALSE(hostile.html.contains(QLatin1String("javascript:")));
    EXPECT_FALSE(hostile.html.contains(QLatin1String("<a href=\"http://evil\"")));

    EXPECT_TRUE(isOpenableLink(QStringLiteral("https://corvane.app/x")));
    EXPECT_TRUE(isOpenableLink(QStringLiteral("HTTP://example.com")));
    // "copy:0" is on the list because it is the view's own link for the copy button; it must be
    // handled inside the chat and not be passed on as a web address. Upper case in "HTTP" above
    // makes no difference to the scheme.
    for (const char *bad :
        { "javascript:alert(1)", "file:///etc/passwd", "copy:0", "mailto:a@b", "data:text/html,x" })
        EXPECT_FALSE(isOpenableLink(QString::fromLatin1(bad))) << bad;

    // Deep nesting is shown as the text it is, quickly and without a crash.
    QString nested;
    // Each line is indented two spaces more than the one before, up to 798 for the last, which
    // makes a list 400 levels deep. The 5000 quote signs after it do the same for quotes. A
    // rendered list would lose its dashes, so finding "- level" shows that the source text is
    // displayed.
    for (int i = 0; i < 400; ++i)
        nested += QString(i * 2, QLatin1Char(' ')) + QStringLiteral("- level\n");
    MarkdownView view;
    view.resize(300, 100);
    view.setMarkdown(nested + QString(5000, QLatin1Char('>')) + QStringLiteral(" quote"));
    EXPECT_GT(view.height(), 0);
    EXPECT_TRUE(view.toPlainText().contains(QLatin1String("- level")));
}

// A streamed answer rendered in pieces shows the same text as one rendered whole, and a
// long one is cut into pieces of bounded size.
TEST(ChatMarkdown, StreamingRendersTheSameTextAsAWholeRender)
{
    // The fence holds an empty line on purpose. A cut made there would split the code block in
    // two, and the check for "echo one" and "echo two" with the empty line between them would
    // fail.
    const QString unit = QStringLiteral("# Report\n\nFirst paragraph with `code`.\n\n```bash\necho "
                                        "one\n\necho two\n```\n\n| a | b |\n|---|---|\n"
                                        "| 1 | 2 |\n\n- item one\n- item two\n\n");
    QString answer;
    while (answer.size() < 20000)
        answer += unit;
    answer += QStringLiteral("Last line.");
    MarkdownBlocks streamed({});
    streamed.resize(400, 100);
    // Steps of 97 characters pay no heed to the blocks, so the prefixes end inside words, fences
    // and table rows, as a real stream does. The loop can stop short of the end, which is why the
    // whole answer is set once more after it.
    for (qsizetype i = 1; i <= answer.size(); i += 97)
        streamed.setMarkdown(answer.left(i));
    streamed.setMarkdown(answer);
    ASSERT_TRUE(waitUntil([&] { return streamed.isSettled(); }));
    MarkdownView whole;
    whole.resize(400, 100);
    whole.setMarkdown(answer);
    // simplified() reduces each run of white space to one space. Only the words and their order
    // are compared, because the spacing where two pieces meet may differ from that of a single
    // render.
    EXPECT_EQ(streamed.toPlainText().simplified(), whole.toPlainText().simplified());
    EXPECT_GE(streamed.pieceCount(), 3);
    EXPECT_TRUE(streamed.toPlainText().contains(QLatin1String("echo one\n\necho two")));
    // A text that is not an extension renders anew.
    streamed.setMarkdown(QStringLiteral("other"));
    EXPECT_EQ(streamed.pieceCount(), 1);
    EXPECT_EQ(streamed.toPlainText().simplified(), QStringLiteral("other"));
}

TEST(ChatMarkdown, CutsAfterFinishedBlocksOnly)
{
    const QString para = QStringLiteral("word word word word\n\n"); // 21 characters
    const QString fence = QStringLiteral("```\n") + QString(30, QLatin1Char('x')) + QStringLiteral("\n\n")
        + QString(30, QLatin1Char('y')) + QStringLiteral("\n```\n\n");
    // The target is the wished size of a piece and the cut is the expected offset where it ends. A
    // cut of 0 means that the text cannot be divided yet and stays one open piece.
    struct Case
    {
        const char *name;
        QString text;
        qsizetype target;
        qsizetype cut;
    };
    // Four paragraphs have places at 21, 42 and 63; with a target of 21 the window ends at 42, so
    // 42 is taken. With a target of 60 the place at 21 comes too early. In the list the empty line
    // at 8 is followed by an indented line, so the item ends at 22, beyond the window of 12 but
    // the first real place. "first" would end at 7, but the line after it is still open.
    const Case cases[] = {
        { "empty", QString(), 10, 0 },
        { "one block", QStringLiteral("a line\nanother line\n"), 4, 0 },
        // The last place within twice the target.
        { "paragraphs", para.repeated(4), 21, 42 },
        { "too early a place", para + QStringLiteral("x\n"), 60, 0 },
        // A blank line inside a fence, or before an indented continuation, ends nothing.
        { "inside a fence", fence + QStringLiteral("after\n"), 10, fence.size() },
        { "list continuation", QStringLiteral("- item\n\n  more of it\n\nnext\n"), 6, 22 },
        // The line after the blank one is not finished yet.
        { "unfinished line", QStringLiteral("first\n\nsecond"), 4, 0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(markdownCut(c.text, c.target), c.cut) << c.name;

    // A listing longer than the window does not stop the cutting for good: the first
    // place after it is taken.
    const QString listing
        = QStringLiteral("```\n") + QStringLiteral("line\n").repeated(2000) + QStringLiteral("```\n\n");
    // The listing has 4 + 2000 * 5 + 5 = 10009 characters, and a target of 100 gives a window of
    // 200 with no place in it. The result is the end of the listing, not the last paragraph after
    // it.
    EXPECT_EQ(markdownCut(listing + para.repeated(3), 100), listing.size());
}

// A long answer that arrives in one burst is not laid out at once: what is on screen
// is, the rest when it is scrolled to.
TEST(ChatMarkdown, LongAnswerLaysOutWhatIsOnScreen)
{
    const QString unit
        = QStringLiteral("Disk on **web-1** at 82%.\n\n| mount | used |\n|---|---|\n| / | 82% |\n\n"
                         "```bash\ndf -h\n```\n\n");
    QString answer = unit.repeated(1500); // about 100 kB
    // A listing that streams on after the first part does not keep the rest open.
    answer
        += QStringLiteral("```\n") + QStringLiteral("log line\n").repeated(1500) + QStringLiteral("```\n\n");
    answer += unit.repeated(100) + QStringLiteral("The end.");

    QScrollArea area;
    area.setWidgetResizable(true);
    area.resize(420, 500);
    // The scroll area takes ownership with setWidget, so the blocks are not deleted here and stay
    // valid as long as the area does.
    auto *blocks = new MarkdownBlocks({});
    area.setWidget(blocks);
    area.show();
    blocks->setMarkdown(answer.left(answer.size() / 2));
    blocks->setMarkdown(answer);
    ASSERT_TRUE(waitUntil([&] { return blocks->isSettled(); }));
    // Jumps straight to the end, so the pieces between the top and the bottom have not been on
    // screen. That is what allows the middle one to be checked as not laid out.
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QApplication::processEvents();
    const int pieces = blocks->pieceCount();
    EXPECT_GT(pieces, 10);
    // The listing is not one open piece to the end: the text after it is cut again.
    const QList<MarkdownView *> views = blocks->findChildren<MarkdownView *>();
    ASSERT_EQ(views.size(), pieces);
    // If the long listing had kept its piece open, the last view would hold the listing and all
    // that follows it.
    EXPECT_FALSE(views.last()->markdown().contains(QLatin1String("log line")));
    EXPECT_TRUE(views.last()->isRendered());
    MarkdownView *middle = views[pieces / 2];
    EXPECT_FALSE(middle->isRendered());
    EXPECT_LT(blocks->renderedCount(), pieces / 3);
    // Scrolled to, a piece is laid out.
    area.ensureWidgetVisible(middle);
    EXPECT_TRUE(waitUntil([&] { return middle->isRendered(); }));
    // Everything is there when asked for.
    EXPECT_TRUE(blocks->toPlainText().contains(QLatin1String("The end.")));
    // Asking for the full text lays out the pieces that were still waiting, so the count of
    // rendered ones now equals the number of pieces. The check has to come last, because it ends
    // the state that the earlier ones look at.
    EXPECT_EQ(blocks->renderedCount(), pieces);
}

// A code block too long to render again on every update is cut into pieces that each
// show it as code; an endless line is cut too.
TEST(ChatMarkdown, OverlongBlocksAreCutAndStayCode)
{
    QString listing = QStringLiteral("```bash\n");
    // Every line has its own number, so a line lost where two pieces meet can be told from its
    // neighbours; the lines checked below lie at the start, in the middle and at the end.
    for (int i = 0; i < 5000; ++i)
        listing += QStringLiteral("log line %1\n").arg(i);
    listing += QStringLiteral("```\n\nAfter the listing.");
    MarkdownBlocks blocks({});
    blocks.resize(400, 100);
    blocks.setMarkdown(listing);
    ASSERT_TRUE(waitUntil([&] { return blocks.isSettled(); }));
    const QList<MarkdownView *> views = blocks.findChildren<MarkdownView *>();
    ASSERT_GE(views.size(), 3);
    // The first and the last piece are left out: the first has the fence of the source, and the
    // last ends with the text after the listing. Each piece between them must open with a fence of
    // its own that names the language, or its lines would be shown as prose.
    for (qsizetype i = 1; i + 1 < views.size(); ++i)
        EXPECT_TRUE(views[i]->markdown().startsWith(QLatin1String("```bash\n"))) << i;
    const QString shown = blocks.toPlainText();
    for (const char *line : { "log line 0\n", "log line 2500\n", "log line 4999\n", "After the listing." })
        EXPECT_TRUE(shown.contains(QLatin1String(line))) << line;
    // The fences added at the cuts are markup for the renderer and must not turn up in the text
    // that is read or copied.
    EXPECT_FALSE(shown.contains(QLatin1String("```")));

    // 102400 characters without one line break offer no block end to cut at. Counting them
    // afterwards shows that the forced cuts neither drop nor repeat a character.
    blocks.setMarkdown(QString(100 * 1024, QLatin1Char('x')));
    ASSERT_TRUE(waitUntil([&] { return blocks.isSettled(); }));
    EXPECT_GE(blocks.pieceCount(), 3);
    EXPECT_EQ(blocks.toPlainText().count(QLatin1Char('x')), 100 * 1024);
}

TEST(ChatMessageList, LongHistoryBuildsOnlyTheNewestMessages)
{
    // The directory is declared before the storage so that it is destroyed after it, when the
    // database file in it is closed.
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("s.sqlite"));
    LanguageStore language(&storage);
    ChatViewContext context;
    context.language = &language;
    QList<AgentMessage> messages;
    for (int i = 0; i < 500; ++i) {
        AgentMessage m;
        m.id = QStringLiteral("history_%1").arg(i);
        m.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
        m.content = QStringLiteral("message **%1**").arg(i);
        m.timestamp = i;
        messages.append(m);
    }
    MessageList list(context);
    list.resize(400, 600);
    list.show();
    list.setMessages(messages);
    // Checked before any event is processed: setMessages builds the newest batch itself and knows
    // of all 500 messages without having widgets for them.
    EXPECT_EQ(list.builtCount(), MessageList::kInitialBatch);
    EXPECT_EQ(list.messageCount(), 500);
    QCoreApplication::processEvents();
    // Scrolling to the top builds the older ones a batch at a time: the count climbs in whole
    // batches and passes through values in between, never jumping to all 500 at once. (How many
    // batches land between two polls depends on the machine's load, so that is not pinned.)
    bool sawPartial = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            list.verticalScrollBar()->setValue(0);
            const int built = list.builtCount();
            // The last batch may be shorter than the others, so 500 is allowed even where it is
            // not a whole number of batches above the first.
            EXPECT_TRUE((built - MessageList::kInitialBatch) % MessageList::kOlderBatch == 0 || built == 500)
                << built;
            // Remembers whether any poll met a count between the first batch and 500. Building
            // everything in one go would reach 500 as well, but would leave this false.
            sawPartial = sawPartial || (built > MessageList::kInitialBatch && built < 500);
            return built == 500;
        },
        20000));
    EXPECT_TRUE(sawPartial);
}

} // namespace

// With no model behind the agent the chat says so in the user's language and offers the
// way to the settings, live and after a reload; it never shows a failed step quoting the
// service's command line. A model handed over, or an answered run, ends the notice.
TEST_F(ChatPanelTest, NoModelSaysSoInTheUsersLanguageAndOpensTheModelSettings)
{
    auto panel = makePanel();
    int opened = 0;
    // Starts from the hooks already set and changes one, so the billing hook of the fixture stays
    // in place when the whole set is written back.
    RightSidebar::Hooks hooks = panel->hooks();
    hooks.openModelSettings = [&opened] { ++opened; };
    panel->setHooks(hooks);
    const Json noModel { { "event", "error" },
        { "content", "No model provider is configured. Start corvane-server with --model-url URL." },
        { "errorCode", "agent_unavailable" } };
    fake.route("POST", kRunPath, stream({ noModel }));
    // The stored history has an empty answer, and the error event sits as a JSON string inside a
    // step. The notice after a reload has to be worked out from that step, which must then no
    // longer be listed as one.
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions/srv-1/messages"),
        FakeResponse::envelope(Json::array({ { { "id", 1 }, { "role", "user" }, { "content", "hello" } },
            { { "id", 2 }, { "role", "assistant" }, { "content", "" },
                { "steps",
                    Json::array({ { { "id", 1 }, { "stepType", "react_event" }, { "stepIndex", 1 },
                        { "outputJson", dumpJson(noModel).toStdString() } } }) } } })));
    const struct
    {
        const char *language;
        const char *text;
    } languages[] = {
        { "en-US",
            "No AI model is set up yet. Choose a provider and a model in Settings → AI model, then send your "
            "message again." },
        { "zh-CN", "尚未配置 AI 模型。请在“设置 → AI 模型”中选择服务和模型，然后重新发送消息。" },
    };
    for (const auto &l : languages) {
        SCOPED_TRACE(l.language);
        language.setLanguage(QString::fromLatin1(l.language));
        // The expected text is UTF-8 and would be garbled if read as Latin-1, which is enough for
        // the language code.
        const QString expected = QString::fromUtf8(l.text);
        type(*panel, QStringLiteral("hello"));
        await(panel->send());
        ASSERT_TRUE(waitUntil([&] { return !store.isLoading(); }));
        EXPECT_EQ(lastMessage().content, expected);
        EXPECT_FALSE(lastMessage().hasSteps());
        EXPECT_TRUE(panel->modelNotice()->isVisible());
        EXPECT_EQ(panel->modelNotice()->findChild<QLabel *>(QStringLiteral("modelNoticeText"))->text(),
            language.t(QStringLiteral("modelMissingNotice")));
        panel->modelSettingsButton()->click();
        // The same after a reload from the service's history: no "Thinking..." left over.
        await(store.loadSessionMessages(QStringLiteral("srv-1")));
        // The reload replaces the messages with the two of the stored history, so each round
        // compares the text once as built from the live error and once as built from the stored
        // event.
        ASSERT_EQ(store.currentSession()->messages.size(), 2);
        EXPECT_EQ(lastMessage().content, expected);
        EXPECT_FALSE(lastMessage().hasSteps());
        QCoreApplication::processEvents();
        EXPECT_FALSE(panel->messageList()->isThinking());
    }
    EXPECT_EQ(opened, 2);

    // The route still answers with the error, so the next send must bring the notice back:
    // clearing it does not silence later errors. In the last part the notice goes away through an
    // answered run alone, with no call to this setter.
    panel->runController()->setModelMissing(false); // a model was handed to the service
    EXPECT_FALSE(panel->modelNotice()->isVisible());
    type(*panel, QStringLiteral("hello"));
    await(panel->send());
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading() && panel->modelNotice()->isVisible(); }));
    fake.route("POST", kRunPath, stream({ { { "event", "done" }, { "content", "Hi." } } }));
    type(*panel, QStringLiteral("hello"));
    await(panel->send());
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading(); }));
    EXPECT_FALSE(panel->modelNotice()->isVisible());
}
