#pragma once

// Makes the terminal widgets the registry asks for: a TerminalView on the emulation
// core, in the colours of the theme at the moment it is created (open terminals keep
// theirs when the theme changes).

#include "client/sessions/terminal/TerminalRegistry.h"

namespace corvane {
class ThemeStore;
}

namespace corvane::terminal {

TerminalRegistry::SurfaceFactory terminalViewFactory(const ThemeStore *theme);

} // namespace corvane::terminal
