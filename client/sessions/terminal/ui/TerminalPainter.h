#pragma once

// Paints rows of an emulation: cell backgrounds, glyphs from the cache, underline and
// strike-through, the selection and the cursor. Knows nothing of events or timers.

#include "GlyphCache.h"
#include "TerminalColors.h"

#include "client/sessions/terminal/TerminalEmulation.h"
#include "client/sessions/terminal/TerminalSelection.h"

#include <QFont>
#include <QRect>

#include <vector>

class QPainter;

namespace corvane::terminal {

struct CellMetrics
{
    int width = 8;
    int height = 16;
    int ascent = 12;
    int paddingLeft = 6;
    int paddingTop = 4;
};

class TerminalPainter
{
public:
    void setFont(const QFont &font, qreal devicePixelRatio);
    const QFont &font() const { return m_font; }
    const CellMetrics &metrics() const { return m_metrics; }
    void setColors(const TerminalColors &colors) { m_colors = colors; }
    const TerminalColors &colors() const { return m_colors; }

    struct CursorState
    {
        bool show = false; // on screen and in its visible blink phase
        bool focused = false; // a filled block; unfocused is an outline
        int row = 0;
        int col = 0;
    };

    // Paints visible rows [firstRow, lastRow] where visible row r shows emulation row
    // r - scrollOffset.
    void paintRows(QPainter &painter, const TerminalEmulation &emulation, int firstRow, int lastRow,
        int scrollOffset, const TerminalSelection &selection, const CursorState &cursor);

    QRect rowRect(int row, int widgetWidth) const;
    GlyphCache &glyphs() { return m_glyphs; }

private:
    QFont m_font;
    CellMetrics m_metrics;
    TerminalColors m_colors;
    GlyphCache m_glyphs;
    std::vector<TermCell> m_cells;
};

} // namespace corvane::terminal
