#pragma once

#include <cstdint>

namespace corvane::terminal {

// The xterm 256-colour palette for indices 16-255 (6x6x6 cube, then 24 greys), as 0xRRGGBB.
// Indices 0-15 belong to the theme and are never resolved here.
constexpr uint32_t xtermPaletteRgb(int index)
{
    if (index < 16)
        return 0;
    if (index < 232) {
        const int i = index - 16;
        constexpr uint32_t level[6] = { 0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff };
        return (level[i / 36] << 16) | (level[(i / 6) % 6] << 8) | level[i % 6];
    }
    const uint32_t g = 8 + 10 * uint32_t(index - 232);
    return (g << 16) | (g << 8) | g;
}

} // namespace corvane::terminal
