#pragma once

// The colours a terminal paints with: the theme's 16 (taken once, when the terminal is
// created, so a theme change leaves open terminals as they are), the xterm palette for
// 16-255, and true colour as given.

#include "client/sessions/terminal/TerminalEmulation.h"

#include <QColor>

#include <array>

namespace corvane {
struct Palette;
}

namespace corvane::terminal {

struct TerminalColors
{
    QColor background;
    QColor foreground;
    QColor cursor;
    QColor cursorAccent;
    QColor selectionBackground;
    QColor selectionForeground;
    std::array<QColor, 16> ansi;

    static TerminalColors fromPalette(const Palette &palette);

    // A cell colour; `bold` brightens the eight base colours, as terminals usually do.
    QColor resolve(const TermColor &color, bool foreground, bool bold = false) const;
};

// The xterm 256-colour palette entry for 16..255 (the cube and the grey ramp).
QColor xtermColor(int index);

} // namespace corvane::terminal
