/*
 * Moves one widget between slots: each slot made here has this object as its event filter, and its
 * Show event pulls the view into that slot's layout.
 */
#include "client/sessions/editor/ViewHandoff.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

namespace corvane::editor {

ViewHandoff::ViewHandoff(QWidget *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
}

QWidget *ViewHandoff::createSlot(QWidget *parent)
{
    auto *slot = new QWidget(parent);
    slot->setObjectName(QStringLiteral("viewSlot"));
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    slot->installEventFilter(this);
    // The first slot holds the view from the start, so it has a parent at once.
    if (m_view && !m_view->parentWidget())
        moveInto(slot);
    return slot;
}

QWidget *ViewHandoff::currentSlot() const
{
    return m_view ? m_view->parentWidget() : nullptr;
}

bool ViewHandoff::eventFilter(QObject *watched, QEvent *event)
{
    // createSlot() installs the filter on plain widgets with a layout, which the cast and
    // moveInto() rely on.
    if (event->type() == QEvent::Show)
        moveInto(static_cast<QWidget *>(watched));
    return QObject::eventFilter(watched, event);
}

void ViewHandoff::moveInto(QWidget *slot)
{
    if (!m_view || m_view->parentWidget() == slot)
        return;
    // Adding the view to this layout reparents it, which takes it out of its previous slot.
    slot->layout()->addWidget(m_view);
    m_view->show();
}

} // namespace corvane::editor
