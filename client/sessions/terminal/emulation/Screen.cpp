/*
 * Keeps the cell grid of a terminal and applies printing, cursor moves, erasing and scrolling to
 * it. There are two sets of lines, main and alternate, with one cursor, one pair of margins and
 * one set of tab stops between them. A character printed in the last column leaves the cursor
 * there with pendingWrap set, and the next printed character does the wrap; cursor moves cancel
 * it. Lines that scroll off the full main screen go to the scrollback, and changed rows are
 * flagged in dirty for the view.
 */
#include "Screen.h"

#include "CharWidth.h"

#include <algorithm>

namespace corvane::terminal::core {

namespace {

// DEC special graphics for 0x5f-0x7e.
constexpr char16_t kLineDrawing[32] = {
    0x00A0,
    0x25C6,
    0x2592,
    0x2409,
    0x240C,
    0x240D,
    0x240A,
    0x00B0,
    0x00B1,
    0x2424,
    0x240B,
    0x2518,
    0x2510,
    0x250C,
    0x2514,
    0x253C,
    0x23BA,
    0x23BB,
    0x2500,
    0x23BC,
    0x23BD,
    0x251C,
    0x2524,
    0x2534,
    0x252C,
    0x2502,
    0x2264,
    0x2265,
    0x03C0,
    0x2260,
    0x00A3,
    0x00B7,
};

// Stops fall on columns 8, 16, 24 and so on, never on column 0. Columns before `from` keep the
// stops they have.
void resetTabs(std::vector<uint8_t> &tabs, int from, int cols)
{
    tabs.resize(size_t(cols));
    for (int c = from; c < cols; ++c)
        tabs[size_t(c)] = c > 0 && c % 8 == 0;
}

// The rest of a cut wide character keeps its own background, not the pen's.
Cell blankKeepingBg(const Cell &c)
{
    Cell b;
    b.bg = c.bg;
    return b;
}

} // namespace

void Line::addMark(int col, char32_t mark)
{
    Cell &cell = cells[size_t(col)];
    if (cell.marks) {
        auto &seq = marks[size_t(cell.marks - 1)];
        if (seq.size() < 8) // a bound on what one cell keeps, however many marks arrive
            seq.push_back(mark);
        return;
    }
    // Cells hold a one-based index in a byte, so 255 sequences are the limit. In an 80-column line
    // with 80 sequences of which 3 are still used, those become 1 to 3 and the new one gets 4.
    if (marks.size() >= 255 || marks.size() >= cells.size()) {
        // Overwritten cells leave their marks behind: keep only those still referred to.
        std::vector<std::u32string> kept;
        // The strings are moved out, which relies on no two cells sharing an index.
        for (Cell &c : cells)
            if (c.marks) {
                kept.push_back(std::move(marks[size_t(c.marks - 1)]));
                c.marks = uint8_t(kept.size());
            }
        marks = std::move(kept);
        // With 255 sequences still in use there is no index left, and the mark is dropped.
        if (marks.size() >= 255)
            return;
    }
    marks.emplace_back(1, mark);
    cell.marks = uint8_t(marks.size());
}

// An erased cell comes out with empty text, as does the right half of a wide character, which is
// told apart by its width of 0.
TermCell Line::exportCell(int col) const
{
    const Cell &c = cells[size_t(col)];
    TermCell out;
    if (c.ch)
        out.text.push_back(c.ch);
    if (c.marks)
        out.text += marks[size_t(c.marks - 1)];
    out.width = c.width;
    out.attrs = c.attrs;
    out.fg = unpackColor(c.fg);
    out.bg = unpackColor(c.bg);
    return out;
}

// A grid has at least one row and one column, so the last row and last column are valid indexes
// everywhere below.
Screen::Screen(int rows, int cols, int scrollbackLimit)
    : m_rows(std::max(1, rows))
    , m_cols(std::max(1, cols))
    , m_scrollback(scrollbackLimit)
{
    m_scrollback.setWidth(m_cols);
    reset();
}

// Both screens are blanked in the default colours, whatever the pen was. The grid size and the
// scrollback stay as they are.
void Screen::reset()
{
    pen = Pen {};
    autoWrap = true;
    insertMode = false;
    originMode = false;
    cursorVisible = true;
    charsetLineDrawing[0] = charsetLineDrawing[1] = false;
    activeCharset = 0;
    m_alt = false;
    m_lines.resize(size_t(m_rows));
    m_altLines.resize(size_t(m_rows));
    for (auto &l : m_lines)
        l.reset(m_cols, Cell {});
    for (auto &l : m_altLines)
        l.reset(m_cols, Cell {});
    m_cursor = Cursor {};
    m_top = 0;
    m_bottom = m_rows - 1;
    resetTabs(m_tabs, 0, m_cols);
    m_saved[0] = m_saved[1] = Saved {};
    m_lastChar = 0;
    dirty.assign(size_t(m_rows), 1);
    allDirty = true;
}

// Both rows are included and must lie inside the grid.
void Screen::markDirty(int first, int last)
{
    std::fill(dirty.begin() + first, dirty.begin() + last + 1, uint8_t(1));
}

// Before cells [from, to) are overwritten: a wide character cut in half by the edit loses
// its other half too.
void Screen::prepareOverwrite(Line &line, int from, int to)
{
    // With a wide character in columns 4 and 5, overwriting from 5 blanks column 4, and
    // overwriting up to but not including 5 blanks column 5.
    auto &cells = line.cells;
    if (from > 0 && from < m_cols && cells[size_t(from)].width == 0)
        cells[size_t(from - 1)] = blankKeepingBg(cells[size_t(from - 1)]);
    if (to > 0 && to < m_cols && cells[size_t(to)].width == 0)
        cells[size_t(to)] = blankKeepingBg(cells[size_t(to)]);
}

void Screen::printAscii(const char *text, size_t length)
{
    // Inserting and line drawing need work per character, which print does. Otherwise the text
    // takes one column per byte and can be written in runs.
    if (insertMode || charsetLineDrawing[activeCharset]) {
        for (size_t i = 0; i < length; ++i)
            print(char32_t(uint8_t(text[i])));
        return;
    }
    Cell cell;
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    cell.attrs = pen.attrs;
    while (length > 0) {
        // On 80 columns with auto-wrap, 200 characters from column 0 fill 80, 80 and 40 cells, and
        // the cursor ends in column 40 two lines further on.
        if (m_cursor.pendingWrap)
            wrapNow();
        Line &line = active()[size_t(m_cursor.row)];
        const int col = m_cursor.col;
        const int n = int(std::min<size_t>(length, size_t(m_cols - col)));
        prepareOverwrite(line, col, col + n);
        Cell *out = line.cells.data() + col;
        for (int i = 0; i < n; ++i) {
            cell.ch = char32_t(uint8_t(text[i]));
            out[i] = cell;
        }
        dirty[size_t(m_cursor.row)] = 1;
        text += n;
        length -= size_t(n);
        m_lastChar = cell.ch;
        if (col + n < m_cols) {
            m_cursor.col = col + n;
        } else {
            // The cursor waits on the last column, so a text that fills the line exactly does not
            // start an empty one.
            m_cursor.col = m_cols - 1;
            if (autoWrap) {
                m_cursor.pendingWrap = true;
            } else if (length > 0) {
                // Without auto-wrap the rest of the run lands on the last column.
                out[n - 1].ch = char32_t(uint8_t(text[length - 1]));
                m_lastChar = out[n - 1].ch;
                length = 0;
            }
        }
    }
}

void Screen::print(char32_t c)
{
    // The character is mapped before its width is taken: 'q' (0x71) reads entry 18, U+2500, a
    // horizontal line.
    if (c >= 0x5f && c <= 0x7e && charsetLineDrawing[activeCharset])
        c = kLineDrawing[c - 0x5f];
    const int width = charWidth(c);
    if (width == 0) {
        // A combining mark joins the character before the cursor.
        int col = m_cursor.pendingWrap ? m_cursor.col : m_cursor.col - 1;
        Line &line = active()[size_t(m_cursor.row)];
        if (col >= 0 && line.cells[size_t(col)].width == 0 && col > 0)
            --col;
        if (col < 0)
            return;
        line.addMark(col, c);
        markDirty(m_cursor.row);
        return;
    }
    // A wide character cannot fit a one-column screen and is dropped, which also keeps m_cols - 2
    // below from going negative.
    if (width > m_cols)
        return;
    if (m_cursor.pendingWrap)
        wrapNow();
    if (width == 2 && m_cursor.col == m_cols - 1) {
        // A wide character never splits: it moves to the next line, or without auto-wrap
        // onto the last two columns.
        if (autoWrap)
            wrapNow();
        else
            m_cursor.col = m_cols - 2;
    }
    // Room is made after the wrap, so the cells shift in the row where the character lands.
    if (insertMode)
        insertChars(width);
    Line &line = active()[size_t(m_cursor.row)];
    const int col = m_cursor.col;
    prepareOverwrite(line, col, col + width);
    Cell &cell = line.cells[size_t(col)];
    cell.ch = c;
    cell.fg = pen.fg;
    cell.bg = pen.bg;
    cell.attrs = pen.attrs;
    cell.width = uint8_t(width);
    cell.marks = 0;
    if (width == 2) {
        // The right half copies the colours, so the background spans both columns, but it has no
        // character of its own.
        Cell &right = line.cells[size_t(col + 1)];
        right = cell;
        right.ch = 0;
        right.width = 0;
    }
    markDirty(m_cursor.row);
    m_lastChar = c;
    if (col + width < m_cols) {
        m_cursor.col = col + width;
    } else {
        m_cursor.col = m_cols - 1;
        m_cursor.pendingWrap = autoWrap;
    }
}

void Screen::repeatLast(int count)
{
    if (m_lastChar == 0)
        return;
    // A screenful is the most that is repeated: on 24 rows of 80 columns a count of 10000 becomes
    // 1920.
    count = std::min(count, m_rows * m_cols);
    for (int i = 0; i < count; ++i)
        print(m_lastChar);
}

void Screen::wrapNow()
{
    // The flag is set before index(), which may scroll this line away; the line then carries the
    // flag into the scrollback.
    active()[size_t(m_cursor.row)].wrapped = true;
    m_cursor.pendingWrap = false;
    m_cursor.col = 0;
    index();
}

void Screen::index()
{
    // Scrolling happens on the bottom margin alone. Below the margin the cursor just moves down,
    // and on the last row it stays put.
    if (m_cursor.row == m_bottom)
        scrollRegionUp(m_top, m_bottom, 1, true);
    else if (m_cursor.row < m_rows - 1)
        ++m_cursor.row;
}

void Screen::lineFeed()
{
    m_cursor.pendingWrap = false;
    index();
}

void Screen::reverseIndex()
{
    m_cursor.pendingWrap = false;
    // This mirrors index(): the top margin scrolls the region down, and row 0 above the region
    // stops the cursor. Lines pushed out at the bottom are lost.
    if (m_cursor.row == m_top)
        scrollRegionDown(m_top, m_bottom, 1);
    else if (m_cursor.row > 0)
        --m_cursor.row;
}

void Screen::carriageReturn()
{
    m_cursor.col = 0;
    m_cursor.pendingWrap = false;
}

void Screen::backspace()
{
    // With a wrap pending the cursor has not really moved past the last column, so the first
    // backspace cancels the wrap and stays there.
    if (m_cursor.pendingWrap)
        m_cursor.pendingWrap = false;
    else if (m_cursor.col > 0)
        --m_cursor.col;
}

void Screen::tab(int count)
{
    m_cursor.pendingWrap = false;
    // From column 3 with the default stops, one tab goes to 8 and two go to 16. With no stop ahead
    // the cursor ends on the last column.
    while (count-- > 0 && m_cursor.col < m_cols - 1) {
        ++m_cursor.col;
        while (m_cursor.col < m_cols - 1 && !m_tabs[size_t(m_cursor.col)])
            ++m_cursor.col;
    }
}

void Screen::backTab(int count)
{
    m_cursor.pendingWrap = false;
    // From column 10 the first step lands on 8 and the next on 0, which ends the walk even without
    // a stop there.
    while (count-- > 0 && m_cursor.col > 0) {
        --m_cursor.col;
        while (m_cursor.col > 0 && !m_tabs[size_t(m_cursor.col)])
            --m_cursor.col;
    }
}

void Screen::setTabStop()
{
    m_tabs[size_t(m_cursor.col)] = 1;
}

void Screen::clearTabStop(bool all)
{
    if (all)
        std::fill(m_tabs.begin(), m_tabs.end(), uint8_t(0));
    else
        m_tabs[size_t(m_cursor.col)] = 0;
}

void Screen::moveTo(int row, int col)
{
    setRow(row);
    setColumn(col);
}

void Screen::setRow(int row)
{
    // In origin mode rows count from the top margin and stay between the margins: with margins 5
    // and 15, row 2 becomes 7 and row 20 becomes 15.
    if (originMode)
        m_cursor.row = std::clamp(row + m_top, m_top, m_bottom);
    else
        m_cursor.row = std::clamp(row, 0, m_rows - 1);
    m_cursor.pendingWrap = false;
}

void Screen::setColumn(int col)
{
    m_cursor.col = std::clamp(col, 0, m_cols - 1);
    m_cursor.pendingWrap = false;
}

void Screen::cursorUp(int count)
{
    // The top margin stops a cursor that starts on or below it; one that starts above it can go up
    // to row 0.
    const int limit = m_cursor.row >= m_top ? m_top : 0;
    m_cursor.row = std::max(limit, m_cursor.row - count);
    m_cursor.pendingWrap = false;
}

void Screen::cursorDown(int count)
{
    // Likewise the bottom margin stops a cursor at or above it, and the last row stops one below
    // it.
    const int limit = m_cursor.row <= m_bottom ? m_bottom : m_rows - 1;
    m_cursor.row = std::min(limit, m_cursor.row + count);
    m_cursor.pendingWrap = false;
}

void Screen::cursorForward(int count)
{
    m_cursor.col = std::min(m_cols - 1, m_cursor.col + count);
    m_cursor.pendingWrap = false;
}

void Screen::cursorBack(int count)
{
    m_cursor.col = std::max(0, m_cursor.col - count);
    m_cursor.pendingWrap = false;
}

void Screen::saveCursor()
{
    // Each screen has its own slot, so a save on the alternate screen does not overwrite that of
    // the main one.
    Saved &s = m_saved[m_alt];
    s.cursor = m_cursor;
    s.pen = pen;
    s.originMode = originMode;
    s.charsetLineDrawing[0] = charsetLineDrawing[0];
    s.charsetLineDrawing[1] = charsetLineDrawing[1];
    s.activeCharset = activeCharset;
}

void Screen::restoreCursor()
{
    const Saved &s = m_saved[m_alt];
    m_cursor = s.cursor;
    // The saved position is clamped so that it indexes the grid as it is now.
    m_cursor.row = std::clamp(m_cursor.row, 0, m_rows - 1);
    m_cursor.col = std::clamp(m_cursor.col, 0, m_cols - 1);
    pen = s.pen;
    originMode = s.originMode;
    charsetLineDrawing[0] = s.charsetLineDrawing[0];
    charsetLineDrawing[1] = s.charsetLineDrawing[1];
    activeCharset = s.activeCharset;
}

void Screen::eraseCells(Line &line, int from, int to)
{
    from = std::clamp(from, 0, m_cols);
    to = std::clamp(to, 0, m_cols);
    if (from >= to)
        return;
    prepareOverwrite(line, from, to);
    std::fill(line.cells.begin() + from, line.cells.begin() + to, blank());
}

void Screen::eraseInLine(int mode)
{
    Line &line = active()[size_t(m_cursor.row)];
    if (mode == 0)
        eraseCells(line, m_cursor.col, m_cols);
    else if (mode == 1)
        eraseCells(line, 0, m_cursor.col + 1);
    else if (mode == 2)
        eraseCells(line, 0, m_cols);
    else
        return;
    // Once the end of the line is erased it no longer runs on into the next. Mode 1 leaves the end
    // alone, so the flag stays.
    if (mode != 1)
        line.wrapped = false;
    markDirty(m_cursor.row);
}

void Screen::eraseInDisplay(int mode)
{
    auto &lines = active();
    switch (mode) {
    case 0:
        eraseInLine(0);
        // Whole rows are reset rather than erased, which also drops their marks and wrapped flags.
        for (int r = m_cursor.row + 1; r < m_rows; ++r)
            lines[size_t(r)].reset(m_cols, blank());
        markDirty(m_cursor.row, m_rows - 1);
        break;
    case 1:
        for (int r = 0; r < m_cursor.row; ++r)
            lines[size_t(r)].reset(m_cols, blank());
        eraseInLine(1);
        markDirty(0, m_cursor.row);
        break;
    case 2:
        for (auto &l : lines)
            l.reset(m_cols, blank());
        markDirty(0, m_rows - 1);
        break;
    // This clears the scrollback alone; the rows on screen stay.
    case 3:
        m_scrollback.clear();
        allDirty = true;
        break;
    default:
        break;
    }
}

void Screen::eraseChars(int count)
{
    Line &line = active()[size_t(m_cursor.row)];
    // The cells to the right do not shift, and a count of 0 erases one cell.
    eraseCells(line, m_cursor.col, m_cursor.col + std::max(1, count));
    markDirty(m_cursor.row);
}

void Screen::insertChars(int count)
{
    Line &line = active()[size_t(m_cursor.row)];
    const int col = m_cursor.col;
    // The cursor is at most on the last column, so the upper bound is at least 1: in column 70 of
    // 80, a count of 50 becomes 10.
    count = std::clamp(count, 1, m_cols - col);
    // An empty range at the cursor blanks both halves of a wide character that the insertion would
    // split.
    prepareOverwrite(line, col, col);
    auto &cells = line.cells;
    // Source and target overlap, so the copy runs from the right end, or cells would be
    // overwritten before they are moved.
    std::move_backward(cells.begin() + col, cells.end() - count, cells.end());
    std::fill(cells.begin() + col, cells.begin() + col + count, blank());
    // A wide character pushed half off the edge goes.
    if (cells[size_t(m_cols - 1)].width == 2)
        cells[size_t(m_cols - 1)] = blankKeepingBg(cells[size_t(m_cols - 1)]);
    m_cursor.pendingWrap = false;
    markDirty(m_cursor.row);
}

void Screen::deleteChars(int count)
{
    Line &line = active()[size_t(m_cursor.row)];
    const int col = m_cursor.col;
    count = std::clamp(count, 1, m_cols - col);
    // This runs before the shift, while a wide character cut at either end of the range can still
    // be found by its column.
    prepareOverwrite(line, col, col + count);
    auto &cells = line.cells;
    std::move(cells.begin() + col + count, cells.end(), cells.begin() + col);
    std::fill(cells.end() - count, cells.end(), blank());
    m_cursor.pendingWrap = false;
    markDirty(m_cursor.row);
}

void Screen::scrollRegionUp(int top, int bottom, int count, bool toScrollback)
{
    count = std::clamp(count, 1, bottom - top + 1);
    auto &lines = active();
    const bool full = top == 0 && bottom == m_rows - 1;
    // A line is kept when the whole main screen scrolls; with narrower margins, on the alternate
    // screen or in deleteLines it is dropped.
    const bool push = full && toScrollback && !m_alt;
    if (push)
        for (int i = 0; i < count; ++i)
            m_scrollback.push(lines[size_t(i)], m_cols);
    // The lines are pushed before this, because the rows leaving at the top are reused at the
    // bottom and reset. With rows 0 to 23 and a count of 2, rows 2 to 23 become 0 to 21, and 22
    // and 23 are blanked.
    std::rotate(lines.begin() + top, lines.begin() + top + count, lines.begin() + bottom + 1);
    const Cell b = blank();
    for (int r = bottom - count + 1; r <= bottom; ++r)
        lines[size_t(r)].reset(m_cols, b);
    if (push) {
        // The view may move its pixels up instead: the dirty rows move with them.
        std::rotate(dirty.begin(), dirty.begin() + count, dirty.end());
        markDirty(bottom - count + 1, bottom);
        scrolledUp += count;
    } else {
        markDirty(top, bottom);
    }
}

void Screen::scrollRegionDown(int top, int bottom, int count)
{
    count = std::clamp(count, 1, bottom - top + 1);
    auto &lines = active();
    // The last rows of the region come round to its top and are blanked there.
    std::rotate(lines.begin() + top, lines.begin() + bottom + 1 - count, lines.begin() + bottom + 1);
    const Cell b = blank();
    for (int r = top; r < top + count; ++r)
        lines[size_t(r)].reset(m_cols, b);
    markDirty(top, bottom);
}

void Screen::insertLines(int count)
{
    // Outside the margins the request is ignored. Inside, the lines from the cursor to the bottom
    // margin move, and those above stay.
    if (m_cursor.row < m_top || m_cursor.row > m_bottom)
        return;
    scrollRegionDown(m_cursor.row, m_bottom, count);
    m_cursor.col = 0;
    m_cursor.pendingWrap = false;
}

void Screen::deleteLines(int count)
{
    if (m_cursor.row < m_top || m_cursor.row > m_bottom)
        return;
    // Deleted lines never enter the scrollback, even when the cursor is on row 0 and the margins
    // span the screen.
    scrollRegionUp(m_cursor.row, m_bottom, count, false);
    m_cursor.col = 0;
    m_cursor.pendingWrap = false;
}

void Screen::scrollUp(int count)
{
    scrollRegionUp(m_top, m_bottom, count, true);
}

void Screen::scrollDown(int count)
{
    scrollRegionDown(m_top, m_bottom, count);
}

void Screen::setMargins(int top, int bottom)
{
    top = std::clamp(top, 0, m_rows - 1);
    bottom = std::clamp(bottom, 0, m_rows - 1);
    // A region needs at least two rows; otherwise the old margins and the cursor stay as they
    // were.
    if (top >= bottom)
        return;
    m_top = top;
    m_bottom = bottom;
    // This follows the new margins because in origin mode row 0 means the new top margin.
    moveTo(0, 0);
}

void Screen::fillWithE()
{
    // The margins go back to the full screen and the cursor to its start, and the cells take the
    // default colours instead of the pen's.
    m_top = 0;
    m_bottom = m_rows - 1;
    Cell e;
    e.ch = U'E';
    for (auto &l : active())
        l.reset(m_cols, e);
    m_cursor = Cursor {};
    markDirty(0, m_rows - 1);
}

void Screen::switchScreen(bool alternate, bool clearAlternate)
{
    if (alternate && clearAlternate)
        for (auto &l : m_altLines)
            l.reset(m_cols, blank());
    if (alternate == m_alt)
        return;
    // The cursor position carries over to the other screen. Since the save slot is picked by this
    // flag, a caller that wants the main position back has to save before switching away and
    // restore after switching back.
    m_alt = alternate;
    m_cursor.pendingWrap = false;
    allDirty = true;
}

} // namespace corvane::terminal::core
