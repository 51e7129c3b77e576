#pragma once

// Small line icons drawn with QPainter in the current text colour, so they follow the
// theme and stay sharp at any scale without an icon theme on the machine.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace corvane::sidebar {

enum class Glyph {
    Import,
    Export,
    Refresh,
    Edit,
    Delete,
    ChevronDown,
    ChevronUp,
    Tag,
    Check,
    Close,
    Spinner
};

// Draws `glyph` inside `rect`; `angle` rotates it (the refresh and spinner animations).
void drawGlyph(QPainter &painter, Glyph glyph, const QRectF &rect, const QColor &color, qreal angle = 0);
QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 16, qreal angle = 0);

} // namespace corvane::sidebar
