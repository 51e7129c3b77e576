/*
 * Paints one metric as a rounded box without child widgets. setContent() and setPalette() store
 * what they are given and ask for a repaint; paintEvent() then works down the box with a running y
 * through label, value, bar and detail, with the trend to the right of the first two. sizeHint()
 * adds up the same constants and gaps, so a change to the vertical layout has to be made in both
 * places.
 */
#include "MetricCard.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace corvane::monitor {

namespace {

constexpr int kPad = 12;
constexpr int kBarHeight = 6;
constexpr int kTrendWidth = 96;

} // namespace

// Starting from the default theme's palette lets the card paint before setPalette() is first
// called.
MetricCard::MetricCard(QWidget *parent)
    : QWidget(parent)
    , m_palette(ThemeStore::palette(QString::fromLatin1(ThemeStore::kDefaultTheme)))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MetricCard::setContent(const CardContent &content)
{
    m_content = content;
    // The figures are painted rather than held in labels, so assistive tools can read them just
    // through these two properties.
    setAccessibleName(content.label + QLatin1Char(' ') + content.value);
    setAccessibleDescription(content.detail);
    update();
}

// Hides QWidget::setPalette() by name; this one takes the theme's colours, which paintEvent()
// reads directly.
void MetricCard::setPalette(const Palette &palette)
{
    m_palette = palette;
    update();
}

QColor MetricCard::barColor() const
{
    switch (barLevel(m_content.percent)) {
    case BarLevel::None:
        return QColor(m_palette.textDim);
    case BarLevel::Critical:
        return QColor(QStringLiteral("#ef4444"));
    case BarLevel::Warning:
        return QColor(QStringLiteral("#f59e0b"));
    case BarLevel::Normal:
        break;
    }
    return QColor(m_palette.accent);
}

QSize MetricCard::sizeHint() const
{
    const QFontMetrics fm(font());
    // Three text lines, the bar, and 14 for the gaps of 2 and 4 plus 8 for the larger value font.
    // With a font height of 16 this gives 24 + 48 + 14 + 6 + 6 = 98.
    return { 280, kPad * 2 + fm.height() * 3 + 14 + kBarHeight + 6 };
}

QSize MetricCard::minimumSizeHint() const
{
    return { 200, sizeHint().height() };
}

void MetricCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(box, 8, 8);
    p.fillPath(frame, QColor(m_palette.bgSecondary));
    p.setPen(QPen(QColor(m_palette.border), 1));
    p.drawPath(frame);

    const QRect inner = rect().adjusted(kPad, kPad, -kPad, -kPad);
    QFont small = font();
    // QFont::pixelSize() is -1 for a font set in points, so the resolved size is taken from
    // QFontInfo.
    small.setPixelSize(std::max(10, QFontInfo(font()).pixelSize() - 1));
    QFont big = font();
    big.setPixelSize(QFontInfo(font()).pixelSize() + 8);
    big.setWeight(QFont::DemiBold);
    const QFontMetrics smallFm(small), bigFm(big);

    const QColor bar = barColor();
    // The label and value stop 8 pixels short of the trend: a card 280 wide has 256 inside its
    // padding and leaves 256 - 96 - 8 = 152 for text.
    const int textWidth = inner.width() - kTrendWidth - 8;

    // Label, then the value under it.
    p.setFont(small);
    p.setPen(QColor(m_palette.textDim));
    int y = inner.top();
    p.drawText(QRect(inner.left(), y, textWidth, smallFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
        smallFm.elidedText(m_content.label, Qt::ElideRight, textWidth));
    y += smallFm.height() + 2;
    p.setFont(big);
    p.setPen(QColor(m_palette.text));
    p.drawText(QRect(inner.left(), y, textWidth, bigFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
        bigFm.elidedText(m_content.value, Qt::ElideRight, textWidth));

    // The trend sits right of the value, in the bar's colour.
    const QRectF trendArea(
        inner.right() - kTrendWidth + 1, inner.top() + 2, kTrendWidth, smallFm.height() + bigFm.height() - 2);
    // Without a percentage the bar's colour is the dim text colour, so the trend takes the accent
    // to stay visible.
    paintTrend(p, trendArea, barLevel(m_content.percent) == BarLevel::None ? QColor(m_palette.accent) : bar);
    y += bigFm.height() + 4;

    // The bar: the track always, the fill as wide as the percentage.
    const QRectF track(inner.left(), y, inner.width(), kBarHeight);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, kBarHeight / 2.0, kBarHeight / 2.0);
    p.fillPath(trackPath, QColor(m_palette.bgTertiary));
    const double share = barShare();
    if (share > 0) {
        QRectF fill = track;
        // The fill is at least as wide as it is high, so its rounded ends keep their shape: 1% of
        // a 256-pixel track would be 2.56 and is drawn as 6.
        fill.setWidth(std::max<double>(kBarHeight, track.width() * share));
        QPainterPath fillPath;
        fillPath.addRoundedRect(fill, kBarHeight / 2.0, kBarHeight / 2.0);
        p.fillPath(fillPath, bar);
    }
    y += kBarHeight + 6;

    // paintTrend() can leave the painter without a pen, so font and pen are set again before the
    // detail text.
    p.setFont(small);
    p.setPen(QColor(m_palette.textDim));
    p.drawText(QRect(inner.left(), y, inner.width(), smallFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
        smallFm.elidedText(m_content.detail, Qt::ElideRight, inner.width()));
}

void MetricCard::paintTrend(QPainter &p, const QRectF &area, const QColor &color) const
{
    const auto &points = m_content.trend;
    // The baseline shows where the trend will appear before there are two readings.
    QColor base = QColor(m_palette.border);
    p.setPen(QPen(base, 1, Qt::DotLine));
    p.drawLine(QPointF(area.left(), area.bottom()), QPointF(area.right(), area.bottom()));
    if (points.size() < 2)
        return;
    // Readings above trendMax stretch the scale instead of being cut off: with trendMax 4 and a
    // peak of 6, a reading of 4 is drawn at two thirds of the height.
    double top = m_content.trendMax;
    for (const auto &v : points)
        if (v)
            top = std::max(top, *v);
    // Keeps the division below from dividing by zero when the scale and the readings are all 0.
    if (top <= 0)
        top = 1;
    // Readings are spaced by position, not by time, so the whole width is used from the second one
    // on: 60 readings lie 96 / 59, about 1.6 pixels, apart.
    const double step = area.width() / double(std::max<std::size_t>(points.size() - 1, 1));
    QPainterPath line, fill;
    bool open = false;
    QPointF first, last;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A missing reading keeps its place on the axis and ends the run; the next present one
        // begins with moveTo(), so no line bridges the gap.
        if (!points[i]) {
            open = false;
            continue;
        }
        const double share = std::clamp(*points[i] / top, 0.0, 1.0);
        const QPointF pt(area.left() + step * double(i), area.bottom() - share * area.height());
        if (!open) {
            line.moveTo(pt);
            if (fill.isEmpty())
                first = pt;
            open = true;
        } else {
            line.lineTo(pt);
        }
        last = pt;
    }
    // A soft area under the line (one run from the first to the last reading).
    fill = line;
    fill.lineTo(last.x(), area.bottom());
    fill.lineTo(first.x(), area.bottom());
    fill.closeSubpath();
    QColor soft = color;
    soft.setAlpha(48);
    p.fillPath(fill, soft);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(line);
    // The brush is set after the line is drawn, because drawPath() would otherwise fill the path
    // with it.
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(last, 2.5, 2.5);
}

} // namespace corvane::monitor
