#pragma once

// The records the agent's client side shares: the agents on offer, one step of a run as
// the chat shows it, the user action a step may wait for, and the local rules on them
// (merging partial steps, reading a tool result, turning a failure into a display text).

#include "client/core/i18n/LanguageStore.h"
#include "client/core/json/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane::agent {

inline constexpr const char *kDefaultAgentId = "ssh_ops";

struct AgentInfo
{
    QString agentId; // the service's agentType
    QString agentName;
    QString agentDesc;
    bool enabled = false;
    bool operator==(const AgentInfo &) const = default;
};

// What the agent waits for the user to do. `resolution` and `resolvedAt` are the
// client's own record of the decision.
struct UserActionRequest
{
    QString mode; // "manual_command", "terminal_input", "approval", ...
    QString command;
    QString title;
    QString reason;
    QString riskType;
    bool manualOnly = false;
    bool canContinue = false;
    std::optional<QString> resolution;
    std::optional<qint64> resolvedAt;
    bool operator==(const UserActionRequest &) const = default;

    bool decided() const { return resolution.has_value() && !resolution->isEmpty(); }
    // Null unless `value` is an object with a text field "mode".
    static std::optional<UserActionRequest> fromJson(const Json &value);
    Json toJson() const;
};

// One step of a run. Every field but the two keys is optional because the stream sends
// partial steps: a field a partial does not carry leaves the earlier value alone.
struct AgentStep
{
    QString stepType; // "thinking", "tool_call" or "result"
    int stepIndex = 0;
    std::optional<QString> toolCallId;
    std::optional<QString> toolName;
    std::optional<QString> content;
    std::optional<QString> toolResult;
    std::optional<QString> error;
    std::optional<QString> status; // "in_progress", "success" or "failure"
    std::optional<bool> requiresApproval;
    std::optional<QString> riskType;
    std::optional<QString> reason;
    std::optional<UserActionRequest> userActionRequired;
    bool operator==(const AgentStep &) const = default;

    bool sameStepAs(const AgentStep &other) const
    {
        return stepIndex == other.stepIndex && stepType == other.stepType;
    }
    QString text(const std::optional<QString> &field) const { return field.value_or(QString()); }
};

using StepList = QList<AgentStep>;

// `later`'s carried fields over `earlier`'s.
AgentStep mergeStep(const AgentStep &earlier, const AgentStep &later);
// Merges into the step with the same index and type, or appends; the position of the
// merged or appended step.
qsizetype mergeInto(StepList &steps, const AgentStep &partial);

struct ToolResult
{
    QString text;
    std::optional<bool> requiresApproval; // set whenever the content was a JSON object
    std::optional<QString> riskType;
    std::optional<QString> reason;
    std::optional<UserActionRequest> userActionRequired;
};
ToolResult parseToolResult(const QString &content);

// Translation and the web site's host for the texts of the agent's errors.
struct AgentTexts
{
    const LanguageStore *language = nullptr;
    QString webHost; // host of the web-site base URL, named in the quota text

    QString t(const QString &key, const TextVars &vars = {}) const
    {
        return language ? language->t(key, vars) : key;
    }
};

QString describeAgentError(
    const AgentTexts &texts, const QString &text, const QString &errorCode = {}, const QString &action = {});

// The text shown when a stream ends after steps but without an answer.
QString interruptionText(const QString &runLanguage);

} // namespace corvane::agent
