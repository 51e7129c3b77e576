#pragma once

// The strip above the files tab's content: the layout buttons (once a terminal was
// opened), one button per open editor tab with its close mark and menu, and the counter
// that opens the list of open files. It scrolls sideways without a scroll bar.

#include <QFrame>
#include <QMenu>
#include <QPointer>

class QHBoxLayout;
class QLabel;

class QScrollArea;
class QToolButton;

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
class FileTabButton;

class FilesTabStrip : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static constexpr int kTabMaxWidth = 200;
    static constexpr int kLabelsFromWidth = 1280;

    FilesTabStrip(files::FileExplorerStore *store, shell::WorkspaceState *workspace, FilesLayoutState *layout,
        LanguageStore *language, ThemeStore *theme, Dialogs *dialogs, QWidget *parent = nullptr);
    ~FilesTabStrip() override;

    QToolButton *terminalButton() const { return m_terminal; }
    QToolButton *splitHorizontalButton() const { return m_splitH; }
    QToolButton *splitVerticalButton() const { return m_splitV; }
    QToolButton *counterButton() const { return m_counter; }
    QLabel *prompt() const { return m_prompt; }
    QList<FileTabButton *> tabButtons() const { return m_tabs; }

    // The tab menu for `key`, opened at `globalPos` kept 200 px inside the window.
    QMenu *openTabMenu(const QString &key, QPoint globalPos);
    QMenu *tabMenu() const { return m_tabMenu; }
    // Where the last tab menu was asked to open, in window coordinates (the platform
    // may still move it to keep it on screen).
    QPoint tabMenuPosition() const { return m_tabMenuPosition; }
    // The list of open files below the counter.
    QMenu *openOpenedFilesMenu();
    QMenu *openedFilesMenu() const { return m_openedMenu; }

    void activate(const QString &key);
    void close(const QString &key);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildTabs();
    void refreshActive();
    void refreshLayoutButtons();
    void retranslate();
    void restyle();

    files::FileExplorerStore *m_store;
    shell::WorkspaceState *m_workspace;
    FilesLayoutState *m_layout;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    Dialogs *m_dialogs;

    QToolButton *m_terminal;
    QToolButton *m_splitH;
    QToolButton *m_splitV;
    QFrame *m_layoutGroup;
    QScrollArea *m_scroll;
    QWidget *m_tabsHost;
    QHBoxLayout *m_tabsRow;
    QLabel *m_prompt;
    QToolButton *m_counter;
    QList<FileTabButton *> m_tabs;
    QPointer<QMenu> m_tabMenu;
    QPoint m_tabMenuPosition;
    QPointer<QMenu> m_openedMenu;
};

// One open file in the strip: its name (elided), highlighted when active, a close mark
// on hover (and on the active tab); left click activates, right click opens the menu.
// From the keyboard: Enter activates, Delete closes, the menu key opens the menu.
class FileTabButton : public QFrame
{
    Q_OBJECT
public:
    FileTabButton(const QString &key, const QString &name, const QString &path, QWidget *parent);

    QString key() const { return m_key; }
    QString name() const;
    void setActive(bool active);
    bool isActive() const { return m_active; }
    void setModified(bool modified);
    QToolButton *closeButton() const { return m_close; }

signals:
    void activated(const QString &key);
    void closeRequested(const QString &key);
    void menuRequested(const QString &key, QPoint globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void refreshClose();

    QString m_key;
    QString m_name;
    QLabel *m_label;
    QToolButton *m_close;
    bool m_active = false;
    bool m_hover = false;
};

} // namespace corvane::editor
