#pragma once

// What the terminal registry needs of a terminal widget, so that the registry (a model)
// never includes a widget. TerminalView implements it; tests use a plain fake.

#include <QString>
#include <Qt>

#include <functional>

namespace corvane::terminal {

class TerminalSurface
{
public:
    virtual ~TerminalSurface() = default;

    // Output of the host, escape sequences included.
    virtual void write(const QString &text) = 0;
    // Text followed by a line end.
    virtual void writeLine(const QString &text) = 0;
    // Empties the screen and the scrollback.
    virtual void clear() = 0;
    virtual int cols() const = 0;
    virtual int rows() const = 0;
    // Sizes the grid to the widget's current size from the font metrics.
    virtual void fit() = 0;
    virtual void setTerminalFont(const QString &family, int pointSize) = 0;
    virtual void focusTerminal() = 0;

    // Keyboard and paste data, encoded for the host.
    std::function<void(const QString &)> onData;
    // The widget's size changed (the registry throttles what it reports).
    std::function<void()> onResized;
    // Runs before a key is encoded; true swallows the key.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> keyFilter;
};

} // namespace corvane::terminal
