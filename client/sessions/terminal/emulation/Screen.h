#pragma once

// The screens of the core (primary with its scrollback, and alternate), the cursor, the pen
// and every editing operation the parser dispatches to. Knows nothing of escape sequences.

#include "Cell.h"
#include "Scrollback.h"

#include <cstdint>
#include <vector>

namespace corvane::terminal::core {

class Screen
{
public:
    Screen(int rows, int cols, int scrollbackLimit);

    int rows() const { return m_rows; }
    int cols() const { return m_cols; }

    // Printing. `printAscii` is the hot path: a run of bytes 0x20-0x7e.
    void printAscii(const char *text, size_t length);
    void print(char32_t c);

    // Cursor.
    struct Cursor
    {
        int row = 0;
        int col = 0;
        bool pendingWrap = false; // at the last column, wraps on the next printed character
    };
    const Cursor &cursor() const { return m_cursor; }
    void moveTo(int row, int col); // absolute, 0-based, clamped; honours origin mode
    void setRow(int row); // absolute, honours origin mode
    void setColumn(int col);
    void cursorUp(int count);
    void cursorDown(int count);
    void cursorForward(int count);
    void cursorBack(int count);
    void carriageReturn();
    void lineFeed();
    void reverseIndex();
    void backspace();
    void tab(int count = 1);
    void backTab(int count = 1);
    void setTabStop();
    void clearTabStop(bool all);
    void saveCursor();
    void restoreCursor();

    // Editing.
    void eraseInLine(int mode);
    void eraseInDisplay(int mode);
    void eraseChars(int count);
    void insertChars(int count);
    void deleteChars(int count);
    void insertLines(int count);
    void deleteLines(int count);
    void scrollUp(int count); // SU/SD: the region's contents, cursor stays
    void scrollDown(int count);
    void setMargins(int top, int bottom); // 0-based inclusive; resets the cursor
    void repeatLast(int count);
    void fillWithE(); // DECALN

    // State.
    Pen pen;
    bool autoWrap = true;
    bool insertMode = false;
    bool originMode = false;
    bool cursorVisible = true;
    // Character sets: G0 and G1 (true = DEC special graphics), and which one is in GL.
    bool charsetLineDrawing[2] = { false, false };
    int activeCharset = 0;

    bool alternateActive() const { return m_alt; }
    void switchScreen(bool alternate, bool clearAlternate);
    void resize(int rows, int cols);
    void reset();

    // Reading.
    const Line &line(int row) const { return active()[size_t(row)]; }
    Scrollback &scrollback() { return m_scrollback; }
    const Scrollback &scrollback() const { return m_scrollback; }

    // Damage since the last takeDamage().
    std::vector<uint8_t> dirty;
    int scrolledUp = 0;
    bool allDirty = true;

private:
    std::vector<Line> &active() { return m_alt ? m_altLines : m_lines; }
    const std::vector<Line> &active() const { return m_alt ? m_altLines : m_lines; }
    void markDirty(int row) { dirty[size_t(row)] = 1; }
    void markDirty(int first, int last);
    void scrollRegionUp(int top, int bottom, int count, bool toScrollback);
    void scrollRegionDown(int top, int bottom, int count);
    void wrapNow();
    void prepareOverwrite(Line &line, int from, int to);
    void index();
    void eraseCells(Line &line, int from, int to);
    void reflowPrimary(int rows, int cols, Cursor &cursor, Cursor &saved);
    Cell blank() const { return blankCell(pen); }

    int m_rows;
    int m_cols;
    std::vector<Line> m_lines;
    std::vector<Line> m_altLines;
    bool m_alt = false;
    Scrollback m_scrollback;
    Cursor m_cursor;
    int m_top = 0;
    int m_bottom = 0;
    std::vector<uint8_t> m_tabs;
    char32_t m_lastChar = 0;

    struct Saved
    {
        Cursor cursor;
        Pen pen;
        bool originMode = false;
        bool charsetLineDrawing[2] = { false, false };
        int activeCharset = 0;
    };
    Saved m_saved[2]; // per screen, as xterm keeps them
};

} // namespace corvane::terminal::core
