#pragma once

// The card under a step that waits for the user: title, command, the information line
// and the buttons of the request. Pressing a button disables the card's buttons until
// its action has run; a decided card is rebuilt by its step with only "copy" left.

#include "client/agent/AgentTypes.h"
#include "client/agent/ui/ChatContext.h"
#include "client/core/async/Task.h"

#include <QFrame>

#include <functional>

class QPushButton;

namespace corvane::agent {

// Runs a card's button; resolves when the action is done (the terminal write returned).
using AsyncActionHandler = std::function<Task<void>(const UserActionRequest &action, const QString &kind)>;

class ActionCardWidget : public QFrame
{
    Q_OBJECT
public:
    ActionCardWidget(const ChatViewContext &context, const AgentStep &step, AsyncActionHandler handler,
        QWidget *parent = nullptr);

    QList<QPushButton *> buttons() const { return m_buttons; }

private:
    void run(const QString &kind);

    const ChatViewContext &m_context;
    UserActionRequest m_action;
    AsyncActionHandler m_handler;
    QList<QPushButton *> m_buttons;
};

} // namespace corvane::agent
