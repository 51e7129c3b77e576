#pragma once

// The "files" tab of the workspace: the strip of open files above, and below it the
// file editor (built the first time it is shown) with, once a terminal was opened, the
// terminal in front of it or beside it in a split with a draggable divider.

#include "client/sessions/editor/LazyView.h"

#include <QPointer>
#include <QWidget>

namespace corvane {
class Dialogs;
class LanguageStore;
class ThemeStore;
namespace files {
class FileExplorerStore;
}
namespace shell {
class WorkspaceState;
}
} // namespace corvane

namespace corvane::editor {

class FilesLayoutState;
class FilesTabStrip;
class SplitDivider;

class FilesTabLayout : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDivider = 4;

    // `terminalSlot` is where the terminal view appears in this tab (see ViewHandoff);
    // `editorFactory` builds the file editor on first use.
    FilesTabLayout(files::FileExplorerStore *store, shell::WorkspaceState *workspace, LanguageStore *language,
        ThemeStore *theme, Dialogs *dialogs, LazyView::Factory editorFactory, QWidget *terminalSlot,
        QWidget *parent = nullptr);
    ~FilesTabLayout() override;

    FilesLayoutState *layoutState() const { return m_layout; }
    FilesTabStrip *strip() const { return m_strip; }
    LazyView *editorHost() const { return m_editor; }
    QWidget *terminalSlot() const { return m_terminalSlot; }
    SplitDivider *divider() const { return m_divider; }
    QWidget *contentArea() const { return m_content; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void retranslate();
    void restyle();

    files::FileExplorerStore *m_store;
    shell::WorkspaceState *m_workspace;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    FilesLayoutState *m_layout;
    FilesTabStrip *m_strip;
    QWidget *m_content;
    LazyView *m_editor;
    QPointer<QWidget> m_terminalSlot;
    SplitDivider *m_divider;
};

// The handle between the editor and the terminal in a split. Dragging sets the
// terminal's size from the pointer's distance to the far edge of the content area;
// arrow keys move it by 10 px.
class SplitDivider : public QWidget
{
    Q_OBJECT
public:
    SplitDivider(FilesLayoutState *layout, QWidget *area, QWidget *parent);

    bool horizontal() const;
    bool dragging() const { return m_dragging; }
    // The drag as it would go with the pointer at `pos` (content-area coordinates).
    void dragTo(QPoint pos);
    void setColors(const QColor &line, const QColor &active);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    FilesLayoutState *m_layout;
    QWidget *m_area;
    QColor m_line;
    QColor m_active;
    bool m_dragging = false;
};

} // namespace corvane::editor
