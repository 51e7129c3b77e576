// The action cards' rules as data, what their buttons do (terminal write awaited before
// the decision, marker messages, queue), and the composition of sent and shown texts.

#include "client/agent/binding/ActionCards.h"
#include "client/agent/binding/MessageComposition.h"
#include "client/agent/binding/UserActionHandler.h"
#include "client/core/async/Awaiters.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;

namespace {

// Checks the action cards and the message composition by exact values: button kinds and their
// order, titles and tones, and the full text of messages. The click handler is a coroutine, so its
// tests give it a Recorder whose callbacks append to one event list, and they run the event loop
// themselves until it has finished. One list for writes, records and sends makes their order part
// of what is compared. The last test covers the store that ties chats to terminals. The requests
// start from one that can continue, and each test changes only the fields it is about.
UserActionRequest request(QString mode, QString command = QStringLiteral("rm -rf /tmp/demo"))
{
    UserActionRequest action;
    action.mode = std::move(mode);
    action.command = std::move(command);
    action.canContinue = true;
    return action;
}

// Keeps the order of the buttons, so the comparisons below fail on a changed order as well as on a
// missing or extra button.
QStringList kinds(const UserActionRequest &action)
{
    QStringList out;
    for (const ActionButton &b : actionButtons(action))
        out << b.kind;
    return out;
}

// The step has a risk type of its own beside the one in the request, and this helper does not copy
// it. A test about a risky step sets both, as the privilege change below does.
AgentStep stepWith(const UserActionRequest &action, bool requiresApproval = true, QString risk = {})
{
    AgentStep step;
    step.stepType = QStringLiteral("tool_call");
    step.stepIndex = 1;
    step.toolName = QStringLiteral("executeCommand");
    step.requiresApproval = requiresApproval;
    step.riskType = risk;
    step.userActionRequired = action;
    return step;
}

} // namespace

TEST(ActionCards, ButtonsFollowTheRequestAndOnlyCopySurvivesADecision)
{
    UserActionRequest approval = request(QStringLiteral("approval"));
    UserActionRequest manualMode = request(QStringLiteral("manual_command"));
    UserActionRequest manualFlag = request(QStringLiteral("approval"));
    // The mode stays approval, so this case shows that the flag alone gives the same buttons as
    // the manual_command mode.
    manualFlag.manualOnly = true;
    UserActionRequest privileged = request(QStringLiteral("approval"));
    privileged.riskType = QStringLiteral("PRIVILEGE_CHANGE");
    UserActionRequest input = request(QStringLiteral("terminal_input"));
    input.canContinue = false;
    UserActionRequest noCommand = request(QStringLiteral("manual_command"), QString());
    // The copy still has canContinue set, so it is the resolution that takes "continue" and
    // "cancel" away.
    UserActionRequest decided = approval;
    decided.resolution = QStringLiteral("confirmed");
    UserActionRequest cannotContinue = approval;
    cannotContinue.canContinue = false;

    // The expected kinds are listed in display order. Comparing "manual mode" with "manual without
    // command" shows that an empty command removes just the copy button.
    const struct
    {
        const char *name;
        UserActionRequest action;
        QStringList expected;
    } cases[] = {
        { "approval", approval, { "continue", "copy", "cancel" } },
        // canContinue does not bring "continue" back to a manual request.
        // Only the user may run it: copying comes first, and nothing runs it from the card.
        { "manual mode", manualMode, { "copy", "manual_done", "cancel" } },
        { "manual flag", manualFlag, { "copy", "manual_done", "cancel" } },
        { "privilege change", privileged, { "copy", "manual_execute", "manual_done", "cancel" } },
        { "terminal input", input, { "stdin_enter", "stdin_yes", "stdin_no", "copy", "cancel" } },
        { "manual without command", noCommand, { "manual_done", "cancel" } },
        { "decided", decided, { "copy" } },
        { "cannot continue", cannotContinue, { "copy", "cancel" } },
    };
    // The name is printed on failure, since all cases share one assertion.
    for (const auto &c : cases)
        EXPECT_EQ(kinds(c.action), c.expected) << c.name;

    // The primary action: copying for a command only the user may run; running from the
    // card only for a privilege change, which the user still confirms.
    auto primary = [](const UserActionRequest &action) {
        // Collects all primary buttons instead of the first, so a list with one entry also proves
        // that there is no second primary.
        QStringList out;
        for (const ActionButton &b : actionButtons(action)) {
            if (b.primary)
                out << b.kind;
        }
        return out;
    };
    EXPECT_EQ(primary(manualFlag), QStringList { QStringLiteral("copy") });
    EXPECT_EQ(primary(manualMode), QStringList { QStringLiteral("copy") });
    EXPECT_EQ(primary(privileged), QStringList { QStringLiteral("manual_execute") });
    EXPECT_EQ(primary(approval), QStringList { QStringLiteral("continue") });
    // The copy button that a decided card keeps is not primary.
    EXPECT_TRUE(primary(decided).isEmpty());
}

TEST(ActionCards, TitleInfoAndToneByStateAndRisk)
{
    // No storage is passed and no language is set, so the expected texts are the English ones that
    // the store starts with.
    LanguageStore language(nullptr);
    const AgentTexts texts { &language, {} };

    UserActionRequest approval = request(QStringLiteral("approval"));
    approval.reason = QStringLiteral("Deletes files.");
    // The request has no title of its own, so the card falls back to the general one. The info
    // line joins the label and the reason with a middle dot.
    ActionCardContent c = actionCardContent(stepWith(approval), texts);
    EXPECT_EQ(c.title, QStringLiteral("Approval required"));
    EXPECT_EQ(c.info, QStringLiteral("Approval required · Deletes files."));
    EXPECT_EQ(c.tone, QStringLiteral("warning"));
    EXPECT_EQ(c.textTone, QStringLiteral("warning"));

    // A privilege change is manual-style (red text) but not manual (yellow frame), and
    // its step is blocked by policy while it waits.
    UserActionRequest privileged = request(QStringLiteral("approval"));
    privileged.riskType = QStringLiteral("PRIVILEGE_CHANGE");
    privileged.title = QStringLiteral("This command needs your approval");
    // The risk is given to the step as well as to the request. There is no reason here, so the
    // info line has the risk type after the label; the title comes from the request and replaces
    // the general one.
    c = actionCardContent(stepWith(privileged, true, QStringLiteral("PRIVILEGE_CHANGE")), texts);
    EXPECT_EQ(c.title, privileged.title);
    EXPECT_EQ(c.info, QStringLiteral("Blocked by security policy · PRIVILEGE_CHANGE"));
    EXPECT_EQ(c.tone, QStringLiteral("warning"));
    EXPECT_EQ(c.textTone, QStringLiteral("danger"));

    UserActionRequest manual = request(QStringLiteral("manual_command"));
    // With no approval needed, no risk and no reason there is nothing to put in the info line, so
    // it is empty and has no stray separator.
    c = actionCardContent(stepWith(manual, false), texts);
    EXPECT_EQ(c.title, QStringLiteral("Manual action required"));
    EXPECT_EQ(c.info, QString());
    EXPECT_EQ(c.tone, QStringLiteral("danger"));

    const std::pair<const char *, const char *> decisions[] = { { "confirmed", "Released, executing" },
        { "canceled", "Action canceled" }, { "manual_executed", "Sent to terminal" },
        { "manual_done", "Manual action completed, continue checks" },
        { "stdin_sent", "Terminal input sent" } };
    // Each decision has its own title, which replaces "Approval required". The steps still have
    // requiresApproval set, so the label goes because of the resolution.
    for (const auto &[resolution, title] : decisions) {
        UserActionRequest decided = approval;
        decided.resolution = QString::fromLatin1(resolution);
        c = actionCardContent(stepWith(decided), texts);
        EXPECT_EQ(c.title, QString::fromLatin1(title)) << resolution;
        // Of the five decisions only a cancel is red; the others share the accent tone.
        EXPECT_EQ(c.tone, QLatin1String(resolution) == QLatin1String("canceled") ? "danger" : "accent");
        EXPECT_EQ(c.textTone, QString());
        // No approval label once decided.
        EXPECT_EQ(c.info, QStringLiteral("Deletes files.")) << resolution;
    }
}

// These texts go to the agent and take no language, so they read the same whatever the interface
// language is. The first line is the marker that composition looks for when it shortens a message,
// so a change there affects both sides.
TEST(ActionCards, MarkerMessagesAreExact)
{
    EXPECT_EQ(confirmMessage(QStringLiteral("rm -rf /tmp/demo")),
        QStringLiteral(
            "[TOLVERN_ACTION_CONFIRM]\n我已选择继续执行这条命令。只允许执行下面这一条命令，不要扩大范围：\n\n"
            "```bash\nrm -rf /tmp/demo\n```"));
    // Has the same marker as manualDoneMessage and differs only in the sentence after it, which
    // says whether the card or the user sent the command.
    EXPECT_EQ(executeMessage(QStringLiteral("ls")),
        QStringLiteral("[TOLVERN_ACTION_MANUAL_DONE]\n我已点击操作卡片将以下命令发送到当前 SSH "
                       "终端执行，请读取终端输出，继续做只读验证和后续诊断：\n\n```bash\nls\n```"));
    EXPECT_EQ(manualDoneMessage(QStringLiteral("ls")),
        QStringLiteral(
            "[TOLVERN_ACTION_MANUAL_DONE]\n我已在 SSH 终端手动完成以下操作，请继续做只读验证和后续诊断：\n\n"
            "```bash\nls\n```"));
    // The input is named inside the sentence, without a code block and without the line end that
    // the terminal gets.
    EXPECT_EQ(terminalInputMessage(QStringLiteral("y")),
        QStringLiteral("[TOLVERN_ACTION_STDIN_SENT]\n已向当前 SSH 终端发送 y，请继续读取输出并判断下一步。"));
}

// ---- handleUserAction -----------------------------------------------------------------

namespace {

// Stands in for the chat, the clipboard and the terminal. The callbacks from deps() hold a pointer
// to this object, so it must stay alive and in place until the handler has finished. Tests change
// the fields before the run to remove the session or the terminal, or to choose how the write
// answers.
struct Recorder
{
    QStringList events; // in order: "write:<session>:<input>", "record:...", "send:...", "drop", "copy:..."
    std::optional<QString> session = QStringLiteral("chat-1");
    std::optional<QString> terminal = QStringLiteral("term-1");
    // A reply that the handler goes on from; the test of a failed write puts a failure in its
    // place.
    api::ApiEnvelope writeReply { QStringLiteral("0000"), {}, nullptr, nullptr };
    QString status;
    // The write answers only when the test says so.
    bool holdWrite = false;
    // Empty until a held write has begun, and calling an empty std::function throws. A test must
    // therefore see the write event before it calls this.
    std::function<void()> releaseWrite;

    UserActionDeps deps()
    {
        UserActionDeps d;
        d.currentSession = [this] { return session; };
        d.record = [this](const QString &s, const QString &c, const QString &r) {
            events << QStringLiteral("record:%1:%2:%3").arg(s, c, r);
        };
        d.send = [this](const QString &text) {
            // Only the first line is kept, so the events show which marker was sent; the full
            // wording is checked in MarkerMessagesAreExact.
            events << QStringLiteral("send:") + text.section(QLatin1Char('\n'), 0, 0);
        };
        d.dropQueued = [this] { events << QStringLiteral("drop"); };
        d.copy = [this](const QString &text) {
            events << QStringLiteral("copy:") + text;
            return true;
        };
        d.terminalSession = [this] { return terminal; };
        d.writeTerminal = [this](const QString &s, const QString &input) -> Task<api::ApiEnvelope> {
            // Recorded before any waiting, so a test can see that the write has started while its
            // answer is still held back.
            events << QStringLiteral("write:%1:%2").arg(s, input);
            if (holdWrite) {
                bool released = false;
                // The function refers to a local of the suspended coroutine, so it may be called
                // only while that write is waiting. Once the write has returned, the reference is
                // no longer valid.
                releaseWrite = [&released] { released = true; };
                while (!released)
                    co_await yieldToLoop();
            }
            co_return writeReply;
        };
        d.report = [this](const QString &text) { status = text; };
        // Returns the key itself, so the status texts can be checked without a translation table.
        d.translate = [](const QString &key) { return key; };
        return d;
    }

    // Gives control back to the event loop for a moment. Without a real suspension the waiting
    // loop above would block the thread, and the test could never release the write.
    static Task<void> yieldToLoop() { co_await delay(1); }
};

// Starts the handler and runs the event loop until it is done or 1000 passes are over, so a
// handler that hangs fails the test instead of blocking it. The assertion leaves only this
// function; the calling test goes on to its own checks.
void run(Recorder &r, const UserActionRequest &action, const QString &kind)
{
    bool done = false;
    // The lambda captures nothing and gets everything as parameters. It is a temporary that is
    // gone after this statement, while parameters are kept in the coroutine's frame; captured
    // values would be lost at the first suspension.
    [](UserActionDeps deps, UserActionRequest action, QString kind, bool *done) -> Task<void> {
        co_await handleUserAction(std::move(deps), action, kind);
        *done = true;
    }(r.deps(), action, kind, &done)
                                                                                       .detach();
    for (int i = 0; i < 1000 && !done; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done);
}

} // namespace

// All kinds run on the same approval request, so the differences in the events come from the
// button alone. The terminal input always ends in a line feed: "y" for stdin_yes is written as
// "y\n", and stdin_enter writes the line feed by itself.
TEST(UserActions, EachKindWritesRecordsAndSendsAsItShould)
{
    const UserActionRequest approval = request(QStringLiteral("approval"));
    const QString cmd = approval.command;
    const struct
    {
        const char *kind;
        QStringList expected;
    } cases[] = {
        { "continue", { "record:chat-1:" + cmd + ":confirmed", "send:[TOLVERN_ACTION_CONFIRM]" } },
        { "manual_execute",
            { "write:term-1:" + cmd + "\n", "record:chat-1:" + cmd + ":manual_executed",
                "send:[TOLVERN_ACTION_MANUAL_DONE]" } },
        { "manual_done", { "record:chat-1:" + cmd + ":manual_done", "send:[TOLVERN_ACTION_MANUAL_DONE]" } },
        { "stdin_enter",
            { "write:term-1:\n", "record:chat-1:" + cmd + ":stdin_sent",
                "send:[TOLVERN_ACTION_STDIN_SENT]" } },
        { "stdin_yes",
            { "write:term-1:y\n", "record:chat-1:" + cmd + ":stdin_sent",
                "send:[TOLVERN_ACTION_STDIN_SENT]" } },
        { "stdin_no",
            { "write:term-1:n\n", "record:chat-1:" + cmd + ":stdin_sent",
                "send:[TOLVERN_ACTION_STDIN_SENT]" } },
        // A cancel is not reported to the agent, and a queued marker message goes too.
        { "cancel", { "record:chat-1:" + cmd + ":canceled", "drop" } },
        { "copy", { "copy:" + cmd } },
    };
    for (const auto &c : cases) {
        // A new Recorder for each case, since the events would otherwise add up across the cases.
        Recorder r;
        run(r, approval, QString::fromLatin1(c.kind));
        EXPECT_EQ(r.events, c.expected) << c.kind;
    }
}

// Nothing runs a command only the user may run, not even a stray request for it.
TEST(UserActions, AManualOnlyCommandIsNeverWrittenIntoATerminal)
{
    // Tried in both modes, so it is the flag that blocks the write. The empty list also means that
    // no decision is recorded and no message is sent.
    for (UserActionRequest action :
        { request(QStringLiteral("manual_command")), request(QStringLiteral("approval")) }) {
        action.manualOnly = true;
        Recorder r;
        run(r, action, QStringLiteral("manual_execute"));
        EXPECT_TRUE(r.events.isEmpty()) << r.events.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(UserActions, WithoutTerminalOrSessionOrWhenTheWriteFails)
{
    // In manual_command mode but without the manualOnly flag, so the flag's own rule is not what
    // stops the terminal kinds below.
    const UserActionRequest approval = request(QStringLiteral("manual_command"));
    {
        // No terminal: the terminal buttons do nothing at all.
        for (const char *kind : { "manual_execute", "stdin_yes" }) {
            Recorder r;
            // The Recorder still has its chat session, so the missing terminal alone keeps the
            // list empty.
            r.terminal.reset();
            run(r, approval, QString::fromLatin1(kind));
            EXPECT_TRUE(r.events.isEmpty()) << kind;
        }
    }
    {
        // No chat session: nothing is recorded, but the input and the message still go out.
        Recorder r;
        r.session.reset();
        run(r, approval, QStringLiteral("stdin_enter"));
        // The write still comes before the message; just the record between them is left out.
        EXPECT_EQ(r.events, QStringList({ "write:term-1:\n", "send:[TOLVERN_ACTION_STDIN_SENT]" }));
    }
    {
        // A terminal that is not connected: the card stays open and the status says why.
        Recorder r;
        r.writeReply
            = api::ApiEnvelope::failure(QStringLiteral("409"), QStringLiteral("Terminal session is closed"));
        // A privilege change is the request whose card offers manual_execute, so this is the path
        // a user can really take.
        UserActionRequest privileged = request(QStringLiteral("approval"));
        privileged.riskType = QStringLiteral("PRIVILEGE_CHANGE");
        run(r, privileged, QStringLiteral("manual_execute"));
        // The write was tried, but neither a record nor a message follows it. Recording here would
        // mark a command as executed that never reached the shell.
        EXPECT_EQ(r.events, QStringList({ "write:term-1:rm -rf /tmp/demo\n" }));
        // The translated key, a colon and the message from the reply, so the user sees the
        // terminal's own reason.
        EXPECT_EQ(r.status, QStringLiteral("terminalWriteFailed: Terminal session is closed"));
    }
    {
        // An empty command never reaches the terminal.
        Recorder r;
        // Terminal, session and reply are all in order here, so it is the empty command that stops
        // the handler. Otherwise a bare line feed would be written.
        run(r, request(QStringLiteral("manual_command"), QString()), QStringLiteral("manual_execute"));
        EXPECT_TRUE(r.events.isEmpty());
    }
}

// Holds the terminal's answer back and looks at the events in between. If the handler recorded
// first, a failed write would leave a card that claims success.
TEST(UserActions, TheDecisionWaitsForTheTerminalWrite)
{
    Recorder r;
    r.holdWrite = true;
    bool done = false;
    // Started by hand and not through run(), which would wait for an end that cannot come while
    // the write is held.
    [](UserActionDeps deps, bool *done) -> Task<void> {
        co_await handleUserAction(
            std::move(deps), request(QStringLiteral("terminal_input")), QStringLiteral("stdin_yes"));
        *done = true;
    }(r.deps(), &done)
                                               .detach();
    // A fixed number of passes, not a wait for a condition: it gives the handler time to go too
    // far, so that the next check means something.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(r.events, QStringList({ "write:term-1:y\n" }));
    EXPECT_FALSE(done);
    // Allowed here because the event above shows that the write has begun. The handler goes on
    // only when the loop below runs.
    r.releaseWrite();
    for (int i = 0; i < 1000 && !done; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done);
    // Write, record and send, in that order; the middle one is the decision.
    EXPECT_EQ(r.events.size(), 3);
    EXPECT_TRUE(r.events[1].endsWith(QLatin1String(":stdin_sent")));
}

// ---- composition ----------------------------------------------------------------------

namespace {

// The id, the type and the last value are the same for all tags, since these tests depend only on
// label and content.
AttachmentTag tag(QString label, QString content)
{
    return { QStringLiteral("tag_1_abcde"), QStringLiteral("file"), std::move(label), std::move(content), 1 };
}

// The data URL has no picture data. The composed texts use the name, the type and the size, and
// the size is simply given, so any value can be tried.
Json image(QString name, QString mime, qint64 size)
{
    return Json { { "id", "pasted_image_1_0" }, { "type", "image" }, { "name", toStd(name) },
        { "mimeType", toStd(mime) }, { "size", size }, { "dataUrl", "data:;base64," } };
}

} // namespace

TEST(Composition, TagsAreQuotedInTheSentTextAndPreviewedInTheShownOne)
{
    LanguageStore language(nullptr);
    const AgentTexts texts { &language, {} };
    ComposeInput input;
    input.typed = QStringLiteral("why does it fail?");
    // The first content has an empty line inside, to test that the quote is not broken there; the
    // second is one line longer than the preview allows.
    input.tags = { tag(QStringLiteral("File: a.log"), QStringLiteral("line 1\nline 2\n\nline 4")),
        tag(QStringLiteral("Folder: /srv"), QString(100, QLatin1Char('x'))) };
    input.server = ServerContext { QStringLiteral("web-1"), QStringLiteral("root@10.0.0.5:22") };
    const ComposedTexts out = composeMessageTexts(input, texts);
    // The agent gets the server line, the typed text and then the full contents without their
    // labels. Each line is quoted, an empty one as "> ", and a quoted "---" between blank lines
    // separates two tags.
    EXPECT_EQ(out.sentText,
        QStringLiteral("Current server：web-1 (root@10.0.0.5:22)\n\n"
                       "why does it fail?\n\n**Reference context：**\n"
                       "> line 1\n> line 2\n> \n> line 4\n> \n> ---\n> \n> ")
            + QString(100, QLatin1Char('x')));
    EXPECT_EQ(out.displayText,
        QStringLiteral("why does it fail?\n\n> **File: a.log**\n> line 1 line 2 \n>\n> **Folder: /srv**\n> ")
            + QString(80, QLatin1Char('x')) + QStringLiteral("..."));
}

TEST(Composition, ImagesMarkersExtraContextAndTheServerLine)
{
    LanguageStore language(nullptr);
    const AgentTexts texts { &language, {} };
    {
        // An image-only message: the default prompt, then the list.
        ComposeInput input;
        // The sizes lie on both sides of 1024: 1536 / 1024 gives 1.5 KB, while 200 stays in bytes.
        input.images = { image(QStringLiteral("shot.png"), QStringLiteral("image/png"), 1536),
            image(QStringLiteral("b.jpg"), QStringLiteral("image/jpeg"), 200) };
        const ComposedTexts out = composeMessageTexts(input, texts);
        EXPECT_EQ(out.sentText,
            QStringLiteral("Please review this image\n\n**Image attachments：**\n"
                           "> 1. shot.png (image/png, 1.5 KB)\n> 2. b.jpg (image/jpeg, 200 B)"));
        // The list of images is meant for the agent, so the shown text has only the prompt.
        EXPECT_EQ(out.displayText, QStringLiteral("Please review this image"));
    }
    {
        // The confirm marker shows as its short form, the agent gets all of it.
        ComposeInput input;
        input.typed = confirmMessage(QStringLiteral("rm -rf /tmp/demo"));
        // Added to the sent text exactly as it is, so it has to bring its own blank line. The
        // shown text leaves it out.
        input.extraContext = QStringLiteral("\n\nProject: shop");
        const ComposedTexts out = composeMessageTexts(input, texts);
        EXPECT_EQ(out.sentText, input.typed + QStringLiteral("\n\nProject: shop"));
        EXPECT_EQ(out.displayText, QStringLiteral("Continue selected\n\n```bash\nrm -rf /tmp/demo\n```"));
    }
    {
        // Pairs of sent and shown text. The done and cancel markers become one short sentence,
        // without the command, while the terminal input message stays as it is.
        const std::pair<QString, QString> shown[] = {
            { manualDoneMessage(QStringLiteral("ls")),
                QStringLiteral("Manual action completed, continue checks") },
            { QStringLiteral("[TOLVERN_ACTION_CANCEL]\nno"), QStringLiteral("Action canceled") },
            { terminalInputMessage(QStringLiteral("n")), terminalInputMessage(QStringLiteral("n")) },
            // A confirm marker without a command block is shown as it is.
            { QStringLiteral("[TOLVERN_ACTION_CONFIRM]\n```bash\n  \n```"),
                QStringLiteral("[TOLVERN_ACTION_CONFIRM]\n```bash\n  \n```") },
        };
        for (const auto &[sent, display] : shown) {
            ComposeInput input;
            input.typed = sent;
            EXPECT_EQ(composeMessageTexts(input, texts).displayText, display) << sent.toStdString();
        }
    }
    {
        // In Chinese the colons stay full-width.
        language.setLanguage(QString::fromLatin1(LanguageStore::kChinese));
        ComposeInput input;
        input.typed = QStringLiteral("看看");
        input.server = ServerContext { QStringLiteral("db"), QStringLiteral("u@h:2222") };
        EXPECT_EQ(
            composeMessageTexts(input, texts).sentText, QStringLiteral("当前服务器：db (u@h:2222)\n\n看看"));
    }
}

TEST(Composition, ContextUsageCountsInputTagsAndSeparators)
{
    const QList<AttachmentTag> tags { tag(QStringLiteral("a"), QString(100, QLatin1Char('a'))),
        tag(QStringLiteral("b"), QString(50, QLatin1Char('b'))) };
    // 5 for "hello", 100 + 50 for the contents and 7 for one separator, the length of "---" with
    // two line feeds on each side. The labels are not counted.
    EXPECT_EQ(contextUsed(QStringLiteral("hello"), tags), 5 + 150 + 7);
    EXPECT_EQ(contextUsed(QString(), {}), 0);
    EXPECT_EQ(contextPercent(0), 0);
    // The values fit a limit of 32000: 159 is just under 0.5 % and rounds down, 27200 is exactly
    // 85 %.
    EXPECT_EQ(contextPercent(159), 0);
    EXPECT_EQ(contextPercent(160), 1); // 0.5 % rounds up
    EXPECT_EQ(contextPercent(27200), 85);
    // Twice the limit still gives 100, so the result does not go above a full bar.
    EXPECT_EQ(contextPercent(64000), 100);
}

// ---- the binding store ----------------------------------------------------------------

TEST(TerminalBindings, OneBindingPerChatAndTheActiveOneFollows)
{
    TerminalBindingStore store;
    // A fixed clock, so the time of binding can be compared with an exact value below.
    store.setClock([] { return qint64(42); });
    const BindingConnectionInfo web { QStringLiteral("c1"), QStringLiteral("web"), QStringLiteral("10.0.0.5"),
        22, QStringLiteral("root") };
    EXPECT_TRUE(store.bindTerminal(QStringLiteral("chat-1"), QStringLiteral("t1"), web));
    EXPECT_TRUE(store.bindTerminal(QStringLiteral("chat-2"), QStringLiteral("t2"), web));
    // Binds chat-1 a second time. The new terminal replaces t1 instead of adding a third entry,
    // and chat-1 becomes the active chat again after chat-2.
    EXPECT_TRUE(store.bindTerminal(QStringLiteral("chat-1"), QStringLiteral("t3"), web));
    EXPECT_EQ(store.bindings().size(), 2);
    EXPECT_EQ(store.queryBinding(QStringLiteral("chat-1"))->terminalSessionId, QStringLiteral("t3"));
    // Only host, port and user are kept as server info; the connection's id and name are not part
    // of it.
    EXPECT_EQ(store.queryBinding(QStringLiteral("chat-1"))->serverInfo,
        (TerminalServerInfo { QStringLiteral("10.0.0.5"), 22, QStringLiteral("root") }));
    EXPECT_EQ(store.activeBinding()->chatSessionId, QStringLiteral("chat-1"));
    EXPECT_EQ(store.activeBinding()->boundAt, 42);
    EXPECT_FALSE(store.isBinding());

    // Unbinding another chat leaves the active binding alone; its own clears it.
    store.unbindTerminal(QStringLiteral("chat-2"));
    EXPECT_TRUE(store.activeBinding().has_value());
    // The last binding goes here, so the lookup by chat, the active binding and the list must all
    // come out empty together.
    store.unbindTerminal(QStringLiteral("chat-1"));
    EXPECT_FALSE(store.activeBinding().has_value());
    EXPECT_FALSE(store.getBindingByChatSession(QStringLiteral("chat-1")).has_value());
    EXPECT_TRUE(store.bindings().isEmpty());
}
