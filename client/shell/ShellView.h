#pragma once

// The client's root view: the signed-out screen or the workspace, following the sign-in
// state. At start, while the access token is still being read back from the credential
// store, the locked preview shows on its own; once the shell's models are attached the
// sign-in card or a fresh workspace replaces it. Every sign-in builds a new workspace
// and runs the registered workspace builders on it (that is where the other panels
// fill its places); sign-out drops it.

#include "ShellContext.h"
#include "ShellServices.h"
#include "WorkspaceShell.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace corvane::shell {

class ShellConnections;
class SignInView;

class ShellView : public QWidget
{
    Q_OBJECT
public:
    using WorkspaceBuilder = std::function<void(WorkspaceShell &workspace)>;

    // `context` needs language, theme and settings; the rest arrives with attach().
    ShellView(const ShellContext &context, QWidget *parent = nullptr);
    ~ShellView() override;

    // The sign-in state exists: from now on the view follows it. `services` outlives
    // this view or is its parent's sibling; `context` completes the first one.
    void attach(ShellServices *services, const ShellContext &context);
    // Runs on every new workspace (at once on the current one).
    void addWorkspaceBuilder(WorkspaceBuilder builder);
    void setConnections(ShellConnections *connections);

    WorkspaceShell *workspace() const { return m_workspace; }
    // Only while signed out (and before the sign-in state is known).
    SignInView *signInView() const { return m_signIn; }
    const ShellContext &context() const { return m_context; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyState();
    void applyStyle();

    ShellContext m_context;
    QPointer<ShellServices> m_services;
    QPointer<ShellConnections> m_connections;
    QStackedLayout *m_stack;
    SignInView *m_signIn = nullptr;
    QPointer<WorkspaceShell> m_workspace;
    std::vector<WorkspaceBuilder> m_builders;
    bool m_shown = false;
};

} // namespace corvane::shell
