#pragma once

// What a button of an action card does: writes into the bound terminal when it must,
// records the decision on the step (kept across reloads by the chat store), and tells
// the agent through a marker message of its own (never through the composer).

#include "client/agent/AgentTypes.h"
#include "client/agent/RunController.h"
#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane::agent {

struct UserActionDeps
{
    // The run controller's typed decision (record and marker message, or drop the
    // queued marker on cancel). When set, record, send and dropQueued are not used.
    std::function<void(const UserActionRequest &action, ActionDecision decision, const QString &key)> decide;
    // The current chat session; without one nothing is recorded.
    std::function<std::optional<QString>()> currentSession;
    std::function<void(const QString &sessionId, const QString &command, const QString &resolution)> record;
    // The panel's programmatic send (now, or queued until the panel is free).
    std::function<void(const QString &text)> send;
    // Drops a programmatic send that waits in the panel's queue.
    std::function<void()> dropQueued;
    std::function<bool(const QString &text)> copy;
    // The panel's effective terminal session.
    std::function<std::optional<QString>()> terminalSession;
    std::function<Task<api::ApiEnvelope>(const QString &sessionId, const QString &input)> writeTerminal;
    // One line for the panel's status text (a write that did not reach the terminal).
    std::function<void(const QString &text)> report;
    std::function<QString(const QString &key)> translate;
};

// Resolves once the terminal write (if any) has returned and the decision is taken.
Task<void> handleUserAction(UserActionDeps deps, UserActionRequest action, QString kind);

} // namespace corvane::agent
