#pragma once

// The application style sheet, generated from a theme palette and the interface font
// size. Plain text, so that it can be built and checked without a GUI; the ui library
// applies it to the whole application.
//
// Widgets pick roles by object name (#topBar, #statusLine, #workspace) or by the
// dynamic property "role" ("dim", "accent", "danger", "success", "warning", "heading",
// "panel", "primary" for buttons). Views never hard-code colours.

#include "client/core/prefs/ThemeStore.h"

#include <QString>

namespace corvane {

QString buildStyleSheet(const Palette &palette, int uiFontSize);

// "#rrggbb" with an alpha (0..255) as a style-sheet colour: "rgba(r, g, b, a)".
QString withAlpha(const QString &hexColor, int alpha);

} // namespace corvane
