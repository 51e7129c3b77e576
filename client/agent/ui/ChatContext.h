#pragma once

// What the chat's widgets share: texts, colours, and the ways out of the panel (the
// browser, the clipboard, the action cards of the next layer).

#include "client/agent/AgentTypes.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QString>

#include <functional>

class QWidget;

namespace corvane::agent {

// The kind of button pressed on an action card ("confirm", "cancel", ...).
using ActionHandler = std::function<void(const UserActionRequest &action, const QString &kind)>;
// Builds the card for a step that carries a user action; null: the panel's plain card.
using ActionCardFactory = std::function<QWidget *(
    const QString &messageId, const AgentStep &step, const ActionHandler &handler, QWidget *parent)>;

struct ChatViewContext
{
    const LanguageStore *language = nullptr;
    const ThemeStore *theme = nullptr;
    std::function<void(const QString &url)> openUrl;
    std::function<bool(const QString &text)> copyText;
    ActionCardFactory actionCard;
    ActionHandler actionHandler;
    // A run may take thousands of steps: a message shows its newest `visibleSteps` and
    // keeps the older ones behind a button that reveals `earlierStepsBatch` more per
    // press, so an update lays out a bounded number of steps. 0 shows all of them.
    int visibleSteps = 30;
    int earlierStepsBatch = 50;

    QString t(const QString &key, const TextVars &vars = {}) const
    {
        return language ? language->t(key, vars) : key;
    }
    Palette colors() const { return theme ? theme->colors() : ThemeStore::palette(QStringLiteral("dark")); }
};

} // namespace corvane::agent
