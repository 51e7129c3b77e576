// Resizing the screens: the primary screen re-wraps its lines for the new width (the
// scrollback re-maps its own rows), the alternate screen is cut or padded as xterm does.

#include "Screen.h"

#include <algorithm>

namespace corvane::terminal::core {

namespace {

// Appends line's cells [0, n) to `to`, carrying their combining marks along.
void appendCells(Line &to, const Line &from, int n)
{
    for (int c = 0; c < n; ++c) {
        Cell cell = from.cells[size_t(c)];
        if (cell.marks) {
            to.marks.push_back(from.marks[size_t(cell.marks - 1)]);
            cell.marks = to.marks.size() < 256 ? uint8_t(to.marks.size()) : 0;
        }
        to.cells.push_back(cell);
    }
}

} // namespace

void Screen::resize(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (rows == m_rows && cols == m_cols)
        return;
    Cursor primaryCursor = m_alt ? m_saved[0].cursor : m_cursor;
    Cursor savedCursor = m_saved[0].cursor;
    reflowPrimary(rows, cols, primaryCursor, savedCursor);

    // The alternate screen holds a full-screen program's picture, which it redraws anyway.
    m_altLines.resize(size_t(rows));
    for (auto &l : m_altLines) {
        if (l.cells.empty()) {
            l.reset(cols, Cell {});
        } else {
            l.cells.resize(size_t(cols));
            if (cols > 0 && l.cells[size_t(cols - 1)].width == 2)
                l.cells[size_t(cols - 1)] = Cell {};
        }
        l.wrapped = false;
    }
    const int oldCols = m_cols;
    m_rows = rows;
    m_cols = cols;
    auto clampCursor = [&](Cursor &c) {
        c.row = std::clamp(c.row, 0, rows - 1);
        c.col = std::clamp(c.col, 0, cols - 1);
        c.pendingWrap = false;
    };
    if (m_alt) {
        clampCursor(m_cursor);
        m_saved[0].cursor = savedCursor;
        clampCursor(m_saved[1].cursor);
    } else {
        m_cursor = primaryCursor;
        m_saved[0].cursor = savedCursor;
    }
    clampCursor(m_saved[0].cursor);
    m_top = 0;
    m_bottom = rows - 1;
    m_tabs.resize(size_t(cols));
    for (int c = std::min(oldCols, cols); c < cols; ++c)
        m_tabs[size_t(c)] = c % 8 == 0;
    dirty.assign(size_t(rows), 1);
    allDirty = true;
}

void Screen::reflowPrimary(int rows, int cols, Cursor &cursor, Cursor &saved)
{
    // Lines worth keeping: up to the last one written, or the cursor's.
    int last = std::max(cursor.row, saved.row);
    for (int r = m_rows - 1; r > last; --r)
        if (m_lines[size_t(r)].usedLength() > 0) {
            last = r;
            break;
        }
    last = std::min(last, m_rows - 1);

    // Join wrapped rows into logical lines, noting where each cursor falls.
    struct Logical
    {
        Line line;
        int cursorAt = -1;
        int savedAt = -1;
    };
    std::vector<Logical> logical;
    bool continuing = false;
    for (int r = 0; r <= last; ++r) {
        const Line &row = m_lines[size_t(r)];
        if (!continuing)
            logical.emplace_back();
        Logical &l = logical.back();
        const int offset = int(l.line.cells.size());
        if (r == cursor.row)
            l.cursorAt = offset + cursor.col;
        if (r == saved.row)
            l.savedAt = offset + saved.col;
        appendCells(l.line, row, row.wrapped ? m_cols : row.usedLength());
        continuing = row.wrapped && r < last;
    }

    // Wrap them again at the new width.
    std::vector<Line> out;
    int cursorRow = 0, cursorCol = 0, savedRow = 0, savedCol = 0;
    for (Logical &l : logical) {
        const auto &cells = l.line.cells;
        const int n = int(cells.size());
        int start = 0;
        bool placedCursor = l.cursorAt < 0, placedSaved = l.savedAt < 0;
        do {
            int end = start;
            int used = 0;
            while (end < n) {
                const int w = cells[size_t(end)].width == 2 ? 2 : 1;
                if (used + w > cols)
                    break;
                used += w;
                end += w == 2 && end + 1 < n && cells[size_t(end + 1)].width == 0 ? 2 : 1;
            }
            Line row;
            row.cells.reserve(size_t(cols));
            for (int c = start; c < end; ++c) {
                Cell cell = cells[size_t(c)];
                if (cell.marks) {
                    row.marks.push_back(l.line.marks[size_t(cell.marks - 1)]);
                    cell.marks = uint8_t(row.marks.size());
                }
                row.cells.push_back(cell);
            }
            row.cells.resize(size_t(cols), Cell {});
            row.wrapped = end < n;
            const int rowIndex = int(out.size());
            auto place = [&](int at, bool &placed, int &prow, int &pcol) {
                if (!placed && (at < end || end >= n)) {
                    prow = rowIndex;
                    pcol = std::min(at - start, cols - 1);
                    placed = true;
                }
            };
            place(l.cursorAt, placedCursor, cursorRow, cursorCol);
            place(l.savedAt, placedSaved, savedRow, savedCol);
            out.push_back(std::move(row));
            if (end == start)
                break; // nothing fits (cannot happen with cols >= 2; guards cols == 1 and wide)
            start = end;
        } while (start < n);
    }

    // Lines that no longer fit above the cursor go to the scrollback.
    m_scrollback.setWidth(cols);
    int excess = std::max(0, int(out.size()) - rows);
    excess = std::min(excess, cursorRow); // never push the cursor's own line away
    for (int i = 0; i < excess; ++i)
        m_scrollback.push(out[size_t(i)], cols);
    out.erase(out.begin(), out.begin() + excess);
    out.resize(size_t(rows));
    for (auto &l : out)
        if (l.cells.size() != size_t(cols))
            l.reset(cols, Cell {});
    m_lines = std::move(out);
    cursor.row = cursorRow - excess;
    cursor.col = cursorCol;
    saved.row = std::max(0, savedRow - excess);
    saved.col = savedCol;
}

} // namespace corvane::terminal::core
