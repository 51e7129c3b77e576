/*
 * Each call of the returned closure reads the palette afresh and gives a new core to a new view;
 * the theme pointer is captured raw, so it must outlive the closure, and null selects the dark
 * palette.
 */
#include "TerminalFactory.h"

#include "TerminalView.h"

#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/terminal/emulation/TerminalCore.h"

namespace corvane::terminal {

TerminalRegistry::SurfaceFactory terminalViewFactory(const ThemeStore *theme)
{
    return [theme]() -> std::unique_ptr<TerminalSurface> {
        const Palette &palette = theme ? theme->colors() : ThemeStore::palette(QStringLiteral("dark"));
        auto emulation = std::make_unique<TerminalCore>(24, 120, 100000);
        return std::make_unique<TerminalView>(std::move(emulation), TerminalColors::fromPalette(palette));
    };
}

} // namespace corvane::terminal
