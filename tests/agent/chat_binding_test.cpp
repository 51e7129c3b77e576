// The chat panel at work on a host, offscreen against the fake service: action cards and
// their buttons, the binding of the chat to the terminal, the server-context line, the
// composer's attachments (tags, chips, pasted images) and the usage estimate.

#include "client/agent/binding/ActionCardWidget.h"
#include "client/agent/binding/ChatBinding.h"
#include "client/agent/binding/ComposerChips.h"
#include "client/agent/ui/ComposerEdit.h"
#include "client/agent/ui/ElidedLabel.h"
#include "client/agent/ui/MarkdownView.h"
#include "client/agent/ui/MessageImages.h"
#include "client/agent/ui/MessageList.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include "tests/core/api/ServiceFixture.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

// Runs are both faked and counted under this path, so a count that stays the same after a click
// shows that the click sent nothing to the agent.
const QString kRunPath = QStringLiteral("/api/v1/agent-runs/stream");

// Builds the body of a run as newline-delimited JSON, one event to a line, sent chunked. With
// `holdMs` above zero the list must not be empty, since the cut is measured from its last event.
FakeResponse stream(const std::vector<Json> &events, int holdMs = 0)
{
    QByteArray body;
    for (const Json &event : events)
        body += dumpJsonUtf8(event) + '\n';
    FakeResponse response = FakeResponse::raw(body, "application/x-ndjson");
    response.chunked = true;
    // The extra 1 in the cut is the newline that ends the last event. With a body of 100 bytes and
    // a last event of 30, the cut falls at 100 - 31 = 69, the first byte of that event, so the
    // first piece ends on a whole line.
    if (holdMs > 0) {
        // Everything but the last event arrives at once; the end waits.
        response.splitAt = { body.size() - qsizetype(dumpJsonUtf8(events.back()).size() + 1) };
        response.pieceDelayMs = holdMs;
    }
    return response;
}

// An event that makes the chat show an action card. `mode` goes through std::string because
// comparing two `const char *` would compare addresses. Only "approval" sets `canContinue`; the
// tool call id is the same for each event, so two runs in one test ask under the same id.
Json actionEvent(const char *mode, const char *command, bool manual = false, const char *risk = "")
{
    return Json { { "event", "user_action_required" }, { "toolCallId", "call-1" },
        { "toolName", "executeCommand" },
        { "userActionRequired",
            { { "mode", mode }, { "command", command }, { "title", "" }, { "reason", "Removes files." },
                { "riskType", risk }, { "manualOnly", manual },
                { "canContinue", std::string(mode) == "approval" } } } };
}

// The content is JSON text inside a JSON string, so it is decoded twice before the words can be
// shown. CancelTurnsTheStepRedWithoutTellingTheAgent looks for that sentence in the panel and then
// for its replacement.
const Json kDone { { "event", "done" },
    { "content", "{\"assistantContent\":\"Waiting for your decision.\"}" } };

// A record as the connection list returns it. In these tests status 1 makes a host count as
// connected, and status 0 is what the strip shows as "Disconnected".
Json connection(const char *id, const char *name, int status)
{
    return Json { { "connectionId", id }, { "connectionName", name }, { "host", "10.0.0.1" }, { "port", 22 },
        { "username", "root" }, { "authType", 1 }, { "status", status } };
}

// A real encoded square picture rather than dummy bytes, so that the code under test can decode
// what is pasted and the preview has something to draw.
QByteArray png(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The members are destroyed in reverse order of declaration. The panel comes after the stores it
// holds pointers to, so it is gone before them; a new store that the panel uses belongs above
// `panel` too.
class ChatBindingTest : public ServiceFixture
{
protected:
    ChatBindingTest()
        : theme(&storage)
        , agentApi(client.get(), &language, QStringLiteral("corvane.app"))
        , store(&agentApi, &storage)
        , connections(client.get(), nullptr, &storage, &language, &dialogs)
    {
        client->saveAccessToken(QStringLiteral("tok"));
        fake.route("GET", QStringLiteral("/api/v1/agents"),
            FakeResponse::envelope(Json::array(
                { { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
        fake.route("GET", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope(Json::array()));
        // A handler instead of a fixed reply, so that each new session gets an id of its own:
        // srv-1, then srv-2. A fixed reply would give two conversations the same id.
        fake.route("POST", QStringLiteral("/api/v1/agent-sessions"), [this](const RecordedRequest &) {
            return FakeResponse::envelope({ { "id", toStd(QStringLiteral("srv-%1").arg(++created)) } });
        });
        fake.route("GET", "/api/v1/ssh/connection_list",
            FakeResponse::envelope(Json::array({ connection("c1", "web", 1), connection("c2", "db", 0) })));
        // The list is loaded before the test body starts, so a test can select "c1" or "c2" at
        // once, even before it makes the panel.
        await(connections.fetchConnections());
    }

    // Called by each test and not by the constructor, so that a test can first select the host the
    // panel starts with. It returns void because ASSERT_TRUE can only leave a function that has no
    // return value.
    void makePanel()
    {
        panel = std::make_unique<RightSidebar>(&store, &connections, &storage, &language, &theme);
        ChatBinding::Deps deps;
        deps.panel = panel.get();
        deps.chat = &store;
        deps.binding = &bindings;
        deps.connections = &connections;
        // Stands in for the terminal. It records session and input as "term-7|y\n" whatever the
        // outcome, and reads `writeReply` at the time of the call, so a test can let one click
        // fail and the next succeed.
        deps.writeTerminal = [this](const QString &session, const QString &input) -> Task<api::ApiEnvelope> {
            writes << session + QLatin1Char('|') + input;
            co_return writeReply;
        };
        binding = new ChatBinding(deps);
        panel->resize(440, 760);
        panel->show();
        // The agents arrive over the fake service after the panel is up, so the test body has to
        // wait until one of them is current.
        ASSERT_TRUE(waitUntil([this] { return store.currentAgentId().has_value(); }));
    }

    // Sends `text` and waits for the run to end.
    void sendAndFinish(const QString &text)
    {
        // The count is taken before the key press, which lets a test call this several times:
        // after one run it waits for the second. Both conditions are needed, since `isLoading()`
        // is also false before the run has started.
        const int runs = fake.count("POST", kRunPath);
        panel->editor()->setPlainText(text);
        QTest::keyClick(panel->editor(), Qt::Key_Return);
        ASSERT_TRUE(
            waitUntil([&] { return fake.count("POST", kRunPath) == runs + 1 && !store.isLoading(); }));
        // Lets the panel handle what the end of the run has posted, before the test looks at its
        // widgets.
        QCoreApplication::processEvents();
    }

    // The last card found is taken as the newest, so after a second run the tests get that run's
    // card. It is looked up again on each call, so a test does not hold a pointer to a card that
    // may have been replaced.
    ActionCardWidget *card() const
    {
        const auto cards = panel->findChildren<ActionCardWidget *>();
        return cards.isEmpty() ? nullptr : cards.last();
    }
    // The kinds come in the order of the buttons, so comparing the list checks the order as well.
    // Without a card the list is empty, which makes it usable as a condition to wait on.
    QStringList buttonKinds() const
    {
        QStringList kinds;
        if (ActionCardWidget *c = card()) {
            for (QPushButton *b : c->buttons())
                kinds << b->property("kind").toString();
        }
        return kinds;
    }
    // A card must exist when this is called. A card without such a button gives null, which a test
    // can wait on until the right card is there.
    QPushButton *button(const QString &kind) const
    {
        for (QPushButton *b : card()->buttons()) {
            if (b->property("kind").toString() == kind)
                return b;
        }
        return nullptr;
    }
    // The newest step that asks the user for something.
    const AgentStep &actionStep() const
    {
        // Reads the store and not the widgets. The walk goes on to the end and keeps the last
        // match, so a later run that asks for nothing leaves the earlier request as the result.
        const AgentStep *found = nullptr;
        for (const AgentMessage &m : store.currentSession()->messages) {
            if (m.steps) {
                for (const AgentStep &s : *m.steps) {
                    if (s.userActionRequired)
                        found = &s;
                }
            }
        }
        // The function returns a reference, so the fallback has to outlive the call; a local that
        // is not static would leave it dangling.
        static AgentStep none;
        return found ? *found : none;
    }
    // Through the clipboard, as the user pastes (the clipboard owns `data`).
    void paste(QMimeData *data)
    {
        QGuiApplication::clipboard()->setMimeData(data);
        panel->editor()->setFocus();
        panel->editor()->paste();
        QCoreApplication::processEvents();
    }
    // At least one run must have been recorded, because `back()` is taken without a check.
    Json lastRunBody() const { return fake.requests("POST", kRunPath).back().json(); }

    ThemeStore theme;
    AgentApi agentApi;
    AgentChatStore store;
    ScriptedDialogs dialogs;
    ConnectionStore connections;
    TerminalBindingStore bindings;
    std::unique_ptr<RightSidebar> panel;
    ChatBinding *binding = nullptr;
    QStringList writes;
    // The default answer is a success. Tests replace it with a failure envelope to play a terminal
    // that has gone away.
    api::ApiEnvelope writeReply { QStringLiteral("0000"), {}, nullptr, nullptr };
    int created = 0;
};

} // namespace

TEST_F(ChatBindingTest, ContinueReleasesTheCommandAndTheDecisionSurvivesTheNextRun)
{
    // No terminal is opened in this test, so the server line in front of the message can only come
    // from the selected host, which is connected.
    connections.selectConnection(QStringLiteral("c1"));
    makePanel();
    fake.route("POST", kRunPath, stream({ actionEvent("approval", "rm -rf /tmp/demo"), kDone }));
    sendAndFinish(QStringLiteral("clean up the demo"));
    // Every message names its server; the chat shows the typed text only.
    EXPECT_EQ(lastRunBody()["message"], "Current server：web (root@10.0.0.1:22)\n\nclean up the demo");
    EXPECT_EQ(store.currentSession()->messages[0].content, QStringLiteral("clean up the demo"));

    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    EXPECT_EQ(card()->findChild<QLabel *>(QStringLiteral("actionTitle"))->text(),
        QStringLiteral("Approval required"));
    EXPECT_EQ(buttonKinds(), QStringList({ "continue", "copy", "cancel" }));

    // The new reply has to be in place before the click, because the click itself starts the
    // second run. That run asks for nothing, so the step read further down is still the one from
    // the first run.
    fake.route("POST", kRunPath, stream({ { { "event", "text" }, { "fullText", "Removed." } }, kDone }));
    button(QStringLiteral("continue"))->click();
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 2 && !store.isLoading(); }));
    const QString sent = fromStd(lastRunBody()["message"].get<std::string>());
    // The decision travels as a marker for the agent, followed by the command in a code block. The
    // server line stands in front of it, as it does for typed text.
    EXPECT_TRUE(sent.startsWith(
        QStringLiteral("Current server：web (root@10.0.0.1:22)\n\n[TOLVERN_ACTION_CONFIRM]\n")))
        << sent.toStdString();
    EXPECT_TRUE(sent.endsWith(QStringLiteral("```bash\nrm -rf /tmp/demo\n```")));
    const auto &messages = store.currentSession()->messages;
    // Index 0 is the typed message, 1 the answer with the card and 2 the decision. The chat shows
    // readable words in place of the marker that was sent.
    EXPECT_EQ(messages[2].content, QStringLiteral("Continue selected\n\n```bash\nrm -rf /tmp/demo\n```"));
    EXPECT_EQ(actionStep().userActionRequired->resolution, QStringLiteral("confirmed"));
    EXPECT_EQ(actionStep().status, QStringLiteral("success"));
    // A decided card keeps only "copy", so the same request cannot be answered twice from its
    // buttons.
    ASSERT_TRUE(waitUntil([&] { return buttonKinds() == QStringList({ "copy" }); }));
    EXPECT_EQ(card()->findChild<QLabel *>(QStringLiteral("actionTitle"))->text(),
        QStringLiteral("Released, executing"));
}

// A decision on a card goes out as a message of its own: the half-typed draft, its tag,
// its chip and its pasted image stay in the composer for the message they belong to.
TEST_F(ChatBindingTest, ApprovingKeepsTheDraftAndItsAttachments)
{
    connections.selectConnection(QStringLiteral("c1"));
    makePanel();
    fake.route("POST", kRunPath, stream({ actionEvent("approval", "rm -rf /tmp/demo"), kDone }));
    sendAndFinish(QStringLiteral("clean up the demo"));
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));

    // The tag is held by the binding store, while the chip below sits in the editor's text and the
    // image in the panel. A decision must leave three separate places alone, which is why each is
    // filled here.
    bindings.addInputTag(
        { QStringLiteral("File: app.log"), QStringLiteral("error: disk full"), QStringLiteral("file") });
    // The text has to be set before the chip is inserted, since `setPlainText` replaces the whole
    // document and would take the chip with it.
    panel->editor()->setPlainText(QStringLiteral("and then check "));
    insertChip(panel->editor(),
        { QStringLiteral("sel_1"), QStringLiteral("Selected text"),
            QStringLiteral("Selected code/text:\ndf -h"), QStringLiteral("terminal-selection") });
    // Taken after the chip went in, so the comparison in the loop covers the typed words and the
    // chip's label together.
    const QString draft = panel->editor()->messageText();
    auto *pasted = new QMimeData;
    pasted->setData(QStringLiteral("image/png"), png(8));
    paste(pasted);
    ASSERT_EQ(panel->pastedImages().size(), 1);

    // The order matters: "continue" starts a run whose card "cancel" then answers. The number of
    // runs goes from 1 to 2 in the first round and stays at 2 in the second.
    for (const char *kind : { "continue", "cancel" }) {
        SCOPED_TRACE(kind);
        const int runs = fake.count("POST", kRunPath);
        // The run after "continue" asks about another command: the card "cancel" answers.
        fake.route("POST", kRunPath, stream({ actionEvent("approval", "rm -rf /tmp/other"), kDone }));
        ASSERT_TRUE(waitUntil([&] { return button(QString::fromLatin1(kind)) != nullptr; }));
        button(QString::fromLatin1(kind))->click();
        if (QLatin1String(kind) == QLatin1String("continue")) {
            ASSERT_TRUE(
                waitUntil([&] { return fake.count("POST", kRunPath) == runs + 1 && !store.isLoading(); }));
            const QString sent = fromStd(lastRunBody()["message"].get<std::string>());
            EXPECT_TRUE(sent.startsWith(
                QStringLiteral("Current server：web (root@10.0.0.1:22)\n\n[TOLVERN_ACTION_CONFIRM]\n")))
                << sent.toStdString();
            // One probe for each attachment: the tag's text, the chip's text and the heading of
            // the image list. None of them may leak into the decision.
            EXPECT_FALSE(sent.contains(QLatin1String("disk full")) || sent.contains(QLatin1String("df -h"))
                || sent.contains(QLatin1String("Image")))
                << sent.toStdString();
            // The chat shows the decision with its command, not an empty block.
            const auto &messages = store.currentSession()->messages;
            // The last message is the answer of the new run, so the decision is the one before it.
            EXPECT_EQ(messages[messages.size() - 2].content,
                QStringLiteral("Continue selected\n\n```bash\nrm -rf /tmp/demo\n```"));
            EXPECT_TRUE(messages[messages.size() - 2].attachments.isEmpty());
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(fake.count("POST", kRunPath), runs);
        }
        EXPECT_EQ(panel->editor()->messageText(), draft);
        EXPECT_EQ(chipsIn(panel->editor()).size(), 1);
        EXPECT_EQ(bindings.inputTags().size(), 1);
        EXPECT_EQ(panel->pastedImages().size(), 1);
    }

    // The draft goes with its own send, attachments and all.
    fake.route("POST", kRunPath, stream({ kDone }));
    // The key is pressed directly, because `sendAndFinish` would first overwrite the draft that is
    // to be sent.
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    // `isLoading()` alone could already be false before the run starts. The tags vanish only with
    // the send, so together the two conditions mean that the run has begun and ended.
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading() && bindings.inputTags().isEmpty(); }));
    const QString sent = fromStd(lastRunBody()["message"].get<std::string>());
    // The draft ends with the space that follows its chip, and the sent text has lost it, hence
    // the trimmed comparison.
    EXPECT_TRUE(sent.contains(draft.trimmed())) << sent.toStdString();
    EXPECT_TRUE(sent.contains(QLatin1String("df -h")));
    EXPECT_TRUE(sent.contains(QLatin1String("error: disk full")));
    EXPECT_TRUE(panel->pastedImages().isEmpty());
}

TEST_F(ChatBindingTest, CancelRecordsAndSendsNothingAndDropsAQueuedMarker)
{
    makePanel();
    // The request for approval arrives at once and the end of the run 400 ms later. In between the
    // card can be clicked while the chat is still loading, which is the state this test needs.
    fake.route("POST", kRunPath, stream({ actionEvent("approval", "rm -rf /tmp/demo"), kDone }, 400));
    // `sendAndFinish` would wait for the end of the run and so miss the time in which a decision
    // is queued.
    panel->editor()->setPlainText(QStringLiteral("clean up"));
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    // While the run still streams, "continue" waits in the queue; "cancel" drops it.
    button(QStringLiteral("continue"))->click();
    ASSERT_TRUE(waitUntil([&] { return panel->queuedText().has_value(); }));
    EXPECT_TRUE(panel->queuedText()->startsWith(QLatin1String("[TOLVERN_ACTION_CONFIRM]")));
    // A later decision on the same card (the store matches the command again).
    binding->handleUserAction(*actionStep().userActionRequired, QStringLiteral("cancel")).detach();
    ASSERT_TRUE(waitUntil([&] { return !panel->queuedText().has_value(); }));
    // A queued message would go out when the run ends. The test waits for that moment and then 50
    // ms more, so that a marker which was not dropped would show up as a second run.
    ASSERT_TRUE(waitUntil([&] { return !store.isLoading(); }));
    QTest::qWait(50);
    EXPECT_EQ(fake.count("POST", kRunPath), 1);
}

TEST_F(ChatBindingTest, CancelTurnsTheStepRedWithoutTellingTheAgent)
{
    makePanel();
    fake.route("POST", kRunPath, stream({ actionEvent("approval", "rm -rf /tmp/other"), kDone }));
    sendAndFinish(QStringLiteral("delete other"));
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    // The texts the chat shows: the step heads and every rendered answer.
    auto shownTexts = [this] {
        // Rendered answers count only while they are visible in the panel, so a block that was
        // hidden does not pass for shown text. The step heads are added whatever their state.
        QStringList texts;
        for (auto *blocks : panel->findChildren<MarkdownBlocks *>())
            if (blocks->isVisibleTo(panel.get()))
                texts << blocks->markdown();
        for (auto *head : panel->findChildren<QLabel *>(QStringLiteral("stepHead")))
            texts << head->text();
        return texts.join(QLatin1Char('\n'));
    };
    // Makes the later check meaningful: that the sentence is gone proves something only if it was
    // there before the click.
    ASSERT_TRUE(shownTexts().contains(QLatin1String("Waiting for your decision.")));
    button(QStringLiteral("cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return buttonKinds() == QStringList({ "copy" }); }));
    EXPECT_EQ(actionStep().userActionRequired->resolution, QStringLiteral("canceled"));
    EXPECT_EQ(actionStep().status, QStringLiteral("failure"));
    EXPECT_EQ(card()->property("tone").toString(), QStringLiteral("danger"));
    // Still the one run from the typed message: "cancel" is settled in the client, with no message
    // to the agent and no input to a terminal.
    EXPECT_EQ(fake.count("POST", kRunPath), 1);
    EXPECT_TRUE(writes.isEmpty());
    // The run's closing words waited for a decision that has now been made: they read it.
    ASSERT_TRUE(waitUntil([&] { return !shownTexts().contains(QLatin1String("Waiting for your decision")); }))
        << shownTexts().toStdString();
    EXPECT_TRUE(shownTexts().contains(QLatin1String("Action canceled"))) << shownTexts().toStdString();
    EXPECT_FALSE(shownTexts().contains(QLatin1String("DONE"))) << shownTexts().toStdString();
}

TEST_F(ChatBindingTest, TerminalButtonsWriteFirstAndNeedATerminalThatTakesTheInput)
{
    makePanel();
    // Formatting a disk is the user's alone: the card copies it first and never runs it.
    fake.route("POST", kRunPath,
        stream({ actionEvent("manual_command", "mkfs.ext4 /dev/x", true, "FORMAT_DISK"), kDone }));
    sendAndFinish(QStringLiteral("format"));
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    // `manualOnly` is set for this command, so "manual_execute" is missing from the list, and
    // "copy" is the primary button.
    EXPECT_EQ(buttonKinds(), QStringList({ "copy", "manual_done", "cancel" }));
    EXPECT_EQ(button(QStringLiteral("copy"))->property("role").toString(), QStringLiteral("primary"));

    // A privilege change may be sent to the terminal from the card, once it takes input.
    fake.route("POST", kRunPath,
        stream({ actionEvent("approval", "usermod -aG docker deploy", false, "PRIVILEGE_CHANGE"), kDone }));
    sendAndFinish(QStringLiteral("let deploy use docker"));
    // The first card is still in the chat, so waiting for any card would succeed too early. The
    // wait is for a button that only the second card has.
    ASSERT_TRUE(waitUntil([&] { return buttonKinds().contains(QStringLiteral("manual_execute")); }));
    EXPECT_EQ(buttonKinds(), QStringList({ "copy", "manual_execute", "manual_done", "cancel" }));

    // No terminal open: nothing happens at all.
    button(QStringLiteral("manual_execute"))->click();
    // There is no event to wait for when nothing is meant to happen, so the test gives the click a
    // fixed 30 ms to show an effect.
    QTest::qWait(30);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_FALSE(actionStep().userActionRequired->decided());

    // A terminal that is gone: the card stays pending and the status says why.
    panel->setActiveTerminalSessionId(QStringLiteral("term-1"));
    writeReply
        = api::ApiEnvelope::failure(QStringLiteral("404"), QStringLiteral("Terminal session not found"));
    // Qt ignores `click()` on a disabled button. Without this wait the click could be lost and the
    // test would then hang on the status text until it timed out.
    ASSERT_TRUE(waitUntil([&] { return button(QStringLiteral("manual_execute"))->isEnabled(); }));
    button(QStringLiteral("manual_execute"))->click();
    ASSERT_TRUE(waitUntil([&] { return !panel->statusText().isEmpty(); }));
    EXPECT_EQ(panel->statusText(),
        QStringLiteral("The terminal did not take the input: Terminal session not found"));
    // The newline at the end is what makes the shell run the line. The attempt is recorded
    // although it failed, since the fake terminal notes the input before it replies.
    EXPECT_EQ(writes, QStringList({ "term-1|usermod -aG docker deploy\n" }));
    EXPECT_FALSE(actionStep().userActionRequired->decided());
    // Two runs for the two typed messages and none for the click: a write that fails tells the
    // agent nothing.
    EXPECT_EQ(fake.count("POST", kRunPath), 2);

    // It takes the input now: decided, and the agent reads the terminal.
    writeReply = api::ApiEnvelope { QStringLiteral("0000"), {}, nullptr, nullptr };
    fake.route("POST", kRunPath, stream({ kDone }));
    ASSERT_TRUE(waitUntil([&] { return button(QStringLiteral("manual_execute"))->isEnabled(); }));
    button(QStringLiteral("manual_execute"))->click();
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 3 && !store.isLoading(); }));
    EXPECT_EQ(actionStep().userActionRequired->resolution, QStringLiteral("manual_executed"));
    // The terminal bound the chat to the connected host, so the marker names it too.
    EXPECT_TRUE(fromStd(lastRunBody()["message"].get<std::string>())
                    .startsWith(QStringLiteral(
                        "Current server：web (root@10.0.0.1:22)\n\n[TOLVERN_ACTION_MANUAL_DONE]\n")))
        << lastRunBody()["message"].get<std::string>();
    // Two typed messages with an answer each take the indexes 0 to 3, so the decision is at 4.
    EXPECT_EQ(store.currentSession()->messages[4].content,
        QStringLiteral("Manual action completed, continue checks"));
}

TEST_F(ChatBindingTest, TerminalInputSendsTheKeyAndNamesIt)
{
    makePanel();
    panel->setActiveTerminalSessionId(QStringLiteral("term-7"));
    fake.route("POST", kRunPath, stream({ actionEvent("terminal_input", "apt upgrade"), kDone }));
    sendAndFinish(QStringLiteral("upgrade"));
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    // The mode "terminal_input" offers keys for a program that is waiting at its prompt, in place
    // of the buttons that release or run a command.
    EXPECT_EQ(buttonKinds(), QStringList({ "stdin_enter", "stdin_yes", "stdin_no", "copy", "cancel" }));
    fake.route("POST", kRunPath, stream({ kDone }));
    button(QStringLiteral("stdin_yes"))->click();
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 2 && !store.isLoading(); }));
    // The button's key goes out with a newline, so the waiting program receives a complete line.
    EXPECT_EQ(writes, QStringList({ "term-7|y\n" }));
    EXPECT_EQ(actionStep().userActionRequired->resolution, QStringLiteral("stdin_sent"));
    // The Chinese sentence tells the agent that y was sent to the current SSH terminal, and asks
    // it to go on reading the output and judge the next step.
    EXPECT_EQ(lastRunBody()["message"],
        "Current server：web (root@10.0.0.1:22)\n\n"
        "[TOLVERN_ACTION_STDIN_SENT]\n已向当前 SSH 终端发送 y，请继续读取输出并判断下一步。");
    EXPECT_EQ(lastRunBody()["terminalSessionId"], "term-7");
}

TEST_F(ChatBindingTest, TheChatFollowsTheTerminalAndOnlyAConnectedHostIsNamed)
{
    connections.selectConnection(QStringLiteral("c1"));
    makePanel();
    // Bindings are kept by chat session, so the conversation is created before a terminal becomes
    // active, and its id is kept for the lookups below.
    store.newConversation(QStringLiteral("ssh_ops"));
    const QString chat = *store.currentSessionId();
    panel->setActiveTerminalSessionId(QStringLiteral("term-1"));
    ASSERT_TRUE(bindings.activeBinding().has_value());
    EXPECT_EQ(bindings.activeBinding()->chatSessionId, chat);
    EXPECT_EQ(bindings.activeBinding()->terminalSessionId, QStringLiteral("term-1"));
    EXPECT_EQ(bindings.activeBinding()->connectionName, QStringLiteral("web"));
    // Switching the terminal rebinds; closing it unbinds.
    panel->setActiveTerminalSessionId(QStringLiteral("term-2"));
    EXPECT_EQ(bindings.queryBinding(chat)->terminalSessionId, QStringLiteral("term-2"));
    // The second terminal replaces the entry of the first: one chat has one binding, not one for
    // each terminal it has seen.
    EXPECT_EQ(bindings.bindings().size(), 1);
    panel->setActiveTerminalSessionId(QString());
    EXPECT_FALSE(bindings.activeBinding().has_value());
    EXPECT_FALSE(bindings.queryBinding(chat).has_value());

    // No binding and a selected host that is not connected: no server line.
    connections.selectConnection(QStringLiteral("c2"));
    fake.route("POST", kRunPath, stream({ kDone }));
    sendAndFinish(QStringLiteral("hello"));
    // The whole message is compared, so a server line of any form would fail here. With "c2"
    // selected but not connected, only the typed text is sent.
    EXPECT_EQ(lastRunBody()["message"], "hello");
    EXPECT_FALSE(bindings.activeBinding().has_value());
}

TEST_F(ChatBindingTest, TagsChipsAndImagesTravelWithTheNextMessageOnly)
{
    makePanel();
    bindings.addInputTag({ QStringLiteral("File: app.log"), QStringLiteral("error: disk full\nat line 3"),
        QStringLiteral("file") });
    QCoreApplication::processEvents();
    auto *tagRow = panel->findChild<QWidget *>(QStringLiteral("attachmentTags"));
    ASSERT_TRUE(tagRow && tagRow->isVisible());
    EXPECT_EQ(tagRow->findChildren<QFrame *>(QStringLiteral("attachmentTag")).size(), 1);

    // A rich-text paste inserts its plain text only.
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>why</b> is it full?"));
    rich->setText(QStringLiteral("why is it full?"));
    paste(rich);
    // Bold text taken over from the clipboard would appear in the editor's HTML with this style.
    EXPECT_FALSE(panel->editor()->toHtml().contains(QLatin1String("font-weight:700")));
    insertChip(panel->editor(),
        { QStringLiteral("sel_1"), QStringLiteral("Selected text"),
            QStringLiteral("Selected code/text:\n```\ndf -h\n```"), QStringLiteral("terminal-selection") });
    // The chip reads as its label plus the space after it. The text it carries stays out of the
    // editor and joins the message only on sending.
    EXPECT_EQ(panel->editor()->messageText(), QStringLiteral("why is it full?Selected text "));
    ASSERT_EQ(chipsIn(panel->editor()).size(), 1);

    // Four images and four more: the first six stay.
    for (int round = 0; round < 2; ++round) {
        auto *pasted = new QMimeData;
        // The clipboard offers a bitmap and four files at once. The names checked below show that
        // only the files count: with the bitmap, the first round would add five images.
        pasted->setData(QStringLiteral("image/png"), png(8));
        // The folder is deleted at the end of each round, before the message is sent, so the
        // images must have been read in full while pasting.
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (int i = 0; i < 4; ++i) {
            const QString path = dir.filePath(QStringLiteral("shot-%1-%2.png").arg(round).arg(i));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file is closed when `file` leaves scope at the end of this pass, so its bytes
            // are on disk before the paste reads them.
            file.write(png(10));
            urls << QUrl::fromLocalFile(path);
        }
        pasted->setUrls(urls);
        paste(pasted);
    }
    ASSERT_EQ(panel->pastedImages().size(), 6);
    // The first round fills the places 0 to 3 and the second has room for two more, shot-1-0 at 4
    // and shot-1-1 at 5. The other two of that round are dropped.
    EXPECT_EQ(stringField(panel->pastedImages()[5], "name"), QStringLiteral("shot-1-1.png"));
    // "iVBOR" is how the fixed signature at the start of a PNG file looks in base64.
    EXPECT_TRUE(stringField(panel->pastedImages()[0], "dataUrl")
                    .startsWith(QLatin1String("data:image/png;base64,iVBOR")));
    auto *imageRow = panel->findChild<QWidget *>(QStringLiteral("pastedImages"));
    EXPECT_TRUE(imageRow->isVisible());

    fake.route("POST", kRunPath, stream({ kDone }));
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 1 && !store.isLoading(); }));
    const QString sent = fromStd(lastRunBody()["message"].get<std::string>());
    // The order is the typed text, then the tag, a rule and the chip's text as quoted lines, then
    // the numbered images. The space after the chip is trimmed from the typed text.
    EXPECT_TRUE(sent.startsWith(QStringLiteral("why is it full?Selected text\n\n**Reference context：**\n"
                                               "> error: disk full\n> at line 3\n> \n> ---\n> \n"
                                               "> Selected code/text:\n> ```\n> df -h\n> ```\n\n**Image "
                                               "attachments：**\n> 1. shot-0-0.png (image/png, ")))
        << sent.toStdString();
    const AgentMessage &user = store.currentSession()->messages[0];
    EXPECT_EQ(user.attachments.size(), 6);
    // The chat shows the tag in a shorter form than the agent gets: its label in bold and its two
    // lines joined into one.
    EXPECT_TRUE(user.content.contains(QLatin1String("> **File: app.log**\n> error: disk full at line 3")));
    // Everything was consumed by that send.
    EXPECT_TRUE(bindings.inputTags().isEmpty());
    EXPECT_TRUE(panel->pastedImages().isEmpty());
    EXPECT_FALSE(tagRow->isVisible());
    EXPECT_FALSE(imageRow->isVisible());
}

TEST_F(ChatBindingTest, RemovingAChipTakesItsSpaceAndAnUnreadableImageAddsNothing)
{
    makePanel();
    panel->editor()->setPlainText(QStringLiteral("ab"));
    QTextCursor cursor = panel->editor()->textCursor();
    cursor.setPosition(1);
    panel->editor()->setTextCursor(cursor);
    insertChip(panel->editor(),
        { QStringLiteral("file_1"), QStringLiteral("File: x"), QStringLiteral("x"), QStringLiteral("file") });
    // The cursor stood between "a" and "b". The chip and its space take two positions in the
    // document, however long the label is, so the cursor moves from 1 to 3.
    EXPECT_EQ(panel->editor()->messageText(), QStringLiteral("aFile: x b"));
    EXPECT_EQ(panel->editor()->textCursor().position(), 3);
    // The position is that of the chip itself. Its space goes with it, otherwise "a b" would be
    // left.
    ASSERT_TRUE(removeChipAt(panel->editor(), 1));
    EXPECT_EQ(panel->editor()->messageText(), QStringLiteral("ab"));
    EXPECT_EQ(panel->editor()->textCursor().position(), 1);

    auto *broken = new QMimeData;
    broken->setUrls({ QUrl::fromLocalFile(QStringLiteral("/nonexistent/corvane-missing.png")) });
    paste(broken);
    // A file that cannot be read gives no image, and its path does not end up in the text either.
    EXPECT_TRUE(panel->pastedImages().isEmpty());
    EXPECT_EQ(panel->editor()->messageText(), QStringLiteral("ab"));
}

TEST_F(ChatBindingTest, TheStripNamesTheServerOfTheBindingAndFollowsIt)
{
    connections.selectConnection(QStringLiteral("c1"));
    makePanel();
    store.newConversation(QStringLiteral("ssh_ops"));
    auto *strip = panel->findChild<QLabel *>(QStringLiteral("stripText"));
    ASSERT_TRUE(strip);
    panel->setActiveTerminalSessionId(QStringLiteral("term-1"));
    ASSERT_EQ(bindings.activeBinding()->connectionId, QStringLiteral("c1"));
    // A long name is cut, not clipped: what the next message is about stays readable.
    panel->resize(300, 760);
    QCoreApplication::processEvents();
    // The label may show a shortened name, but it has to fit the width it has. The start of the
    // name is the part that must survive.
    EXPECT_LE(strip->fontMetrics().horizontalAdvance(strip->text()), strip->contentsRect().width());
    EXPECT_TRUE(strip->text().startsWith(QLatin1String("web")));

    // The user looks at another (disconnected) host while the terminal of "web" stays in
    // front: the chat still works on "web", and the strip says so, not the selection.
    connections.selectConnection(QStringLiteral("c2"));
    QCoreApplication::processEvents();
    EXPECT_EQ(bindings.activeBinding()->connectionId, QStringLiteral("c1"));
    // The accessible name is checked because the visible text may be cut at this width.
    EXPECT_TRUE(strip->accessibleName().contains(QLatin1String("web")));
    EXPECT_FALSE(strip->accessibleName().contains(QLatin1String("Disconnected")));
    fake.route("POST", kRunPath, stream({ kDone }));
    sendAndFinish(QStringLiteral("uptime"));
    // The server line follows the binding as the strip does: the message goes out for "web"
    // although "c2" is selected.
    EXPECT_EQ(lastRunBody()["message"], "Current server：web (root@10.0.0.1:22)\n\nuptime");

    // The binding goes: the strip falls back to the selected host.
    bindings.unbindTerminal(bindings.activeBinding()->chatSessionId);
    ASSERT_FALSE(bindings.activeBinding().has_value());
    // No events are processed between the change and this check, so the strip has to update
    // directly when the binding changes.
    EXPECT_TRUE(strip->accessibleName().contains(QLatin1String("db")));
    EXPECT_TRUE(strip->accessibleName().contains(QLatin1String("Disconnected")));

    // A binding whose connection record has gone still names where its terminal runs.
    bindings.bindTerminal(*store.currentSessionId(), QStringLiteral("term-9"),
        { QStringLiteral("gone"), QStringLiteral("old-box"), QStringLiteral("10.9.9.9"), 2222,
            QStringLiteral("ops") });
    // No connection has the id "gone", so the name, user and port can only come from the details
    // stored with the binding.
    EXPECT_TRUE(strip->accessibleName().contains(QStringLiteral("old-box · ops · SSH 2222")))
        << strip->accessibleName().toStdString();
}

TEST_F(ChatBindingTest, LongStatusTextsAreCutInTheMiddleAndKeptWhole)
{
    makePanel();
    // About as narrow as the panel gets beside the terminal of a 900x600 window.
    panel->resize(300, 600);
    QCoreApplication::processEvents();
    ElidedLabel *status = panel->statusLabel();
    const QString full = QStringLiteral("Packing storefront-api: 1834/5210 "
                                        "src/modules/payments/providers/very-long-provider-name/index.ts");
    panel->setStatusText(full);
    QCoreApplication::processEvents();
    const QString shown = status->shownText();
    // 0x2026 is the ellipsis. The next two checks look for both ends of the text, since a path is
    // recognised by its file name as much as by its beginning.
    ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QLatin1String("Pack")));
    EXPECT_TRUE(shown.endsWith(QLatin1String("index.ts")));
    EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width());
    // Inside the panel, the toolbar's buttons still on screen.
    EXPECT_TRUE(status->isVisible());
    // The right edge is converted to the panel's coordinates. A long text that pushed the layout
    // wider would show up here, or in the same check on the history button.
    EXPECT_LE(status->mapTo(panel.get(), QPoint(status->width(), 0)).x(), panel->width());
    EXPECT_LE(panel->historyButton()->mapTo(panel.get(), QPoint(panel->historyButton()->width(), 0)).x(),
        panel->width());
    for (const QString &whole :
        { status->toolTip(), status->accessibleName(), status->accessibleDescription() })
        EXPECT_EQ(whole, full);

    // More room shows more; a short text and a line break show as they are.
    panel->resize(1000, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(status->shownText(), full);
    panel->setStatusText(QStringLiteral("Failed to open deployment terminal\nconnection refused"));
    // The line break is shown as a space, so the status stays on one line.
    EXPECT_EQ(status->shownText(), QStringLiteral("Failed to open deployment terminal connection refused"));
    // No text, no empty line.
    panel->setStatusText(QString());
    EXPECT_FALSE(status->isVisible());
}

TEST_F(ChatBindingTest, ImagesOfASentMessageArePreviewedSmallAndOpenLarge)
{
    makePanel();
    // Three times as wide as it is high and far larger than the second picture, so the limits
    // below are tried with a big image and a tiny one.
    const QByteArray wide = [] {
        QImage image(900, 300, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    for (const QByteArray &bytes : { wide, png(20) }) {
        auto *pasted = new QMimeData;
        pasted->setData(QStringLiteral("image/png"), bytes);
        paste(pasted);
    }
    ASSERT_EQ(panel->pastedImages().size(), 2);
    fake.route("POST", kRunPath, stream({ kDone }));
    QTest::keyClick(panel->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return fake.count("POST", kRunPath) == 1 && !store.isLoading(); }));
    QCoreApplication::processEvents();

    const auto previews = panel->messageList()->findChildren<MessageImagePreview *>();
    ASSERT_EQ(previews.size(), 2);
    for (MessageImagePreview *preview : previews) {
        EXPECT_TRUE(preview->isVisible());
        EXPECT_FALSE(preview->picture().isNull());
        // Bounded, whatever the picture's size.
        EXPECT_LE(preview->width(), MessageImagePreview::kThumbWidth + 16);
        EXPECT_LE(preview->height(), MessageImagePreview::kThumbHeight + 60);
        EXPECT_EQ(preview->accessibleName(), preview->name());
        EXPECT_FALSE(preview->accessibleDescription().isEmpty());
    }
    // The preview draws a small version but keeps the picture at its full size, which is what can
    // be opened larger.
    EXPECT_EQ(previews[0]->picture().size(), QSize(900, 300));
    // On the right, with the user's bubble.
    EXPECT_GT(previews[0]->mapTo(panel.get(), QPoint()).x(), panel->width() / 3);

    // A click and Enter both open the picture larger.
    QTest::mouseClick(previews[0], Qt::LeftButton);
    // Key events go to the preview directly; the focus puts it in the state it has when a user
    // reaches it by keyboard.
    previews[1]->setFocus();
    QTest::keyClick(previews[1], Qt::Key_Return);
    QCoreApplication::processEvents();
    QList<QLabel *> large;
    // The large views are windows of their own, so they are searched for among the application's
    // top-level widgets and recognised by the label they contain.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *view
            = qobject_cast<QDialog *>(top) ? top->findChild<QLabel *>(QStringLiteral("largeImage")) : nullptr;
        if (view && top->isVisible())
            large << view;
    }
    // Both are open at the same time, so opening one does not block the caller until it is closed.
    ASSERT_EQ(large.size(), 2);
    for (QLabel *view : large)
        view->window()->close();

    // Broken data shows a placeholder and opens nothing.
    MessageImagePreview broken(panel->viewContext(),
        Json { { "name", "x.png" }, { "size", 10 }, { "dataUrl", "data:image/png;base64,!!!" } });
    // The data is not valid base64 for a picture, so the preview has nothing to show, and
    // `openLarge()` reports with null that no window was made.
    EXPECT_TRUE(broken.picture().isNull());
    EXPECT_EQ(broken.openLarge(), nullptr);
}
