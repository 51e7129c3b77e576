#pragma once

// The marker messages that tell the agent what the user decided on an action card. They
// are part of the conversation with the agent, so they read the same in both UI
// languages; the service recognises them by their first line.

#include <QString>

namespace corvane::agent {

inline constexpr const char *kConfirmMarker = "[TOLVERN_ACTION_CONFIRM]";
inline constexpr const char *kManualDoneMarker = "[TOLVERN_ACTION_MANUAL_DONE]";
inline constexpr const char *kStdinSentMarker = "[TOLVERN_ACTION_STDIN_SENT]";
inline constexpr const char *kCancelMarker = "[TOLVERN_ACTION_CANCEL]";

QString confirmMessage(const QString &command);
QString executeMessage(const QString &command);
QString manualDoneMessage(const QString &command);
QString terminalInputMessage(const QString &key); // "Enter", "y" or "n"

} // namespace corvane::agent
