/*
 * Turns the cells where a selection starts and ends into an ordered span, and that span into text.
 * start and extend store the raw anchor and extent and let normalise work out the begin and end
 * that contains and text read. The raw pair is kept so that each extend expands afresh from the
 * first cell, and a drag can shrink again.
 */
#include "TerminalSelection.h"

#include <algorithm>

namespace corvane::terminal {

namespace {

// The listed punctuation keeps paths and addresses whole, so "~/a-b.txt" counts as one word. An
// erased cell has no text and ends a word.
bool isWordChar(const TermCell &cell)
{
    if (cell.text.empty())
        return false;
    const char32_t c = cell.text.front();
    if (c > 127)
        return true; // CJK and other letters
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::u32string_view(U"-_./~:@%+=#?&").find(c) != std::u32string_view::npos;
}

} // namespace

QString cellsText(const std::vector<TermCell> &cells, int from, int to)
{
    QString out;
    // Bounds outside the row are cut to it, and a range that is then empty gives an empty text.
    to = std::min<int>(to, int(cells.size()));
    for (int c = std::max(0, from); c < to; ++c) {
        const TermCell &cell = cells[size_t(c)];
        if (cell.width == 0)
            continue;
        if (cell.text.empty())
            out += QLatin1Char(' ');
        else
            out += QString::fromUcs4(cell.text.data(), qsizetype(cell.text.size()));
    }
    return out;
}

void TerminalSelection::start(CellPos at, Unit unit, const TerminalEmulation &emulation)
{
    m_active = true;
    m_unit = unit;
    m_anchor = m_extent = at;
    normalise(emulation);
}

void TerminalSelection::extend(CellPos to, const TerminalEmulation &emulation)
{
    if (!m_active)
        return;
    m_extent = to;
    normalise(emulation);
}

bool TerminalSelection::contains(int row, int col) const
{
    if (isEmpty())
        return false;
    const CellPos p { row, col };
    return p >= m_begin && p < m_end;
}

void TerminalSelection::scrolled(int lines, const TerminalEmulation &emulation)
{
    if (!m_active || lines <= 0)
        return;
    m_anchor.row -= lines;
    m_extent.row -= lines;
    m_begin.row -= lines;
    m_end.row -= lines;
    // The start decides: with 100 scrollback lines, a selection beginning at row -98 and scrolled
    // by 3 begins at -101 and is dropped, even if its end is still held.
    if (m_begin.row < -emulation.scrollbackLines())
        m_active = false;
}

void TerminalSelection::normalise(const TerminalEmulation &emulation)
{
    // Cells compare by row, then column, so dragging backwards gives the same span as dragging
    // forwards.
    CellPos a = std::min(m_anchor, m_extent);
    CellPos b = std::max(m_anchor, m_extent);
    const int cols = emulation.cols();
    const int top = -emulation.scrollbackLines();
    const int bottom = emulation.rows() - 1;
    a.row = std::clamp(a.row, top, bottom);
    b.row = std::clamp(b.row, top, bottom);
    std::vector<TermCell> cells;
    switch (m_unit) {
    // The end column is exclusive, so dragging from column 3 to 7 selects columns 3 to 6.
    case Unit::Cell:
        b.col = std::min(b.col, cols);
        break;
    case Unit::Word: {
        emulation.line(a.row, cells);
        if (a.col < cols && isWordChar(cells[size_t(a.col)])) {
            while (a.col > 0 && (isWordChar(cells[size_t(a.col - 1)]) || cells[size_t(a.col)].width == 0))
                --a.col;
        }
        emulation.line(b.row, cells);
        if (b.col < cols && isWordChar(cells[size_t(b.col)])) {
            // The right half of a wide character has no text and would fail the word test, so its
            // width lets the walk pass.
            while (b.col + 1 < cols
                && (isWordChar(cells[size_t(b.col + 1)]) || cells[size_t(b.col + 1)].width == 0))
                ++b.col;
        }
        // The last column of the word becomes an exclusive end: a word ending in column 9 gives
        // 10.
        b.col = std::min(b.col + 1, cols);
        break;
    }
    case Unit::Line:
        // The wrapped flag sits on the row that continues, so going up asks the row above and
        // going down asks the row itself.
        while (a.row > top && emulation.isWrapped(a.row - 1))
            --a.row;
        while (b.row < bottom && emulation.isWrapped(b.row))
            ++b.row;
        a.col = 0;
        b.col = cols;
        break;
    }
    m_begin = a;
    m_end = b;
}

QString TerminalSelection::text(const TerminalEmulation &emulation) const
{
    if (isEmpty())
        return {};
    QString out;
    std::vector<TermCell> cells;
    for (int row = m_begin.row; row <= m_end.row; ++row) {
        emulation.line(row, cells);
        const int from = row == m_begin.row ? m_begin.col : 0;
        const int to = row == m_end.row ? m_end.col : emulation.cols();
        QString piece = cellsText(cells, from, to);
        // A wrapped row joins the next without a line end and keeps its blanks, as they lie inside
        // one long line. The last row is treated as unwrapped, so its trailing blanks go too.
        const bool wrapped = emulation.isWrapped(row) && row != m_end.row;
        if (!wrapped) {
            // Trailing blanks of a line are the screen's, not the program's.
            qsizetype keep = piece.size();
            while (keep > 0 && piece.at(keep - 1) == QLatin1Char(' '))
                --keep;
            piece.truncate(keep);
        }
        out += piece;
        if (row != m_end.row && !wrapped)
            out += QLatin1Char('\n');
    }
    return out;
}

} // namespace corvane::terminal
