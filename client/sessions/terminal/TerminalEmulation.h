#pragma once

// The seam between a terminal's transport, its emulation and its painter. The emulation
// (parser, screens, scrollback) knows nothing of widgets; the view reads cells from it and
// repaints the lines it reports as damaged. Implementations: our own core, and libvterm
// behind the same interface as the oracle of the differential tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::terminal {

// A colour as the host asked for it. Indexed colours 0-15 are the theme's, 16-255 the
// xterm palette; the view resolves both.
struct TermColor
{
    enum class Kind : uint8_t { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    uint32_t value = 0; // palette index, or 0xRRGGBB
    friend bool operator==(const TermColor &, const TermColor &) = default;
};

enum CellAttr : uint16_t {
    AttrNone = 0,
    AttrBold = 1 << 0,
    AttrDim = 1 << 1,
    AttrItalic = 1 << 2,
    AttrUnderline = 1 << 3,
    AttrBlink = 1 << 4,
    AttrInverse = 1 << 5,
    AttrInvisible = 1 << 6,
    AttrStrike = 1 << 7,
};

// One cell as the painter sees it. A wide character occupies its cell (width 2) and the
// following one (width 0, empty text). `text` holds the base character and any combining
// marks, UTF-32; an erased cell holds nothing (painted as a blank).
struct TermCell
{
    std::u32string text;
    uint8_t width = 1;
    uint16_t attrs = AttrNone;
    TermColor fg;
    TermColor bg;
    friend bool operator==(const TermCell &, const TermCell &) = default;
};

struct TermCursor
{
    int row = 0; // 0-based, on the visible screen
    int col = 0;
    bool visible = true;
};

enum class MouseMode : uint8_t { None, Click /*1000*/, Drag /*1002*/, Any /*1003*/ };

// Modes the view needs to encode input and to decide how to paint.
struct TermModes
{
    bool applicationCursorKeys = false; // DECCKM
    bool applicationKeypad = false; // DECKPAM
    bool bracketedPaste = false; // 2004
    bool alternateScreen = false; // 1049/47/1047
    bool synchronizedOutput = false; // 2026
    bool sgrMouse = false; // 1006
    MouseMode mouse = MouseMode::None;
};

// What changed since the view last called takeDamage(): rows of the visible screen, and
// how many lines scrolled up into the scrollback meanwhile (the view may scroll its pixels
// instead of repainting them).
struct TermDamage
{
    std::vector<bool> rows; // size == rows(); true where the row changed
    int scrolledUp = 0;
    bool all = false; // resize, screen switch, reset: repaint everything
};

class TerminalEmulation
{
public:
    virtual ~TerminalEmulation() = default;

    // Bytes from the host, any slice: sequences and UTF-8 characters split across calls
    // are held over.
    virtual void feed(std::string_view bytes) = 0;
    virtual void resize(int rows, int cols) = 0;
    virtual void reset() = 0;

    virtual int rows() const = 0;
    virtual int cols() const = 0;
    // Lines held above the visible screen (primary screen only).
    virtual int scrollbackLines() const = 0;
    // Row -scrollbackLines() .. -1 is the scrollback (oldest first), 0 .. rows()-1 the
    // visible screen. `out` is filled with exactly cols() cells.
    virtual void line(int row, std::vector<TermCell> &out) const = 0;
    // True when the row continues on the next one (soft wrap), for selection and copy.
    virtual bool isWrapped(int row) const = 0;

    virtual TermCursor cursor() const = 0;
    virtual TermModes modes() const = 0;
    virtual std::u32string title() const = 0;

    virtual TermDamage takeDamage() = 0;

    // Replies the host asked for (device status, device attributes): the transport sends
    // them back as input. Nothing that reads the clipboard or reports window state.
    std::function<void(std::string_view)> onReply;
    std::function<void()> onTitleChanged;
    std::function<void()> onBell;
};

} // namespace corvane::terminal
