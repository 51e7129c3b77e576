// The terminal as a user drives it, against the local workspace service and a real
// OpenSSH server on loopback: the connection store, the terminal registry, the sessions
// view and our widget, with keystrokes typed into the widget. Also takes the
// screenshots of a coloured ls, top and vi (build/shots/) and measures keystroke-to-echo.

#include "client/sessions/terminal/TerminalChannel.h"
#include "tests/sessions/terminal/TerminalE2EFixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvane;
using namespace corvane::terminal;
using namespace corvane::test;

namespace {

class TerminalE2E : public TerminalE2EFixture
{
protected:
    void SetUp() override
    {
        TerminalE2EFixture::SetUp();
        if (IsSkipped())
            return;
        view->onTerminalSessionChange = [this](const std::optional<QString> &id) { reportedSession = id; };
    }

    std::optional<QString> reportedSession;
};

TEST_F(TerminalE2E, SelectingAConnectionOpensATerminalThatRunsCommandsAndFullScreenPrograms)
{
    // The connection is disconnected: selecting it connects once (asking for the
    // password) and the terminal opens by itself.
    openTerminal();
    ASSERT_EQ(reportedSession, registry->getLiveTerminalSessionId(connectionId));
    TerminalView *terminal = view->shownTerminal();
    EXPECT_EQ(view->overlayTitle(), "");
    EXPECT_TRUE(terminal->hasFocus() || waitUntil([&] { return terminal->hasFocus(); }, 2000));

    type(QStringLiteral("echo hi\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("\nhi *\n")));

    // The remote pty has the widget's size, and follows a resize of the window.
    ASSERT_TRUE(waitUntil(
        [&] {
            return registry->entry(connectionId)->lastSentCols == terminal->cols()
                && registry->entry(connectionId)->lastSentRows == terminal->rows();
        },
        3000));
    type(QStringLiteral("stty size\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("\n%1 %2 *\n").arg(terminal->rows()).arg(terminal->cols())))
        << screenText(*terminal).toStdString() << terminal->rows() << "x" << terminal->cols();
    view->resize(820, 460);
    ASSERT_TRUE(waitUntil([&] { return terminal->cols() < 100; }, 3000));
    const QString newSize = QStringLiteral("%1 %2").arg(terminal->rows()).arg(terminal->cols());
    ASSERT_TRUE(
        waitUntil([&] { return registry->entry(connectionId)->lastSentCols == terminal->cols(); }, 3000));
    type(QStringLiteral("clear; stty size\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("(^|\n)") + newSize + QStringLiteral(" *\n")))
        << newSize.toStdString();
    view->resize(1000, 600);

    for (const QString &themeName : { QStringLiteral("dark"), QStringLiteral("light") }) {
        // Dark in English at the large window size, light in Chinese at the small one.
        const bool dark = themeName == QLatin1String("dark");
        language->setLanguage(dark ? QStringLiteral("en-US") : QStringLiteral("zh-CN"));
        view->resize(dark ? QSize(1180, 720) : QSize(900, 560));
        if (themeName != theme->currentTheme()) {
            // A theme applies to terminals created afterwards: open a fresh one.
            theme->setTheme(themeName);
            registry->destroyTerminal(connectionId);
            registry->openTerminal(connectionId).detach();
            ASSERT_TRUE(waitUntil(
                [&] { return registry->getLiveTerminalSessionId(connectionId).has_value(); }, 20000));
            terminal = view->shownTerminal();
            ASSERT_TRUE(screenShows(QStringLiteral("\\$ ")));
        }
        type(QStringLiteral(
            "clear; mkdir -p /tmp/shots-demo/dir && touch /tmp/shots-demo/run.sh /tmp/shots-demo/a.txt "
            "&& chmod +x /tmp/shots-demo/run.sh && ln -sf a.txt /tmp/shots-demo/link; "
            "ls -la --color=always /tmp/shots-demo; printf '\\e[1;31mbold red\\e[0m "
            "\\e[38;5;208m208\\e[0m \\e[38;2;0;160;255mtrue\\e[0m \\e[4munder\\e[0m \\e[7minv\\e[0m "
            "中文宽字符 e\\xcc\\x81\\n'\r"));
        ASSERT_TRUE(screenShows(QStringLiteral("inv 中文宽字符")));
        shot(QStringLiteral("terminal-ls-") + themeName);

        // top redraws the main screen in place (procps does not switch to the alternate
        // screen); its prompt back at the bottom says it has quit before vi is typed.
        type(QStringLiteral("top -d 1\r"));
        ASSERT_TRUE(screenShows(QStringLiteral("load average"), 15000));
        shot(QStringLiteral("terminal-top-") + themeName);
        type(QStringLiteral("q"));
        ASSERT_TRUE(screenShows(QStringLiteral("\\$ \\s*\\z"), 5000));

        type(QStringLiteral("printf 'first line\\nsecond line\\n' > /tmp/shots-demo/note.txt; vi "
                            "/tmp/shots-demo/note.txt\r"));
        ASSERT_TRUE(screenShows(QStringLiteral("second line[\\s\\S]*\n~"), 15000));
        EXPECT_TRUE(terminal->emulation().modes().alternateScreen);
        shot(QStringLiteral("terminal-vi-") + themeName);
        type(QStringLiteral("\x1b:q!\r"));
        ASSERT_TRUE(waitUntil([&] { return !terminal->emulation().modes().alternateScreen; }, 5000));
    }
}

// Keystroke to echo on screen through the local service and sshd, with its figures on
// stderr. A key it misses is reported as late or lost, with the screen before and after.
TEST_F(TerminalE2E, KeystrokeToEchoLatency)
{
    openTerminal();
    TerminalView *terminal = view->shownTerminal();
    // Keys typed while the clear is still on its way would be wiped from the screen they
    // are counted on. A fresh terminal's prompt sits on a screen that already looks
    // cleared, so the prompt changes too: only the screen after the clear starts with it.
    type(QStringLiteral("PS1='$ '; clear\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("\\A\\$ \\s*\\z")));
    std::vector<double> samples;
    for (int i = 0; i < 60; ++i) {
        const QChar c(QLatin1Char('a' + i % 26));
        const QString before = screenText(*terminal);
        const int count = before.count(c);
        QElapsedTimer clock;
        clock.start();
        QTest::keyClicks(terminal, QString(c));
        // Echoed and on screen: parsed and its row damaged (the paint follows within a frame).
        auto echoed = [&] {
            terminal->flushPending();
            return screenText(*terminal).count(c) > count;
        };
        if (!waitUntil(echoed, 5000)) {
            // Late or lost? Say which, with what the screen and the channel show.
            const bool late = waitUntil(echoed, 20000);
            const terminal::TerminalChannel *channel = registry->entry(connectionId)->channel;
            FAIL() << "key " << i << " '" << char(c.unicode()) << "' "
                   << (late ? "echoed after " + std::to_string(clock.elapsed()) + " ms" : "never echoed")
                   << "; channel mode " << int(channel->mode()) << (channel->isLive() ? " live" : " dead")
                   << "\nbefore:\n"
                   << before.toStdString() << "\nnow:\n"
                   << screenText(*terminal).toStdString();
        }
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    const double p95 = samples[size_t(samples.size() * 0.95)];
    std::fprintf(stderr,
        "[bench] keystroke to echo over the local service and sshd: median %.2f ms, p95 %.2f ms (n=%zu)\n",
        median, p95, samples.size());
    EXPECT_LT(median, 100.0);
}

TEST_F(TerminalE2E, ADroppedConnectionShowsTheNoticeKeepsTheScrollbackAndReconnects)
{
    openTerminal();
    TerminalView *terminal = view->shownTerminal();
    type(QStringLiteral("echo before-the-drop\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("\nbefore-the-drop")));
    sshd()->killSessions();
    ASSERT_TRUE(screenShows(QStringLiteral("按 Enter 重新连接"), 20000));
    EXPECT_TRUE(view->footerVisible());
    EXPECT_FALSE(reportedSession.has_value());
    EXPECT_TRUE(screenText(*terminal, true).contains(QStringLiteral("before-the-drop")));
    shot(QStringLiteral("terminal-disconnected-dark"));

    // Enter starts the reconnect (the notice says so) and a new terminal opens on the host.
    dialogs.promptAnswers.push_back(QString::fromStdString(sshd()->password()));
    QTest::keyClick(terminal, Qt::Key_Return);
    ASSERT_TRUE(
        screenShows(QRegularExpression::escape(language->translate(QStringLiteral("reconnectingSsh"))), 5000))
        << screenText(*terminal).toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return registry->getLiveTerminalSessionId(connectionId).has_value(); }, 20000));
    terminal = view->shownTerminal();
    type(QStringLiteral("echo after-the-$((6*7))\r"));
    ASSERT_TRUE(screenShows(QStringLiteral("\nafter-the-42")));
}

} // namespace
