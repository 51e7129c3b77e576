// Screenshots of the files tab for looking at it: a highlighted source file, a large
// file with its banner and a binary file, alone and beside a terminal, in both
// languages, dark and light, at two window sizes. Not part of the suite:
//   CORVANE_SHOTS_DIR=build/shots/editor files_tab_shots --gtest_also_run_disabled_tests

#include "tests/sessions/editor/EditorFixture.h"

#include "client/sessions/editor/FilesLayoutState.h"
#include "client/sessions/editor/FilesTabLayout.h"
#include "client/sessions/editor/ViewHandoff.h"
#include "client/sessions/terminal/ui/TerminalFactory.h"
#include "client/sessions/terminal/ui/TerminalView.h"
#include "client/shell/WorkspaceState.h"

#include <QDir>

using namespace corvane;
using namespace corvane::editor;
using namespace corvane::test;

namespace {

const char *kSource = R"(import { createServer, IncomingMessage } from "node:http";

// Answers health checks for the load balancer.
interface Health {
  status: "ok" | "degraded";
  uptime: number;
}

export async function start(port: number = 8080): Promise<void> {
  const started = Date.now();
  const server = createServer((req: IncomingMessage, res) => {
    if (req.url === "/healthz") {
      const body: Health = { status: "ok", uptime: (Date.now() - started) / 1000 };
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(port, resolve));
  console.log(`listening on :${port}`);
}
)";

class FilesTabShots : public EditorFixture
{
protected:
    // Saves one picture of the widget as name + ".png", creating the directory if needed. The
    // first turn of the loop applies pending changes of tab or layout, then the terminals hand
    // over output they still hold, and the second turn lets that output reach the screen before
    // the grab.
    void shoot(const QString &dir, const QString &name, QWidget *widget)
    {
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        for (auto *terminalView : widget->findChildren<terminal::TerminalView *>())
            terminalView->flushPending();
        QCoreApplication::processEvents();
        widget->grab().save(QDir(dir).filePath(name + ".png"));
    }
};

} // namespace

// Two themes, two languages and two sizes make 8 rounds. Each takes six pictures, three with the
// editor alone and three with a terminal beside or below it, so a full run writes 48 files.
TEST_F(FilesTabShots, DISABLED_Screenshots)
{
    const QString dir = qEnvironmentVariable("CORVANE_SHOTS_DIR", "shots");
    QString log;
    // Builds 2000 varied lines without randomness, so repeated runs show the same text. For i =
    // 125 the time is 14:02:05, the worker 125 % 7 = 6, and the duration 3 + 875 % 91 = 59 ms.
    for (int i = 0; i < 2000; ++i)
        log += QStringLiteral("2026-03-04T14:%1:%2Z INFO  worker-%3 request handled in %4 ms\n")
                   .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 7)
                   .arg(3 + i * 7 % 91);
    // The sizes are merely claimed: the log says 210 MiB but carries 2000 lines, and the binary
    // says 96 MiB with no text at all. Large files can thus be shown without building them.
    serveFiles({ { "/srv/app/server.ts", fileContent(QString::fromUtf8(kSource)) },
        { "/var/log/app/access.log", fileContent(log, true, 210 * 1024 * 1024) },
        { "/usr/bin/node", fileContent("", false, 96 * 1024 * 1024, true) },
        { "/srv/app/README.md", fileContent("# App\n\nRun `npm start`.\n") } });

    for (const char *themeName : { "dark", "light" })
        for (const char *lang : { "en-US", "zh-CN" })
            for (QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                theme.setTheme(themeName);
                language.setLanguage(lang);
                // The explorer belongs to the fixture and outlives a round, so tabs of the
                // previous round would otherwise still be open in the new window.
                explorer.closeAllTabs();
                shell::WorkspaceState state;
                window = std::make_unique<QWidget>();
                window->resize(size);
                auto surface = terminal::terminalViewFactory(&theme)();
                // release() gives up the factory's ownership so that the view can move between
                // slots. The cast is unchecked and relies on this factory producing a
                // TerminalView.
                auto *terminalView = static_cast<terminal::TerminalView *>(surface.release());
                ViewHandoff handoff(terminalView);
                QWidget *spare = handoff.createSlot(window.get());
                spare->hide();
                auto *layout = new FilesTabLayout(
                    &explorer, &state, &language, &theme, &dialogs,
                    [this](QWidget *parent) {
                        // Kept in a member because the layout calls this factory only later, and
                        // the steps below need the workspace to edit in it.
                        workspace = new FileWorkspace(
                            &explorer, &language, &theme, &settings, &dialogs, &binding, parent);
                        return workspace;
                    },
                    handoff.createSlot(), window.get());
                layout->setGeometry(QRect(QPoint(0, 0), size));
                window->show();
                // Until the editor exists, workspace does not point to the one of this round, so
                // nothing below may run before this wait succeeds.
                ASSERT_TRUE(waitUntil([&] { return layout->editorHost()->view() != nullptr; }));
                // Gives names such as "source-dark-en-US-1180x760.png", so no round overwrites the
                // pictures of another.
                const QString suffix = QStringLiteral("-%1-%2-%3x%4")
                                           .arg(themeName, lang)
                                           .arg(size.width())
                                           .arg(size.height());

                open("/srv/app/README.md");
                open("/usr/bin/node");
                open("/var/log/app/access.log");
                // Opened last so that it is the active tab when editing starts.
                open("/srv/app/server.ts");
                workspace->edit();
                workspace->editor()->setCursorPosition(9, 0);
                workspace->editor()->insert(QStringLiteral("// Port comes from the environment.\n"));
                workspace->editor()->setSelection(3, 0, 6, 1);
                shoot(dir, "source" + suffix, window.get());

                explorer.setActiveTab(key("/var/log/app/access.log"));
                shoot(dir, "truncated" + suffix, window.get());
                explorer.setActiveTab(key("/usr/bin/node"));
                shoot(dir, "binary" + suffix, window.get());

                state.setActiveTab("servers");
                state.requestTerminal();
                state.setActiveTab("files");
                layout->layoutState()->setLayout(FilesLayoutState::Layout::SplitVertical);
                QCoreApplication::processEvents();
                // Written once the split is laid out, so the text meets a terminal that already
                // has its place. The lines end in \r\n because a bare line feed would not return
                // the cursor to the first column. The later split reuses this output.
                terminalView->writeBytes("\x1b[1;32mroot@web-01\x1b[0m:\x1b[1;34m/srv/app\x1b[0m# tail -n 3 "
                                         "/var/log/app/access.log\r\n"
                                         "2026-03-04T14:05:07Z INFO  worker-2 request handled in 12 ms\r\n"
                                         "2026-03-04T14:05:08Z INFO  worker-5 request handled in 9 ms\r\n"
                                         "2026-03-04T14:05:09Z WARN  worker-1 slow upstream: 812 ms\r\n"
                                         "\x1b[1;32mroot@web-01\x1b[0m:\x1b[1;34m/srv/app\x1b[0m# ");
                explorer.setActiveTab(key("/srv/app/server.ts"));
                shoot(dir, "split-source" + suffix, window.get());
                layout->layoutState()->setLayout(FilesLayoutState::Layout::SplitHorizontal);
                explorer.setActiveTab(key("/var/log/app/access.log"));
                shoot(dir, "split-truncated" + suffix, window.get());
                explorer.setActiveTab(key("/usr/bin/node"));
                shoot(dir, "split-binary" + suffix, window.get());
                // The window is a member, but its layout points to this round's state and handoff,
                // which end with the loop body. Resetting it here destroys the layout while both
                // still exist.
                window.reset();
            }
}
