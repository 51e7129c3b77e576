/*
 * Each style bit pair selects one of four prepared fonts, and a lookup that misses draws the text
 * once and keeps the pixmap. Pixmaps depend on the font, cell size and pixel ratio, so setFont()
 * has to run before glyph() and drops all stored entries.
 */
#include "GlyphCache.h"

#include "client/ui/PaintedPixmap.h"

#include <QPainter>

namespace corvane::terminal {

void GlyphCache::setFont(const QFont &font, int cellWidth, int cellHeight, int ascent, qreal devicePixelRatio)
{
    for (int style = 0; style < 4; ++style) {
        QFont f = font;
        f.setBold(style & Bold);
        f.setItalic(style & Italic);
        m_fonts[style] = f;
    }
    m_cellWidth = cellWidth;
    m_cellHeight = cellHeight;
    m_ascent = ascent;
    m_dpr = devicePixelRatio;
    m_glyphs.clear();
}

// The reference points into the hash, so copy or draw it before the next call, which may insert,
// rehash or clear.
const QPixmap &GlyphCache::glyph(const QString &text, uint8_t style, QRgb color, int cells)
{
    const Key key { text, uint8_t(style & 3), color };
    auto it = m_glyphs.find(key);
    if (it != m_glyphs.end())
        return *it;
    if (m_glyphs.size() >= kMaxEntries)
        m_glyphs.clear();
    // A glyph may reach past its cell (italics, wide fallbacks): one extra cell of room.
    const int width = m_cellWidth * (cells + 1);
    const QPixmap pixmap = paintedPixmap(QSize(width, m_cellHeight), m_dpr, [&](QPainter &painter) {
        painter.setFont(m_fonts[style & 3]);
        painter.setPen(QColor::fromRgba(color));
        painter.drawText(QPointF(0, m_ascent), text);
    });
    return *m_glyphs.insert(key, pixmap);
}

} // namespace corvane::terminal
