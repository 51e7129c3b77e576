// Screenshots of the action cards and the composer's attachments for looking at them: both
// languages, dark and light, the panel's width and height in a 1180x760 and a 900x600
// window. Off by default; run with
//   CORVANE_SHOTS_DIR=build/shots action_card_shots_test --gtest_also_run_disabled_tests

#include "client/agent/binding/ChatBinding.h"
#include "client/agent/binding/ComposerChips.h"
#include "client/agent/ui/ComposerEdit.h"
#include "client/agent/ui/MessageList.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/ui/ThemeApplier.h"

#include "tests/core/api/ServiceFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

// Photographs the chat panel in a fixed set of scenes and writes each one as a PNG; it asserts
// nothing, so the images have to be looked at. The stores are built once and shared by all
// combinations of language, theme and size, while each combination gets its own panel, joined to
// them by a ChatBinding. A scene goes through the same steps: reset the chat store, fill it, let
// the event loop run, grab the panel. Two languages, two themes and two sizes give 8 combinations
// of 9 images each, 72 files in all.
class ActionCardShots : public ServiceFixture
{
};

// The risk type and the content are copied from the parsed request, so the step and its card speak
// of the same command. The step is in progress and needs approval for each kind of request, the
// manual one included.
AgentStep actionStep(int index, const Json &action)
{
    AgentStep s;
    s.stepType = QStringLiteral("tool_call");
    s.stepIndex = index;
    s.toolName = QStringLiteral("executeCommand");
    s.status = QStringLiteral("in_progress");
    s.requiresApproval = true;
    s.userActionRequired = UserActionRequest::fromJson(action);
    s.riskType = s.userActionRequired->riskType;
    s.content = s.userActionRequired->command;
    return s;
}

// Without the last argument the message has no step list at all, which is what the user messages
// here rely on; a message that shows a card passes a list with one step.
AgentMessage message(const QString &id, const char *role, const QString &content, qint64 at,
    std::optional<StepList> steps = std::nullopt)
{
    AgentMessage m;
    m.id = id;
    m.role = QString::fromLatin1(role);
    m.content = content;
    m.timestamp = at;
    m.steps = std::move(steps);
    return m;
}

// Draws a small picture, encodes it as PNG in memory and returns it as an attachment with a data
// URL, so no image file is needed on disk.
Json pastedImage()
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(0x2d, 0x6c, 0xdf));
    QPainter painter(&image);
    painter.fillRect(10, 10, 40, 20, QColor(0xf0, 0xc0, 0x40));
    // Drawing has to be finished before the image is encoded below, while the painter itself would
    // live on until the function returns.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The size is that of the PNG bytes, not of the base64 text in the data URL, which is about a
    // third longer.
    return Json { { "id", "pasted_image_1_0" }, { "type", "image" }, { "name", "pasted-image-1.png" },
        { "mimeType", "image/png" }, { "size", png.size() },
        { "dataUrl", "data:image/png;base64," + png.toBase64().toStdString() } };
}

} // namespace

TEST_F(ActionCardShots, DISABLED_Screenshots)
{
    // The fallback is relative to the working directory. Missing parent directories are created
    // too, and files of the same name from an earlier run are overwritten.
    const QString dir = qEnvironmentVariable("CORVANE_SHOTS_DIR", "shots");
    QDir().mkpath(dir);
    // Both routes must be registered before fetchAgents runs below. The agent type is the one that
    // the draft sessions are created with.
    fake.route("GET", QStringLiteral("/api/v1/agents"),
        FakeResponse::envelope(
            Json::array({ { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"), FakeResponse::envelope(Json::array()));
    ThemeStore theme(&storage);
    SettingsStore settings(&storage);
    ThemeApplier applier(&theme, &settings);
    AgentApi agentApi(client.get(), &language, QStringLiteral("corvane.app"));
    AgentChatStore store(&agentApi, &storage);
    TerminalBindingStore bindings;
    await(store.fetchAgents());

    // The three requests differ in mode, risk type and the two flags. Their titles and reasons are
    // literals, so they are the same text for both languages.
    const Json approval { { "mode", "approval" }, { "command", "rm -rf /tmp/demo" },
        { "title", "This command needs your approval" }, { "reason", "The command deletes files." },
        { "riskType", "" }, { "manualOnly", false }, { "canContinue", true } };
    const Json manual { { "mode", "manual_command" }, { "command", "mkfs.ext4 /dev/corvane-demo-disk" },
        { "title", "Only you can run this command" },
        { "reason", "Formats a disk or partition; only you may run this." }, { "riskType", "FORMAT_DISK" },
        { "manualOnly", true }, { "canContinue", false } };
    const Json input { { "mode", "terminal_input" }, { "command", "read -r -p 'Proceed? [y/n] ' answer" },
        { "title", "The command is waiting for input" }, { "reason", "Proceed? [y/n]" }, { "riskType", "" },
        { "manualOnly", false }, { "canContinue", false } };

    // A fixed time instead of the clock, so the messages carry the same timestamps in each run.
    // The assistant's reply gets t + 1 to be later than the question.
    const qint64 t = 1765790000000LL;
    for (const QString &lang : { QStringLiteral("en-US"), QStringLiteral("zh-CN") }) {
        language.setLanguage(lang);
        for (const QString &themeName : { QStringLiteral("dark"), QStringLiteral("light") }) {
            theme.setTheme(themeName);
            for (const QSize size : { QSize(440, 760), QSize(360, 600) }) {
                // The tag ends each file name, for example en-US-dark-760. The height alone tells
                // the two sizes apart, so a further size needs a height of its own or its images
                // overwrite others.
                const QString tag = QStringLiteral("%1-%2-%3").arg(lang, themeName).arg(size.height());
                // The stores outlive the panel of the previous round, so what that round left in
                // them is cleared before a new panel is attached.
                store.reset();
                bindings.reset();
                // Declared inside the loop and after the stores it points to, so it is destroyed
                // before them.
                RightSidebar panel(&store, nullptr, &storage, &language, &theme);
                ChatBinding::Deps deps;
                deps.panel = &panel;
                deps.chat = &store;
                deps.binding = &bindings;
                new ChatBinding(deps);
                panel.resize(size);
                panel.show();
                // Handles the events that showing and resizing have posted before any content is
                // added.
                QCoreApplication::processEvents();
                const QString sid = store.createLocalDraftSession(QStringLiteral("ssh_ops"));

                // The name goes into the file name and also picks the decision further down, so a
                // new kind needs a branch there or it is decided as stdin_sent.
                const std::pair<const char *, Json> kinds[]
                    = { { "normal", approval }, { "manual", manual }, { "input", input } };
                for (const auto &[kind, action] : kinds) {
                    store.reset();
                    const QString session = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                    store.addMessage(session,
                        message(
                            QStringLiteral("u1"), "user", QStringLiteral("Clean up the demo on web-1"), t));
                    StepList steps { actionStep(1, action) };
                    store.addMessage(session,
                        message(QStringLiteral("a1"), "assistant",
                            QStringLiteral("Waiting for your decision."), t + 1, steps));
                    // Waits with the event loop running, so the new message can be laid out and
                    // painted; a plain sleep would hold those events back.
                    QTest::qWait(60);
                    // Back to the top, so a card taller than the short panel is shown from its
                    // start. The second, shorter wait lets the scrolled view repaint.
                    panel.messageList()->verticalScrollBar()->setValue(0);
                    QTest::qWait(20);
                    panel.grab().save(QDir(dir).filePath(
                        QStringLiteral("card-%1-pending-%2.png").arg(QLatin1String(kind), tag)));
                    // Each card is decided in a way that suits its kind: normal becomes confirmed,
                    // manual becomes manual_executed and input becomes stdin_sent.
                    const char *resolution = QLatin1String(kind) == QLatin1String("normal") ? "confirmed"
                        : QLatin1String(kind) == QLatin1String("manual") ? "manual_executed"
                                                                         : "stdin_sent";
                    store.resolveUserAction(session, QString(), QString::fromLatin1(resolution));
                    QTest::qWait(60);
                    // Same session and same panel as the pending image, so the pair shows one card
                    // before and after its decision.
                    panel.grab().save(QDir(dir).filePath(
                        QStringLiteral("card-%1-decided-%2.png").arg(QLatin1String(kind), tag)));
                }
                // A cancelled card, red.
                store.reset();
                const QString cancelled = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                // No user message and no text around it, so the card stands alone in this image.
                store.addMessage(cancelled,
                    message(QStringLiteral("a1"), "assistant", QString(), t,
                        StepList { actionStep(1, approval) }));
                store.resolveUserAction(cancelled, QString(), QStringLiteral("canceled"));
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("card-cancelled-%1.png").arg(tag)));

                // The composer with a tag, chips, text and a pasted image.
                store.reset();
                store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                // Only the label is translated; the content is 2400 filler characters standing for
                // a file's text.
                bindings.addInputTag({ language.t(QStringLiteral("fileContextLabel"),
                                           { { QStringLiteral("name"), QStringLiteral("nginx.conf") } }),
                    QString(2400, QLatin1Char('x')), QStringLiteral("file") });
                panel.editor()->setPlainText(QStringLiteral("Why does nginx fail to start? "));
                // setPlainText leaves the cursor at the start, so it is moved behind the text
                // before the chips go in.
                panel.editor()->moveCursor(QTextCursor::End);
                insertChip(panel.editor(),
                    { QStringLiteral("folder_1"),
                        language.t(QStringLiteral("folderContextLabel"),
                            { { QStringLiteral("path"), QStringLiteral("/etc/nginx") } }),
                        QStringLiteral("Current working directory: /etc/nginx"), QStringLiteral("custom") });
                insertChip(panel.editor(),
                    { QStringLiteral("sel_1"), language.t(QStringLiteral("selectedText")),
                        QStringLiteral("listen 80;"), QStringLiteral("terminal-selection") });
                panel.setPastedImages({ pastedImage() });
                // The text is handed to the store only now, when both chips are in the editor, so
                // that it is read from the finished content.
                store.setInputText(panel.editor()->messageText());
                QTest::qWait(150);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("composer-attachments-%1.png").arg(tag)));

                // The sent message with its images, and a status text too long for the toolbar.
                panel.setPastedImages({});
                // Resetting the chat store does not empty the composer. Images, editor text and
                // input tags are cleared one by one, or they would show up in the next image.
                panel.editor()->clear();
                bindings.clearInputTags();
                store.reset();
                const QString sent = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                AgentMessage withImages
                    = message(QStringLiteral("u1"), "user", QStringLiteral("Why is this graph flat?"), t);
                // Four copies of one picture, with equal ids and names, to show how several images
                // are arranged in one message.
                withImages.attachments = { pastedImage(), pastedImage(), pastedImage(), pastedImage() };
                store.addMessage(sent, withImages);
                // The deep path makes the text longer than the narrow panel can hold.
                panel.setStatusText(language.t(QStringLiteral("packingLocalProjectProgress"),
                    { { QStringLiteral("name"), QStringLiteral("storefront-api") },
                        { QStringLiteral("current"), QStringLiteral("1834") },
                        { QStringLiteral("total"), QStringLiteral("5210") },
                        { QStringLiteral("path"),
                            QStringLiteral(
                                "src/modules/payments/providers/long-provider-name/index.ts") } }));
                QTest::qWait(150);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("sent-images-%1.png").arg(tag)));
                panel.setStatusText(QString());
            }
        }
    }
}
