#pragma once

// Pixmaps painted once and kept: icons, cached glyphs.
//
// Painting a pixmap leaves Qt's raster paint engine, with its path and span buffers,
// attached to the pixmap for as long as the pixmap lives: about 6 KB on a 16-pixel icon
// that itself takes 1 KB, and the workspace keeps a couple of hundred such icons. What is
// kept here is a copy made after painting, which has no engine.

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <vector>

namespace corvane {

template<typename Paint> QPixmap paintedPixmap(QSize logicalSize, qreal ratio, Paint &&paint)
{
    QPixmap canvas(logicalSize * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        paint(painter);
    }
    QPixmap kept = canvas.copy();
    kept.setDevicePixelRatio(ratio);
    return kept;
}

// The pixel ratios an icon is drawn at: 1, and the highest ratio of the screens when that
// is more (drawing a 2x copy for a screen that has none would quadruple the memory for
// nothing).
inline std::vector<qreal> iconPixelRatios()
{
    const qreal highest = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    if (highest > 1.0)
        return { 1.0, highest };
    return { 1.0 };
}

} // namespace corvane
