/*
 * Runs a terminal on libvterm and translates between its cells and the TermCell form used here.
 * feed() writes bytes into the library, which calls back into Callbacks to record damage, cursor,
 * title, modes and scrolled-off lines; then held-back damage is flushed and pending replies are
 * passed on. Screen rows are read live from the library, negative rows from the lines saved by
 * pushline. modes() learns some settings by encoding keys and reading the library's output buffer,
 * which therefore has to be drained beforehand, as feed() does.
 */
#include "VtermEmulation.h"

#include "XtermPalette.h"

#include <vterm.h>

#include <algorithm>

namespace corvane::terminal {

namespace {

std::u32string decodeUtf8(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
        if (i + size_t(n) > s.size())
            break;
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (uint8_t(s[i + size_t(k)]) & 0x3f);
        out.push_back(c);
        i += size_t(n);
    }
    return out;
}

TermColor convertColor(const VTermColor &c, bool foreground)
{
    // The default test has to come first: libvterm marks a default colour with an extra flag on
    // top of an indexed or RGB one, so the later tests would accept it as a fixed colour.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return {};
    if (VTERM_COLOR_IS_INDEXED(&c))
        return { TermColor::Kind::Indexed, c.indexed.idx };
    return { TermColor::Kind::Rgb, (uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | c.rgb.blue };
}

} // namespace

struct VtermEmulation::Callbacks
{
    static VtermEmulation *self(void *user) { return static_cast<VtermEmulation *>(user); }

    static void markRows(VtermEmulation *e, int start, int end)
    {
        auto &rows = e->m_damage.rows;
        // The end row is exclusive. Clamping to the flags at hand matters during a resize, when
        // the library reports rows of the new size before resize() has adjusted the vector: going
        // from 24 to 30 rows, damage to 0..30 marks 24.
        for (int r = std::max(0, start); r < std::min(end, int(rows.size())); ++r)
            rows[size_t(r)] = true;
    }
    static int damage(VTermRect rect, void *user)
    {
        markRows(self(user), rect.start_row, rect.end_row);
        return 1;
    }
    static int moverect(VTermRect dest, VTermRect, void *user)
    {
        markRows(self(user), dest.start_row, dest.end_row);
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void *user)
    {
        auto *e = self(user);
        e->m_cursor.row = pos.row;
        e->m_cursor.col = pos.col;
        e->m_cursor.visible = visible;
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue *val, void *user)
    {
        auto *e = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            e->m_cursor.visible = val->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            e->m_altScreen = val->boolean;
            // Switching screens replaces the whole display, so single rows are not worth tracking.
            e->m_damage.all = true;
            break;
        case VTERM_PROP_TITLE:
            e->m_title = decodeUtf8(val->string ? val->string : "");
            if (e->onTitleChanged)
                e->onTitleChanged();
            break;
        case VTERM_PROP_MOUSE:
            e->m_mouse = val->number == VTERM_PROP_MOUSE_CLICK ? MouseMode::Click
                : val->number == VTERM_PROP_MOUSE_DRAG         ? MouseMode::Drag
                : val->number == VTERM_PROP_MOUSE_MOVE         ? MouseMode::Any
                                                               : MouseMode::None;
            break;
        default:
            break;
        }
        return 1;
    }
    static int bell(void *user)
    {
        if (self(user)->onBell)
            self(user)->onBell();
        return 1;
    }
    static int pushline(int cols, const VTermScreenCell *cells, void *user)
    {
        auto *e = self(user);
        SavedLine saved;
        saved.cells.reserve(size_t(cols));
        for (int c = 0; c < cols; ++c)
            saved.cells.push_back(e->convert(&cells[c]));
        // A wide character's right half comes back as its own cell; the interface wants it
        // as a width-0 continuation.
        for (size_t c = 1; c < saved.cells.size(); ++c)
            if (saved.cells[c - 1].width == 2) {
                // The copy takes width 0, so the cell after it is not treated as a right half in
                // turn: widths 2, 1, 1 become 2, 0, 1.
                saved.cells[c] = saved.cells[c - 1];
                saved.cells[c].text.clear();
                saved.cells[c].width = 0;
            }
        e->m_scrollback.push_back(std::move(saved));
        // One line comes in per call, so dropping one is enough to hold the limit; with a limit of
        // 0 the new line itself goes.
        if (int(e->m_scrollback.size()) > e->m_scrollbackLimit)
            e->m_scrollback.pop_front();
        ++e->m_damage.scrolledUp;
        return 1;
    }
    static int popline(int cols, VTermScreenCell *cells, void *user)
    {
        auto *e = self(user);
        // Returning 0 tells libvterm that there is no line to bring back.
        if (e->m_scrollback.empty())
            return 0;
        const SavedLine saved = std::move(e->m_scrollback.back());
        e->m_scrollback.pop_back();
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell &cell = cells[c];
            cell = VTermScreenCell {};
            cell.width = 1;
            cell.fg.type = VTERM_COLOR_DEFAULT_FG;
            cell.bg.type = VTERM_COLOR_DEFAULT_BG;
            // The line may have been saved at another width: missing columns stay blank with
            // default colours, surplus ones are dropped.
            if (size_t(c) >= saved.cells.size())
                continue;
            const TermCell &src = saved.cells[size_t(c)];
            for (size_t k = 0; k < src.text.size() && k < VTERM_MAX_CHARS_PER_CELL; ++k)
                cell.chars[k] = src.text[k];
            // The width-0 half of a wide character becomes width 1 again, since a libvterm cell is
            // one or two columns wide.
            cell.width = char(std::max<int>(src.width, 1));
            cell.attrs.bold = (src.attrs & AttrBold) != 0;
            cell.attrs.italic = (src.attrs & AttrItalic) != 0;
            cell.attrs.underline = (src.attrs & AttrUnderline) ? 1 : 0;
            cell.attrs.blink = (src.attrs & AttrBlink) != 0;
            cell.attrs.reverse = (src.attrs & AttrInverse) != 0;
            cell.attrs.strike = (src.attrs & AttrStrike) != 0;
            // The reverse of convertColor(). The default flag is passed in because libvterm tells
            // default foreground and default background apart.
            auto back = [](const TermColor &tc, VTermColor &vc, uint8_t defaultFlag) {
                if (tc.kind == TermColor::Kind::Default)
                    vc.type = defaultFlag;
                else if (tc.kind == TermColor::Kind::Indexed)
                    vterm_color_indexed(&vc, uint8_t(tc.value));
                else
                    vterm_color_rgb(&vc, uint8_t(tc.value >> 16), uint8_t(tc.value >> 8), uint8_t(tc.value));
            };
            back(src.fg, cell.fg, VTERM_COLOR_DEFAULT_FG);
            back(src.bg, cell.bg, VTERM_COLOR_DEFAULT_BG);
        }
        return 1;
    }
};

namespace {
// Filled by position, so the order must follow VTermScreenCallbacks; the null entry is the resize
// callback. libvterm keeps the pointer, hence an object that lives as long as the program.
const VTermScreenCallbacks kScreenCallbacks = {
    &VtermEmulation::Callbacks::damage,
    &VtermEmulation::Callbacks::moverect,
    &VtermEmulation::Callbacks::movecursor,
    &VtermEmulation::Callbacks::settermprop,
    &VtermEmulation::Callbacks::bell,
    nullptr,
    &VtermEmulation::Callbacks::pushline,
    &VtermEmulation::Callbacks::popline,
};
} // namespace

VtermEmulation::VtermEmulation(int rows, int cols, int scrollbackLimit)
    : m_rows(rows)
    , m_cols(cols)
    , m_scrollbackLimit(scrollbackLimit)
{
    m_vt = vterm_new(rows, cols);
    vterm_set_utf8(m_vt, 1);
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_set_callbacks(m_screen, &kScreenCallbacks, this);
    // Damage is merged and held back until vterm_screen_flush_damage(), which is why feed() and
    // resize() call it.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(m_screen, 1);
    // libvterm 0.1.4 crashes on input written before a hard reset.
    vterm_screen_reset(m_screen, 1);
    // Set up after the reset: callbacks fired before this find no row flags and mark nothing, and
    // all = true makes up for it.
    m_damage.rows.assign(size_t(rows), false);
    m_damage.all = true;
}

VtermEmulation::~VtermEmulation()
{
    // Frees the screen as well, which belongs to the VTerm and must not be released on its own.
    vterm_free(m_vt);
}

void VtermEmulation::feed(std::string_view bytes)
{
    vterm_input_write(m_vt, bytes.data(), bytes.size());
    vterm_screen_flush_damage(m_screen);
    drainOutput();
}

void VtermEmulation::drainOutput()
{
    char buffer[256];
    // Reads until the buffer is empty, even without a listener, so that old replies do not mix
    // with what probeKey() reads. A long reply may arrive in several pieces, and the view is valid
    // only during the call.
    while (size_t n = vterm_output_read(m_vt, buffer, sizeof buffer)) {
        if (onReply)
            onReply(std::string_view(buffer, n));
    }
}

void VtermEmulation::resize(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    vterm_set_size(m_vt, rows, cols);
    vterm_screen_flush_damage(m_screen);
    m_rows = rows;
    m_cols = cols;
    // The new size needs a flag vector of its own length; callbacks during vterm_set_size() still
    // worked on the old one.
    m_damage.rows.assign(size_t(rows), true);
    m_damage.all = true;
}

void VtermEmulation::reset()
{
    vterm_screen_reset(m_screen, 1);
    m_scrollback.clear();
    m_title.clear();
    m_mouse = MouseMode::None;
    m_altScreen = false;
    m_damage.all = true;
}

TermCell VtermEmulation::convert(const void *p) const
{
    const auto &c = *static_cast<const VTermScreenCell *>(p);
    TermCell out;
    // libvterm marks the right half of a wide character with -1 in chars[0], so such a cell comes
    // out with empty text.
    for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k] && c.chars[k] != uint32_t(-1); ++k)
        out.text.push_back(char32_t(c.chars[k]));
    out.width = uint8_t(std::max<int>(c.width, 1));
    uint16_t a = AttrNone;
    if (c.attrs.bold)
        a |= AttrBold;
    if (c.attrs.italic)
        a |= AttrItalic;
    if (c.attrs.underline)
        a |= AttrUnderline;
    if (c.attrs.blink)
        a |= AttrBlink;
    if (c.attrs.reverse)
        a |= AttrInverse;
    if (c.attrs.strike)
        a |= AttrStrike;
    out.attrs = a;
    out.fg = convertColor(c.fg, true);
    out.bg = convertColor(c.bg, false);
    return out;
}

void VtermEmulation::line(int row, std::vector<TermCell> &out) const
{
    out.assign(size_t(m_cols), TermCell {});
    if (row < 0) {
        // Row -1 is the line saved last: with 500 lines it maps to index 499. Lines keep the width
        // they were saved at and are clipped or padded to m_cols.
        const int index = int(m_scrollback.size()) + row;
        if (index < 0)
            return;
        const auto &cells = m_scrollback[size_t(index)].cells;
        for (size_t c = 0; c < out.size() && c < cells.size(); ++c)
            out[c] = cells[c];
        return;
    }
    if (row >= m_rows)
        return;
    for (int c = 0; c < m_cols; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(m_screen, VTermPos { row, c }, &cell);
        out[size_t(c)] = convert(&cell);
        // Works because columns are converted from left to right, so the left half is already in
        // place. Its copy has width 0, and the next column is thus an ordinary cell.
        if (c > 0 && out[size_t(c - 1)].width == 2) {
            // The right half paints like the left one.
            out[size_t(c)] = out[size_t(c - 1)];
            out[size_t(c)].text.clear();
            out[size_t(c)].width = 0;
        }
    }
}

bool VtermEmulation::isWrapped(int row) const
{
    // 0.1.4 keeps the continuation flag of a row private.
    (void)row;
    return false;
}

TermCursor VtermEmulation::cursor() const
{
    TermCursor c = m_cursor;
    VTermPos pos;
    // Visibility comes from the callbacks, but the position is asked of the library, so it does
    // not depend on the last movecursor report.
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    c.row = pos.row;
    c.col = pos.col;
    return c;
}

// libvterm 0.1.4 keeps keyboard modes private; they show in how it encodes a key, so ask it
// to encode one and read the answer back.
std::string VtermEmulation::probeKey(int key) const
{
    // A key of -1 stands for a paste, whose start and end markers are written only when bracketed
    // paste is on. The output is read back in full below and does not reach onReply.
    if (key == -1) {
        vterm_keyboard_start_paste(m_vt);
        vterm_keyboard_end_paste(m_vt);
    } else {
        vterm_keyboard_key(m_vt, VTermKey(key), VTERM_MOD_NONE);
    }
    std::string out;
    char buffer[64];
    while (size_t n = vterm_output_read(m_vt, buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

TermModes VtermEmulation::modes() const
{
    TermModes m;
    // Up is encoded as ESC O A in application mode and ESC [ A otherwise; keypad 0 likewise
    // becomes ESC O p instead of a plain 0.
    m.applicationCursorKeys = probeKey(VTERM_KEY_UP) == "\x1bOA";
    m.applicationKeypad = probeKey(VTERM_KEY_KP_0) == "\x1bOp";
    m.bracketedPaste = !probeKey(-1).empty();
    m.alternateScreen = m_altScreen;
    m.mouse = m_mouse;
    return m;
}

TermDamage VtermEmulation::takeDamage()
{
    TermDamage out = std::move(m_damage);
    m_damage = TermDamage {};
    m_damage.rows.assign(size_t(m_rows), false);
    // If the flags do not match the current height they cannot be assigned to rows, so the whole
    // screen counts as changed.
    if (out.rows.size() != size_t(m_rows))
        out.rows.assign(size_t(m_rows), true);
    return out;
}

} // namespace corvane::terminal
