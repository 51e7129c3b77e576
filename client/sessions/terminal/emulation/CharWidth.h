#pragma once

#include <cstdint>

namespace corvane::terminal {

// Columns a code point takes on a terminal: 0 for combining marks and other zero-width
// characters (they join the previous cell), 2 for East Asian wide and fullwidth
// characters and emoji presentation, 1 otherwise.
int charWidthSlow(char32_t c);

inline int charWidth(char32_t c)
{
    if (c < 0x300)
        return 1;
    if (c >= 0x4e00 && c <= 0x9fff)
        return 2;
    return charWidthSlow(c);
}

} // namespace corvane::terminal
