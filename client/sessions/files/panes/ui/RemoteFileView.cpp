/*
 * Mouse positions are turned into rows with indexAt(), and a click is reported on release, after
 * comparing it with the row and button state stored on press. Hovered row, spinner angle and drop
 * target are handed to the row delegate, each followed by a viewport repaint so the change shows.
 * Drags are checked by their mime formats first, then the resolver names the directory, and a drop
 * leaves as a signal with nothing uploaded here. Row -1 means no row.
 */
#include "RemoteFileView.h"

#include "FileRowDelegate.h"

#include "client/sessions/files/panes/DirectoryModel.h"
#include "client/sessions/files/panes/UploadPlan.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTimer>

namespace corvane::files {

RemoteFileView::RemoteFileView(FileRowDelegate *delegate, QWidget *parent)
    : QListView(parent)
    , m_delegate(delegate)
    , m_spin(new QTimer(this))
{
    // The view becomes the delegate's parent and destroys it, so a delegate created without a
    // parent can be passed in.
    delegate->setParent(this);
    setItemDelegate(delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, move events arrive only while a button is held and the hovered row would
    // not follow the pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_Hover);
    m_spin->setInterval(60);
    // A turn takes twelve ticks of 30 degrees, 720 ms in all; fmod brings 330 + 30 back to 0.
    connect(m_spin, &QTimer::timeout, this, [this] {
        static qreal angle = 0;
        angle = std::fmod(angle + 30, 360);
        m_delegate->setSpinnerAngle(angle);
        viewport()->update();
    });
}

void RemoteFileView::setSpinning(bool spinning)
{
    // An active timer is left alone, because start() would restart its interval and delay the next
    // tick.
    if (spinning && !m_spin->isActive())
        m_spin->start();
    else if (!spinning)
        m_spin->stop();
}

void RemoteFileView::setHoveredRow(int row)
{
    // Moves within one row stop here, so the viewport repaints only when the row changes.
    if (row == m_hoveredRow)
        return;
    m_hoveredRow = row;
    m_delegate->setHoveredRow(row);
    viewport()->update();
}

void RemoteFileView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressedRow = index.isValid() ? index.row() : -1;
    // The press counts as a button press only with the left button, on a row that shows the
    // button, inside its rectangle. With no filter set, every row has one.
    m_pressedButton = index.isValid() && event->button() == Qt::LeftButton
        && (!m_hasButton || m_hasButton(index.row()))
        && FileRowDelegate::buttonRect(visualRect(index)).contains(event->position().toPoint());
    QListView::mousePressEvent(event);
}

void RemoteFileView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    // While startDrag() runs, a release ends the drag and must not open the row.
    if (event->button() != Qt::LeftButton || m_dragging)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() != m_pressedRow)
        return;
    const bool onButton = (!m_hasButton || m_hasButton(index.row()))
        && FileRowDelegate::buttonRect(visualRect(index)).contains(event->position().toPoint());
    // The button fires only if press and release both hit it. A press beside it released on it
    // does nothing, while a release elsewhere in the pressed row activates the row.
    if (onButton && m_pressedButton)
        emit rowButtonClicked(index.row());
    else if (!onButton)
        emit rowActivated(index.row());
}

void RemoteFileView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    setHoveredRow(index.isValid() ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

void RemoteFileView::leaveEvent(QEvent *event)
{
    // No move event reports the pointer leaving, so the hover is cleared here.
    setHoveredRow(-1);
    QListView::leaveEvent(event);
}

void RemoteFileView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const bool menuKey = event->key() == Qt::Key_Menu
        || (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier);
    if (menuKey) {
        const QRect rect = current.isValid() ? visualRect(current) : QRect();
        // The menu opens at the current row's lower left corner, 24 pixels in, or near the
        // viewport's top left corner when no row is current.
        emit contextMenuWanted(current.isValid() ? current.row() : -1,
            viewport()->mapToGlobal(current.isValid() ? rect.bottomLeft() + QPoint(24, 0) : QPoint(24, 24)));
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && current.isValid()) {
        emit rowActivated(current.row());
        return;
    }
    QListView::keyPressEvent(event);
}

void RemoteFileView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // A keyboard request is replayed as the menu key, so both ways place the menu by the
        // current row and not by the pointer.
        QKeyEvent menu(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
        keyPressEvent(&menu);
        return;
    }
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // The row under the pointer becomes current before the signal, so the selection matches the
    // row the menu is for.
    if (index.isValid())
        setCurrentIndex(index);
    emit contextMenuWanted(index.isValid() ? index.row() : -1, event->globalPos());
}

bool RemoteFileView::acceptsDrop(const QMimeData *mime) const
{
    // Remote entries dragged within the panes are not uploads.
    if (mime->hasFormat(QString::fromLatin1(kRemoteEntryMime))
        && !mime->hasFormat(QString::fromLatin1(kLocalNodeMime)))
        return false;
    return mime->hasFormat(QString::fromLatin1(kLocalNodeMime)) || mime->hasUrls();
}

QString RemoteFileView::dropTargetAt(const QPoint &pos) const
{
    if (!m_resolveDrop)
        return {};
    const QModelIndex index = indexAt(pos);
    return m_resolveDrop(index.isValid() ? index.row() : -1);
}

// Called on each drag move: the highlighted path is refreshed every time, but the signal goes out
// only when hovering starts or ends.
void RemoteFileView::setDragTarget(const QString &path, bool hovering)
{
    m_delegate->setDropTargetPath(path);
    viewport()->update();
    if (hovering != m_dragHovering) {
        m_dragHovering = hovering;
        emit dragHoverChanged(hovering);
    }
}

void RemoteFileView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    // The base handler is skipped, so the model's own mime types do not decide; the action is set
    // to copy whatever the source proposed.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDragTarget(dropTargetAt(event->position().toPoint()), true);
}

void RemoteFileView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDragTarget(dropTargetAt(event->position().toPoint()), true);
}

void RemoteFileView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDragTarget({}, false);
    QListView::dragLeaveEvent(event);
}

void RemoteFileView::dropEvent(QDropEvent *event)
{
    const QString target = dropTargetAt(event->position().toPoint());
    // The highlight is cleared before the format check, so a refused drop leaves none behind.
    setDragTarget({}, false);
    if (!acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit dropped(target, event->mimeData());
}

void RemoteFileView::startDrag(Qt::DropActions supportedActions)
{
    // The base call returns only when the drag is over, so the flag covers its whole length.
    m_dragging = true;
    QListView::startDrag(supportedActions);
    m_dragging = false;
}

} // namespace corvane::files
