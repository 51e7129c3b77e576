#include "ActionCards.h"

namespace corvane::agent {

ActionTraits actionTraits(const UserActionRequest &action)
{
    ActionTraits traits;
    traits.manual = action.manualOnly || action.mode == QLatin1String("manual_command");
    traits.privileged = action.riskType == QLatin1String("PRIVILEGE_CHANGE");
    traits.manualStyle = traits.manual || traits.privileged;
    traits.terminalInput = action.mode == QLatin1String("terminal_input");
    traits.decided = action.decided();
    return traits;
}

std::optional<QString> approvalLabelKey(const AgentStep &step)
{
    if (!step.requiresApproval.value_or(false))
        return std::nullopt;
    if (step.userActionRequired && step.userActionRequired->decided())
        return std::nullopt;
    static const QStringList blocked { QStringLiteral("DELETE_ROOT"), QStringLiteral("FORMAT_DISK"),
        QStringLiteral("WRITE_DISK"), QStringLiteral("POWER_OFF"), QStringLiteral("FIREWALL_CHANGE"),
        QStringLiteral("PRIVILEGE_CHANGE") };
    return blocked.contains(step.riskType.value_or(QString())) ? QStringLiteral("blockedByPolicy")
                                                               : QStringLiteral("approvalRequired");
}

ActionCardContent actionCardContent(const AgentStep &step, const AgentTexts &texts)
{
    ActionCardContent content;
    const UserActionRequest action = step.userActionRequired.value_or(UserActionRequest {});
    const ActionTraits traits = actionTraits(action);
    if (traits.decided) {
        static const QHash<QString, QString> keys {
            { QStringLiteral("confirmed"), QStringLiteral("actionConfirmed") },
            { QStringLiteral("canceled"), QStringLiteral("actionCanceled") },
            { QStringLiteral("manual_executed"), QStringLiteral("manualActionExecuted") },
            { QStringLiteral("manual_done"), QStringLiteral("manualActionCompleted") },
            { QStringLiteral("stdin_sent"), QStringLiteral("terminalInputSent") },
        };
        const QString key = keys.value(*action.resolution);
        content.title = key.isEmpty() ? *action.resolution : texts.t(key);
    } else if (!action.title.isEmpty()) {
        content.title = action.title;
    } else {
        content.title = texts.t(
            traits.manualStyle ? QStringLiteral("manualActionRequired") : QStringLiteral("approvalRequired"));
    }
    content.command = action.command;

    QStringList details;
    if (!action.riskType.isEmpty())
        details.append(action.riskType);
    if (!action.reason.isEmpty())
        details.append(action.reason);
    const auto label = approvalLabelKey(step);
    if (label)
        content.info = texts.t(*label);
    if (!details.isEmpty()) {
        if (!content.info.isEmpty())
            content.info += QStringLiteral(" · ");
        content.info += details.join(QStringLiteral(" · "));
    }

    if (traits.decided) {
        content.tone = *action.resolution == QLatin1String("canceled") ? QStringLiteral("danger")
                                                                       : QStringLiteral("accent");
    } else {
        content.tone = traits.manual ? QStringLiteral("danger") : QStringLiteral("warning");
        content.textTone = traits.manualStyle ? QStringLiteral("danger") : QStringLiteral("warning");
    }
    return content;
}

QList<ActionButton> actionButtons(const UserActionRequest &action)
{
    const ActionTraits traits = actionTraits(action);
    const bool pending = !traits.decided;
    const bool hasCommand = !action.command.isEmpty();
    QList<ActionButton> buttons;
    if (action.canContinue && !traits.manualStyle && pending)
        buttons.append({ QStringLiteral("continue"), QStringLiteral("continueExecution"), true });
    if (traits.terminalInput && pending) {
        buttons.append({ QStringLiteral("stdin_enter"), QStringLiteral("sendEnter"), true });
        buttons.append({ QStringLiteral("stdin_yes"), QStringLiteral("sendYes"), false });
        buttons.append({ QStringLiteral("stdin_no"), QStringLiteral("sendNo"), false });
    }
    // A command only the user may run (formatting a disk) is never run from the card:
    // copying it is what the card offers first.
    if (hasCommand)
        buttons.append({ QStringLiteral("copy"), QStringLiteral("copyCommand"), traits.manual && pending });
    if (traits.manualStyle && !traits.manual && hasCommand && pending)
        buttons.append({ QStringLiteral("manual_execute"), QStringLiteral("executeInTerminal"), true });
    if (traits.manualStyle && pending)
        buttons.append({ QStringLiteral("manual_done"), QStringLiteral("manualDoneContinue"), false });
    if (pending)
        buttons.append({ QStringLiteral("cancel"), QStringLiteral("cancel"), false });
    return buttons;
}

std::optional<QString> resolutionFor(const QString &kind)
{
    if (kind == QLatin1String("continue"))
        return QStringLiteral("confirmed");
    if (kind == QLatin1String("manual_execute"))
        return QStringLiteral("manual_executed");
    if (kind == QLatin1String("manual_done"))
        return QStringLiteral("manual_done");
    if (kind == QLatin1String("stdin_enter") || kind == QLatin1String("stdin_yes")
        || kind == QLatin1String("stdin_no"))
        return QStringLiteral("stdin_sent");
    if (kind == QLatin1String("cancel"))
        return QStringLiteral("canceled");
    return std::nullopt;
}

} // namespace corvane::agent
