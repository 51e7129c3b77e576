/*
 * Builds the client's terminal stack for one test at a time and offers helpers to drive it as a
 * user would. Input goes from type into the shown widget and on to the SSH server; output comes
 * back into the widget's emulation, where screenText reads it and screenShows polls it. SetUp
 * creates a connection on the service, but nothing is signed in until a test calls openTerminal.
 * The helpers that touch a terminal ask the view for the one shown at that moment.
 */
#pragma once

// The terminal stack a user drives, against the local workspace service and a throw-away
// OpenSSH server on loopback: the connection store, the terminal registry, the sessions
// view and our widget, with keystrokes typed into the widget. The suites of the terminal
// and of the panels beside it build on it. Screenshots go to CORVANE_SHOTS_DIR.

#include "client/core/api/ServiceClient.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/net/OriginPolicy.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/terminal/ConnectionStoreAdapter.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/sessions/terminal/TerminalRegistry.h"
#include "client/sessions/terminal/TerminalSelection.h"
#include "client/sessions/terminal/ui/TerminalFactory.h"
#include "client/sessions/terminal/ui/TerminalSessionsView.h"
#include "client/sessions/terminal/ui/TerminalView.h"
#include "client/ui/ThemeApplier.h"
#include "host/credentials/CredentialTokenStorage.h"
#include "host/credentials/MemoryCredentialStore.h"
#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/SuiteSshd.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace corvane::test {

// What the widget shows as text, one line a row (with the scrollback above it on request).
inline QString screenText(terminal::TerminalView &view, bool withScrollback = false)
{
    terminal::TerminalEmulation &e = view.emulation();
    QStringList lines;
    std::vector<terminal::TermCell> cells;
    // Negative rows address the scrollback, with -1 the line just above the screen. With 3 rows
    // and 1 scrollback line the loop runs over -1, 0, 1 and 2 and gives four lines.
    for (int row = withScrollback ? -e.scrollbackLines() : 0; row < e.rows(); ++row) {
        e.line(row, cells);
        lines << terminal::cellsText(cells, 0, e.cols());
    }
    return lines.join(QLatin1Char('\n'));
}

// Most members are linked by raw pointers, so what is built later depends on what was built
// earlier. A suite that derives from this and overrides SetUp must call this one first and check
// IsSkipped before it uses the members.
class TerminalE2EFixture : public SuiteSshd<>
{
protected:
    void SetUp() override
    {
        SuiteSshd::SetUp();
        // A skip in the base only returns from the base's SetUp, so it has to be checked here too.
        // The pointers then stay null; GoogleTest leaves out the test body but still runs
        // TearDown, where resetting a null pointer does nothing.
        if (IsSkipped())
            return;
        harness = std::make_unique<ServiceHarness>();
        storage = std::make_unique<LocalStorage>(dir.filePath("storage.sqlite"));
        language = std::make_unique<LanguageStore>(storage.get());
        theme = std::make_unique<ThemeStore>(storage.get());
        settings = std::make_unique<SettingsStore>(storage.get());
        applier = std::make_unique<ThemeApplier>(theme.get(), settings.get());
        tokens = std::make_unique<host::CredentialTokenStorage>(&credentials);
        client = std::make_unique<api::ServiceClient>(storage.get(), tokens.get(), language.get(),
            [](const QUrl &url) { return OriginPolicy::isLoopbackHost(url.host()); });
        // The harness supplies its address and token at run time, so both are stored before the
        // connection store and the registry start to use the client.
        client->saveServerBaseUrl(QString::fromStdString(harness->baseUrl()));
        client->saveAccessToken(QString::fromStdString(harness->token()));
        connections = std::make_unique<ConnectionStore>(
            client.get(), nullptr, storage.get(), language.get(), &dialogs);
        adapter = std::make_unique<terminal::ConnectionStoreAdapter>(connections.get());
        registry = std::make_unique<terminal::TerminalRegistry>(
            client.get(), language.get(), settings.get(), adapter.get());
        // Set before the view exists, so that the terminals the registry makes are the real
        // widgets which type and screenShows work on.
        registry->setSurfaceFactory(terminal::terminalViewFactory(theme.get()));
        view = std::make_unique<terminal::TerminalSessionsView>(registry.get(), language.get(), &binding);
        view->resize(1000, 600);

        // The password is left out of the stored connection on purpose: openTerminal gives it as
        // the answer to a prompt, which takes the sign-in through the dialogs.
        Json body = { { "connectionName", "lab" }, { "host", "127.0.0.1" }, { "port", sshd()->port() },
            { "username", sshd()->user() }, { "authType", 1 } };
        connectionId = QString::fromStdString(
            harness->post("/api/v1/ssh/create_connection", body)["data"].value("connectionId", ""));
    }

    void TearDown() override
    {
        // The view holds a raw pointer to the registry and has to go first. Doing this here, and
        // not in the destructor, ends both while the members of a derived suite still exist.
        view.reset();
        registry.reset();
    }

    // Types text into the widget as keystrokes.
    void type(const QString &text)
    {
        terminal::TerminalView *terminal = view->shownTerminal();
        // ASSERT_TRUE returns from this helper only. The calling test runs on, with the failure
        // recorded, unless it checks for a fatal failure itself.
        ASSERT_TRUE(terminal);
        for (const QChar c : text) {
            if (c == QLatin1Char('\r'))
                QTest::keyClick(terminal, Qt::Key_Return);
            else if (c == QChar(0x1b))
                QTest::keyClick(terminal, Qt::Key_Escape);
            else {
                // Text as a keyboard layout or input method delivers it (any character).
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                // sendEvent delivers at once, so the event can live on the stack. The text goes
                // out one QChar at a time, which makes a character above U+FFFF two events.
                QCoreApplication::sendEvent(terminal, &press);
            }
        }
    }

    // Waits until the screen's text matches (^ and $ match at every line).
    bool screenShows(const QString &pattern, int timeoutMs = 10000)
    {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        return waitUntil(
            [&] {
                // Asked for again at each poll, since the terminal may appear only while we wait.
                // Just the visible rows are matched: text that has scrolled off the top is no
                // longer found.
                terminal::TerminalView *terminal = view->shownTerminal();
                if (!terminal)
                    return false;
                terminal->flushPending();
                return re.match(screenText(*terminal)).hasMatch();
            },
            timeoutMs);
    }

    // Signs in the connection with the test password, selects it and waits for the prompt.
    void openTerminal()
    {
        // Queued before the connection is selected, because the prompt comes up during the sign-in
        // and needs its answer ready.
        dialogs.promptAnswers.push_back(QString::fromStdString(sshd()->password()));
        await(connections->fetchConnections());
        connections->selectConnection(connectionId);
        view->show();
        ASSERT_TRUE(
            waitUntil([&] { return registry->getLiveTerminalSessionId(connectionId).has_value(); }, 20000));
        // Accepts a dollar sign at the end of a line, with or without one space after it, or a
        // dollar sign and a space anywhere, as in "$ ls".
        ASSERT_TRUE(screenShows(QStringLiteral("\\$ ?$|\\$ ")));
    }

    // The view as painted now, saved as <name>.png.
    void shot(const QString &name)
    {
        QCoreApplication::processEvents();
        if (terminal::TerminalView *terminal = view->shownTerminal()) {
            terminal->flushPending();
            // The result is ignored: after two seconds the picture is taken even if a repaint is
            // still due.
            waitUntil([&] { return !terminal->repaintScheduled(); }, 2000);
        }
        QCoreApplication::processEvents();
        const QString folder = QStringLiteral(CORVANE_SHOTS_DIR);
        QDir().mkpath(folder);
        view->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Members are destroyed in reverse order, so each must stand below those it points to. dialogs
    // comes before connections and binding before view for that reason, and dir comes before
    // storage so that the database object is gone when the directory is removed.
    std::unique_ptr<ServiceHarness> harness;
    QTemporaryDir dir;
    host::MemoryCredentialStore credentials;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<LanguageStore> language;
    std::unique_ptr<ThemeStore> theme;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<ThemeApplier> applier;
    std::unique_ptr<host::CredentialTokenStorage> tokens;
    std::unique_ptr<api::ServiceClient> client;
    ScriptedDialogs dialogs;
    std::unique_ptr<ConnectionStore> connections;
    std::unique_ptr<terminal::ConnectionStoreAdapter> adapter;
    TerminalBindingStore binding;
    std::unique_ptr<terminal::TerminalRegistry> registry;
    std::unique_ptr<terminal::TerminalSessionsView> view;
    QString connectionId;
};

} // namespace corvane::test
