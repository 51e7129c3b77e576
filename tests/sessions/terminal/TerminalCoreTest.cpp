// Tables of byte sequences and what the core makes of them, for each feature; wrapping,
// reflow, scrollback, damage and random input.

#include "client/sessions/terminal/emulation/TerminalCore.h"
#include "ScreenCompare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace corvane::terminal;
using corvane::terminal::testing::rowText;

namespace {

// Builds the visible screen as text, top row first. rowText already trims trailing blanks, so a
// row of spaces counts as empty; empty rows at the bottom are dropped, while those above text stay
// as "". An expected list therefore says nothing about the screen's height.
std::vector<std::string> screenText(const TerminalEmulation &e)
{
    std::vector<std::string> rows;
    for (int r = 0; r < e.rows(); ++r)
        rows.push_back(rowText(e, r));
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// Reads a whole row and returns one cell by value, since the vector holding it ends with the call.
// The column is not checked and must be below the core's width.
TermCell cellAt(const TerminalEmulation &e, int row, int col)
{
    std::vector<TermCell> cells;
    e.line(row, cells);
    return cells[size_t(col)];
}

// The cursor fields count from 0, while the positions inside the sequences count from 1: CSI 3;4H
// puts the next character at row 2, column 3.
struct ScreenCase
{
    const char *name;
    std::string input;
    std::vector<std::string> rows; // visible text, trailing blank rows dropped
    int cursorRow;
    int cursorCol;
};

} // namespace

TEST(TerminalCore, SequencesToScreen)
{
    // A C++ hex escape takes every hex digit after it, so literals are split where one follows, as
    // in "\x1b" "7". The tab case, traced: a tab reaches column 8 for A; with all stops cleared
    // the next one runs to the last column, 9, for B; a stop is set at column 4, where C lands;
    // two back tabs go from 5 to 4 and then to 0 for D.
    const ScreenCase cases[] = {
        { "deferred wrap: the 10th character stays, the 11th wraps", "0123456789", { "0123456789" }, 0, 9 },
        { "deferred wrap then CR stays on the line", "0123456789\rX", { "X123456789" }, 0, 1 },
        { "wrap on the next printable", "0123456789ab", { "0123456789", "ab" }, 1, 2 },
        { "no auto-wrap overwrites the last column", "\x1b[?7l0123456789abc", { "012345678c" }, 0, 9 },
        { "wide character at the last column wraps whole", "012345678\xe6\x97\xa5", { "012345678", "日" }, 1,
            2 },
        { "combining marks join the previous cell", "e\xcc\x81x", { "e\xcc\x81x" }, 0, 2 },
        { "CUP, CUU/CUD/CUF/CUB clamp", "\x1b[3;4HA\x1b[10AB\x1b[20CC\x1b[99DD", { "D   B    C", "", "   A" },
            0, 1 },
        { "CNL/CPL and HPA/VPA", "\x1b[2EA\x1b[1FB\x1b[5GC\x1b[3dD", { "", "B   C", "A    D" }, 2, 6 },
        { "EL 0/1/2", "abcdef\x1b[3G\x1b[K\r\nabcdef\x1b[3G\x1b[1K\r\nabcdef\x1b[2K", { "ab", "   def" }, 2,
            6 },
        { "ED 0 and ED 1", "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J", { "aaa", "b" }, 1, 1 },
        { "ED 1", "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J", { "", "  b", "ccc" }, 1, 1 },
        { "ICH and DCH", "abcdef\x1b[2G\x1b[2@XY\x1b[6G\x1b[2P", { "aXYbcf" }, 0, 5 },
        { "ECH erases without moving", "abcdef\x1b[2G\x1b[3X", { "a   ef" }, 0, 1 },
        { "IL and DL inside the region, cursor to column 1", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2;5H\x1b[L",
            { "1", "", "2", "4" }, 1, 0 },
        { "DL", "1\r\n2\r\n3\r\n4\x1b[2;2H\x1b[2M", { "1", "4" }, 1, 0 },
        { "scroll region: LF at its bottom scrolls only the region", "top\x1b[2;3r\x1b[2;1Hx\r\ny\r\nz\x1b[r",
            { "top", "y", "z" }, 0, 0 },
        { "RI at the top of the region scrolls it down", "a\r\nb\r\nc\x1b[2;3r\x1b[2;1H\x1bMn",
            { "a", "n", "b" }, 1, 1 },
        { "SU and SD", "1\r\n2\r\n3\x1b[S", { "2", "3" }, 2, 1 },
        { "origin mode is relative to the region", "\x1b[3;4r\x1b[?6h\x1b[1;1HA\x1b[9;1HB",
            { "", "", "A", "B" }, 3, 1 },
        { "tabs: default, set, clear, back", "\tA\x1b[3g\tB\r\x1b[4C\x1bH\r\tC\x1b[Z\x1b[ZD",
            { "D   C   AB" }, 0, 1 },
        { "insert mode shifts the rest right", "abc\r\x1b[4hXY\x1b[4l", { "XYabc" }, 0, 2 },
        { "DEC line drawing in G0 and through SO/SI", "\x1b(0lqk\x1b(B \x1b)0\x0eqx\x0fq", { "┌─┐ ─│q" }, 0,
            7 },
        { "DECSC/DECRC and CSI s/u restore position",
            "ab\x1b"
            "7\x1b[3;3Hx\x1b"
            "8y\x1b[s\x1b[2;1Hz\x1b[uw",
            { "abyw", "z", "  x" }, 0, 4 },
        { "REP repeats the last character", "ab\x1b[3b", { "abbbb" }, 0, 5 },
        { "DECALN fills the screen", "\x1b#8", { "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE" }, 0,
            0 },
        { "CAN aborts a sequence",
            "\x1b[3\x18"
            "Ax",
            { "Ax" }, 0, 2 },
        { "C0 inside CSI acts and the sequence goes on", "ab\x1b[\r2Cx", { "abx" }, 0, 3 },
        { "C1 controls as UTF-8: CSI and NEL",
            "a\xc2\x9b"
            "3Cb\xc2\x85"
            "c",
            { "a   b", "c" }, 1, 1 },
        { "DCS, SOS, PM and APC are swallowed",
            "\x1bPq#0;1\x1b\\a\x1b_app\x1b\\b\x1b^pm\x1b\\c\x1bXsos\x1b\\d", { "abcd" }, 0, 4 },
        { "private and intermediate CSI that mean nothing here are dropped", "\x1b[>4;2m\x1b[1 qa", { "a" },
            0, 1 },
    };
    // Each case gets its own core, so modes, margins and tab stops left by one cannot reach the
    // next. The expectations don't stop the loop, and the case name tells which failed.
    for (const auto &c : cases) {
        // The table is written for exactly 4 rows by 10 columns: ten digits fill a row, CSI 20C
        // clamps to column 9, and DECALN yields four rows of ten E.
        TerminalCore e(4, 10);
        e.feed(c.input);
        EXPECT_EQ(screenText(e), c.rows) << c.name;
        EXPECT_EQ(e.cursor().row, c.cursorRow) << c.name;
        EXPECT_EQ(e.cursor().col, c.cursorCol) << c.name;
    }
}

TEST(TerminalCore, SgrToCells)
{
    using K = TermColor::Kind;
    struct Case
    {
        // Just the parameters; the loop adds the leading CSI and the final m.
        const char *sgr;
        uint16_t attrs;
        TermColor fg;
        TermColor bg;
    };
    // 30-37 and 40-47 give indexes 0 to 7, 90-97 and 100-107 give 8 to 15, so 91 is 9 and 102 is
    // 10. Direct colours are packed as 0xRRGGBB: 10, 20, 30 becomes 0x0a141e. The colon form is
    // accepted both with the empty colour-space field (38:2::255:128:0) and without it
    // (38:2:10:20:30).
    const Case cases[] = {
        { "1;2;3;4;5;7;8;9",
            AttrBold | AttrDim | AttrItalic | AttrUnderline | AttrBlink | AttrInverse | AttrInvisible
                | AttrStrike,
            {}, {} },
        { "1;2;22", AttrNone, {}, {} },
        { "4;24;3;23;7;27;8;28;9;29;5;25", AttrNone, {}, {} },
        { "4:3", AttrUnderline, {}, {} },
        { "4:0", AttrNone, {}, {} },
        { "31;42", AttrNone, { K::Indexed, 1 }, { K::Indexed, 2 } },
        { "91;102", AttrNone, { K::Indexed, 9 }, { K::Indexed, 10 } },
        { "38;5;208;48;5;17", AttrNone, { K::Indexed, 208 }, { K::Indexed, 17 } },
        { "38;2;255;128;0;48;2;1;2;3", AttrNone, { K::Rgb, 0xff8000 }, { K::Rgb, 0x010203 } },
        { "38:2::255:128:0;48:5:99", AttrNone, { K::Rgb, 0xff8000 }, { K::Indexed, 99 } },
        { "38:2:10:20:30", AttrNone, { K::Rgb, 0x0a141e }, {} },
        { "31;39;41;49", AttrNone, {}, {} },
        { "38;5;300;1", AttrBold, {}, {} }, // an index out of range is dropped, the rest applies
        { "1;0", AttrNone, {}, {} },
        { "", AttrNone, {}, {} },
    };
    for (const auto &c : cases) {
        TerminalCore e(2, 10);
        // Bold, foreground 1 and background 3 are set and then reset before the case's own
        // parameters, so anything that 0 failed to clear would show up in the cell. The x is
        // needed because attributes are only visible in a cell printed with them.
        e.feed("\x1b[1;31;43m\x1b[0m\x1b[" + std::string(c.sgr) + "mx");
        const TermCell cell = cellAt(e, 0, 0);
        EXPECT_EQ(cell.attrs, c.attrs) << c.sgr;
        EXPECT_EQ(cell.fg, c.fg) << c.sgr;
        EXPECT_EQ(cell.bg, c.bg) << c.sgr;
    }
    // Erasing keeps the background colour only.
    TerminalCore e(2, 10);
    // Nothing is printed here, so the cell at column 5 is purely the result of the erase from
    // column 0 to the end of the line. Background 44 is index 4.
    e.feed("\x1b[1;31;44m\x1b[K");
    EXPECT_EQ(cellAt(e, 0, 5).bg, (TermColor { K::Indexed, 4 }));
    EXPECT_EQ(cellAt(e, 0, 5).attrs, AttrNone);
    EXPECT_EQ(cellAt(e, 0, 5).fg, TermColor {});
}

TEST(TerminalCore, WideCharactersCutInHalfLoseTheOtherHalf)
{
    TerminalCore e(2, 10);
    // The three characters take columns 0-1, 2-3 and 4-5. The left cell of a pair has width 2 and
    // the right one width 0.
    e.feed("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"); // 日本語
    EXPECT_EQ(cellAt(e, 0, 0).width, 2);
    EXPECT_EQ(cellAt(e, 0, 1).width, 0);
    // CSI 2G is column 1, so x blanks column 0; CSI 3G is column 2, so y blanks column 3. What
    // remains is blank, x, y, blank and the untouched third character.
    e.feed("\x1b[2Gx\x1b[3Gy"); // into the right half of 日, onto the left half of 本
    EXPECT_EQ(rowText(e, 0), " xy 語");
    // The orphaned right half must become an ordinary blank of width 1. Left at width 0 it would
    // be skipped by rowText and the row would lose a column.
    EXPECT_EQ(cellAt(e, 0, 3).width, 1);
}

TEST(TerminalCore, RepliesOnlyWhatAShellNeeds)
{
    TerminalCore e(5, 20);
    std::string replies;
    // Replies are appended, so the checks hold however many calls a reply is delivered in; the
    // string has to be cleared between them.
    e.onReply = [&](std::string_view r) { replies += r; };
    int titles = 0;
    e.onTitleChanged = [&] { ++titles; };
    e.feed("\x1b[5n");
    EXPECT_EQ(replies, "\x1b[0n");
    replies.clear();
    e.feed("\x1b[3;7H\x1b[6n");
    // The report uses the same 1-based coordinates as the CUP that placed the cursor.
    EXPECT_EQ(replies, "\x1b[3;7R");
    replies.clear();
    e.feed("\x1b[c\x1b[0c");
    EXPECT_EQ(replies, "\x1b[?1;2c\x1b[?1;2c");
    replies.clear();
    // Window state, clipboard and colour queries go unanswered and change nothing.
    e.feed(
        "\x1b[14t\x1b[18t\x1b[21t\x1b[13t\x1b]52;c;?\x07\x1b]52;c;aGVsbG8=\x1b\\\x1b]10;?\x07\x1b]l?\x1b\\");
    EXPECT_EQ(replies, "");
    EXPECT_EQ(titles, 0);
    // The cursor was left on row 2 by CSI 3;7H, so any part of those sequences printed as text
    // would appear there.
    EXPECT_EQ(rowText(e, 2), "");
    // The title, by BEL or ST, in UTF-8.
    e.feed("\x1b]0;first\x07");
    EXPECT_EQ(e.title(), U"first");
    e.feed("\x1b]2;\xe6\x97\xa5 log\x1b\\");
    EXPECT_EQ(e.title(), U"日 log");
    // One call for each of the two titles and none for the queries before them.
    EXPECT_EQ(titles, 2);
    // An endless title is cut, not grown.
    e.feed("\x1b]2;" + std::string(1 << 20, 'x') + "\x07");
    EXPECT_LE(e.title().size(), 4096u);
}

TEST(TerminalCore, ModesForTheView)
{
    TerminalCore e(3, 10);
    EXPECT_EQ(e.modes().mouse, MouseMode::None);
    // All modes are switched on in one feed, then read from a single snapshot. TermModes is held
    // as a copy, so m has to be fetched again after later input.
    e.feed("\x1b[?1h\x1b=\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?2026h\x1b[?25l");
    TermModes m = e.modes();
    EXPECT_TRUE(m.applicationCursorKeys);
    EXPECT_TRUE(m.applicationKeypad);
    EXPECT_TRUE(m.bracketedPaste);
    EXPECT_EQ(m.mouse, MouseMode::Click);
    EXPECT_TRUE(m.sgrMouse);
    EXPECT_TRUE(m.synchronizedOutput);
    EXPECT_FALSE(e.cursor().visible);
    e.feed("\x1b[?1002h");
    EXPECT_EQ(e.modes().mouse, MouseMode::Drag);
    e.feed("\x1b[?1003h");
    EXPECT_EQ(e.modes().mouse, MouseMode::Any);
    // Only 1003 is reset, although 1000 and 1002 were set as well. The mouse mode is a single
    // value that the latest request replaces, so this one reset brings it to None.
    e.feed("\x1b[?1l\x1b>\x1b[?2004l\x1b[?1003l\x1b[?1006l\x1b[?2026l\x1b[?25h");
    m = e.modes();
    EXPECT_FALSE(m.applicationCursorKeys || m.applicationKeypad || m.bracketedPaste || m.sgrMouse
        || m.synchronizedOutput);
    EXPECT_EQ(m.mouse, MouseMode::None);
    EXPECT_TRUE(e.cursor().visible);
}

TEST(TerminalCore, AlternateScreenKeepsThePrimaryAndItsCursor)
{
    for (const char *mode : { "1049", "47", "1047" }) {
        TerminalCore e(3, 10);
        e.feed("shell$ ");
        e.feed(std::string("\x1b[?") + mode + "h");
        EXPECT_TRUE(e.modes().alternateScreen) << mode;
        // Five lines on three rows scroll twice, which on the primary screen would have put two
        // lines in the scrollback.
        e.feed("\x1b[2J\x1b[Hfull\r\nscreen\r\n\r\nmore\r\nlines");
        EXPECT_EQ(e.scrollbackLines(), 0) << mode << ": the alternate screen has no scrollback";
        e.feed(std::string("\x1b[?") + mode + "l");
        EXPECT_FALSE(e.modes().alternateScreen);
        EXPECT_EQ(screenText(e), std::vector<std::string> { "shell$" }) << mode;
        // 1049 also saves and restores the cursor, so only there is the column checked: "shell$ "
        // is seven characters, trailing space included, which the trimmed row text cannot show.
        if (std::string(mode) == "1049") {
            EXPECT_EQ(e.cursor().col, 7);
        }
    }
    // 1049 clears what a previous full-screen program left.
    TerminalCore e(3, 10);
    // The h of "hold" ends the first sequence; the text written to the alternate screen is "old".
    e.feed("\x1b[?1049hold\x1b[?1049l\x1b[?1049h");
    EXPECT_EQ(rowText(e, 0), "");
}

TEST(TerminalCore, Utf8SplitAnywhereAndInvalidBytesReplaced)
{
    const std::string text = "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z"; // aé日😀z
    // The text is 11 bytes, so the cuts run from 0 to 11. The two ends feed an empty slice, the
    // others split between characters and inside each multi-byte one.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        TerminalCore e(2, 20);
        e.feed(text.substr(0, cut));
        e.feed(text.substr(cut));
        EXPECT_EQ(rowText(e, 0), "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z") << "cut at " << cut;
    }
    struct Case
    {
        std::string bytes;
        std::string row;
    };
    // The number of replacement characters (ef bf bd) is part of what is tested: one for the
    // interrupted pair e6 97, two for c0 af, one for the whole surrogate ed a0 80.
    const Case cases[] = {
        { "a\x80z", "a\xef\xbf\xbdz" }, // lone continuation byte
        { "a\xe6\x97z", "a\xef\xbf\xbdz" }, // cut short by ASCII, which still prints
        { "a\xc0\xafz", "a\xef\xbf\xbd\xef\xbf\xbdz" }, // overlong
        { "a\xed\xa0\x80z", "a\xef\xbf\xbdz" }, // a surrogate
        { "a\xff\xfez", "a\xef\xbf\xbd\xef\xbf\xbdz" }, // never valid
        { "a\xe6\x97\x1b[1mz", "a\xef\xbf\xbdz" }, // cut short by a sequence, which still acts
    };
    for (const auto &c : cases) {
        TerminalCore e(2, 20);
        e.feed(c.bytes);
        EXPECT_EQ(rowText(e, 0), c.row);
    }
}

TEST(TerminalCore, ScrollbackTakesFullScreenScrollsOnlyAndKeepsAttributes)
{
    TerminalCore e(3, 12, 50);
    // The first line uses columns 0-2 for the word, 3 for a space, 4-7 for two wide characters, 8
    // for a space and 9 for the e with its mark. Four lines on three rows push just this one out.
    e.feed("\x1b[1;38;5;208mhot\x1b[0m \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81\r\n2\r\n3\r\n4");
    ASSERT_EQ(e.scrollbackLines(), 1);
    std::vector<TermCell> cells;
    // Negative rows address the scrollback: -1 is the newest line and -scrollbackLines() the
    // oldest.
    e.line(-1, cells);
    EXPECT_EQ(rowText(e, -1), "hot 日本 e\xcc\x81");
    EXPECT_EQ(cells[0].attrs, AttrBold);
    EXPECT_EQ(cells[0].fg, (TermColor { TermColor::Kind::Indexed, 208 }));
    EXPECT_EQ(cells[3].attrs, AttrNone);
    EXPECT_EQ(cells[4].width, 2);
    EXPECT_EQ(cells[5].width, 0);
    EXPECT_EQ(cells[9].text, U"e\u0301");
    // A partial region and the alternate screen push nothing.
    e.feed("\x1b[1;2r\x1b[2;1H\n\n\n\x1b[r\x1b[?1049h\r\n\r\n\r\n\r\n\x1b[?1049l");
    // The region 1;2 begins at the top row and still pushes nothing, because it does not cover the
    // full height.
    EXPECT_EQ(e.scrollbackLines(), 1);
    // The limit keeps the newest lines.
    for (int i = 0; i < 200; ++i)
        e.feed("\r\nline " + std::to_string(i));
    EXPECT_EQ(e.scrollbackLines(), 50);
    EXPECT_EQ(rowText(e, -1), "line 196"); // 197 to 199 are on the screen
    // Fifty lines ending at 196 begin at 196 - 49 = 147.
    EXPECT_EQ(rowText(e, -50), "line 147");
    e.feed("\x1b[3J");
    EXPECT_EQ(e.scrollbackLines(), 0);
}

TEST(TerminalCore, ReflowOnResize)
{
    TerminalCore e(4, 10);
    // A 25-character logical line (wrapped twice) then a short one, cursor after it.
    e.feed("abcdefghijklmnopqrstuvwxy\r\nshort");
    ASSERT_EQ(screenText(e), (std::vector<std::string> { "abcdefghij", "klmnopqrst", "uvwxy", "short" }));
    // isWrapped(row) means that the row's text continues on the next one. Row 2 ends with a real
    // line break, so it is false there.
    EXPECT_TRUE(e.isWrapped(0));
    EXPECT_TRUE(e.isWrapped(1));
    EXPECT_FALSE(e.isWrapped(2));

    e.resize(4, 20);
    EXPECT_EQ(screenText(e), (std::vector<std::string> { "abcdefghijklmnopqrst", "uvwxy", "short" }));
    EXPECT_EQ(e.cursor().row, 2);
    EXPECT_EQ(e.cursor().col, 5);

    // Narrower than before: the top goes to the scrollback, the cursor stays on its text.
    e.resize(4, 6);
    EXPECT_EQ(e.scrollbackLines(), 2);
    EXPECT_EQ(rowText(e, -2), "abcdef");
    EXPECT_EQ(rowText(e, -1), "ghijkl");
    EXPECT_TRUE(e.isWrapped(-1));
    EXPECT_EQ(screenText(e), (std::vector<std::string> { "mnopqr", "stuvwx", "y", "short" }));
    EXPECT_EQ(e.cursor().row, 3);
    EXPECT_EQ(e.cursor().col, 5);

    // Wider again: the scrollback re-wraps its own lines too.
    e.resize(4, 30);
    EXPECT_EQ(rowText(e, -1), "abcdefghijkl");
    e.feed("\r\nnext");
    EXPECT_EQ(rowText(e, e.cursor().row), "next");
}

TEST(TerminalCore, ReflowNeverSplitsAWideCharacter)
{
    TerminalCore e(3, 10);
    e.feed("ab\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac"); // ab + 5 wide = 12 columns
    // Each row takes 4 of the 5 columns: the next wide character needs two and only one is left,
    // so it moves down whole. Row 0 still counts as wrapped despite its empty last column.
    e.resize(3, 5);
    EXPECT_EQ(screenText(e), (std::vector<std::string> { "ab日", "本語", "日本" }));
    EXPECT_TRUE(e.isWrapped(0));
    // In the scrollback too.
    TerminalCore s(2, 10);
    // At width 10 the first row is exactly full and the last wide character goes to a second row;
    // the two line breaks then push both into the scrollback.
    s.feed("ab\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\r\n\r\n");
    ASSERT_EQ(s.scrollbackLines(), 2);
    s.resize(2, 5);
    ASSERT_EQ(s.scrollbackLines(), 3);
    EXPECT_EQ(rowText(s, -3), "ab日");
    EXPECT_EQ(rowText(s, -2), "本語");
    EXPECT_EQ(rowText(s, -1), "日本");
}

TEST(TerminalCore, DamageNamesChangedRowsAndScrolls)
{
    TerminalCore e(4, 10);
    // A new core reports everything as damaged, so this first call also clears the way for the
    // exact checks below.
    TermDamage d = e.takeDamage();
    EXPECT_TRUE(d.all);
    e.feed("\x1b[3;1Hx");
    d = e.takeDamage();
    EXPECT_FALSE(d.all);
    EXPECT_EQ(d.rows, (std::vector<bool> { false, false, true, false }));
    // Taking the damage resets it, so a second call with no input between reports no rows.
    d = e.takeDamage();
    EXPECT_EQ(d.rows, (std::vector<bool>(4, false)));
    // Two lines scrolled off: the changed row moved up with its pixels, new rows are damaged.
    e.feed("\x1b[2;1Hy\x1b[4;1H\n\n");
    d = e.takeDamage();
    EXPECT_EQ(d.scrolledUp, 2);
    // Rows are numbered as they stand after the scroll. Old rows 2 and 3 are now 0 and 1 and count
    // as unchanged; y was written on row 1, so its damage left the screen with it.
    EXPECT_EQ(d.rows, (std::vector<bool> { false, false, true, true }));
    e.resize(5, 10);
    d = e.takeDamage();
    EXPECT_TRUE(d.all);
    EXPECT_EQ(d.rows.size(), 5u);
}

// Random bytes with a bias to what makes sequences, in random slices, with resizes: nothing
// crashes or hangs, the state stays in bounds and memory stays bounded.
TEST(TerminalCore, SeededRandomBytes)
{
    // The array's final zero byte is left out of the draw by the sizeof - 1 below.
    const char alphabet[] = "\x1b[];?0123456789;:mHJKrhl\x07\x9b\xc2\xe6\x97\r\n\tP\\ ab";
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        TerminalCore e(24, 80, 2000);
        e.onReply = [](std::string_view) {};
        std::string chunk;
        for (int round = 0; round < 400; ++round) {
            chunk.clear();
            const size_t n = rng() % 3000;
            // Two bytes in three come from the alphabet, the third is any byte value. A length of
            // 0 is possible, so empty feeds are covered too.
            for (size_t i = 0; i < n; ++i)
                chunk.push_back(rng() % 3 ? alphabet[rng() % (sizeof alphabet - 1)] : char(rng()));
            e.feed(chunk);
            // About ten resizes per seed, from 1 to 60 rows and 1 to 200 columns.
            if (rng() % 40 == 0)
                e.resize(1 + int(rng() % 60), 1 + int(rng() % 200));
            const TermCursor c = e.cursor();
            // The column must stay below the width even while a wrap is pending after the last
            // column. The seed in the message is enough to repeat a failure.
            ASSERT_TRUE(c.row >= 0 && c.row < e.rows() && c.col >= 0 && c.col < e.cols()) << "seed " << seed;
        }
        // The limit of 2000 counts stored lines, while scrollbackLines() counts rows at the
        // current width: a line of 200 columns becomes 200 rows at width 1.
        ASSERT_LE(e.scrollbackLines(), 2000 * 200); // rows of at most 2000 stored lines at any width
        EXPECT_LT(e.scrollbackMemoryBytes(), size_t(8) << 20);
        std::vector<TermCell> cells;
        // Reads every row from the oldest in the scrollback to the bottom of the screen; each must
        // have exactly cols() cells, whatever width it was written at.
        for (int r = -e.scrollbackLines(); r < e.rows(); ++r) {
            e.line(r, cells);
            ASSERT_EQ(cells.size(), size_t(e.cols()));
        }
    }
}
