/*
 * Maps the button pressed on an action card to a copy, an immediate decision, or a terminal write
 * that is followed by a decision only if it succeeds. Decisions pass through one helper, which
 * either delegates them or records and sends them itself. The callbacks in the dependencies are
 * optional, and each is checked before it is called.
 */
#include "UserActionHandler.h"

#include "ActionCards.h"

#include <QDebug>

namespace corvane::agent {

namespace {

void record(const UserActionDeps &deps, const QString &command, const QString &resolution)
{
    const auto session = deps.currentSession ? deps.currentSession() : std::nullopt;
    if (session && deps.record)
        deps.record(*session, command, resolution);
}

void send(const UserActionDeps &deps, const QString &text)
{
    if (deps.send)
        deps.send(text);
}

void decide(const UserActionDeps &deps, const UserActionRequest &action, ActionDecision decision,
    const QString &key = {})
{
    // A supplied decide callback replaces the steps below entirely, so a decision is not recorded
    // and sent a second time here.
    if (deps.decide) {
        deps.decide(action, decision, key);
        return;
    }
    record(deps, action.command, decisionResolution(decision));
    // A decision that yields no message sends nothing and drops what is queued instead.
    if (const auto message = decisionMessage(decision, action.command, key))
        send(deps, *message);
    else if (deps.dropQueued)
        deps.dropQueued();
}

} // namespace

// The parameters are taken by value so that the coroutine owns them across the co_await, when the
// caller's objects may be gone.
Task<void> handleUserAction(UserActionDeps deps, UserActionRequest action, QString kind)
{
    const QString command = action.command;
    // Copying decides nothing, so the card can still be answered afterwards.
    if (kind == QLatin1String("copy")) {
        if (!command.isEmpty() && deps.copy)
            deps.copy(command);
        co_return;
    }
    if (kind == QLatin1String("continue")) {
        decide(deps, action, ActionDecision::Continue);
        co_return;
    }
    if (kind == QLatin1String("manual_done")) {
        decide(deps, action, ActionDecision::ManualDone);
        co_return;
    }
    if (kind == QLatin1String("cancel")) {
        decide(deps, action, ActionDecision::Cancel);
        co_return;
    }

    QString input;
    QString key;
    if (kind == QLatin1String("manual_execute")) {
        // A command only the user may run is never written into a terminal for them,
        // whatever asks for it.
        if (command.isEmpty() || actionTraits(action).manual)
            co_return;
        // The line break is what makes the shell run the command rather than leave it at the
        // prompt.
        input = command + QLatin1Char('\n');
    } else if (kind == QLatin1String("stdin_enter")) {
        input = QStringLiteral("\n");
        key = QStringLiteral("Enter");
    } else if (kind == QLatin1String("stdin_yes")) {
        input = QStringLiteral("y\n");
        key = QStringLiteral("y");
    } else if (kind == QLatin1String("stdin_no")) {
        input = QStringLiteral("n\n");
        key = QStringLiteral("n");
    } else {
        co_return;
    }
    // Looked up when the button is pressed. Without a terminal or a writer the function ends with
    // no decision taken.
    const auto terminal = deps.terminalSession ? deps.terminalSession() : std::nullopt;
    if (!terminal || terminal->isEmpty() || !deps.writeTerminal)
        co_return;
    const api::ApiEnvelope reply = co_await deps.writeTerminal(*terminal, input);
    if (!reply.ok()) {
        // Telling the agent that a command reached the terminal when it did not would
        // send it reading output that never came: the card stays open instead.
        qWarning().noquote() << "[actionCard] terminal write failed:" << reply.code << reply.info;
        if (deps.report) {
            // Prefers the readable info and falls back to the code. Without a translator the text
            // key itself is the prefix, as in "terminalWriteFailed: " and the reason.
            const QString why = reply.info.isEmpty() ? reply.code : reply.info;
            const QString prefix = deps.translate ? deps.translate(QStringLiteral("terminalWriteFailed"))
                                                  : QStringLiteral("terminalWriteFailed");
            deps.report(prefix + QStringLiteral(": ") + why);
        }
        co_return;
    }
    // The decision carries the key name, not the bytes written: "y" for "y\n" and "Enter" for a
    // lone line break.
    if (kind == QLatin1String("manual_execute"))
        decide(deps, action, ActionDecision::ManualExecuted);
    else
        decide(deps, action, ActionDecision::TerminalInput, key);
}

} // namespace corvane::agent
