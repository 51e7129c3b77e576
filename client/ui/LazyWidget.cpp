#include "client/ui/LazyWidget.h"

#include <QVBoxLayout>

namespace corvane {

LazyWidget::LazyWidget(Factory factory, QWidget *parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

QWidget *LazyWidget::build()
{
    if (m_view || !m_factory)
        return m_view;
    auto factory = std::move(m_factory);
    m_factory = nullptr;
    m_view = factory(this);
    if (!m_view)
        return nullptr;
    layout()->addWidget(m_view);
    // Shown now, not a turn later as a widget added to a visible parent would be: whoever
    // opened the panel sees it (and its focus) at once.
    if (isVisible())
        m_view->show();
    emit built(m_view);
    return m_view;
}

void LazyWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    build();
}

} // namespace corvane
