/*
 * Turns the colour kinds a cell can carry into QColor values: theme defaults, a 16-entry table
 * filled from the palette, or the computed xterm entries.
 */
#include "TerminalColors.h"

#include "client/core/prefs/ThemeStore.h"

namespace corvane::terminal {

TerminalColors TerminalColors::fromPalette(const Palette &p)
{
    TerminalColors c;
    c.background = QColor(p.bgPrimary);
    c.foreground = QColor(p.text);
    c.cursor = QColor(p.accent);
    c.cursorAccent = QColor(p.bgPrimary);
    c.selectionBackground = QColor(p.accent);
    c.selectionBackground.setAlpha(0x50);
    c.selectionForeground = QColor(QStringLiteral("#ffffff"));
    const QColor red(p.red), green(p.green), yellow(p.yellow), blue(p.accent);
    const QColor magenta(QStringLiteral("#c084fc")), cyan(QStringLiteral("#22d3ee"));
    c.ansi = { QColor(QStringLiteral("#000000")), red, green, yellow, blue, magenta, cyan, QColor(p.text),
        QColor(QStringLiteral("#555555")), red, green, yellow, blue, magenta, cyan,
        QColor(QStringLiteral("#ffffff")) };
    return c;
}

// Index 208 gives i = 192, so the levels are 192 / 36 = 5, 32 % 6 = 2 and 192 % 6 = 0: (255, 135,
// 0). Greys run from 8 at 232 to 238 at 255. Below 16 the result is an invalid QColor.
QColor xtermColor(int index)
{
    if (index < 16)
        return {};
    if (index < 232) {
        static constexpr int levels[] = { 0, 95, 135, 175, 215, 255 };
        const int i = index - 16;
        return QColor(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
    }
    const int grey = 8 + (index - 232) * 10;
    return QColor(grey, grey, grey);
}

QColor TerminalColors::resolve(const TermColor &color, bool fg, bool bold) const
{
    switch (color.kind) {
    case TermColor::Kind::Default:
        return fg ? foreground : background;
    case TermColor::Kind::Rgb:
        return QColor::fromRgb(color.value);
    case TermColor::Kind::Indexed: {
        int index = int(color.value & 0xff);
        // Bold foreground 0 becomes entry 8. With fromPalette() colours only 0 and 7 change
        // visibly, as entries 1 to 6 equal 9 to 14.
        if (index < 16) {
            if (fg && bold && index < 8)
                index += 8;
            return ansi[size_t(index)];
        }
        return xtermColor(index);
    }
    }
    return foreground;
}

} // namespace corvane::terminal
