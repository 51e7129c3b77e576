/*
 * Turns the service's JSON into step and action records, and failures into display texts. Readers
 * accept a field of the expected type and treat another type as absent, so odd input leaves a
 * field unset or empty instead of failing. A stream's partial steps go through mergeInto, which
 * finds the held step and hands the pair to mergeStep. A tool's output goes through
 * parseToolResult, which may build a UserActionRequest on the way. The functions keep no state of
 * their own; the step list belongs to the caller.
 */
#include "AgentTypes.h"

namespace corvane::agent {

namespace {

std::optional<QString> textField(const Json &object, const char *key)
{
    // Checked first so that callers may pass a JSON value of another kind, such as null or an
    // array, and get none for it.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

// JavaScript truthiness of a JSON value, for flags the service may send as anything.
bool truthy(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    // Null ends up false here, while an empty object or array counts as true, unlike an empty
    // string.
    return value.is_object() || value.is_array();
}

// Presence decides, not content: a later empty string or false still replaces the earlier value.
template<typename T> void carry(std::optional<T> &target, const std::optional<T> &later)
{
    if (later.has_value())
        target = later;
}

} // namespace

std::optional<UserActionRequest> UserActionRequest::fromJson(const Json &value)
{
    // The mode is the one required field. Finding it also proves that `value` is an object, which
    // the lookups below rely on.
    const auto mode = textField(value, "mode");
    if (!mode)
        return std::nullopt;
    UserActionRequest action;
    action.mode = *mode;
    action.command = textField(value, "command").value_or(QString());
    action.title = textField(value, "title").value_or(QString());
    action.reason = textField(value, "reason").value_or(QString());
    action.riskType = textField(value, "riskType").value_or(QString());
    // The contains test has to come first, because indexing a const JSON object with a missing key
    // is undefined behaviour.
    action.manualOnly = value.contains("manualOnly") && truthy(value["manualOnly"]);
    action.canContinue = value.contains("canContinue") && truthy(value["canContinue"]);
    action.resolution = textField(value, "resolution");
    if (const auto at = numberField(value, "resolvedAt"))
        action.resolvedAt = qint64(*at);
    return action;
}

Json UserActionRequest::toJson() const
{
    Json out = Json::object();
    out["mode"] = toStd(mode);
    out["command"] = toStd(command);
    out["title"] = toStd(title);
    out["reason"] = toStd(reason);
    out["riskType"] = toStd(riskType);
    out["manualOnly"] = manualOnly;
    out["canContinue"] = canContinue;
    // The two decision fields are written when set, so an undecided action reads back through
    // fromJson as undecided.
    if (resolution)
        out["resolution"] = toStd(*resolution);
    if (resolvedAt)
        out["resolvedAt"] = *resolvedAt;
    return out;
}

// With an earlier step of status "in_progress" and content "a", and a later one carrying just
// status "success", the result has content "a" and status "success".
AgentStep mergeStep(const AgentStep &earlier, const AgentStep &later)
{
    AgentStep merged = earlier;
    merged.stepType = later.stepType;
    merged.stepIndex = later.stepIndex;
    carry(merged.toolCallId, later.toolCallId);
    carry(merged.toolName, later.toolName);
    carry(merged.content, later.content);
    carry(merged.toolResult, later.toolResult);
    carry(merged.error, later.error);
    carry(merged.status, later.status);
    carry(merged.requiresApproval, later.requiresApproval);
    carry(merged.riskType, later.riskType);
    carry(merged.reason, later.reason);
    // The action is taken over as a whole, not field by field: a later request without a
    // resolution replaces an earlier one together with its resolution.
    carry(merged.userActionRequired, later.userActionRequired);
    return merged;
}

qsizetype mergeInto(StepList &steps, const AgentStep &partial)
{
    // From the end: a stream updates its newest steps. The list holds one step per
    // index and type, so the first match from either end is the same.
    for (qsizetype i = steps.size() - 1; i >= 0; --i) {
        // Both keys must agree, so a "thinking" step and a "tool_call" step with index 3 stay two
        // entries.
        if (steps[i].sameStepAs(partial)) {
            steps[i] = mergeStep(steps[i], partial);
            return i;
        }
    }
    steps.append(partial);
    return steps.size() - 1;
}

ToolResult parseToolResult(const QString &content)
{
    ToolResult result;
    const QString trimmed = content.trimmed();
    // Blank content leaves each optional field unset, as plain text does below.
    if (trimmed.isEmpty())
        return result;
    const auto parsed = parseJson(trimmed);
    if (!parsed || !parsed->is_object()) {
        result.text = trimmed;
        return result;
    }
    const Json &object = *parsed;
    // The first text field present wins, even when it is empty. An object with none of the three
    // shows its raw JSON, so the result does not vanish from the chat.
    if (auto output = textField(object, "output"))
        result.text = *output;
    else if (auto message = textField(object, "message"))
        result.text = *message;
    else if (auto text = textField(object, "content"))
        result.text = *text;
    else
        result.text = trimmed;
    result.requiresApproval = object.contains("requiresApproval") && truthy(object["requiresApproval"]);
    result.riskType = textField(object, "riskType");
    result.reason = textField(object, "reason");
    // The action stays unset when the value has no text "mode".
    if (object.contains("userActionRequired"))
        result.userActionRequired = UserActionRequest::fromJson(object["userActionRequired"]);
    return result;
}

QString describeAgentError(
    const AgentTexts &texts, const QString &text, const QString &errorCode, const QString &action)
{
    // Lowered once, so the words listed below must be lower case to match.
    const QString lower = text.toLower();
    auto mentions = [&lower](std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (lower.contains(QLatin1String(word)))
                return true;
        }
        return false;
    };
    QString message;
    // The order of the branches is the priority, and each tests code and text together. A text
    // with "401" and "timeout" reads as an authentication failure, and a matching word in an
    // earlier branch outranks an error code named in a later one.
    if (errorCode == QLatin1String("provider_auth_failed")
        || mentions({ "authentication failed", "401", "unauthorized", "invalid api key" }))
        message = texts.t(QStringLiteral("providerAuthFailed"));
    else if (errorCode == QLatin1String("provider_not_found") || mentions({ "404", "not found" }))
        message = texts.t(QStringLiteral("providerNotFound"));
    else if (errorCode == QLatin1String("provider_rate_limited") || mentions({ "429", "rate limit" }))
        message = texts.t(QStringLiteral("providerRateLimited"));
    else if (errorCode == QLatin1String("provider_rejected")
        || mentions({ "cyber_policy", "high-risk", "content_filter" }))
        message = texts.t(QStringLiteral("providerRejected"));
    else if (errorCode == QLatin1String("provider_timeout") || mentions({ "timeout", "timed out" }))
        message = texts.t(QStringLiteral("providerTimeout"));
    else if (errorCode == QLatin1String("provider_bad_request"))
        message = texts.t(QStringLiteral("providerBadRequest"));
    else if (errorCode == QLatin1String("quota_exceeded"))
        message = texts.t(QStringLiteral("quotaExceeded"), { { QStringLiteral("host"), texts.webHost } });
    else
        message = text;
    // The advice goes on its own line under whichever text was chosen, including the unchanged
    // original.
    if (!action.isEmpty())
        message += QLatin1Char('\n') + action;
    return message;
}

QString interruptionText(const QString &runLanguage)
{
    // Each language other than English gets the Chinese text.
    if (runLanguage == QLatin1String(LanguageStore::kEnglish))
        return QStringLiteral(
            "The AI stream was interrupted before a final answer was returned. The last tool output above "
            "may "
            "still be valid; reconnect the SSH terminal or send a follow-up message to continue diagnosis.");
    return QStringLiteral("AI 流式连接在返回最终回复前中断。上方执行步骤结果可能仍然有效；请确认 SSH "
                          "终端连接状态，或继续发送消息让我接着诊断。");
}

} // namespace corvane::agent
