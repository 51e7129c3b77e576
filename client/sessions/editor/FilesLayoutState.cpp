/*
 * Holds how the editor and the terminal share the files area, and picks the connection the file
 * views work on. The setters emit only on a real change, so setting the current value again wakes
 * no listener. followFileConnection ties the workspace and connection signals to
 * chooseFileConnection, which first selects a connection if none is current and then moves the
 * explorer to the choice.
 */
#include "client/sessions/editor/FilesLayoutState.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/sidebar/ConnectionFilter.h"
#include "client/shell/WorkspaceState.h"

#include <QPointer>

#include <algorithm>

namespace corvane::editor {

void FilesLayoutState::setLayout(Layout layout)
{
    if (layout == m_layout)
        return;
    m_layout = layout;
    emit layoutChanged();
}

// Leaves the stored size alone: a 700 px vertical split shows as 600 in a horizontal one and is
// 700 again after switching back.
int FilesLayoutState::splitSizeFor(Layout layout) const
{
    if (layout == Layout::SplitHorizontal)
        return std::clamp(m_splitSize, kHorizontalMin, kHorizontalMax);
    if (layout == Layout::SplitVertical)
        return std::clamp(m_splitSize, kVerticalMin, kVerticalMax);
    return m_splitSize;
}

void FilesLayoutState::setSplitSize(int size)
{
    if (m_layout == Layout::SplitHorizontal)
        size = std::clamp(size, kHorizontalMin, kHorizontalMax);
    else if (m_layout == Layout::SplitVertical)
        size = std::clamp(size, kVerticalMin, kVerticalMax);
    // Compared after the clamp, so dragging on beyond a bound emits nothing more.
    if (size == m_splitSize)
        return;
    m_splitSize = size;
    emit splitSizeChanged(size);
}

int FilesLayoutState::horizontalSplitForDrag(int areaBottom, int pointerY)
{
    return std::clamp(areaBottom - pointerY, kHorizontalMin, kHorizontalMax);
}

int FilesLayoutState::verticalSplitForDrag(int areaRight, int pointerX)
{
    return std::clamp(areaRight - pointerX, kVerticalMin, kVerticalMax);
}

QPoint FilesLayoutState::menuPosition(QPoint pointer, QSize window)
{
    return { std::min(pointer.x(), window.width() - kMenuMargin),
        std::min(pointer.y(), window.height() - kMenuMargin) };
}

std::optional<QString> chooseFileConnection(ConnectionStore &connections, files::FileExplorerStore &explorer)
{
    const std::optional<QString> chosen = sidebar::preferredConnectionId(connections);
    if (!chosen)
        return std::nullopt;
    if (!connections.currentConnectionId())
        connections.selectConnection(*chosen);
    // This runs on every list change while a file tab is active, so an explorer already on the
    // choice is not switched again.
    if (explorer.activeConnectionId() != chosen)
        explorer.switchConnection(*chosen);
    return chosen;
}

void followFileConnection(
    shell::WorkspaceState *workspace, ConnectionStore *connections, files::FileExplorerStore *explorer)
{
    // The connections below end with `workspace`, their context object. The explorer is neither
    // sender nor context and may go first, so it is held weakly.
    QPointer<ConnectionStore> registry(connections);
    QPointer<files::FileExplorerStore> files(explorer);
    auto choose = [workspace, registry, files] {
        if (registry && files)
            chooseFileConnection(*registry, *files);
    };
    // The connection signals arrive whatever tab is active, so they are filtered here.
    auto chooseWhileFiles = [workspace, choose] {
        const QString tab = workspace->activeTab();
        if (tab == QLatin1String(shell::WorkspaceState::kFiles)
            || tab == QLatin1String(shell::WorkspaceState::kSftp))
            choose();
    };
    QObject::connect(workspace, &shell::WorkspaceState::fileTabEntered, workspace, choose);
    QObject::connect(connections, &ConnectionStore::connectionsChanged, workspace, chooseWhileFiles);
    QObject::connect(connections, &ConnectionStore::connectionUpdated, workspace, chooseWhileFiles);
    QObject::connect(connections, &ConnectionStore::currentConnectionIdChanged, workspace, chooseWhileFiles);
}

} // namespace corvane::editor
