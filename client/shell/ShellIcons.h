#pragma once

// The shell's line icons, drawn in code in a given colour so that they follow the theme
// (no icon font or image set to load at start).

#include <QColor>
#include <QIcon>

namespace corvane::shell {

enum class Glyph {
    Sidebar,
    Plus,
    Person,
    Chat,
    Terminal,
    Servers,
    Files,
    Transfer,
    Card,
    Gear,
    Check,
    Lock,
    Info,
    Palette,
    Globe,
    Close
};

QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 18);
QPixmap glyphPixmap(Glyph glyph, const QColor &color, int size, qreal devicePixelRatio = 1.0);

} // namespace corvane::shell
