/*
 * Turns the byte stream of a shell into calls on a Screen, and reads that screen and its
 * scrollback back out as cells, cursor, modes and damage. Bytes enter through feed(), which
 * decodes UTF-8 and passes code points to a state machine; a finished sequence goes from there to
 * the ESC, CSI or OSC dispatcher. Parser state, parameters and a half-read character live in
 * members, so input may be cut at any byte between two calls. Replies, the bell and title changes
 * leave through callbacks that run inside feed(). Negative row numbers count back into the
 * scrollback.
 */
#include "TerminalCore.h"

#include <algorithm>
#include <cstdio>

namespace corvane::terminal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kMaxOsc = 4096; // longer strings (titles included) are cut, never grown

// A byte that cannot lead a character, or a lead whose tail would run past the end, yields one
// replacement character and advances by one byte, so decoding picks up again at the next byte
// instead of losing the rest.
std::u32string decodeUtf8Text(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + size_t(n) > s.size()) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (uint8_t(s[i + size_t(k)]) & 0x3f);
        out.push_back(c);
        i += size_t(n);
    }
    return out;
}

// The lead byte carries the top bits and the following bytes six more each. U+20AC takes the
// three-byte branch: 0xe0 | 2, 0x80 | 0x02, 0x80 | 0x2c, giving e2 82 ac.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xc0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(char(0xe0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    }
}

} // namespace

TerminalCore::TerminalCore(int rows, int cols, int scrollbackLimit)
    : m_screen(rows, cols, scrollbackLimit)
{
}

void TerminalCore::feed(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const uint8_t *const end = p + bytes.size();
    while (p < end) {
        if (m_utf8Need) {
            const uint8_t b = *p;
            if ((b & 0xc0) != 0x80) {
                // Cut short: replace what came so far and read this byte afresh.
                m_utf8Need = 0;
                // Goes through codepoint(), not straight to the screen, because the broken
                // character may sit inside a title or another sequence. p has not moved, so the
                // same byte is looked at again.
                codepoint(kReplacement);
                continue;
            }
            ++p;
            m_utf8 = (m_utf8 << 6) | (b & 0x3f);
            if (--m_utf8Need == 0) {
                // The minimum rejects overlong forms: e0 80 80 adds up to 0, below 0x800, and
                // becomes a replacement. The upper bound catches f4 90 80 80, which gives
                // 0x110000; surrogates are no characters on their own.
                const bool bad
                    = m_utf8 < m_utf8Min || m_utf8 > 0x10ffff || (m_utf8 >= 0xd800 && m_utf8 <= 0xdfff);
                codepoint(bad ? kReplacement : m_utf8);
            }
            continue;
        }
        if (m_state == State::Ground) {
            // The hot path: printable ASCII goes to the screen a run at a time.
            const uint8_t *run = p;
            // One unsigned comparison covers 0x20 to 0x7e: 0x1f wraps round to 0xff and 0x7f gives
            // 0x5f, so both end the run.
            while (p < end && uint8_t(*p - 0x20) < 0x5f)
                ++p;
            if (p != run) {
                m_screen.printAscii(reinterpret_cast<const char *>(run), size_t(p - run));
                if (p == end)
                    break;
            }
            // Three-byte characters (CJK) whole in this slice skip the byte-wise decoder.
            if ((*p & 0xf0) == 0xe0 && end - p >= 3 && (p[1] & 0xc0) == 0x80 && (p[2] & 0xc0) == 0x80) {
                const char32_t c = char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
                p += 3;
                // Printing directly matches what codepoint() would do here: the state is Ground,
                // and a value from 0x800 up is no control character.
                if (c >= 0x800 && (c < 0xd800 || c > 0xdfff))
                    m_screen.print(c);
                else
                    m_screen.print(kReplacement);
                continue;
            }
        }
        const uint8_t b = *p++;
        if (b < 0x80) {
            codepoint(b);
        } else if (b >= 0xc2 && b <= 0xdf) {
            m_utf8 = b & 0x1f;
            m_utf8Need = 1;
            m_utf8Min = 0x80;
        } else if (b >= 0xe0 && b <= 0xef) {
            m_utf8 = b & 0x0f;
            m_utf8Need = 2;
            m_utf8Min = 0x800;
        } else if (b >= 0xf0 && b <= 0xf4) {
            m_utf8 = b & 0x07;
            m_utf8Need = 3;
            m_utf8Min = 0x10000;
        } else {
            // Stray continuation bytes land here too, so a raw 0x9b is not taken as CSI; the C1
            // controls act in their two-byte form, such as c2 9b.
            codepoint(kReplacement);
        }
    }
}

void TerminalCore::clearSequence()
{
    m_paramCount = 0;
    m_private = 0;
    m_intermediate = 0;
}

// Runs one step of the parser. ESC, CAN, SUB and the C1 range are handled before the state is
// looked at, so they break off whatever sequence is open.
void TerminalCore::codepoint(char32_t c)
{
    // Controls act in every state (strings excepted, where C0 is data or ignored).
    if (c == 0x1b) {
        // ESC ends a title because one of its terminators is ESC \. The backslash then arrives in
        // the Escape state, where escDispatch() ignores it.
        if (m_state == State::Osc)
            oscDispatch();
        m_state = State::Escape;
        clearSequence();
        return;
    }
    if (c == 0x18 || c == 0x1a) {
        m_state = State::Ground;
        return;
    }
    if (c >= 0x80 && c <= 0x9f) {
        // Among the C1 controls only ST (0x9c) completes the title. Another one discards it, as
        // c1() leaves the Osc state without a dispatch.
        if (m_state == State::Osc && c == 0x9c)
            oscDispatch();
        c1(c);
        return;
    }
    switch (m_state) {
    case State::Ground:
        if (c < 0x20 || c == 0x7f)
            execute(c);
        else
            m_screen.print(c);
        return;
    case State::Escape:
    case State::EscapeIntermediate:
        if (c < 0x20) {
            // A control inside an escape sequence acts at once and leaves the state alone, so the
            // sequence continues after it.
            execute(c);
        } else if (c < 0x30) {
            m_intermediate = char(c);
            m_state = State::EscapeIntermediate;
        } else if (c < 0x7f) {
            // The introducers count only straight after ESC. With an intermediate in between, as
            // in ESC ( [, the byte is an ordinary final.
            if (m_state == State::Escape && c == '[') {
                m_state = State::CsiEntry;
            } else if (m_state == State::Escape && c == ']') {
                m_osc.clear();
                m_state = State::Osc;
            } else if (m_state == State::Escape && (c == 'P' || c == 'X' || c == '^' || c == '_')) {
                m_state = State::IgnoreString; // DCS, SOS, PM, APC: nothing we act on
            } else {
                m_state = State::Ground;
                escDispatch(c);
            }
        }
        return;
    case State::CsiEntry:
    case State::CsiParam:
        if (c < 0x20) {
            execute(c);
        } else if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
            param(c);
            m_state = State::CsiParam;
        } else if (c >= 0x3c && c <= 0x3f) {
            // A private marker is accepted only as the first byte: CSI ? 25 h is acted on, CSI 25
            // ? h is swallowed up to its final.
            if (m_state == State::CsiEntry) {
                m_private = char(c);
                m_state = State::CsiParam;
            } else {
                m_state = State::CsiIgnore;
            }
        } else if (c >= 0x20 && c < 0x30) {
            m_intermediate = char(c);
            m_state = State::CsiParam; // further parameters after this are ignored below
        } else if (c >= 0x40 && c < 0x7f) {
            m_state = State::Ground;
            csiDispatch(c);
        }
        return;
    case State::CsiIgnore:
        if (c < 0x20)
            execute(c);
        else if (c >= 0x40 && c < 0x7f)
            m_state = State::Ground;
        return;
    case State::Osc:
        if (c == 0x07) {
            oscDispatch();
            m_state = State::Ground;
        } else if (c >= 0x20 && m_osc.size() < kMaxOsc) {
            // The size is tested before a whole character is added, so the text may end up to
            // three bytes past the limit but is not cut inside a character.
            appendUtf8(m_osc, c);
        }
        return;
    case State::IgnoreString:
        // Nothing is kept. ESC, CAN, SUB or a C1 control ends the string, through the checks above
        // the switch.
        return;
    }
}

void TerminalCore::param(char32_t c)
{
    if (m_intermediate) {
        // Parameters after an intermediate byte make the sequence invalid.
        m_state = State::CsiIgnore;
        return;
    }
    // The first digit or separator creates parameter 0, and -1 marks a parameter left empty so
    // that arg() can supply a default. CSI ; 5 H thus yields { -1, 5 }, which moves to row 0,
    // column 4.
    if (m_paramCount == 0) {
        m_params[0] = -1;
        m_subParam[0] = false;
        m_paramCount = 1;
    }
    if (c == ';' || c == ':') {
        if (m_paramCount < kMaxParams) {
            m_params[size_t(m_paramCount)] = -1;
            m_subParam[size_t(m_paramCount)] = c == ':';
            ++m_paramCount;
        }
        return;
    }
    int32_t &v = m_params[size_t(m_paramCount - 1)];
    // Clamping after each digit keeps the product in range: the largest value formed is 65535 * 10
    // + 9, well inside int32_t.
    v = std::min<int32_t>((v < 0 ? 0 : v) * 10 + int32_t(c - '0'), 65535);
}

void TerminalCore::execute(char32_t c)
{
    switch (c) {
    case 0x07:
        if (onBell)
            onBell();
        break;
    case 0x08:
        m_screen.backspace();
        break;
    case 0x09:
        m_screen.tab();
        break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
        m_screen.lineFeed();
        break;
    case 0x0d:
        m_screen.carriageReturn();
        break;
    case 0x0e:
        m_screen.activeCharset = 1;
        break;
    case 0x0f:
        m_screen.activeCharset = 0;
        break;
    default:
        break;
    }
}

void TerminalCore::c1(char32_t c)
{
    m_state = State::Ground;
    switch (c) {
    case 0x84: // IND
        m_screen.lineFeed();
        break;
    case 0x85: // NEL
        m_screen.carriageReturn();
        m_screen.lineFeed();
        break;
    case 0x88: // HTS
        m_screen.setTabStop();
        break;
    case 0x8d: // RI
        m_screen.reverseIndex();
        break;
    case 0x90: // DCS
    case 0x98: // SOS
    case 0x9e: // PM
    case 0x9f: // APC
        m_state = State::IgnoreString;
        break;
    case 0x9b: // CSI
        // Needed here because the ESC branch of codepoint(), which otherwise clears old
        // parameters, was not taken.
        clearSequence();
        m_state = State::CsiEntry;
        break;
    case 0x9d: // OSC
        m_osc.clear();
        m_state = State::Osc;
        break;
    default:
        break;
    }
}

void TerminalCore::escDispatch(char32_t final)
{
    if (m_intermediate == '(' || m_intermediate == ')') {
        // The comparison serves as the index: ( sets slot 0, ) sets slot 1. A final of '0' selects
        // line drawing and another final turns it off.
        m_screen.charsetLineDrawing[m_intermediate == ')'] = final == '0';
        return;
    }
    if (m_intermediate == '#') {
        if (final == '8')
            m_screen.fillWithE();
        return;
    }
    if (m_intermediate)
        return;
    switch (final) {
    case '7':
        m_screen.saveCursor();
        break;
    case '8':
        m_screen.restoreCursor();
        break;
    case 'D':
        m_screen.lineFeed();
        break;
    case 'E':
        m_screen.carriageReturn();
        m_screen.lineFeed();
        break;
    case 'H':
        m_screen.setTabStop();
        break;
    case 'M':
        m_screen.reverseIndex();
        break;
    case '=':
        m_modes.applicationKeypad = true;
        break;
    case '>':
        m_modes.applicationKeypad = false;
        break;
    case 'c': {
        // RIS: a full reset that keeps the scrollback and the title.
        m_screen.reset();
        const std::u32string title = m_title;
        m_modes = TermModes {};
        break;
    }
    default:
        break;
    }
}

// Acts on a complete CSI sequence. count() reads a missing or zero parameter as 1, which fits
// distances and 1-based positions; arg() keeps zero, which the erase commands need as a choice of
// its own.
void TerminalCore::csiDispatch(char32_t final)
{
    auto &s = m_screen;
    if (m_private == '?') {
        if (final == 'h' || final == 'l')
            setPrivateMode(final == 'h');
        return;
    }
    if (m_private) {
        return; // secondary attributes and friends: nothing a shell needs
    }
    if (m_intermediate) {
        if (m_intermediate == '!' && final == 'p') {
            // DECSTR: soft reset
            s.pen = core::Pen {};
            s.insertMode = false;
            s.originMode = false;
            s.autoWrap = true;
            s.cursorVisible = true;
            s.setMargins(0, s.rows() - 1);
            m_modes.applicationCursorKeys = false;
            m_modes.applicationKeypad = false;
        }
        return;
    }
    switch (final) {
    case '@':
        s.insertChars(count(0));
        break;
    case 'A':
        s.cursorUp(count(0));
        break;
    case 'B':
    case 'e':
        s.cursorDown(count(0));
        break;
    case 'C':
    case 'a':
        s.cursorForward(count(0));
        break;
    case 'D':
        s.cursorBack(count(0));
        break;
    case 'E':
        s.cursorDown(count(0));
        s.carriageReturn();
        break;
    case 'F':
        s.cursorUp(count(0));
        s.carriageReturn();
        break;
    case 'G':
    case '`':
        s.setColumn(count(0) - 1);
        break;
    case 'H':
    case 'f':
        // The protocol counts from 1 and the screen from 0: CSI 5 ; 10 H becomes moveTo(4, 9), and
        // a bare CSI H goes to 0, 0.
        s.moveTo(count(0) - 1, count(1) - 1);
        break;
    case 'I':
        s.tab(count(0));
        break;
    case 'J':
        s.eraseInDisplay(arg(0));
        break;
    case 'K':
        s.eraseInLine(arg(0));
        break;
    case 'L':
        s.insertLines(count(0));
        break;
    case 'M':
        s.deleteLines(count(0));
        break;
    case 'P':
        s.deleteChars(count(0));
        break;
    case 'S':
        s.scrollUp(count(0));
        break;
    case 'T':
        if (m_paramCount <= 1) // with more parameters it is a mouse-tracking request
            s.scrollDown(count(0));
        break;
    case 'X':
        s.eraseChars(count(0));
        break;
    case 'Z':
        s.backTab(count(0));
        break;
    case 'b':
        s.repeatLast(count(0));
        break;
    case 'c':
        if (arg(0) == 0)
            reply("\x1b[?1;2c");
        break;
    case 'd':
        s.setRow(count(0) - 1);
        break;
    case 'g':
        if (arg(0) == 0)
            s.clearTabStop(false);
        else if (arg(0) == 3)
            s.clearTabStop(true);
        break;
    case 'h':
    case 'l':
        setMode(final == 'h');
        break;
    case 'm':
        sgr();
        break;
    case 'n':
        if (arg(0) == 5) {
            reply("\x1b[0n");
        } else if (arg(0) == 6) {
            char buffer[32];
            const int row = s.cursor().row - (s.originMode ? 0 : 0);
            // Reported 1-based: a cursor at row 4, column 9 is sent as ESC [ 5 ; 10 R.
            const int n = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dR", row + 1, s.cursor().col + 1);
            reply(std::string_view(buffer, size_t(n)));
        }
        break;
    case 'r':
        // A missing bottom reads as rows(); an explicit 0 gives -1 and is replaced by the last
        // row. With 24 rows, CSI 5 r sets margins 4 and 23.
        s.setMargins(count(0) - 1, arg(1, s.rows()) - 1 < 0 ? s.rows() - 1 : arg(1, s.rows()) - 1);
        break;
    case 's':
        s.saveCursor();
        break;
    case 'u':
        s.restoreCursor();
        break;
    default:
        // Window manipulation (t) and reports of window state are never answered.
        break;
    }
}

void TerminalCore::setMode(bool on)
{
    for (int i = 0; i < m_paramCount; ++i)
        if (arg(i) == 4)
            m_screen.insertMode = on;
}

void TerminalCore::setPrivateMode(bool on)
{
    auto &s = m_screen;
    for (int i = 0; i < m_paramCount; ++i) {
        switch (arg(i)) {
        case 1:
            m_modes.applicationCursorKeys = on;
            break;
        case 6:
            s.originMode = on;
            s.moveTo(0, 0);
            break;
        case 7:
            s.autoWrap = on;
            break;
        case 25:
            s.cursorVisible = on;
            break;
        case 47:
        case 1047:
            s.switchScreen(on, on && arg(i) == 1047);
            break;
        case 1048:
            if (on)
                s.saveCursor();
            else
                s.restoreCursor();
            break;
        case 1049:
            // As xterm: save and restore even when already on that screen.
            if (on) {
                // Saving comes before the switch and restoring after the switch back, so on a
                // normal round trip both happen with the primary screen active.
                s.saveCursor();
                s.switchScreen(true, true);
            } else {
                s.switchScreen(false, false);
                s.restoreCursor();
            }
            break;
        case 1000:
            // The three mouse modes share one field: the last one set wins, and switching off one
            // of them ends reporting whichever was active.
            m_modes.mouse = on ? MouseMode::Click : MouseMode::None;
            break;
        case 1002:
            m_modes.mouse = on ? MouseMode::Drag : MouseMode::None;
            break;
        case 1003:
            m_modes.mouse = on ? MouseMode::Any : MouseMode::None;
            break;
        case 1006:
            m_modes.sgrMouse = on;
            break;
        case 2004:
            m_modes.bracketedPaste = on;
            break;
        case 2026:
            m_modes.synchronizedOutput = on;
            break;
        default:
            break;
        }
    }
}

// Folds the parameters into the pen from left to right, so order counts: CSI 1 ; 0 m ends up
// plain. The index also steps over arguments that belong to an earlier code, such as the parts of
// a colour.
void TerminalCore::sgr()
{
    auto &pen = m_screen.pen;
    if (m_paramCount == 0) {
        pen = core::Pen {};
        return;
    }
    for (int i = 0; i < m_paramCount; ++i) {
        // An empty parameter reads as 0, hence CSI ; 1 m resets the pen and then sets bold.
        const int p = arg(i);
        // Sub-parameters (after ':') of this one.
        int subs = 0;
        while (i + 1 + subs < m_paramCount && m_subParam[size_t(i + 1 + subs)])
            ++subs;
        switch (p) {
        case 0:
            pen = core::Pen {};
            break;
        case 1:
            pen.attrs |= AttrBold;
            break;
        case 2:
            pen.attrs |= AttrDim;
            break;
        case 3:
            pen.attrs |= AttrItalic;
            break;
        case 4:
            if (subs > 0 && arg(i + 1) == 0)
                pen.attrs &= uint16_t(~AttrUnderline);
            else
                pen.attrs |= AttrUnderline;
            break;
        case 5:
        case 6:
            pen.attrs |= AttrBlink;
            break;
        case 7:
            pen.attrs |= AttrInverse;
            break;
        case 8:
            pen.attrs |= AttrInvisible;
            break;
        case 9:
            pen.attrs |= AttrStrike;
            break;
        case 21:
            pen.attrs |= AttrUnderline;
            break;
        case 22:
            pen.attrs &= uint16_t(~(AttrBold | AttrDim));
            break;
        case 23:
            pen.attrs &= uint16_t(~AttrItalic);
            break;
        case 24:
            pen.attrs &= uint16_t(~AttrUnderline);
            break;
        case 25:
            pen.attrs &= uint16_t(~AttrBlink);
            break;
        case 27:
            pen.attrs &= uint16_t(~AttrInverse);
            break;
        case 28:
            pen.attrs &= uint16_t(~AttrInvisible);
            break;
        case 29:
            pen.attrs &= uint16_t(~AttrStrike);
            break;
        case 39:
            pen.fg = core::kDefaultColor;
            break;
        case 49:
            pen.bg = core::kDefaultColor;
            break;
        case 38:
        case 48: {
            core::PackedColor colour = 0;
            bool valid = false;
            int used = 0;
            if (subs > 0) {
                // 38:5:n, 38:2::r:g:b (with a colour space id) or 38:2:r:g:b
                if (arg(i + 1) == 5 && subs >= 2) {
                    colour = core::indexedColor(uint32_t(arg(i + 2)));
                    valid = arg(i + 2) <= 255;
                } else if (arg(i + 1) == 2 && subs >= 4) {
                    // With five or more sub-parameters the one after the 2 is the colour space id
                    // and is stepped over: in 38:2::255:128:0 red sits at i + 3, in 38:2:255:128:0
                    // at i + 2.
                    const int at = subs >= 5 ? i + 3 : i + 2;
                    valid = arg(at) <= 255 && arg(at + 1) <= 255 && arg(at + 2) <= 255;
                    colour = core::rgbColor(
                        uint32_t(arg(at)) << 16 | uint32_t(arg(at + 1)) << 8 | uint32_t(arg(at + 2)));
                }
                used = subs;
            } else if (arg(i + 1) == 5 && i + 2 < m_paramCount) {
                colour = core::indexedColor(uint32_t(arg(i + 2)));
                valid = arg(i + 2) <= 255;
                used = 2;
            } else if (arg(i + 1) == 2 && i + 4 < m_paramCount) {
                // In 1;38;2;255;128;0;4 the 38 is at i = 1, the colour is 0xff8000 and used is 4,
                // so i moves to 5 and the loop goes on with the final 4, underline.
                valid = arg(i + 2) <= 255 && arg(i + 3) <= 255 && arg(i + 4) <= 255;
                colour = core::rgbColor(
                    uint32_t(arg(i + 2)) << 16 | uint32_t(arg(i + 3)) << 8 | uint32_t(arg(i + 4)));
                used = 4;
            } else {
                used = m_paramCount - i - 1; // malformed: the rest means nothing
            }
            // A component above 255 leaves the pen unchanged, but its parameters are still
            // consumed so they are not taken for other codes.
            if (valid)
                (p == 38 ? pen.fg : pen.bg) = colour;
            i += used;
            // The sub-parameters are already counted in used; reaching the i += subs below would
            // skip them twice.
            continue;
        }
        default:
            // 90 to 97 and 100 to 107 are the bright colours, at palette places 8 to 15: 97 gives
            // 97 - 90 + 8 = 15.
            if (p >= 30 && p <= 37)
                pen.fg = core::indexedColor(uint32_t(p - 30));
            else if (p >= 40 && p <= 47)
                pen.bg = core::indexedColor(uint32_t(p - 40));
            else if (p >= 90 && p <= 97)
                pen.fg = core::indexedColor(uint32_t(p - 90 + 8));
            else if (p >= 100 && p <= 107)
                pen.bg = core::indexedColor(uint32_t(p - 100 + 8));
            break;
        }
        // Sub-parameters of codes that do not use them are skipped too, or 4:3 would also switch
        // on italic.
        i += subs;
    }
}

void TerminalCore::oscDispatch()
{
    // Only the title is taken. The clipboard (52), colour queries and anything else that
    // would answer with or change local state are dropped.
    const auto semi = m_osc.find(';');
    if (semi == std::string::npos)
        return;
    // Only the first semicolon splits, so 0;a;b sets the title a;b. This is a view into m_osc,
    // which must stay unchanged until the comparison is done.
    const std::string_view code(m_osc.data(), semi);
    if (code == "0" || code == "2") {
        m_title = decodeUtf8Text(std::string_view(m_osc).substr(semi + 1));
        if (onTitleChanged)
            onTitleChanged();
    }
    m_osc.clear();
}

// The parser state is not touched, so a sequence or character split across a resize is still
// completed by the next feed().
void TerminalCore::resize(int rows, int cols)
{
    m_screen.resize(rows, cols);
}

void TerminalCore::reset()
{
    m_screen.reset();
    m_screen.scrollback().clear();
    // Input cut off by the reset must not affect what follows, so the state and the pending
    // character are dropped. Parameters and OSC text may stay, since the start of a sequence
    // clears them.
    m_state = State::Ground;
    m_utf8Need = 0;
    m_modes = TermModes {};
    m_title.clear();
}

int TerminalCore::scrollbackLines() const
{
    return m_screen.scrollback().size();
}

// Fills out with exactly cols() cells on every path, blank ones for rows outside the screen and
// scrollback.
void TerminalCore::line(int row, std::vector<TermCell> &out) const
{
    const int cols = m_screen.cols();
    out.resize(size_t(cols));
    if (row >= 0) {
        if (row >= m_screen.rows()) {
            std::fill(out.begin(), out.end(), TermCell {});
            return;
        }
        const core::Line &l = m_screen.line(row);
        for (int c = 0; c < cols; ++c)
            out[size_t(c)] = l.exportCell(c);
        return;
    }
    // Row -1 is the newest scrollback row: with 100 rows it maps to index 99, while -101 falls
    // below 0.
    const int index = scrollbackLines() + row;
    if (index < 0) {
        std::fill(out.begin(), out.end(), TermCell {});
        return;
    }
    core::Line l;
    m_screen.scrollback().row(index, cols, l);
    for (int c = 0; c < cols; ++c)
        out[size_t(c)] = l.exportCell(c);
}

bool TerminalCore::isWrapped(int row) const
{
    if (row >= 0)
        return row < m_screen.rows() && m_screen.line(row).wrapped;
    const int index = scrollbackLines() + row;
    return index >= 0 && m_screen.scrollback().isWrapped(index);
}

TermCursor TerminalCore::cursor() const
{
    return TermCursor { m_screen.cursor().row, m_screen.cursor().col, m_screen.cursorVisible };
}

TermModes TerminalCore::modes() const
{
    TermModes m = m_modes;
    // The screen owns this flag; the copy in m_modes is not kept up to date.
    m.alternateScreen = m_screen.alternateActive();
    return m;
}

// Hands over the changes since the last call and clears them, so a caller that drops the result
// loses them. allDirty is folded into each row flag, letting a caller rely on the rows alone.
TermDamage TerminalCore::takeDamage()
{
    TermDamage d;
    auto &s = m_screen;
    d.rows.resize(s.dirty.size());
    for (size_t r = 0; r < s.dirty.size(); ++r)
        d.rows[r] = s.dirty[r] || s.allDirty;
    d.all = s.allDirty;
    d.scrolledUp = s.scrolledUp;
    std::fill(s.dirty.begin(), s.dirty.end(), uint8_t(0));
    s.allDirty = false;
    s.scrolledUp = 0;
    return d;
}

} // namespace corvane::terminal
