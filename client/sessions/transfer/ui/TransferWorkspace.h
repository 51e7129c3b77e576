#pragma once

// The "sftp" main area: the local half of the transfer workspace. Local folders open
// with the folder picker (or arrive by dropping), show as tabs and trees; any node
// uploads to the remote directory chosen in the sidebar's transfer pane, and a remote
// file dragged from that pane downloads into the top of the active folder.
//
// Keyboard: Ctrl+O opens a folder, Ctrl+U (or the row's menu) uploads the current node,
// Escape cancels the running transfer.

#include "client/sessions/transfer/TransferController.h"

#include <QFrame>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTreeView;

namespace corvane {
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::files {
class TransferProgressPanel;
}

namespace corvane::transfer {

class LocalTreeModel;

class TransferWorkspace : public QFrame
{
    Q_OBJECT
public:
    TransferWorkspace(TransferController *controller, LanguageStore *language, ThemeStore *theme,
        QWidget *parent = nullptr);

    // The folder picker (empty: cancelled); a seam for tests.
    void setFolderPicker(std::function<QString(QWidget *parent)> picker) { m_picker = std::move(picker); }

    TransferController *controller() const { return m_controller; }
    QPushButton *openButton() const { return m_open; }
    QTabBar *folderTabs() const { return m_tabs; }
    QTreeView *tree() const { return m_tree; }
    LocalTreeModel *model() const { return m_model; }
    QWidget *emptyState() const { return m_empty; }
    QLabel *dropOverlay() const { return m_overlay; }
    files::TransferProgressPanel *progressPanel() const { return m_progressPanel; }

    void openFolder();
    // Handles a drop: a remote entry downloads, local files and folders become a folder.
    void handleDrop(const QMimeData *mime);
    void uploadIndex(const QModelIndex &index);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshFolders();
    void refreshTree();
    void retranslate();
    void restyle();
    void showOverlay(bool shown);
    void fitHeader();

    TransferController *m_controller;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    std::function<QString(QWidget *)> m_picker;
    QHBoxLayout *m_headerRow = nullptr;
    int m_fullOpenWidth = -1; // the open button with its text; -1: measure again
    QLabel *m_title;
    QPushButton *m_open;
    QTabBar *m_tabs;
    QStackedWidget *m_stack;
    QWidget *m_empty;
    QLabel *m_emptyTitle;
    QLabel *m_emptyHint;
    QTreeView *m_tree;
    LocalTreeModel *m_model;
    files::TransferProgressPanel *m_progressPanel;
    QLabel *m_overlay;
    QStringList m_expanded;
};

} // namespace corvane::transfer
