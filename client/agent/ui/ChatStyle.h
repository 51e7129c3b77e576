#pragma once

// The chat panel's own style sheet over the application's: bubbles, cards, chips.

#include "client/core/prefs/ThemeStore.h"

namespace corvane::agent {

QString chatStyleSheet(const Palette &palette);

} // namespace corvane::agent
