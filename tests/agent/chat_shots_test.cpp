// Screenshots of the chat panel for looking at it: both languages, dark and light, two
// sizes; an answer with a table and code, a run in progress with tool cards, the history
// menu, a long run with its earlier steps folded away. Off by default; run with
//   CORVANE_SHOTS_DIR=build/shots chat_shots_test --gtest_also_run_disabled_tests

#include "client/agent/ui/MessageList.h"
#include "client/agent/ui/RightSidebar.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/ui/ThemeApplier.h"

#include "tests/core/api/ServiceFixture.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::test;

namespace {

// Drives a real RightSidebar over a fake backend and saves what it paints as PNG files. The
// fixture's fake server gets canned replies first, then one set of stores is built and shared by
// every round of three nested loops over language, theme and size. Each round builds its own panel
// and feeds AgentChatStore made-up messages, so the panel is filled through the store rather than
// by a live agent run. Within a round the order matters: the answer, running and long-run shots
// add to one session, and later shots start after a store reset.
class ChatShots : public ServiceFixture
{
};

// A null tool or an empty content or result leaves that field at its default instead of assigning
// an empty string, so a "thinking" step carries no tool name at all.
AgentStep step(int index, const char *type, const char *tool, const char *status, const QString &content = {},
    const QString &result = {})
{
    AgentStep s;
    s.stepType = QString::fromLatin1(type);
    s.stepIndex = index;
    if (tool)
        s.toolName = QString::fromLatin1(tool);
    s.status = QString::fromLatin1(status);
    if (!content.isEmpty())
        s.content = content;
    if (!result.isEmpty())
        s.toolResult = result;
    return s;
}

// Leaving out steps gives a message with no step list, as for the user messages here, which is
// distinct from a list that is empty.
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

// Serves as both the text of message a1 and the content of its closing "result" step. The line
// breaks inside the literals carry the Markdown structure; the docker row is split over two
// literals and joins into one table row because no \n stands between them.
const QString kAnswer = QStringLiteral(
    "## Disk usage on web-1\n\nThe root filesystem is at **82%**. Most of it is logs:\n\n"
    "| Path | Size | Share |\n|---|---|---|\n| /var/log/nginx | 3.1 GB | 41% |\n| /var/lib/docker | 2.4 GB | "
    "32% |\n"
    "| /var/log/journal | 1.2 GB | 16% |\n\n- [x] checked mounts\n- [ ] rotate the nginx logs\n\n"
    "Rotate and compress the old logs:\n\n```bash\nsudo logrotate -f /etc/logrotate.d/nginx\njournalctl "
    "--vacuum-size=200M\n```\n\n"
    "See https://nginx.org/en/docs/ for the log settings.");

} // namespace

// Each round writes seven images and there are 2 x 2 x 2 = 8 rounds, so a full run leaves 56
// files.
TEST_F(ChatShots, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("CORVANE_SHOTS_DIR", "shots");
    QDir().mkpath(dir);
    // The agent type here is the one passed to createLocalDraftSession further down; change them
    // together.
    fake.route("GET", QStringLiteral("/api/v1/agents"),
        FakeResponse::envelope(
            Json::array({ { { "agentType", "ssh_ops" }, { "displayName", "Ops" }, { "enabled", true } } })));
    fake.route("GET", QStringLiteral("/api/v1/agent-sessions"),
        FakeResponse::envelope(Json::array({
            { { "id", "s1" }, { "agentType", "ssh_ops" }, { "title", "Disk usage on web-1" },
                { "messageCount", 4 }, { "updatedAt", 1765790000000LL } },
            { { "id", "s2" }, { "agentType", "ssh_ops" }, { "title", "Restart nginx after config change" },
                { "messageCount", 6 }, { "updatedAt", 1765700000000LL } },
            { { "id", "s3" }, { "agentType", "ssh_ops" }, { "title", "Why is the API slow?" },
                { "messageCount", 12 }, { "updatedAt", 1765600000000LL } },
        })));
    // Each listed session gets a message route that answers with an empty array; the conversations
    // in the shots come from addMessage instead.
    for (const char *id : { "s1", "s2", "s3" })
        fake.route("GET", QStringLiteral("/api/v1/agent-sessions/%1/messages").arg(QLatin1String(id)),
            FakeResponse::envelope(Json::array()));
    ThemeStore theme(&storage);
    SettingsStore settings(&storage);
    ThemeApplier applier(&theme, &settings);
    AgentApi agentApi(client.get(), &language, QStringLiteral("corvane.app"));
    AgentChatStore store(&agentApi, &storage);
    // Needs the agents route registered above, and finishes before the first panel is built.
    await(store.fetchAgents());

    // A fixed base time instead of the clock. Messages within a session use t, t + 1 and so on,
    // which keeps their timestamps in the order they are added.
    const qint64 t = 1765790000000LL;
    StepList finished { step(1, "thinking", nullptr, "success", QStringLiteral("Step 1/8 · 1 tool calls")),
        step(2, "tool_call", "serverPreflight", "success", {}, QStringLiteral("Debian 12, 4 vCPU, 8 GB")),
        step(3, "tool_call", "executeCommand", "success", QStringLiteral("du -sh /var/* | sort -h"),
            QStringLiteral("3.1G /var/log\n2.4G /var/lib")),
        step(4, "result", nullptr, "success", kAnswer) };
    StepList running { step(1, "thinking", nullptr, "in_progress", QStringLiteral("Step 1/8 · 2 tool calls")),
        step(2, "tool_call", "webSearch", "success", {}, QStringLiteral("nginx log rotation best practice")),
        step(3, "tool_call", "executeCommand", "in_progress",
            QStringLiteral("sudo logrotate -f /etc/logrotate.d/nginx")) };
    // List positions start at 0 while stepIndex starts at 1, so running[2] is step 3, the
    // logrotate command waiting for approval.
    running[2].requiresApproval = true;
    running[2].userActionRequired = UserActionRequest::fromJson({ { "mode", "approval" },
        { "command", "sudo logrotate -f /etc/logrotate.d/nginx" }, { "title", "Rotate the nginx logs" },
        { "reason", "Writes to /var/log and restarts the log writer." } });

    for (const QString &lang : { QStringLiteral("en-US"), QStringLiteral("zh-CN") }) {
        language.setLanguage(lang);
        for (const QString &themeName : { QStringLiteral("dark"), QStringLiteral("light") }) {
            theme.setTheme(themeName);
            for (const QSize size : { QSize(440, 760), QSize(360, 600) }) {
                // Gives tags such as en-US-dark-760. Only the height goes in, so two sizes of
                // equal height would overwrite each other's files.
                const QString tag = QStringLiteral("%1-%2-%3").arg(lang, themeName).arg(size.height());
                // The store outlives the panel of the previous round, so it is reset before a new
                // panel attaches to it.
                store.reset();
                RightSidebar panel(&store, nullptr, &storage, &language, &theme);
                panel.resize(size);
                panel.show();
                QCoreApplication::processEvents();
                const QString sid = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                store.addMessage(sid,
                    message(QStringLiteral("u1"), "user",
                        QStringLiteral("Why is the disk on web-1 filling up?"), t));
                store.addMessage(sid, message(QStringLiteral("a1"), "assistant", kAnswer, t + 1, finished));
                // qWait keeps the event loop running, so queued layout and paint work can happen
                // before the grab; a plain sleep would block it.
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("chat-answer-%1.png").arg(tag)));

                store.addMessage(sid,
                    message(QStringLiteral("u2"), "user", QStringLiteral("Rotate the logs, please."), t + 2));
                store.addMessage(sid, message(QStringLiteral("a2"), "assistant", QString(), t + 3, running));
                store.setRunningSession(sid);
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("chat-running-%1.png").arg(tag)));
                // Ends the running state before the long run is added, since that one is shown as
                // finished.
                store.setRunningSession(std::nullopt);

                // A long run: the newest steps with the earlier ones behind the button.
                StepList longRun;
                // Step 237, for example, runs "ssh web-237 uptime" and reports load 0.7; the
                // remainder keeps the load to one decimal digit.
                for (int i = 1; i <= 240; ++i)
                    longRun.append(step(i, "tool_call", "executeCommand", "success",
                        QStringLiteral("ssh web-%1 uptime").arg(i),
                        QStringLiteral("up 12 days, load 0.%1").arg(i % 10)));
                store.addMessage(sid,
                    message(QStringLiteral("u3"), "user", QStringLiteral("Check uptime on every web host."),
                        t + 4));
                store.addMessage(sid,
                    message(QStringLiteral("a3"), "assistant", QStringLiteral("All 240 hosts are up."), t + 5,
                        longRun));
                // The button position read below depends on the layout of all the new steps, hence
                // a longer wait than for the other shots.
                QTest::qWait(120);
                QScrollBar *bar = panel.messageList()->verticalScrollBar();
                for (QToolButton *b : panel.findChildren<QToolButton *>(QStringLiteral("earlierSteps"))) {
                    // Mapping to the scrolled widget gives the button's y in the units of the
                    // scroll bar, and subtracting 120 leaves it that far below the top edge. A
                    // button at y 900 scrolls to 780; at y 50 the result is -70, which the bar
                    // clamps to its minimum.
                    if (b->isVisible())
                        bar->setValue(b->mapTo(panel.messageList()->widget(), QPoint()).y() - 120);
                }
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("chat-longrun-%1.png").arg(tag)));

                await(panel.openHistory());
                QTest::qWait(60);
                QPixmap shot = panel.grab();
                {
                    // The menu is a popup window of its own, so grabbing the panel does not
                    // include it and it is painted on afterwards. The inner scope ends the painter
                    // before the pixmap is saved.
                    QPainter painter(&shot);
                    const QPixmap menu = panel.historyMenu()->grab();
                    // A popup's pos() is in screen coordinates. With the panel at (100, 50) and
                    // the menu at (120, 90), it is drawn at (20, 40); whatever reaches past the
                    // panel is cut off.
                    painter.drawPixmap(panel.mapFromGlobal(panel.historyMenu()->pos()), menu);
                }
                shot.save(QDir(dir).filePath(QStringLiteral("chat-history-%1.png").arg(tag)));
                panel.historyMenu()->close();

                store.reset();
                QTest::qWait(30);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("chat-empty-%1.png").arg(tag)));

                // A card the user cancelled: the run's closing "waiting" words read the decision.
                {
                    const QString paused = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                    // Work on a copy, because later rounds show running again with its approval
                    // still open.
                    StepList steps = running;
                    steps[0].status = QStringLiteral("success");
                    steps[2].userActionRequired->resolution = QStringLiteral("canceled");
                    steps[2].status = QStringLiteral("failure");
                    steps.append(step(4, "result", nullptr, "success",
                        QStringLiteral("Waiting for your decision before going on.")));
                    store.addMessage(paused,
                        message(QStringLiteral("u5"), "user", QStringLiteral("Rotate the logs, please."), t));
                    store.addMessage(paused,
                        message(QStringLiteral("a5"), "assistant",
                            QStringLiteral("Waiting for your decision before going on."), t + 1, steps));
                    QTest::qWait(60);
                    panel.grab().save(QDir(dir).filePath(QStringLiteral("chat-canceled-%1.png").arg(tag)));
                }

                // No model behind the agent: the answer and the way to the settings.
                store.reset();
                // Read the hooks, replace one and write them back, so the others keep their
                // values.
                RightSidebar::Hooks hooks = panel.hooks();
                hooks.openModelSettings = [] {};
                panel.setHooks(hooks);
                const QString none = store.createLocalDraftSession(QStringLiteral("ssh_ops"));
                store.addMessage(none, message(QStringLiteral("u4"), "user", QStringLiteral("hello"), t));
                // This text comes from the translation table, so it follows the language of the
                // round, unlike the fixed English of the other messages.
                store.addMessage(none,
                    message(QStringLiteral("a4"), "assistant",
                        language.t(QStringLiteral("modelNotConfigured")), t + 1));
                panel.runController()->setModelMissing(true);
                QTest::qWait(60);
                panel.grab().save(QDir(dir).filePath(QStringLiteral("chat-nomodel-%1.png").arg(tag)));
                panel.runController()->setModelMissing(false);
            }
        }
    }
}
