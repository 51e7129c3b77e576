#include "ElidedLabel.h"

#include <QEvent>

namespace corvane::agent {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The layout may squeeze it to nothing; the text adapts instead of pushing the
    // toolbar's buttons out of the panel.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    // One line: a line break in an error text would otherwise be drawn as a box or cut
    // the label in half.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line == m_full)
        return;
    m_full = line;
    setToolTip(m_full);
    setAccessibleName(m_full);
    setAccessibleDescription(m_full);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return { 0, QLabel::minimumSizeHint().height() };
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

void ElidedLabel::elide()
{
    const int room = contentsRect().width();
    const QString shown = room > 0 ? fontMetrics().elidedText(m_full, Qt::ElideMiddle, room) : m_full;
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace corvane::agent
