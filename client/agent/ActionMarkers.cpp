/*
 * Builds the texts that tell the agent what the user decided on an action card, and gives each
 * decision its recorded word. decisionMessage picks the builder; the three command messages share
 * withCommand, while the answer to a prompt carries its key inside the sentence and has no code
 * block. The marker comes first and ends with a line feed, so it stands alone on the first line.
 */
#include "ActionMarkers.h"

namespace corvane::agent {

namespace {

// A marker, the sentence under it and the command in a fenced block.
QString withCommand(const char *marker, const QString &sentence, const QString &command)
{
    return QString::fromLatin1(marker) + QLatin1Char('\n') + sentence + QStringLiteral("\n\n```bash\n")
        + command + QStringLiteral("\n```");
}

} // namespace

QString confirmMessage(const QString &command)
{
    return withCommand(kConfirmMarker,
        QStringLiteral("我已选择继续执行这条命令。只允许执行下面这一条命令，不要扩大范围："), command);
}

QString executeMessage(const QString &command)
{
    // Shares its marker with manualDoneMessage, so only the sentence tells the agent that the card
    // sent the command and the terminal output is still to be read.
    return withCommand(kManualDoneMarker,
        QStringLiteral(
            "我已点击操作卡片将以下命令发送到当前 SSH 终端执行，请读取终端输出，继续做只读验证和后续诊断："),
        command);
}

QString manualDoneMessage(const QString &command)
{
    return withCommand(kManualDoneMarker,
        QStringLiteral("我已在 SSH 终端手动完成以下操作，请继续做只读验证和后续诊断："), command);
}

QString terminalInputMessage(const QString &key)
{
    return QString::fromLatin1(kStdinSentMarker) + QLatin1Char('\n')
        + QStringLiteral("已向当前 SSH 终端发送 ") + key + QStringLiteral("，请继续读取输出并判断下一步。");
}

QString decisionResolution(ActionDecision decision)
{
    switch (decision) {
    case ActionDecision::Continue:
        return QStringLiteral("confirmed");
    case ActionDecision::ManualDone:
        return QStringLiteral("manual_done");
    case ActionDecision::ManualExecuted:
        return QStringLiteral("manual_executed");
    case ActionDecision::TerminalInput:
        return QStringLiteral("stdin_sent");
    case ActionDecision::Cancel:
        // Leaves the switch for the last return, so a value outside the enumerators also reads as
        // canceled.
        break;
    }
    return QStringLiteral("canceled");
}

std::optional<QString> decisionMessage(ActionDecision decision, const QString &command, const QString &key)
{
    switch (decision) {
    case ActionDecision::Continue:
        return confirmMessage(command);
    case ActionDecision::ManualDone:
        return manualDoneMessage(command);
    case ActionDecision::ManualExecuted:
        return executeMessage(command);
    case ActionDecision::TerminalInput:
        return terminalInputMessage(key);
    case ActionDecision::Cancel:
        // Gives no text at all, not an empty one, so a caller can tell that there is nothing to
        // send.
        break;
    }
    return std::nullopt;
}

} // namespace corvane::agent
