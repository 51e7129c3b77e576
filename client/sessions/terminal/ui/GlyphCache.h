#pragma once

// Rendered glyphs, one pixmap per text, style and colour, so that a repaint copies
// pixels instead of shaping text again. Bounded: when full it starts over.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QString>

namespace corvane::terminal {

class GlyphCache
{
public:
    enum Style : uint8_t { Plain = 0, Bold = 1, Italic = 2 };
    static constexpr int kMaxEntries = 8192;

    void setFont(const QFont &font, int cellWidth, int cellHeight, int ascent, qreal devicePixelRatio);
    // The glyph for `text` spanning `cells` cells.
    const QPixmap &glyph(const QString &text, uint8_t style, QRgb color, int cells);
    int size() const { return int(m_glyphs.size()); }

private:
    struct Key
    {
        QString text;
        uint8_t style;
        QRgb color;
        bool operator==(const Key &) const = default;
    };
    friend size_t qHash(const Key &key, size_t seed)
    {
        return qHashMulti(seed, key.text, key.style, key.color);
    }

    QFont m_fonts[4];
    int m_cellWidth = 1;
    int m_cellHeight = 1;
    int m_ascent = 0;
    qreal m_dpr = 1.0;
    QHash<Key, QPixmap> m_glyphs;
};

} // namespace corvane::terminal
