/*
 * Turns mouse drags and arrow keys into a new column width without owning that width. It asks
 * currentWidth for the starting value, lets sizeForDrag compute the result and hands it to apply.
 * A drag runs from a left press to a release, and m_dragging guards the application-wide cursor
 * pushed in between.
 */
#include "Divider.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace corvane::shell {

Divider::Divider(std::function<int()> currentWidth, SizeForDrag sizeForDrag, std::function<void(int)> apply,
    int gripWidth, QWidget *parent)
    : QWidget(parent)
    , m_currentWidth(std::move(currentWidth))
    , m_sizeForDrag(std::move(sizeForDrag))
    , m_apply(std::move(apply))
{
    setFixedWidth(gripWidth);
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::TabFocus);
}

Divider::~Divider()
{
    // Override cursors form an application-wide stack, so a handle destroyed in mid-drag must take
    // its own off or the resize cursor would stay.
    if (m_dragging)
        QApplication::restoreOverrideCursor();
}

void Divider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_startWidth = m_currentWidth();
    // Global coordinates are used because the handle itself moves as the width changes, which
    // would shift local ones.
    m_startX = qRound(event->globalPosition().x());
    QApplication::setOverrideCursor(Qt::SplitHCursor);
    update();
    event->accept();
}

void Divider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    // Computed from the width and position at the press, not from the last move, so rounding and
    // clamping do not add up.
    m_apply(m_sizeForDrag(m_startWidth, m_startX, qRound(event->globalPosition().x())));
    event->accept();
}

void Divider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return QWidget::mouseReleaseEvent(event);
    endDrag();
    event->accept();
}

void Divider::endDrag()
{
    m_dragging = false;
    QApplication::restoreOverrideCursor();
    update();
}

void Divider::setLine(const QColor &color, const QColor &activeColor, int lineWidth)
{
    m_line = color;
    m_activeLine = activeColor;
    m_lineWidth = lineWidth;
    update();
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool active = m_dragging || hasFocus();
    // Focus counts as active too, which shows keyboard users where they are; a 1 px line grows to
    // 2.
    const int line = active ? qMax(2, m_lineWidth) : m_lineWidth;
    p.fillRect(QRect((width() - line) / 2, 0, line, height()), active ? m_activeLine : m_line);
}

void Divider::keyPressEvent(QKeyEvent *event)
{
    const int step = event->key() == Qt::Key_Left ? -10 : event->key() == Qt::Key_Right ? 10 : 0;
    if (step == 0)
        return QWidget::keyPressEvent(event);
    const int width = m_currentWidth();
    // An arrow key is passed as a drag from 0 to 10 or -10, so the same bounds apply as with the
    // mouse.
    m_apply(m_sizeForDrag(width, 0, step));
    event->accept();
}

} // namespace corvane::shell
