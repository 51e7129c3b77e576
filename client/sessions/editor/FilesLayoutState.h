#pragma once

// The view state of the "files" tab for the life of one workspace: how the editor and
// the terminal share the main area and how big the terminal part is, plus the rules of
// its dividers and menus. Nothing of it is stored.

#include <QObject>
#include <QPoint>
#include <QSize>

#include <optional>

namespace corvane {
class ConnectionStore;
namespace files {
class FileExplorerStore;
}
namespace shell {
class WorkspaceState;
}
} // namespace corvane

namespace corvane::editor {

class FilesLayoutState : public QObject
{
    Q_OBJECT
public:
    // Tabs: the editor or the terminal fills the area. SplitHorizontal: editor above,
    // terminal below. SplitVertical: editor left, terminal right.
    enum class Layout { Tabs, SplitHorizontal, SplitVertical };

    static constexpr int kInitialSplit = 300;
    static constexpr int kHorizontalMin = 150;
    static constexpr int kHorizontalMax = 600;
    static constexpr int kVerticalMin = 250;
    static constexpr int kVerticalMax = 800;
    static constexpr int kMenuMargin = 200;

    using QObject::QObject;

    Layout layout() const { return m_layout; }
    void setLayout(Layout layout);
    // Height (horizontal split) or width (vertical split) of the terminal part.
    int splitSize() const { return m_splitSize; }
    // Held within the bounds of the current split layout.
    void setSplitSize(int size);
    // The size shown for a layout: the stored one within that layout's bounds.
    int splitSizeFor(Layout layout) const;

    // While the divider is dragged: the terminal takes what lies between the pointer and
    // the bottom (right) edge of the main area, within bounds.
    static int horizontalSplitForDrag(int areaBottom, int pointerY);
    static int verticalSplitForDrag(int areaRight, int pointerX);
    // Where the tab menu opens: at the pointer, but at least 200 px from the right and
    // bottom edges of the window.
    static QPoint menuPosition(QPoint pointer, QSize window);

signals:
    void layoutChanged();
    void splitSizeChanged(int size);

private:
    Layout m_layout = Layout::Tabs;
    int m_splitSize = kInitialSplit;
};

// The connection the file views work on when "files" or "sftp" is entered: the
// preferred connection (the current one when connected, else the first connected one,
// else the first one). It becomes the current connection when none is selected, and
// the explorer switches to it unless it is already there. Returns the choice.
std::optional<QString> chooseFileConnection(ConnectionStore &connections, files::FileExplorerStore &explorer);
// Makes the choice whenever "files" or "sftp" is entered, and again whenever the
// connection list or the current connection changes while one of them is active, so it
// holds even while the sidebar is hidden. Lives as long as `workspace`.
void followFileConnection(
    shell::WorkspaceState *workspace, ConnectionStore *connections, files::FileExplorerStore *explorer);

} // namespace corvane::editor
