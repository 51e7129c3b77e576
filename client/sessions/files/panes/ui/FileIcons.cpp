/*
 * Draws the file panes' glyphs as vector strokes and wraps them into icons. drawFileGlyph() scales
 * its shapes from the shorter side of the rectangle and leaves the painter as it found it, so it
 * can be called in the middle of other painting. fileGlyphIcon() runs the same drawing once per
 * pixel ratio.
 */
#include "FileIcons.h"

#include "client/ui/PaintedPixmap.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::files {

void drawFileGlyph(QPainter &p, FileGlyph glyph, const QRectF &r, const QColor &color, qreal angle)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(r.width(), r.height());
    const QPointF c = r.center();
    // The stroke grows with the glyph but stays at least 1.2 wide: a side of 22 gives 2.0, while a
    // side of 11 would give 1.0 and is raised.
    QPen pen(color, std::max<qreal>(1.2, s / 11.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case FileGlyph::Folder: {
        QColor fill = color;
        fill.setAlphaF(0.28);
        const QRectF body(c.x() - s * 0.42, c.y() - s * 0.26, s * 0.84, s * 0.6);
        QPainterPath path;
        // The tab stands a tenth of the side above the body's left part and slopes down to the
        // body's top edge.
        path.moveTo(body.left(), body.top() - s * 0.1);
        path.lineTo(body.left() + s * 0.3, body.top() - s * 0.1);
        path.lineTo(body.left() + s * 0.38, body.top());
        path.lineTo(body.right(), body.top());
        path.lineTo(body.right(), body.bottom());
        path.lineTo(body.left(), body.bottom());
        path.closeSubpath();
        p.setBrush(fill);
        p.drawPath(path);
        break;
    }
    case FileGlyph::File: {
        const QRectF page(c.x() - s * 0.3, c.y() - s * 0.4, s * 0.6, s * 0.8);
        const qreal fold = s * 0.2;
        QPainterPath path;
        path.moveTo(page.left(), page.top());
        path.lineTo(page.right() - fold, page.top());
        path.lineTo(page.right(), page.top() + fold);
        path.lineTo(page.right(), page.bottom());
        path.lineTo(page.left(), page.bottom());
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
        p.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
        break;
    }
    case FileGlyph::Chevron: {
        // Moving the origin to the centre first makes the rotation turn the chevron in place. The
        // restore() at the end undoes both.
        p.translate(c);
        p.rotate(angle);
        const qreal k = s * 0.18;
        p.drawPolyline(
            QPolygonF({ QPointF(-k * 0.6, -k * 1.2), QPointF(k * 0.6, 0), QPointF(-k * 0.6, k * 1.2) }));
        break;
    }
    case FileGlyph::Plus: {
        const qreal k = s * 0.3;
        p.drawLine(QPointF(c.x() - k, c.y()), QPointF(c.x() + k, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - k), QPointF(c.x(), c.y() + k));
        break;
    }
    case FileGlyph::Download:
    case FileGlyph::Upload: {
        const qreal k = s * 0.3;
        const bool down = glyph == FileGlyph::Download;
        const qreal tip = down ? c.y() + k * 0.5 : c.y() - k * 1.1;
        const qreal tail = down ? c.y() - k * 1.1 : c.y() + k * 0.5;
        p.drawLine(QPointF(c.x(), tail), QPointF(c.x(), tip));
        const qreal head = down ? -k * 0.7 : k * 0.7;
        p.drawPolyline(QPolygonF({ QPointF(c.x() - k * 0.7, tip + head), QPointF(c.x(), tip),
            QPointF(c.x() + k * 0.7, tip + head) }));
        p.drawLine(QPointF(c.x() - k, c.y() + k * 1.1), QPointF(c.x() + k, c.y() + k * 1.1));
        break;
    }
    case FileGlyph::Home: {
        const qreal k = s * 0.34;
        p.drawPolyline(QPolygonF({ QPointF(c.x() - k, c.y() - k * 0.05), QPointF(c.x(), c.y() - k),
            QPointF(c.x() + k, c.y() - k * 0.05) }));
        // The walls start at 0.3k above the centre, about where the roof passes at 0.7k to either
        // side (0.335k), so the two lines meet.
        p.drawPolyline(
            QPolygonF({ QPointF(c.x() - k * 0.7, c.y() - k * 0.3), QPointF(c.x() - k * 0.7, c.y() + k),
                QPointF(c.x() + k * 0.7, c.y() + k), QPointF(c.x() + k * 0.7, c.y() - k * 0.3) }));
        break;
    }
    }
    p.restore();
}

QIcon fileGlyphIcon(FileGlyph glyph, const QColor &color, int size)
{
    QIcon icon;
    // The rectangle stays in logical units for each ratio. No angle is passed, so a chevron icon
    // points right.
    for (const qreal ratio : iconPixelRatios())
        icon.addPixmap(paintedPixmap(QSize(size, size), ratio,
            [&](QPainter &painter) { drawFileGlyph(painter, glyph, QRectF(0, 0, size, size), color); }));
    return icon;
}

} // namespace corvane::files
