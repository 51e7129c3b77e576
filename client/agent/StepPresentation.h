#pragma once

// How the chat shows a step and a message, as data: labels, badges, titles, the detail
// text, the result summary and the time stamps. The widgets only lay these out.

#include "AgentTypes.h"
#include "ChatHistory.h"

#include <QString>

#include <optional>

namespace corvane::agent {

struct StepBadge
{
    QString text; // "canceled", "confirmed", "done", "approval", "fail", "running", "stopped", "checked",
                  // "queued"
    QString tone; // "danger", "accent", "success", "warning", "dim"
};

StepBadge stepBadge(const AgentStep &step);
// The badge as shown, in the UI language.
QString stepBadgeText(const StepBadge &badge, const AgentTexts &texts);
// `thinking`, `toolExecution` or `result` translated, else the raw type.
QString stepLabel(const AgentStep &step, const AgentTexts &texts);
QString toolTitle(const AgentStep &step, const AgentTexts &texts);
// The step's toolResult, else content, else error.
QString stepDetail(const AgentStep &step);
// The first `limit` characters and "..." when longer.
QString cutText(const QString &text, qsizetype limit);
// The PostgreSQL check summary of a successful step's detail, if it is one.
std::optional<QString> resultSummary(const QString &detail);
// The answer below the steps of a message: only when it says more than its last result.
bool showsContentBelowSteps(const AgentMessage &message);
// The translation key of a decision on an action card ("canceled" → actionCanceled...);
// empty for an unknown one.
QString resolutionKey(const QString &resolution);
// A run that pauses for the user ends with an answer that says it waits for them. Once
// they have decided, that answer is stale: the pause's result (the first successful
// result after the decided action) reads the decision instead, and so does the message
// text when it only repeated that answer.
AgentMessage settledPause(const AgentMessage &message, const AgentTexts &texts);
// "MM/dd hh:mm AM" in English, "MM/dd HH:mm" otherwise.
QString messageTime(qint64 timestamp, const QString &language);
// 512 B, 1.5 KB, 2.0 MB.
QString attachmentSize(qint64 bytes);

} // namespace corvane::agent
