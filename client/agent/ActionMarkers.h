#pragma once

// The marker messages that tell the agent what the user decided on an action card. They
// are part of the conversation with the agent, so they read the same in both UI
// languages; the service recognises them by their first line.

#include <QString>

#include <optional>

namespace corvane::agent {

inline constexpr const char *kConfirmMarker = "[TOLVERN_ACTION_CONFIRM]";
inline constexpr const char *kManualDoneMarker = "[TOLVERN_ACTION_MANUAL_DONE]";
inline constexpr const char *kStdinSentMarker = "[TOLVERN_ACTION_STDIN_SENT]";
inline constexpr const char *kCancelMarker = "[TOLVERN_ACTION_CANCEL]";

QString confirmMessage(const QString &command);
QString executeMessage(const QString &command);
QString manualDoneMessage(const QString &command);
QString terminalInputMessage(const QString &key); // "Enter", "y" or "n"

// What the user decided on an action card.
enum class ActionDecision {
    Continue, // the agent may run the command ("confirmed")
    ManualDone, // the user ran it by hand ("manual_done")
    ManualExecuted, // the card wrote it into the terminal ("manual_executed")
    TerminalInput, // the card answered a prompt of the shell ("stdin_sent")
    Cancel, // nothing runs and nothing is sent ("canceled")
};

// The resolution the chat history records for a decision.
QString decisionResolution(ActionDecision decision);
// The marker message that tells the agent of a decision on `command` (`key` for a
// prompt's answer); none for a cancel, which the agent is not told.
std::optional<QString> decisionMessage(ActionDecision decision, const QString &command, const QString &key);

} // namespace corvane::agent
