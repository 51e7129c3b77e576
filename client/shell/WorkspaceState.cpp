/*
 * Holds the view state that panels share and announces each change through signals. The setters
 * store the new value before emitting, so a slot that reads the state back sees the new one, and
 * setting an equal value emits no change signal. Switching tabs also drives the terminal flags,
 * while the drag helpers only compute widths and leave the state alone.
 */
#include "WorkspaceState.h"

#include <QtGlobal>

namespace corvane::shell {

void WorkspaceState::setActiveTab(const QString &tab)
{
    if (tab != QLatin1String(kServers) && tab != QLatin1String(kFiles) && tab != QLatin1String(kSftp))
        return;
    const bool changed = tab != m_activeTab;
    m_activeTab = tab;
    // Runs even when the tab is already active, so choosing "files" again emits fileTabEntered
    // again but not activeTabChanged.
    if (tab != QLatin1String(kServers)) {
        setTerminalInFront(false);
        emit fileTabEntered(tab);
    }
    if (changed)
        emit activeTabChanged(tab);
}

void WorkspaceState::setSidebarVisible(bool visible)
{
    if (visible == m_sidebarVisible)
        return;
    m_sidebarVisible = visible;
    emit sidebarChanged();
}

void WorkspaceState::setSidebarWidth(int width)
{
    // Clamped before the comparison: at 500, a request for 600 changes nothing and emits nothing.
    width = qBound(kSidebarMin, width, kSidebarMax);
    if (width == m_sidebarWidth)
        return;
    m_sidebarWidth = width;
    emit sidebarChanged();
}

void WorkspaceState::setChatVisible(bool visible)
{
    if (visible == m_chatVisible)
        return;
    m_chatVisible = visible;
    emit chatChanged();
}

void WorkspaceState::setChatWidth(int width)
{
    width = qBound(kChatMin, width, kChatMax);
    if (width == m_chatWidth)
        return;
    m_chatWidth = width;
    emit chatChanged();
}

void WorkspaceState::setTerminalInFront(bool front)
{
    if (front == m_terminalInFront)
        return;
    m_terminalInFront = front;
    emit terminalChanged();
}

void WorkspaceState::requestTerminal()
{
    if (m_activeTab != QLatin1String(kServers))
        return;
    // Taken before both flags are overwritten, so one signal covers both.
    const bool changed = !m_terminalOpened || !m_terminalInFront;
    m_terminalOpened = true;
    m_terminalInFront = true;
    if (changed)
        emit terminalChanged();
}

void WorkspaceState::setMonitorOpen(bool open)
{
    if (open == m_monitorOpen)
        return;
    m_monitorOpen = open;
    emit monitorOpenChanged(open);
}

void WorkspaceState::setActiveTerminalSession(const QString &sessionId)
{
    if (sessionId == m_activeTerminalSession)
        return;
    m_activeTerminalSession = sessionId;
    emit activeTerminalSessionChanged(sessionId);
}

int WorkspaceState::sidebarWidthForDrag(int startWidth, int startX, int x)
{
    return qBound(kSidebarMin, startWidth + (x - startX), kSidebarMax);
}

int WorkspaceState::chatWidthForDrag(int startWidth, int startX, int x)
{
    // Moving left widens the chat: from 400, a drag from x 900 to 850 gives 450.
    return qBound(kChatMin, startWidth - (x - startX), kChatMax);
}

} // namespace corvane::shell
