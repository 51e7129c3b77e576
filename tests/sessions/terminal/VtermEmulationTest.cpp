/*
 * Feeds raw host bytes to VtermEmulation and checks what it reports back: cells, scrollback,
 * title, cursor, replies and input modes.
 */
#include "client/sessions/terminal/emulation/VtermEmulation.h"

#include <gtest/gtest.h>

using namespace corvane::terminal;

namespace {
// A blank cell counts as a space, but the zero-width cell behind a wide character adds nothing;
// trailing blanks are cut. A 10-column row holding "abc日" thus reads as those four characters.
std::u32string rowText(const TerminalEmulation &e, int row)
{
    std::vector<TermCell> cells;
    e.line(row, cells);
    std::u32string s;
    for (const auto &c : cells)
        s += c.text.empty() && c.width ? U" " : c.text;
    while (!s.empty() && s.back() == U' ')
        s.pop_back();
    return s;
}
} // namespace

// The oracle itself must be trustworthy: text, colours as the host asked for them, wide
// cells, scrollback, the title and the replies.
TEST(VtermEmulation, ReportsCellsColoursScrollbackAndReplies)
{
    VtermEmulation e(3, 10);
    std::string replies;
    e.onReply = [&](std::string_view r) { replies += r; };
    e.feed("\x1b]2;t\xc3\xa9st\x07");
    e.feed("\x1b[31ma\x1b[38;5;208mb\x1b[38;2;1;2;3mc\x1b[0m\xe6\x97\xa5\r\nx\r\ny\r\nz\x1b[6n");
    EXPECT_EQ(e.title(), U"tést");
    // Four lines on a three-row screen push the first one into the scrollback, where it is row -1.
    EXPECT_EQ(e.scrollbackLines(), 1);
    EXPECT_EQ(rowText(e, -1), U"abc日");
    std::vector<TermCell> cells;
    e.line(-1, cells);
    EXPECT_EQ(cells[0].fg, (TermColor { TermColor::Kind::Indexed, 1 }));
    EXPECT_EQ(cells[1].fg, (TermColor { TermColor::Kind::Indexed, 208 }));
    EXPECT_EQ(cells[2].fg, (TermColor { TermColor::Kind::Rgb, 0x010203 }));
    EXPECT_EQ(cells[3].fg, TermColor {});
    EXPECT_EQ(cells[3].width, 2);
    EXPECT_EQ(cells[4].width, 0);
    EXPECT_EQ(rowText(e, 2), U"z");
    // The cursor report counts from 1, while cursor() counts from 0: row 2, column 1 is reported
    // as 3;2.
    EXPECT_EQ(replies, "\x1b[3;2R");
    EXPECT_EQ(e.cursor().row, 2);
    EXPECT_EQ(e.cursor().col, 1);
}

TEST(VtermEmulation, ReadsKeyboardModesBack)
{
    VtermEmulation e(3, 10);
    EXPECT_FALSE(e.modes().applicationCursorKeys);
    // Sets application cursor keys, application keypad, bracketed paste and button-drag mouse
    // tracking in one go.
    e.feed("\x1b[?1h\x1b=\x1b[?2004h\x1b[?1002h");
    const TermModes m = e.modes();
    EXPECT_TRUE(m.applicationCursorKeys);
    EXPECT_TRUE(m.applicationKeypad);
    EXPECT_TRUE(m.bracketedPaste);
    EXPECT_EQ(m.mouse, MouseMode::Drag);
}
