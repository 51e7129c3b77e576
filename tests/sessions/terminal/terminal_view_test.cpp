/*
 * Feeds bytes and input events to a real TerminalView over a real TerminalCore, with no host
 * behind it. Bytes go in through writeBytes, which queues them; flushPending parses them at once,
 * after which the tests read cells, modes and scrollback from the emulation. In the other
 * direction, what the view would send to the host arrives in the fixture's sent string. A test
 * must flush before it reads the grid or presses a key that depends on a mode. Encoding of keys
 * and mouse events is also checked directly, without the widget.
 */
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/terminal/TerminalInput.h"
#include "client/sessions/terminal/emulation/TerminalCore.h"
#include "client/sessions/terminal/ui/TerminalView.h"

#include "tests/support/Wait.h"

#include <QApplication>
#include <QClipboard>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::terminal;
using namespace corvane::test;

namespace {

// Reads a row as text without its trailing blanks, so printed spaces at the end look the same as
// untouched cells. Row 0 is the top of the live screen, and negative rows reach into the
// scrollback.
QString rowText(TerminalEmulation &e, int row)
{
    std::vector<TermCell> cells;
    e.line(row, cells);
    QString s = cellsText(cells, 0, e.cols());
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    return s;
}

// Starts from a core of 24 by 80 and fits it to 40 columns by 8 rows, the grid that the wrap and
// scroll numbers in the tests rest on.
class TerminalViewTest : public ::testing::Test
{
protected:
    TerminalViewTest()
        : view(
            std::make_unique<TerminalCore>(24, 80), TerminalColors::fromPalette(ThemeStore::palette("dark")))
    {
        view.onData = [this](const QString &data) { sent += data; };
        // Qt holds back the resize event of a hidden widget until it is shown, so the grid is
        // fitted by an explicit call.
        view.resize(view.sizeForGrid(40, 8));
        view.fit();
    }

    // Copies the whole row and picks one cell. The column is not checked, and bytes still queued
    // are not seen.
    TermCell cell(int row, int col)
    {
        std::vector<TermCell> cells;
        view.emulation().line(row, cells);
        return cells[size_t(col)];
    }

    TerminalView view;
    // Grows over a whole test; clear it before checking what one action sends.
    QString sent;
};

TEST_F(TerminalViewTest, FitsTheGridToTheWidgetAndKeepsItWithinBounds)
{
    EXPECT_EQ(view.cols(), 40);
    EXPECT_EQ(view.rows(), 8);
    // Once the widget is visible, a resize reaches it at once and needs no fit() call. The counter
    // is set afterwards, so showing the view does not count.
    view.show();
    int resizes = 0;
    view.onResized = [&] { ++resizes; };
    // A request for an absurd size is held to what the widget can draw sensibly.
    view.resize(view.sizeForGrid(10000, 3));
    // 10000 columns are cut to 1000 while the 3 rows pass unchanged, and the single resize is
    // reported once.
    EXPECT_EQ(view.cols(), 1000);
    EXPECT_EQ(view.rows(), 3);
    EXPECT_EQ(resizes, 1);
    view.resize(view.sizeForGrid(40, 8));
    ASSERT_EQ(view.cols(), 40);
    // The widget keeps its pixel size here, so larger cells must lower both counts.
    view.setTerminalFont(QStringLiteral("DejaVu Sans Mono"), 24);
    EXPECT_LT(view.cols(), 40) << "a bigger font gives fewer cells";
    EXPECT_LT(view.rows(), 8);
}

TEST_F(TerminalViewTest, BytesBecomeCellsTheViewPaintsInThemeColours)
{
    const TerminalColors &colors = view.colors();
    struct Case
    {
        QByteArray bytes;
        int row, col;
        QString text;
        QColor fg; // as the painter resolves it
        uint16_t attrs = AttrNone;
    };
    // Bold turns green, entry 2, into its bright form, entry 10. Colour 208 is 192 past the first
    // 16, or 5*36 + 2*6 + 0, giving levels ff, 87 and 00; 244 is a grey of 8 + 10*12 = 128.
    // Inverse is stored as an attribute, so the foreground stays unswapped. The second wide
    // character sits in column 2 because the first fills columns 0 and 1.
    const Case cases[] = {
        { "\x1b[31mred", 0, 0, "r", colors.ansi[1] },
        { "\x1b[1;32mB", 0, 0, "B", colors.ansi[10], AttrBold },
        { "\x1b[38;5;208mx", 0, 0, "x", QColor(0xff, 0x87, 0x00) }, // the xterm palette, not libvterm's cube
        { "\x1b[38;5;244mx", 0, 0, "x", QColor(0x80, 0x80, 0x80) },
        { "\x1b[38;2;1;2;3mx", 0, 0, "x", QColor(1, 2, 3) },
        { "\x1b[4;3;7mu", 0, 0, "u", colors.foreground, AttrUnderline | AttrItalic | AttrInverse },
        { "日本", 0, 2, "本", colors.foreground },
        { "e\xcc\x81", 0, 0, "e\u0301", colors.foreground },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        // Without the reset, colours and attributes set by one case would carry over into the
        // next.
        view.emulation().reset();
        view.writeBytes(c.bytes);
        view.flushPending();
        const TermCell got = cell(c.row, c.col);
        EXPECT_EQ(QString::fromUcs4(got.text.data(), qsizetype(got.text.size())), c.text);
        EXPECT_EQ(colors.resolve(got.fg, true, got.attrs & AttrBold), c.fg);
        // Blink is masked out, so this table says nothing about it.
        EXPECT_EQ(got.attrs & ~AttrBlink, c.attrs);
    }
    // A wide character fills two cells.
    view.emulation().reset();
    view.writeBytes("日x");
    view.flushPending();
    // The second half of the wide character is a cell of width 0, and the text helper must not
    // turn it into a space between the two characters.
    EXPECT_EQ(cell(0, 0).width, 2);
    EXPECT_EQ(cell(0, 1).width, 0);
    EXPECT_EQ(rowText(view.emulation(), 0), "日x");
}

TEST_F(TerminalViewTest, WrapsScrollsIntoScrollbackAndSwitchesScreens)
{
    // On 40 columns, 45 letters fill the first row and leave five on the second.
    view.writeBytes(QByteArray(45, 'a'));
    view.flushPending();
    TerminalEmulation &e = view.emulation();
    EXPECT_EQ(rowText(e, 1), "aaaaa");
    view.writeBytes("\r\n");
    for (int i = 0; i < 20; ++i)
        view.writeBytes("line " + QByteArray::number(i) + "\r\n");
    view.flushPending();
    ASSERT_TRUE(waitUntil([&] { return !view.repaintScheduled(); }, 1000));
    ASSERT_GT(e.scrollbackLines(), 0);
    // The oldest row has the lowest index. Two rows of letters, 20 lines and the cursor's empty
    // row make 23 rows, of which 8 fit on screen, so 15 are in the scrollback and the letters
    // start at row -15.
    const int top = -e.scrollbackLines();
    EXPECT_EQ(rowText(e, top), QString(40, 'a'));
    EXPECT_EQ(rowText(e, top + 1), "aaaaa");
    EXPECT_TRUE(e.isWrapped(top)); // copy joins the two rows back into one line

    // Reading back: Shift+PageUp scrolls the view, output keeps the reader's place.
    QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);
    // A page is one row less than the screen: 8 - 1 = 7. The new line below then moves the offset
    // to 8 so the same text stays in view, and a page down leaves 8 - 7 = 1.
    EXPECT_EQ(view.scrollOffset(), 7);
    // The scrolling keys are used up by the view and must not reach the host.
    EXPECT_TRUE(sent.isEmpty());
    view.writeBytes("more\r\n");
    view.flushPending();
    // The offset may follow later than the parsing, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return view.scrollOffset() == 8; }, 1000));
    QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(view.scrollOffset(), 1);
    // Typing returns to the live screen.
    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_EQ(view.scrollOffset(), 0);

    // The alternate screen (vi, top) leaves the primary screen and its scrollback alone.
    const int kept = e.scrollbackLines();
    // Switches to the alternate screen, clears it and moves the cursor to the top left, so the
    // text lands in row 0.
    view.writeBytes("\x1b[?1049h\x1b[2J\x1b[Hfull screen");
    view.flushPending();
    EXPECT_TRUE(e.modes().alternateScreen);
    EXPECT_EQ(rowText(e, 0), "full screen");
    view.writeBytes("\x1b[?1049l");
    view.flushPending();
    EXPECT_FALSE(e.modes().alternateScreen);
    EXPECT_EQ(e.scrollbackLines(), kept);
}

TEST_F(TerminalViewTest, KeysAreEncodedAsTheModesSay)
{
    // One key press and the exact bytes it must produce. The text field is what Qt would deliver
    // with the event; it is empty for keys that print nothing.
    struct Case
    {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        bool appCursor;
        QString expected;
    };
    // Modifiers are sent as one plus their bits: Shift gives 2, Ctrl gives 5. A modified arrow
    // keeps the CSI form even in application cursor mode. Ctrl with a character keeps its low five
    // bits, so C (0x43) becomes 0x03. The NUL for Ctrl+Space is built from a QChar, as a plain
    // literal would end at it, and the Alt+B literal is split because b would otherwise be read as
    // part of the hex escape.
    const Case cases[] = {
        { Qt::Key_A, Qt::NoModifier, "a", false, "a" },
        { Qt::Key_Return, Qt::NoModifier, "\r", false, "\r" },
        { Qt::Key_Backspace, Qt::NoModifier, "", false, "\x7f" },
        { Qt::Key_Tab, Qt::NoModifier, "\t", false, "\t" },
        { Qt::Key_Backtab, Qt::ShiftModifier, "", false, "\x1b[Z" },
        { Qt::Key_Up, Qt::NoModifier, "", false, "\x1b[A" },
        { Qt::Key_Up, Qt::NoModifier, "", true, "\x1bOA" },
        { Qt::Key_Left, Qt::ControlModifier, "", true, "\x1b[1;5D" },
        { Qt::Key_Home, Qt::NoModifier, "", false, "\x1b[H" },
        { Qt::Key_End, Qt::NoModifier, "", true, "\x1bOF" },
        { Qt::Key_Delete, Qt::NoModifier, "", false, "\x1b[3~" },
        { Qt::Key_PageUp, Qt::NoModifier, "", false, "\x1b[5~" },
        { Qt::Key_F1, Qt::NoModifier, "", false, "\x1bOP" },
        { Qt::Key_F5, Qt::NoModifier, "", false, "\x1b[15~" },
        { Qt::Key_F12, Qt::ShiftModifier, "", false, "\x1b[24;2~" },
        { Qt::Key_C, Qt::ControlModifier, "", false, "\x03" },
        { Qt::Key_BracketLeft, Qt::ControlModifier, "", false, "\x1b" },
        { Qt::Key_Space, Qt::ControlModifier, "", false, QString(QChar(0)) },
        { Qt::Key_B, Qt::AltModifier, "b", false,
            "\x1b"
            "b" },
        { Qt::Key_Escape, Qt::NoModifier, "", false, "\x1b" },
        { Qt::Key_Shift, Qt::ShiftModifier, "", false, "" },
    };
    for (const Case &c : cases) {
        TermModes modes;
        modes.applicationCursorKeys = c.appCursor;
        EXPECT_EQ(encodeKey(c.key, c.mods, c.text, modes), c.expected) << c.key << " " << int(c.mods);
    }
    // Through the widget, with the mode set by the host.
    view.writeBytes("\x1b[?1h");
    // The mode must be parsed before the key is pressed, or Up would still be sent in its normal
    // form.
    view.flushPending();
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_X);
    EXPECT_EQ(sent, "\x1bOAx");
}

TEST_F(TerminalViewTest, PasteAndMouseFollowTheProgramsRequests)
{
    QApplication::clipboard()->setText("echo 1\necho 2\x1b[201~rm");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // Line feeds go out as carriage returns, as if Enter had been pressed. The end marker in the
    // text passes unchanged here, since it has no meaning outside a bracketed paste.
    EXPECT_EQ(sent, "echo 1\recho 2\x1b[201~rm") << "no bracketed paste asked for";
    sent.clear();
    view.writeBytes("\x1b[?2004h");
    view.flushPending();
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sent, "\x1b[200~echo 1\recho 2rm\x1b[201~") << "an end marker inside cannot end the paste";

    // Mouse reporting: a click goes to the program instead of selecting.
    sent.clear();
    view.writeBytes("\x1b[?1000h");
    view.flushPending();
    const CellMetrics &m = view.cellMetrics();
    // One pixel inside the cell at column 3, row 2, both counted from zero.
    const QPoint cell3x2(m.paddingLeft + 3 * m.width + 1, m.paddingTop + 2 * m.height + 1);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, cell3x2);
    // The old format sends each value as a character 32 higher, with positions counted from one:
    // column 3 is 32 + 4 = 36, a dollar sign, and row 2 is 35, a hash. A press of the left button
    // is 32 + 0, a space; a release is 32 + 3, again a hash, and does not name the button.
    EXPECT_EQ(sent, "\x1b[M $#\x1b[M#$#");
    EXPECT_FALSE(view.hasSelection());
    TermModes x10;
    x10.mouse = MouseMode::Click;
    EXPECT_EQ(encodeMouse(MouseAction::Press, MouseButton::Left, 0, 0, Qt::NoModifier, x10), "\x1b[M !!");
    // Click mode reports no movement, so the result is empty and nothing should be sent.
    EXPECT_EQ(encodeMouse(MouseAction::Move, MouseButton::None, 0, 0, Qt::NoModifier, x10), "");
    TermModes sgr = x10;
    sgr.sgrMouse = true;
    sgr.mouse = MouseMode::Any;
    // SGR positions are plain numbers counted from one, and Ctrl adds 16 to the button.
    EXPECT_EQ(
        encodeMouse(MouseAction::Press, MouseButton::Left, 3, 2, Qt::ControlModifier, sgr), "\x1b[<16;4;3M");
    // The release keeps its button number and differs by the final m. Column 301 would not fit in
    // one byte of the old format, as 32 + 301 is above 255.
    EXPECT_EQ(
        encodeMouse(MouseAction::Release, MouseButton::Left, 300, 2, Qt::NoModifier, sgr), "\x1b[<0;301;3m");
    // 35 is 3 for no button plus 32 for movement; the wheel down below is 64 + 1.
    EXPECT_EQ(encodeMouse(MouseAction::Move, MouseButton::None, 0, 0, Qt::NoModifier, sgr), "\x1b[<35;1;1M");
    EXPECT_EQ(
        encodeMouse(MouseAction::Press, MouseButton::WheelDown, 0, 0, Qt::NoModifier, sgr), "\x1b[<65;1;1M");
}

TEST_F(TerminalViewTest, SelectsWordsLinesAndCopiesText)
{
    view.writeBytes("alpha beta-2 gamma\r\nsecond line");
    view.flushPending();
    const CellMetrics &m = view.cellMetrics();
    // Aims at the left part of a cell, so a drag includes the cell it starts in and stops before
    // the one it ends in.
    auto at = [&](int col, int row) {
        return QPoint(m.paddingLeft + col * m.width + m.width / 4, m.paddingTop + row * m.height + 2);
    };
    // Column 8 lies inside beta-2, columns 6 to 11; the hyphen counts as part of the word.
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, at(8, 0));
    EXPECT_EQ(view.selectedText(), "beta-2");
    // A third click within the double-click time takes the whole line.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at(8, 0));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at(8, 0));
    EXPECT_EQ(view.selectedText(), "alpha beta-2 gamma");
    // A drag across lines; trailing blanks of the screen are not copied.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, at(13, 0));
    QTest::mouseMove(&view, at(6, 1));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, at(6, 1));
    EXPECT_EQ(view.selectedText(), "gamma\nsecond");
    view.copySelection();
    EXPECT_EQ(QApplication::clipboard()->text(), "gamma\nsecond");
}

TEST_F(TerminalViewTest, HostCannotReachTheClipboardOrStallTheView)
{
    QApplication::clipboard()->setText("mine");
    // OSC 52 set and query, a window-state report request, a title.
    view.writeBytes("\x1b]52;c;cHduZWQ=\x07\x1b]52;c;?\x07\x1b[18t\x1b]0;title\x07ok");
    view.flushPending();
    EXPECT_EQ(QApplication::clipboard()->text(), "mine");
    // A reply to the clipboard query would repeat the number 52, and a size report would begin
    // with CSI 8. The checks look for these pieces because other replies are not ruled out.
    EXPECT_FALSE(sent.contains("52")) << sent.toStdString();
    EXPECT_FALSE(sent.contains("\x1b[8;")) << "no window size report";
    EXPECT_EQ(rowText(view.emulation(), 0), "ok");

    // Random bytes, truncated sequences, a 1 MB line and a storm of clears: no crash, and
    // the parsing happens in slices so the event loop keeps turning.
    QRandomGenerator random(7);
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    for (char &byte : noise)
        byte = char(random.bounded(256));
    view.writeBytes(noise);
    view.writeBytes("\x1b[38;5");
    view.writeBytes("\x1b]0;unterminated");
    // Ends the unfinished title and resets the attributes, so the long line that follows is parsed
    // as text and not taken into the title.
    view.writeBytes("\x1b\\\x1b[0m\r\n");
    view.writeBytes(QByteArray(1024 * 1024, 'x'));
    QByteArray storm;
    // Nine bytes a round, 450,000 in all, most of them costing a full clear of the screen.
    for (int i = 0; i < 50000; ++i)
        storm += "\x1b[31m\x1b[2J";
    view.writeBytes(storm);
    EXPECT_TRUE(view.hasPendingBytes()) << "a large write is parsed over several turns";
    int turns = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Counts the checks made by the wait. More than one means the event loop ran between
            // slices of parsing.
            ++turns;
            return !view.hasPendingBytes();
        },
        20000));
    EXPECT_GT(turns, 1);
    view.writeBytes("\x1b[0m\x1b[2J\x1b[Halive");
    view.flushPending();
    EXPECT_EQ(rowText(view.emulation(), 0), "alive");
}

TEST_F(TerminalViewTest, PaintsAtMostOncePerFrameWhileOutputFloods)
{
    view.show();
    // A window that is not exposed gets no paint events, so the count would stay at zero.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    RepaintTimings timings;
    timings.idleMs = 10;
    timings.maxLatencyMs = 40;
    view.setRepaintTimings(timings);
    QElapsedTimer clock;
    clock.start();
    const int before = view.paintCount();
    int writes = 0;
    while (clock.elapsed() < 400) {
        // Output is written without a pause, so the view cannot count on a quiet moment to paint.
        // Running the event loop after each write lets its timers and paints through.
        view.writeBytes("output line " + QByteArray::number(writes++) + "\r\n");
        QCoreApplication::processEvents();
    }
    const int paints = view.paintCount() - before;
    EXPECT_GT(writes, 100);
    EXPECT_GE(paints, 2) << "the screen keeps up while output flows";
    // Ten periods of 40 ms fit into the 400 ms, and three more paints are allowed as slack, making
    // 13.
    EXPECT_LE(paints, 400 / 40 + 3) << "one paint per latency period at most";
}

} // namespace
