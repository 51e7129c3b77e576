/*
 * Holds the sidebar's icons as strokes in one shared coordinate system, and fits them to a target
 * rectangle through the painter's transform. The row delegate draws glyphs straight into its rows,
 * while the sidebar's buttons get the same drawing wrapped in an icon. Colour and angle are
 * arguments, so nothing is cached and a theme change or animation step means drawing again.
 */
#include "SidebarIcons.h"

#include "client/ui/PaintedPixmap.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::sidebar {

void drawGlyph(QPainter &p, Glyph glyph, const QRectF &rect, const QColor &color, qreal angle)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The shorter side decides, so a glyph stays square and centred in an oblong rectangle. A 14 x
    // 14 area scales by 0.875, which also thins the 1.5 pen to about 1.3 pixels.
    const qreal s = qMin(rect.width(), rect.height());
    // The origin moves to the centre before the rotation, so the glyph turns on the spot instead
    // of swinging around the rectangle's corner.
    p.translate(rect.center());
    if (angle != 0)
        p.rotate(angle);
    p.scale(s / 16.0, s / 16.0);
    // Drawn on a 16 x 16 grid centred on the origin.
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Import: // arrow down into a tray
        p.drawLine(QPointF(0, -6), QPointF(0, 2));
        p.drawPolyline(QPolygonF({ QPointF(-3.5, -1.5), QPointF(0, 2), QPointF(3.5, -1.5) }));
        p.drawPolyline(QPolygonF({ QPointF(-6, 2), QPointF(-6, 6), QPointF(6, 6), QPointF(6, 2) }));
        break;
    case Glyph::Export: // arrow up out of a tray
        p.drawLine(QPointF(0, 2), QPointF(0, -6));
        p.drawPolyline(QPolygonF({ QPointF(-3.5, -2.5), QPointF(0, -6), QPointF(3.5, -2.5) }));
        p.drawPolyline(QPolygonF({ QPointF(-6, 2), QPointF(-6, 6), QPointF(6, 6), QPointF(6, 2) }));
        break;
    case Glyph::Refresh: {
        // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. This one
        // runs from 60 to 340 degrees, leaving an 80-degree gap at the upper right with the
        // arrowhead at its 60-degree end.
        p.drawArc(QRectF(-5.5, -5.5, 11, 11), 60 * 16, 280 * 16);
        QPainterPath head;
        head.moveTo(2.2, -7.2);
        head.lineTo(3.2, -4.4);
        head.lineTo(0.4, -3.6);
        p.drawPath(head);
        break;
    }
    case Glyph::Edit:
        p.drawPolygon(QPolygonF(
            { QPointF(-5.5, 5.5), QPointF(-5, 2.5), QPointF(3, -5.5), QPointF(5.5, -3), QPointF(-2.5, 5) }));
        p.drawLine(QPointF(1.2, -3.7), QPointF(3.7, -1.2));
        break;
    case Glyph::Delete:
        p.drawLine(QPointF(-5.5, -4), QPointF(5.5, -4));
        p.drawPolyline(QPolygonF({ QPointF(-2, -4), QPointF(-2, -6), QPointF(2, -6), QPointF(2, -4) }));
        p.drawPolyline(QPolygonF({ QPointF(-4.2, -4), QPointF(-3.4, 6), QPointF(3.4, 6), QPointF(4.2, -4) }));
        p.drawLine(QPointF(-1, -1.5), QPointF(-1, 3.5));
        p.drawLine(QPointF(1, -1.5), QPointF(1, 3.5));
        break;
    case Glyph::ChevronDown:
        p.drawPolyline(QPolygonF({ QPointF(-4, -2), QPointF(0, 2), QPointF(4, -2) }));
        break;
    case Glyph::ChevronUp:
        p.drawPolyline(QPolygonF({ QPointF(-4, 2), QPointF(0, -2), QPointF(4, 2) }));
        break;
    case Glyph::Tag:
        p.drawPolygon(
            QPolygonF({ QPointF(-6, -6), QPointF(0, -6), QPointF(6, 0), QPointF(0, 6), QPointF(-6, 0) }));
        p.drawEllipse(QPointF(-3, -3), 1, 1);
        break;
    case Glyph::Check:
        p.drawPolyline(QPolygonF({ QPointF(-5, 0), QPointF(-1.5, 4), QPointF(5, -4) }));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(-4, -4), QPointF(4, 4));
        p.drawLine(QPointF(-4, 4), QPointF(4, -4));
        break;
    case Glyph::Spinner: {
        // A full faint ring with a brighter 100-degree arc starting at the top; the arc is what
        // makes the rotation visible.
        QColor faint = color;
        faint.setAlphaF(0.25);
        p.setPen(QPen(faint, 1.8));
        p.drawEllipse(QRectF(-5.5, -5.5, 11, 11));
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(-5.5, -5.5, 11, 11), 90 * 16, 100 * 16);
        break;
    }
    }
    p.restore();
}

// The result is a fixed picture with its colour and angle baked in, so callers must request a new
// icon after a theme change and for each animation frame. Without an application object the ratio
// falls back to 1.
QIcon glyphIcon(Glyph glyph, const QColor &color, int size, qreal angle)
{
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    return QIcon(paintedPixmap(QSize(size, size), ratio,
        [&](QPainter &painter) { drawGlyph(painter, glyph, QRectF(0, 0, size, size), color, angle); }));
}

} // namespace corvane::sidebar
