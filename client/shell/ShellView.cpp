/*
 * Shows either the sign-in view or a workspace as the current page of one stack. The constructor
 * puts up the sign-in view without a controller; attach() brings the session, and from then on its
 * signedInChanged signal runs applyState(), which creates and drops the pages. Workspace builders
 * and connections can arrive before or after attach(): both are stored, given to the workspace
 * that exists and given again to each one built later. The style sheet is set on this root, so it
 * reaches whichever page is current.
 */
#include "ShellView.h"

#include "ShellServices.h"
#include "ShellStyle.h"
#include "SignInView.h"
#include "WorkspaceShell.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QStackedLayout>

namespace corvane::shell {

ShellView::ShellView(const ShellContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    setObjectName(QStringLiteral("shellRoot"));
    setAttribute(Qt::WA_StyledBackground);
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_signIn = new SignInView(context.language, context.theme, this);
    m_stack->addWidget(m_signIn);
    connect(context.theme, &ThemeStore::themeChanged, this, &ShellView::applyStyle);
    connect(context.settings, &SettingsStore::settingsChanged, this, &ShellView::applyStyle);
    applyStyle();
}

ShellView::~ShellView() = default;

void ShellView::attach(ShellServices *services, const ShellContext &context)
{
    m_services = services;
    m_context = context;
    // These three fields overwrite what the caller's context held, because applyState() builds the
    // workspace from m_context and must find the services' own objects there.
    m_context.session = services->session();
    m_context.billing = services->billing();
    m_context.auth = services->session()->auth();
    connect(services->session(), &ShellSession::signedInChanged, this, &ShellView::applyState);
    if (m_connections)
        services->session()->setConnections(m_connections);
    applyState();
    // If the view was shown before attach(), showEvent() had no services to run the hooks on, so
    // they run here. Otherwise the first showEvent() runs them.
    if (m_shown)
        services->session()->runFirstDisplayHooks();
}

void ShellView::addWorkspaceBuilder(WorkspaceBuilder builder)
{
    if (m_workspace)
        builder(*m_workspace);
    m_builders.push_back(std::move(builder));
}

void ShellView::setConnections(ShellConnections *connections)
{
    m_connections = connections;
    if (m_services)
        m_services->session()->setConnections(connections);
    if (m_workspace)
        m_workspace->setConnections(connections);
}

void ShellView::applyState()
{
    const bool signedIn = m_services && m_services->session()->isSignedIn();
    if (!signedIn) {
        if (m_workspace) {
            m_stack->removeWidget(m_workspace);
            // The sign-out can start in the workspace's own account menu, so its widgets may still
            // be on the call stack. Clearing the pointer at once lets the next sign-in build a new
            // workspace even while this one waits for deletion.
            m_workspace->deleteLater();
            m_workspace = nullptr;
        }
        if (!m_signIn) {
            m_signIn = new SignInView(m_context.language, m_context.theme, this);
            m_stack->addWidget(m_signIn);
        }
        m_signIn->setController(m_services ? m_services->signIn() : nullptr);
        m_stack->setCurrentWidget(m_signIn);
        return;
    }
    // The sign-in view goes before the workspace is built: the workspace reuses what it
    // held instead of adding to it, and a signed-in session does not carry a view it
    // never shows. Signing out builds it again.
    if (m_signIn) {
        m_signIn->setController(nullptr);
        m_stack->removeWidget(m_signIn);
        delete m_signIn;
        m_signIn = nullptr;
    }
    if (!m_workspace) {
        m_workspace = new WorkspaceShell(m_context, this);
        m_workspace->setConnections(m_connections);
        for (const WorkspaceBuilder &builder : m_builders)
            builder(*m_workspace);
        m_stack->addWidget(m_workspace);
    }
    m_stack->setCurrentWidget(m_workspace);
}

void ShellView::applyStyle()
{
    setStyleSheet(buildShellStyleSheet(m_context.theme->colors(), m_context.settings->uiFontSize()));
}

void ShellView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (m_services)
        m_services->session()->runFirstDisplayHooks();
}

} // namespace corvane::shell
