#pragma once

// The core's own cell and line storage: plain 16-byte cells, no heap per cell. Combining
// marks live beside the line and a cell refers to them by a small index.

#include "client/sessions/terminal/TerminalEmulation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::terminal::core {

// A colour packed as kind << 24 | value: 0 default, 1 indexed, 2 rgb.
using PackedColor = uint32_t;
constexpr PackedColor kDefaultColor = 0;
constexpr PackedColor indexedColor(uint32_t i)
{
    return (1u << 24) | (i & 0xff);
}
constexpr PackedColor rgbColor(uint32_t rgb)
{
    return (2u << 24) | (rgb & 0xffffff);
}

inline TermColor unpackColor(PackedColor c)
{
    switch (c >> 24) {
    case 1:
        return { TermColor::Kind::Indexed, c & 0xff };
    case 2:
        return { TermColor::Kind::Rgb, c & 0xffffff };
    default:
        return {};
    }
}

struct Pen
{
    PackedColor fg = kDefaultColor;
    PackedColor bg = kDefaultColor;
    uint16_t attrs = AttrNone;
    friend bool operator==(const Pen &, const Pen &) = default;
};

struct Cell
{
    char32_t ch = 0; // 0: erased
    PackedColor fg = kDefaultColor;
    PackedColor bg = kDefaultColor;
    uint16_t attrs = AttrNone;
    uint8_t width = 1; // 2: wide, 0: right half of a wide character
    uint8_t marks = 0; // 1 + index into Line::marks, or 0
};
static_assert(sizeof(Cell) == 16);

inline Cell blankCell(const Pen &pen)
{
    // Erasing keeps only the background colour, as xterm does.
    Cell c;
    c.bg = pen.bg;
    return c;
}

struct Line
{
    std::vector<Cell> cells;
    std::vector<std::u32string> marks; // combining sequences of the cells that have them
    bool wrapped = false; // continues on the next line

    void reset(int cols, const Cell &blank)
    {
        cells.assign(size_t(cols), blank);
        marks.clear();
        wrapped = false;
    }
    // Cells up to the last one that is written or coloured.
    int usedLength() const
    {
        int n = int(cells.size());
        while (n > 0 && cells[size_t(n - 1)].ch == 0 && cells[size_t(n - 1)].bg == kDefaultColor
            && cells[size_t(n - 1)].marks == 0 && cells[size_t(n - 1)].width == 1)
            --n;
        return n;
    }
    void addMark(int col, char32_t mark);
    TermCell exportCell(int col) const;
};

} // namespace corvane::terminal::core
