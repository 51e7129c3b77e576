#pragma once

// What an action card shows and does, as data: the properties a user-action request
// implies, the title, information line and tone of its card, the buttons in their
// order, the resolution each button records and the marker messages that tell the
// agent what the user decided. The widget and the handler only act on these.

#include "client/agent/ActionMarkers.h"
#include "client/agent/AgentTypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane::agent {

struct ActionTraits
{
    bool manual = false; // only the user may run it
    bool privileged = false; // changes users, groups or permissions
    bool manualStyle = false; // manual or privileged
    bool terminalInput = false; // a prompt of the shell waits for an answer
    bool decided = false;
};
ActionTraits actionTraits(const UserActionRequest &action);

// "blockedByPolicy" or "approvalRequired" while a step that needs approval is pending.
std::optional<QString> approvalLabelKey(const AgentStep &step);

struct ActionCardContent
{
    QString title;
    QString command;
    QString info; // empty: no information line
    QString tone; // the card's frame: "accent", "danger" or "warning"
    QString textTone; // title and information line: "danger", "warning" or "" (normal)
};
ActionCardContent actionCardContent(const AgentStep &step, const AgentTexts &texts);

struct ActionButton
{
    QString kind; // "continue", "stdin_enter", "stdin_yes", "stdin_no", "copy", "manual_execute",
                  // "manual_done", "cancel"
    QString textKey;
    bool primary = false;
};
QList<ActionButton> actionButtons(const UserActionRequest &action);

// The resolution a button records; none for "copy" (and unknown kinds).
std::optional<QString> resolutionFor(const QString &kind);

} // namespace corvane::agent
