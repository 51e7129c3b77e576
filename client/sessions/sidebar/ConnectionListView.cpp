/*
 * Turns mouse, keyboard and context-menu input on the connection list into two signals that carry
 * the row's id, leaving it to the receiver to act. The buttons inside a row are only painted, so
 * each hit test asks ConnectionRowDelegate::partAt with the row's visual rectangle, the same
 * geometry the painting uses. A click needs both halves: the press stores row and part, and the
 * release emits only if it lands on the same pair.
 */
#include "ConnectionListView.h"

#include "ConnectionListModel.h"

#include "client/core/i18n/LanguageStore.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>

namespace corvane {

using Part = ConnectionRowDelegate::Part;

ConnectionListView::ConnectionListView(const LanguageStore *language, QWidget *parent)
    : QListView(parent)
    , m_language(language)
{
    // The base class may measure one row and reuse its size for the rest, which holds because the
    // delegate's height is constant.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Together with WA_Hover on the viewport, this lets the delegate see State_MouseOver while no
    // button is held.
    setMouseTracking(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAttribute(Qt::WA_Hover);
    verticalScrollBar()->setSingleStep(26);
}

QString ConnectionListView::idAt(const QModelIndex &index) const
{
    return index.data(ConnectionListModel::IdRole).toString();
}

// Stores what was pressed before the base class reacts. The persistent index follows its row if
// the model shifts rows before the release, and turns invalid if the row is removed, so a click
// cannot move to a neighbour.
void ConnectionListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressed = index;
    m_pressedPart = index.isValid()
        ? ConnectionRowDelegate::partAt(visualRect(index), event->position().toPoint())
        : Part::None;
    QListView::mousePressEvent(event);
}

// Only the left button activates. Pressing on Delete and releasing on Edit in the same row emits
// nothing, so sliding off a button cancels it.
void ConnectionListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index != m_pressed)
        return;
    const Part part = ConnectionRowDelegate::partAt(visualRect(index), event->position().toPoint());
    if (part != m_pressedPart)
        return;
    if (part == Part::None)
        emit rowActivated(idAt(index));
    else
        emit partActivated(idAt(index), part);
}

// Acts on the current row, not the one under the pointer. Handled keys return before the base
// class sees them, so Space does not also change the selection; a plain G falls through to the
// list's type-ahead search.
void ConnectionListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (index.isValid()) {
        const QString id = idAt(index);
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit rowActivated(id);
            return;
        case Qt::Key_F2:
            emit partActivated(id, Part::Edit);
            return;
        case Qt::Key_Delete:
            emit partActivated(id, Part::Delete);
            return;
        case Qt::Key_Space:
            emit partActivated(id, Part::Details);
            return;
        case Qt::Key_G:
            if (event->modifiers() & Qt::ControlModifier) {
                emit partActivated(id, Part::EditGroup);
                return;
            }
            break;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

void ConnectionListView::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu opened from the keyboard has no meaningful pointer position, so it belongs to the
    // current row.
    const QModelIndex index
        = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid())
        return;
    const QString id = idAt(index);
    const bool expanded = index.data(ConnectionListModel::ExpandedRole).toBool();
    QMenu menu(this);
    // The id and part are captured by value, so an entry still names its connection if the model
    // changes while the menu is open.
    auto add = [&](const char *key, Part part, const QKeySequence &keys) {
        QAction *action = menu.addAction(m_language->t(QLatin1String(key)));
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, [this, id, part] { emit partActivated(id, part); });
    };
    add("editConnection", Part::Edit, QKeySequence(Qt::Key_F2));
    add(expanded ? "hideDetails" : "showDetails", Part::Details, QKeySequence(Qt::Key_Space));
    add("editGroup", Part::EditGroup, QKeySequence(Qt::CTRL | Qt::Key_G));
    menu.addSeparator();
    add("deleteConnection", Part::Delete, QKeySequence(Qt::Key_Delete));
    menu.exec(event->globalPos());
}

// Off the buttons, or below the last row, the event goes on to the base class.
bool ConnectionListView::viewportEvent(QEvent *event)
{
    // Tooltips name the painted buttons, as their accessible names would.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            const char *key = nullptr;
            switch (ConnectionRowDelegate::partAt(visualRect(index), help->pos())) {
            case Part::Edit:
                key = "editConnection";
                break;
            case Part::Delete:
                key = "deleteConnection";
                break;
            case Part::Details:
                key = index.data(ConnectionListModel::ExpandedRole).toBool() ? "hideDetails" : "showDetails";
                break;
            case Part::EditGroup:
                key = "editGroup";
                break;
            case Part::None:
                break;
            }
            if (key) {
                QToolTip::showText(help->globalPos(), m_language->t(QLatin1String(key)), viewport());
                return true;
            }
        }
    }
    return QListView::viewportEvent(event);
}

} // namespace corvane
