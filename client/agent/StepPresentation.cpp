/*
 * Works out what the chat displays for steps and messages, as plain values without any widget.
 * Badge, title and detail are read from a single step, where a user's decision outranks the step's
 * status. settledPause() rewrites a copy of a message after a decision, sharing resolutionKey()
 * with toolTitle() so both word a decision alike. showsContentBelowSteps() compares the message
 * text with its last result to avoid showing the same text twice. The functions keep no state
 * between calls beyond constant lookup tables and a compiled pattern.
 */
#include "StepPresentation.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace corvane::agent {

StepBadge stepBadge(const AgentStep &step)
{
    const auto &action = step.userActionRequired;
    // A decision comes first, because the step may still carry requiresApproval and "in_progress"
    // from when it was waiting. Resolutions other than the two named here, such as "manual_done",
    // show as "done".
    if (action && action->decided()) {
        if (*action->resolution == QLatin1String("canceled"))
            return { QStringLiteral("canceled"), QStringLiteral("danger") };
        if (*action->resolution == QLatin1String("confirmed"))
            return { QStringLiteral("confirmed"), QStringLiteral("accent") };
        return { QStringLiteral("done"), QStringLiteral("accent") };
    }
    const QString status = step.status.value_or(QString());
    // Tested before the status: the run folder gives steps that wait for approval the status
    // "in_progress", which would otherwise show as "running".
    if (step.requiresApproval.value_or(false))
        return { QStringLiteral("approval"), QStringLiteral("warning") };
    if (status == QLatin1String("failure"))
        return { QStringLiteral("fail"), QStringLiteral("danger") };
    if (status == QLatin1String("in_progress"))
        return { QStringLiteral("running"), QStringLiteral("accent") };
    if (status == QLatin1String("stopped"))
        return { QStringLiteral("stopped"), QStringLiteral("dim") };
    if (status == QLatin1String("success") && step.stepType == QLatin1String("result"))
        return { QStringLiteral("done"), QStringLiteral("success") };
    if (status == QLatin1String("success"))
        return { QStringLiteral("checked"), QStringLiteral("dim") };
    // Reached when the status is missing or is none of the values above.
    return { QStringLiteral("queued"), QStringLiteral("dim") };
}

QString stepBadgeText(const StepBadge &badge, const AgentTexts &texts)
{
    if (badge.text.isEmpty())
        return {};
    // Builds the key from the badge text with its first letter raised: "fail" becomes
    // "stepBadgeFail".
    const QString key = QStringLiteral("stepBadge") + badge.text.left(1).toUpper() + badge.text.mid(1);
    const QString text = texts.t(key);
    // Getting the key itself back is taken as having no translation, and the raw text is shown in
    // capitals, such as "FAIL".
    return text == key ? badge.text.toUpper() : text;
}

QString stepLabel(const AgentStep &step, const AgentTexts &texts)
{
    if (step.stepType == QLatin1String("thinking"))
        return texts.t(QStringLiteral("thinking"));
    if (step.stepType == QLatin1String("tool_call"))
        return texts.t(QStringLiteral("toolExecution"));
    if (step.stepType == QLatin1String("result"))
        return texts.t(QStringLiteral("result"));
    return step.stepType;
}

QString toolTitle(const AgentStep &step, const AgentTexts &texts)
{
    const QString name = step.toolName.value_or(QString());
    const auto &action = step.userActionRequired;
    if (name == QLatin1String("executeCommand") && action) {
        const QString resolution = action->resolution.value_or(QString());
        if (resolution.isEmpty())
            return texts.t(action->manualOnly ? QStringLiteral("manualActionRequired")
                                              : QStringLiteral("commandWaitingApproval"));
        // A resolution without a key falls through to the table below, so the title is then the
        // general one for executeCommand.
        if (const QString key = resolutionKey(resolution); !key.isEmpty())
            return texts.t(key);
    }
    static const QHash<QString, QString> tools {
        { QStringLiteral("repoDocsFetch"), QStringLiteral("toolReadDocs") },
        { QStringLiteral("webSearch"), QStringLiteral("toolWebSearch") },
        { QStringLiteral("serverPreflight"), QStringLiteral("toolServerPreflight") },
        { QStringLiteral("executeCommand"), QStringLiteral("toolExecuteCommand") },
        { QStringLiteral("deploymentPlan"), QStringLiteral("toolDeploymentPlan") },
    };
    if (tools.contains(name))
        return texts.t(tools.value(name));
    return name.isEmpty() ? texts.t(QStringLiteral("unknownTool")) : name;
}

QString stepDetail(const AgentStep &step)
{
    // An empty field is passed over just like an unset one, so an empty toolResult does not hide
    // the content or the error.
    for (const auto *field : { &step.toolResult, &step.content, &step.error }) {
        if (field->has_value() && !(*field)->isEmpty())
            return **field;
    }
    return {};
}

QString cutText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // The dots come on top of the limit: "abcdefg" cut at 5 gives "abcde...", eight characters.
    // The limit counts UTF-16 units, as QString does.
    return text.left(limit) + QStringLiteral("...");
}

std::optional<QString> resultSummary(const QString &detail)
{
    QString text = detail;
    // CRLF pairs must go first; replacing single '\r' before them would turn each pair into two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text = text.trimmed();
    // All three marks must be present, so other command output yields nullopt and gets no summary.
    if (!text.contains(QLatin1String("current_user")) || !text.contains(QLatin1String("current_database"))
        || !text.contains(QLatin1String("(1 row)")))
        return std::nullopt;
    // Matches a line of exactly two cells: " app | shop " gives "app" and "shop". A rule such as
    // "-----+-----" has no bar and does not match.
    static const QRegularExpression pair(
        QStringLiteral("^\\s*([A-Za-z0-9_.$-]+)\\s*\\|\\s*([A-Za-z0-9_.$-]+)\\s*$"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const auto match = pair.match(line);
        if (!match.hasMatch())
            continue;
        // Skips the header row, which has the same two-cell form as the data row.
        if (match.captured(1) == QLatin1String("current_user")
            || match.captured(2) == QLatin1String("current_database"))
            continue;
        return QStringLiteral("处理成功：PostgreSQL 连接验证通过。当前数据库用户为 %1，当前数据库为 "
                              "%2。这表示数据库凭据可用，命令执行成功。")
            .arg(match.captured(1), match.captured(2));
    }
    // Reached when no data row fits the pattern, for instance because a name holds a character
    // outside the allowed set; the summary then names neither user nor database.
    return QStringLiteral("处理成功：PostgreSQL 连接验证通过，数据库查询返回了 1 行结果。");
}

bool showsContentBelowSteps(const AgentMessage &message)
{
    const QString content = message.content.trimmed();
    if (content.isEmpty())
        return false;
    if (!message.steps)
        return true;
    // Searches from the end for the last result that has text; results with neither content nor
    // error are skipped. If none is found, the message text is shown.
    for (auto it = message.steps->crbegin(); it != message.steps->crend(); ++it) {
        if (it->stepType != QLatin1String("result"))
            continue;
        const QString text
            = !it->content.value_or(QString()).isEmpty() ? *it->content : it->error.value_or(QString());
        if (text.isEmpty())
            continue;
        return text.trimmed() != content;
    }
    return true;
}

QString resolutionKey(const QString &resolution)
{
    static const QHash<QString, QString> keys {
        { QStringLiteral("confirmed"), QStringLiteral("actionConfirmed") },
        { QStringLiteral("manual_executed"), QStringLiteral("manualActionExecuted") },
        { QStringLiteral("manual_done"), QStringLiteral("manualActionCompleted") },
        { QStringLiteral("stdin_sent"), QStringLiteral("terminalInputSent") },
        { QStringLiteral("canceled"), QStringLiteral("actionCanceled") },
    };
    // An unknown resolution gives the empty string that QHash returns by default, and callers test
    // for it.
    return keys.value(resolution);
}

AgentMessage settledPause(const AgentMessage &message, const AgentTexts &texts)
{
    if (!message.steps)
        return message;
    AgentMessage shown = message;
    std::optional<UserActionRequest> decided;
    for (AgentStep &step : *shown.steps) {
        if (step.userActionRequired) {
            // Remembers the latest action only if it is decided; an undecided one clears an
            // earlier decision, so the result after it keeps its waiting text. Steps that carry an
            // action are not rewritten themselves.
            decided = step.userActionRequired->decided() ? step.userActionRequired : std::nullopt;
            continue;
        }
        if (!decided || step.stepType != QLatin1String("result")
            || step.status.value_or(QString()) != QLatin1String("success"))
            continue;
        // Only decided actions are stored above, which is what allows the resolution to be read
        // here without a test. One without a key is shown as its raw value.
        const QString key = resolutionKey(*decided->resolution);
        const QString text = key.isEmpty() ? *decided->resolution : texts.t(key);
        // Must be read before the content is replaced, since it is compared with the message text
        // below.
        const QString waited = step.content.value_or(QString()).trimmed();
        step.content = text;
        // The badge follows the decision (a copy for the view: the store keeps the
        // action on its own step).
        step.userActionRequired = decided;
        if (!waited.isEmpty() && shown.content.trimmed() == waited)
            shown.content = text;
        // One decision rewrites one result; later results keep their own text until another
        // decided action appears.
        decided.reset();
    }
    return shown;
}

QString messageTime(qint64 timestamp, const QString &language)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(timestamp);
    // The locale is fixed by the chat language, not the system. In local time, 13:05 on March 7
    // reads "03/07 01:05 PM" in English and "03/07 13:05" otherwise.
    if (language == QLatin1String(LanguageStore::kEnglish))
        return QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(time, QStringLiteral("MM/dd hh:mm AP"));
    return QLocale(QLocale::Chinese, QLocale::China).toString(time, QStringLiteral("MM/dd HH:mm"));
}

QString attachmentSize(qint64 bytes)
{
    // The units are powers of 1024: 1023 gives "1023 B", 1024 gives "1.0 KB", 1536 gives "1.5 KB"
    // and 1048576 gives "1.0 MB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}

} // namespace corvane::agent
