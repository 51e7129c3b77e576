#pragma once

// The list both file panes draw their rows in: a QListView with uniform rows (only the
// rows in view are laid out and painted) that turns clicks, the row button, the context
// menu key and drops into signals. Keyboard: Enter opens the current row, the menu key
// or Shift+F10 opens its context menu.

#include <QListView>

#include <functional>

class QTimer;

namespace corvane::files {

class FileRowDelegate;

class RemoteFileView : public QListView
{
    Q_OBJECT
public:
    RemoteFileView(FileRowDelegate *delegate, QWidget *parent = nullptr);

    FileRowDelegate *rowDelegate() const { return m_delegate; }
    // The directory a drop over `row` (-1: the empty area) goes to; empty refuses it.
    void setDropTargetResolver(std::function<QString(int row)> resolve)
    {
        m_resolveDrop = std::move(resolve);
    }
    // Whether the row button is shown for a row.
    void setRowButtonFilter(std::function<bool(int row)> hasButton) { m_hasButton = std::move(hasButton); }
    // Turns the spinner of folders being listed.
    void setSpinning(bool spinning);
    bool dragHovering() const { return m_dragHovering; }

signals:
    void rowActivated(int row);
    void rowButtonClicked(int row);
    // `row` -1: the empty area.
    void contextMenuWanted(int row, const QPoint &globalPos);
    void dropped(const QString &targetDirectory, const QMimeData *mime);
    void dragHoverChanged(bool hovering);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool acceptsDrop(const QMimeData *mime) const;
    QString dropTargetAt(const QPoint &pos) const;
    void setHoveredRow(int row);
    void setDragTarget(const QString &path, bool hovering);

    FileRowDelegate *m_delegate;
    std::function<QString(int)> m_resolveDrop;
    std::function<bool(int)> m_hasButton;
    QTimer *m_spin;
    int m_hoveredRow = -1;
    int m_pressedRow = -1;
    bool m_pressedButton = false;
    bool m_dragHovering = false;
    bool m_dragging = false;
};

} // namespace corvane::files
