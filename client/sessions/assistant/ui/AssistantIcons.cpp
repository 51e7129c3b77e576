/*
 * Draws the assistant's icons as vector strokes in a colour given by the caller. Both functions
 * lay their shapes out on a 16-unit grid and scale it to the requested size. Category icons go
 * straight onto the caller's painter, while the copy icon is rendered to pixmaps and returned as a
 * QIcon.
 */
#include "AssistantIcons.h"

#include "client/ui/PaintedPixmap.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvane::assistant {

void drawCategoryIcon(QPainter &p, const QString &iconId, const QRectF &r, const QColor &color)
{
    // Paired with the restore at the end, so the caller's pen, brush and render hints survive the
    // call.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = r.width(), h = r.height();
    const qreal u = w / 16.0; // drawn on a 16-unit grid
    // Maps grid units to the target rectangle. x scales with the width and y with the height, so a
    // rectangle that is not square stretches the shape, while stroke width and corner radii follow
    // the width alone.
    auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * u, r.top() + y * h / 16.0); };
    // The stroke grows with the icon but stops thinning at 1.2: a 16-wide icon gets 1.4, and an
    // 8-wide one would get 0.7 and is raised to 1.2.
    QPen pen(color, std::max<qreal>(1.2, 1.4 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (iconId == QLatin1String("files")) { // a folder
        QPainterPath path(at(1.5, 4));
        path.lineTo(at(6, 4));
        path.lineTo(at(7.5, 5.5));
        path.lineTo(at(14.5, 5.5));
        path.lineTo(at(14.5, 13));
        path.lineTo(at(1.5, 13));
        path.closeSubpath();
        p.drawPath(path);
    } else if (iconId == QLatin1String("fileContent")) { // a page with lines
        p.drawRoundedRect(QRectF(at(3, 1.5), at(13, 14.5)), 1.5 * u, 1.5 * u);
        for (qreal y : { 5.0, 8.0, 11.0 })
            p.drawLine(at(5.5, y), at(10.5, y));
    } else if (iconId == QLatin1String("systemInfo")) { // a chip
        p.drawRoundedRect(QRectF(at(4, 4), at(12, 12)), 1.2 * u, 1.2 * u);
        // Each value is used as x for the top and bottom pins and as y for the left and right
        // ones, so two passes draw all eight pins.
        for (qreal x : { 6.5, 9.5 }) {
            p.drawLine(at(x, 1.5), at(x, 4));
            p.drawLine(at(x, 12), at(x, 14.5));
            p.drawLine(at(1.5, x), at(4, x));
            p.drawLine(at(12, x), at(14.5, x));
        }
    } else if (iconId == QLatin1String("network")) { // a globe
        const QRectF globe(at(1.5, 1.5), at(14.5, 14.5));
        p.drawEllipse(globe);
        p.drawEllipse(QRectF(at(5, 1.5), at(11, 14.5)));
        p.drawLine(at(1.5, 8), at(14.5, 8));
    } else if (iconId == QLatin1String("git")) { // a branch
        // The trunk runs from 4.5 to 11.5 because the circles, centred at 3 and 13 with radius
        // 1.6, reach to 4.6 and 11.4. The lines therefore just meet the outlines without crossing
        // the hollow circles.
        p.drawLine(at(4.5, 4.5), at(4.5, 11.5));
        QPainterPath branch(at(11.5, 4.5));
        branch.cubicTo(at(11.5, 8), at(4.5, 7.5), at(4.5, 11.5));
        p.drawPath(branch);
        for (const QPointF &c : { at(4.5, 3), at(11.5, 3), at(4.5, 13) })
            p.drawEllipse(c, 1.6 * u, 1.6 * u);
    } else if (iconId == QLatin1String("docker")) { // a stack of containers
        p.drawRoundedRect(QRectF(at(1.5, 8.5), at(14.5, 14)), 1 * u, 1 * u);
        p.drawRect(QRectF(at(3.5, 5), at(7, 8.5)));
        p.drawRect(QRectF(at(7, 5), at(10.5, 8.5)));
        p.drawRect(QRectF(at(7, 1.5), at(10.5, 5)));
    } else { // a prompt
        p.drawRoundedRect(QRectF(at(1.5, 2.5), at(14.5, 13.5)), 1.5 * u, 1.5 * u);
        QPainterPath chevron(at(4.5, 6));
        chevron.lineTo(at(7, 8));
        chevron.lineTo(at(4.5, 10));
        p.drawPath(chevron);
        p.drawLine(at(8.5, 10.5), at(11.5, 10.5));
    }
    p.restore();
}

QIcon copyIcon(const QColor &color, int size)
{
    QIcon icon;
    // One pixmap for each pixel ratio lets QIcon choose a sharp one for the screen in use. The
    // drawing code works in units of size, whatever the scale.
    for (const qreal scale : iconPixelRatios()) {
        icon.addPixmap(paintedPixmap(QSize(size, size), scale, [&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            const qreal u = size / 16.0;
            p.setPen(QPen(color, 1.3 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawRoundedRect(QRectF(5.5 * u, 5.5 * u, 8.5 * u, 8.5 * u), 1.5 * u, 1.5 * u);
            // The rear sheet is an open path that stops short of the front sheet, whose edges
            // start at 5.5, so no line shows where the front one covers it.
            QPainterPath back(QPointF(3.5 * u, 10.5 * u));
            back.lineTo(2.5 * u, 10.5 * u);
            back.lineTo(2.5 * u, 2.5 * u);
            back.lineTo(10.5 * u, 2.5 * u);
            back.lineTo(10.5 * u, 3.5 * u);
            p.drawPath(back);
        }));
    }
    return icon;
}

} // namespace corvane::assistant
