/*
 * Paints the shell's line icons from vector strokes and hands them out as pixmaps and icons.
 * glyphIcon asks glyphPixmap for one picture per ratio from iconPixelRatios; glyphPixmap sets the
 * painter's scale and pen, and draw then adds the strokes of the glyph. draw relies on that
 * set-up, as it chooses no colour or line width itself. The colour is fixed in the pixels, so a
 * new colour needs a new icon.
 */
#include "ShellIcons.h"

#include "client/ui/PaintedPixmap.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::shell {

namespace {

// Drawn on a 24-unit grid, scaled to the pixmap.
void draw(QPainter &p, Glyph glyph)
{
    // There is no default branch: a Glyph value without a case here paints no strokes, so a new
    // glyph needs its case as well as its enum entry.
    switch (glyph) {
    case Glyph::Sidebar:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2.5, 2.5);
        p.drawLine(QPointF(9, 4), QPointF(9, 20));
        break;
    case Glyph::Plus:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        break;
    case Glyph::Person:
        p.drawEllipse(QPointF(12, 8.5), 3.8, 3.8);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse: the shoulders rise from y 20 to y 14 and fall again.
        p.drawArc(QRectF(4.5, 14, 15, 12), 0, 180 * 16);
        break;
    case Glyph::Chat: {
        QPainterPath path;
        path.moveTo(5, 5);
        path.lineTo(19, 5);
        path.quadTo(21, 5, 21, 7);
        path.lineTo(21, 15);
        path.quadTo(21, 17, 19, 17);
        path.lineTo(10, 17);
        path.lineTo(6, 20.5);
        path.lineTo(6, 17);
        path.lineTo(5, 17);
        path.quadTo(3, 17, 3, 15);
        path.lineTo(3, 7);
        path.quadTo(3, 5, 5, 5);
        p.drawPath(path);
        p.drawPoint(QPointF(8, 11));
        p.drawPoint(QPointF(12, 11));
        p.drawPoint(QPointF(16, 11));
        break;
    }
    case Glyph::Terminal:
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2.5, 2.5);
        p.drawPolyline(QPolygonF({ QPointF(7, 9), QPointF(10, 12), QPointF(7, 15) }));
        p.drawLine(QPointF(12, 15), QPointF(17, 15));
        break;
    case Glyph::Servers:
        p.drawRoundedRect(QRectF(4, 4, 16, 7), 2, 2);
        p.drawRoundedRect(QRectF(4, 13, 16, 7), 2, 2);
        p.drawPoint(QPointF(8, 7.5));
        p.drawPoint(QPointF(8, 16.5));
        break;
    case Glyph::Files: {
        QPainterPath path;
        path.moveTo(6, 3);
        path.lineTo(14, 3);
        path.lineTo(19, 8);
        path.lineTo(19, 21);
        path.lineTo(6, 21);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({ QPointF(14, 3), QPointF(14, 8), QPointF(19, 8) }));
        break;
    }
    case Glyph::Transfer:
        p.drawLine(QPointF(5, 8), QPointF(19, 8));
        p.drawPolyline(QPolygonF({ QPointF(15, 4), QPointF(19, 8), QPointF(15, 12) }));
        p.drawLine(QPointF(5, 16), QPointF(19, 16));
        p.drawPolyline(QPolygonF({ QPointF(9, 12), QPointF(5, 16), QPointF(9, 20) }));
        break;
    case Glyph::Card:
        p.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
        p.drawLine(QPointF(3, 10), QPointF(21, 10));
        p.drawLine(QPointF(6, 15), QPointF(10, 15));
        break;
    case Glyph::Gear: {
        p.drawEllipse(QPointF(12, 12), 3, 3);
        for (int i = 0; i < 8; ++i) {
            // save and restore undo the turn in each round, so spoke 3 stands at 135 degrees and
            // not at the sum of the earlier turns.
            p.save();
            p.translate(12, 12);
            p.rotate(i * 45);
            p.drawLine(QPointF(0, -6), QPointF(0, -8.5));
            p.restore();
        }
        p.drawEllipse(QPointF(12, 12), 6, 6);
        break;
    }
    case Glyph::Check:
        p.drawPolyline(QPolygonF({ QPointF(5, 12.5), QPointF(10, 17), QPointF(19, 7) }));
        break;
    case Glyph::Lock:
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        // The arc ends at the ellipse's middle, y 10; the two short lines carry the shackle down
        // to the body's top edge at y 11.
        p.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
        p.drawLine(QPointF(8, 10), QPointF(8, 11));
        p.drawLine(QPointF(16, 10), QPointF(16, 11));
        break;
    case Glyph::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case Glyph::Palette:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPoint(QPointF(8, 10));
        p.drawPoint(QPointF(12, 7.5));
        p.drawPoint(QPointF(16, 10));
        p.drawPoint(QPointF(15, 15));
        break;
    case Glyph::Globe:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        // Given as a bounding box, unlike the circle above: centre 12, 12 with radii 4 and 9, so
        // it touches the circle at top and bottom.
        p.drawEllipse(QRectF(8, 3, 8, 18));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(7, 7), QPointF(17, 17));
        p.drawLine(QPointF(17, 7), QPointF(7, 17));
        break;
    }
}

} // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio)
{
    return paintedPixmap(QSize(size, size), devicePixelRatio, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        // 24.0 keeps the division fractional: 18 / 24 would be 0, while 18 / 24.0 is 0.75. The pen
        // is scaled too, so 1.7 units become about 1.28 at size 18.
        p.scale(size / 24.0, size / 24.0);
        QPen pen(color, 1.7);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        draw(p, glyph);
    });
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    QIcon icon;
    for (const qreal ratio : iconPixelRatios())
        icon.addPixmap(glyphPixmap(glyph, color, size, ratio));
    return icon;
}

} // namespace corvane::shell
