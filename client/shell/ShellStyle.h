#pragma once

// The shell's own style sheet (top bar, rail, places, sign-in card, settings dialog),
// built from the current palette and laid over the application's sheet on the shell's
// root view. Views pick their look by object name and the properties below.

#include "client/core/prefs/ThemeStore.h"

#include <QString>

namespace corvane::shell {

QString buildShellStyleSheet(const Palette &palette, int uiFontSize);

} // namespace corvane::shell
