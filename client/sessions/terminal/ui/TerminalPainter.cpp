/*
 * Converts font measurements into whole-pixel cells and paints each requested row in layers: cell
 * backgrounds, the selection tint, then cursor and glyphs. The first pass over a row resolves its
 * colours and the last reuses them, so inverse, dim and selection are decided once per cell.
 * setFont() feeds the same metrics to the glyph cache, which keeps pixmaps and the grid aligned.
 */
#include "TerminalPainter.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace corvane::terminal {

void TerminalPainter::setFont(const QFont &font, qreal devicePixelRatio)
{
    m_font = font;
    const QFontMetricsF fm(font);
    // Rounding up keeps columns on whole pixels: an advance of 7.2 gives cells 8 wide. The minimum
    // of 1 avoids an empty cell for a degenerate font.
    m_metrics.width = std::max(1, int(std::ceil(fm.horizontalAdvance(QLatin1Char('M')))));
    m_metrics.height = std::max(1, int(std::ceil(fm.height())));
    m_metrics.ascent = int(std::round(fm.ascent()));
    m_glyphs.setFont(font, m_metrics.width, m_metrics.height, m_metrics.ascent, devicePixelRatio);
}

QRect TerminalPainter::rowRect(int row, int widgetWidth) const
{
    return QRect(0, m_metrics.paddingTop + row * m_metrics.height, widgetWidth, m_metrics.height);
}

void TerminalPainter::paintRows(QPainter &painter, const TerminalEmulation &emulation, int firstRow,
    int lastRow, int scrollOffset, const TerminalSelection &selection, const CursorState &cursor)
{
    const CellMetrics &m = m_metrics;
    const int cols = emulation.cols();
    for (int r = firstRow; r <= lastRow; ++r) {
        // With scrollOffset 3, visible row 0 shows row -3 from the scrollback and visible row 5
        // shows screen row 2.
        const int row = r - scrollOffset;
        const int y = m.paddingTop + r * m.height;
        if (row < -emulation.scrollbackLines() || row >= emulation.rows())
            continue;
        // The loops below index m_cells up to cols, so line() has to deliver at least that many
        // cells.
        emulation.line(row, m_cells);
        // Backgrounds first, in runs of one colour, then the glyphs over them.
        int runStart = 0;
        QColor runColor;
        // Runs in the default background are skipped, so those pixels keep whatever the painter's
        // surface already holds.
        auto flushRun = [&](int end) {
            if (end > runStart && runColor.isValid() && runColor != m_colors.background)
                painter.fillRect(
                    QRect(m.paddingLeft + runStart * m.width, y, (end - runStart) * m.width, m.height),
                    runColor);
        };
        struct Ink
        {
            QColor fg;
            bool selected;
        };
        std::vector<Ink> inks;
        inks.resize(size_t(cols));
        for (int c = 0; c < cols; ++c) {
            const TermCell &cell = m_cells[size_t(c)];
            const bool bold = cell.attrs & AttrBold;
            QColor fg = m_colors.resolve(cell.fg, true, bold);
            QColor bg = m_colors.resolve(cell.bg, false);
            // Inverse comes before dim, so dimming mixes the text with the background it will
            // really stand on: 200 over 0 becomes 100. The selection colour then replaces either
            // result.
            if (cell.attrs & AttrInverse)
                std::swap(fg, bg);
            if (cell.attrs & AttrDim)
                fg = QColor(
                    (fg.red() + bg.red()) / 2, (fg.green() + bg.green()) / 2, (fg.blue() + bg.blue()) / 2);
            const bool selected = selection.contains(row, c);
            if (selected)
                fg = m_colors.selectionForeground;
            inks[size_t(c)] = { fg, selected };
            // The initial runColor is invalid, so the first cell opens a run and flushes nothing.
            if (bg != runColor) {
                flushRun(c);
                runStart = c;
                runColor = bg;
            }
        }
        flushRun(cols);
        // The selection tint goes over the cell colours (it is translucent).
        int selStart = -1;
        // The extra step at c == cols counts as unselected and closes a selection that reaches the
        // right edge.
        for (int c = 0; c <= cols; ++c) {
            const bool sel = c < cols && inks[size_t(c)].selected;
            if (sel && selStart < 0)
                selStart = c;
            if (!sel && selStart >= 0) {
                painter.fillRect(
                    QRect(m.paddingLeft + selStart * m.width, y, (c - selStart) * m.width, m.height),
                    m_colors.selectionBackground);
                selStart = -1;
            }
        }
        const bool cursorHere = cursor.show && row == cursor.row;
        for (int c = 0; c < cols; ++c) {
            const TermCell &cell = m_cells[size_t(c)];
            const int x = m.paddingLeft + c * m.width;
            QColor fg = inks[size_t(c)].fg;
            if (cursorHere && c == cursor.col) {
                // A cell of width 2 gets a cursor two columns wide; width 0 still gets one column.
                const int w = std::max<int>(1, cell.width) * m.width;
                if (cursor.focused) {
                    painter.fillRect(QRect(x, y, w, m.height), m_colors.cursor);
                    fg = m_colors.cursorAccent;
                } else {
                    painter.setPen(m_colors.cursor);
                    // A one-pixel outline extends one pixel past its rectangle, hence the - 1 to
                    // stay inside the cell.
                    painter.drawRect(QRect(x, y, w - 1, m.height - 1));
                }
            }
            if (cell.width == 0 || cell.text.empty() || (cell.attrs & AttrInvisible))
                continue;
            // A plain space has no ink, but an underlined or struck one still needs its line.
            if (cell.text.size() == 1 && cell.text.front() == U' '
                && !(cell.attrs & (AttrUnderline | AttrStrike)))
                continue;
            const uint8_t style = ((cell.attrs & AttrBold) ? GlyphCache::Bold : 0)
                | ((cell.attrs & AttrItalic) ? GlyphCache::Italic : 0);
            const QString text = QString::fromUcs4(cell.text.data(), qsizetype(cell.text.size()));
            painter.drawPixmap(x, y, m_glyphs.glyph(text, style, fg.rgba(), std::max<int>(1, cell.width)));
            if (cell.attrs & (AttrUnderline | AttrStrike)) {
                painter.setPen(fg);
                const int w = std::max<int>(1, cell.width) * m.width;
                if (cell.attrs & AttrUnderline)
                    painter.drawLine(x, y + m.ascent + 2, x + w - 1, y + m.ascent + 2);
                if (cell.attrs & AttrStrike)
                    painter.drawLine(x, y + m.height / 2, x + w - 1, y + m.height / 2);
            }
        }
    }
}

} // namespace corvane::terminal
