#include "ActionMarkers.h"

namespace corvane::agent {

namespace {

QString commandBlock(const QString &command)
{
    return QStringLiteral("```bash\n") + command + QStringLiteral("\n```");
}

} // namespace

QString confirmMessage(const QString &command)
{
    return QString::fromLatin1(kConfirmMarker) + QLatin1Char('\n')
        + QStringLiteral("我已选择继续执行这条命令。只允许执行下面这一条命令，不要扩大范围：")
        + QStringLiteral("\n\n") + commandBlock(command);
}

QString executeMessage(const QString &command)
{
    return QString::fromLatin1(kManualDoneMarker) + QLatin1Char('\n')
        + QStringLiteral(
            "我已点击操作卡片将以下命令发送到当前 SSH 终端执行，请读取终端输出，继续做只读验证和后续诊断：")
        + QStringLiteral("\n\n") + commandBlock(command);
}

QString manualDoneMessage(const QString &command)
{
    return QString::fromLatin1(kManualDoneMarker) + QLatin1Char('\n')
        + QStringLiteral("我已在 SSH 终端手动完成以下操作，请继续做只读验证和后续诊断：")
        + QStringLiteral("\n\n") + commandBlock(command);
}

QString terminalInputMessage(const QString &key)
{
    return QString::fromLatin1(kStdinSentMarker) + QLatin1Char('\n')
        + QStringLiteral("已向当前 SSH 终端发送 ") + key + QStringLiteral("，请继续读取输出并判断下一步。");
}

} // namespace corvane::agent
