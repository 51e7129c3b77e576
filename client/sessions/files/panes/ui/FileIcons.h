#pragma once

// Icons of the file panes, drawn with QPainter so they follow the theme at any scale.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace corvane::files {

enum class FileGlyph { Folder, File, Chevron, Plus, Download, Upload, Home };

// `angle` rotates the chevron (0 points right, 90 down).
void drawFileGlyph(
    QPainter &painter, FileGlyph glyph, const QRectF &rect, const QColor &color, qreal angle = 0);
QIcon fileGlyphIcon(FileGlyph glyph, const QColor &color, int size = 16);

} // namespace corvane::files
