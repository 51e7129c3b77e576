/*
 * Keeps a placeholder label in a stacked layout until the first show event queues a zero-delay
 * timer, whose build() runs the factory, brings the result to the front and emits built().
 */
#include "client/sessions/editor/LazyView.h"

#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace corvane::editor {

LazyView::LazyView(Factory factory, QWidget *parent)
    : QWidget(parent)
    , m_factory(std::move(factory))
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(this);
    m_placeholder->setObjectName(QStringLiteral("lazyPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setProperty("role", QStringLiteral("dim"));
    m_stack->addWidget(m_placeholder);
}

void LazyView::setPlaceholderText(const QString &text)
{
    m_placeholder->setText(text);
}

QWidget *LazyView::build()
{
    if (m_view || !m_factory)
        return m_view;
    m_view = m_factory(this);
    m_factory = nullptr;
    m_stack->addWidget(m_view);
    m_stack->setCurrentWidget(m_view);
    emit built(m_view);
    return m_view;
}

void LazyView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_scheduled stays set, so hiding and showing again before the timer fires queues no second
    // build. If build() is called directly in between, the timer's call just returns the existing
    // view.
    if (m_view || m_scheduled)
        return;
    // Paint the placeholder first; the view follows on the next turn of the loop.
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] { build(); });
}

} // namespace corvane::editor
