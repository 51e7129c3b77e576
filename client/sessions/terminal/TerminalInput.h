#pragma once

// Turns keys, pastes and mouse events into the bytes a terminal program expects, as the
// emulation's modes say (application cursor keys, bracketed paste, mouse reporting).
// Pure functions of their arguments; the widget feeds them from its Qt events.

#include "TerminalEmulation.h"

#include <QString>
#include <Qt>

namespace corvane::terminal {

// The text to send for a key, or an empty text when the key sends nothing (a lone
// modifier, say). `text` is what the keyboard layout produced for the key.
QString encodeKey(int key, Qt::KeyboardModifiers modifiers, const QString &text, const TermModes &modes);

// A paste: line ends become "\r" (what Enter sends); in bracketed-paste mode the text is
// wrapped in the paste markers, and an end marker inside the text is removed so that a
// pasted text can never end the paste early and be run as typed keys.
QString encodePaste(const QString &text, const TermModes &modes);

enum class MouseButton { Left, Middle, Right, None, WheelUp, WheelDown };
enum class MouseAction { Press, Release, Move };

// A mouse event at a 0-based cell, or an empty text when the program did not ask for
// this kind of event.
QString encodeMouse(MouseAction action, MouseButton button, int col, int row, Qt::KeyboardModifiers modifiers,
    const TermModes &modes);

} // namespace corvane::terminal
