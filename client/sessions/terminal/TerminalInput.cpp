/*
 * Turns key presses, pasted text and mouse events into the xterm-style sequences a shell program
 * expects as input. The functions keep no state: the result depends on the arguments alone, and
 * the TermModes passed in choose between the encodings a program can switch on. An empty string
 * means that there is nothing to send.
 */
#include "TerminalInput.h"

#include <optional>

namespace corvane::terminal {

namespace {

const QString kEsc = QStringLiteral("\x1b");

// The xterm modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
int modifierCode(Qt::KeyboardModifiers modifiers)
{
    // The value 1 means no modifier, which is why callers test for more than 1. Shift with Ctrl
    // gives 1 + 1 + 4 = 6.
    int code = 1;
    if (modifiers & Qt::ShiftModifier)
        code += 1;
    if (modifiers & Qt::AltModifier)
        code += 2;
    if (modifiers & Qt::ControlModifier)
        code += 4;
    return code;
}

// Cursor-style keys: ESC [ x, ESC O x in application mode, ESC [ 1 ; m x with modifiers.
QString cursorKey(char final, Qt::KeyboardModifiers modifiers, bool application)
{
    // Modifiers take precedence over application mode: Ctrl+Up is ESC [ 1 ; 5 A in both modes,
    // while plain Up is ESC [ A or ESC O A.
    const int code = modifierCode(modifiers);
    if (code > 1)
        return kEsc + QStringLiteral("[1;%1%2").arg(code).arg(QLatin1Char(final));
    return kEsc + (application ? QStringLiteral("O") : QStringLiteral("[")) + QLatin1Char(final);
}

// Editing and function keys written ESC [ n ~, or ESC [ n ; m ~ with modifiers.
QString tildeKey(int number, Qt::KeyboardModifiers modifiers)
{
    const int code = modifierCode(modifiers);
    if (code > 1)
        return kEsc + QStringLiteral("[%1;%2~").arg(number).arg(code);
    return kEsc + QStringLiteral("[%1~").arg(number);
}

// Ctrl with a key: the C0 control the key stands for, or nothing.
std::optional<QChar> controlCharacter(int key)
{
    // Letters map to 1 to 26 by position, so Ctrl+C gives 3.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QChar(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_At:
    case Qt::Key_2:
        // NUL is a real character to send, so the optional, not the value, says whether there is a
        // control.
        return QChar(0);
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return QChar(0x1b);
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return QChar(0x1c);
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return QChar(0x1d);
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return QChar(0x1e);
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_7:
        return QChar(0x1f);
    case Qt::Key_Question:
    case Qt::Key_8:
        return QChar(0x7f);
    default:
        return std::nullopt;
    }
}

} // namespace

// Keys with a fixed sequence are settled first, then lone modifiers, then Ctrl combinations, and
// only the rest falls back to the text Qt delivered. Alt becomes an ESC prefix for keys that send
// characters, but part of the modifier number for cursor, editing and function keys.
QString encodeKey(int key, Qt::KeyboardModifiers modifiers, const QString &text, const TermModes &modes)
{
    // The keypad flag only says where the key sits; the other keys decide.
    modifiers &= ~Qt::KeypadModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool app = modes.applicationCursorKeys;
    const QString altPrefix = alt ? kEsc : QString();

    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return altPrefix + QStringLiteral("\r");
    case Qt::Key_Backspace:
        return altPrefix + (ctrl ? QStringLiteral("\x08") : QStringLiteral("\x7f"));
    case Qt::Key_Tab:
        // Shift+Tab can arrive as Key_Tab with Shift or as Key_Backtab; both give the same
        // sequence.
        return (modifiers & Qt::ShiftModifier) ? kEsc + QStringLiteral("[Z")
                                               : altPrefix + QStringLiteral("\t");
    case Qt::Key_Backtab:
        return kEsc + QStringLiteral("[Z");
    case Qt::Key_Escape:
        return altPrefix + kEsc;
    case Qt::Key_Up:
        return cursorKey('A', modifiers, app);
    case Qt::Key_Down:
        return cursorKey('B', modifiers, app);
    case Qt::Key_Right:
        return cursorKey('C', modifiers, app);
    case Qt::Key_Left:
        return cursorKey('D', modifiers, app);
    case Qt::Key_Home:
        return cursorKey('H', modifiers, app);
    case Qt::Key_End:
        return cursorKey('F', modifiers, app);
    case Qt::Key_Insert:
        return tildeKey(2, modifiers);
    case Qt::Key_Delete:
        return tildeKey(3, modifiers);
    case Qt::Key_PageUp:
        return tildeKey(5, modifiers);
    case Qt::Key_PageDown:
        return tildeKey(6, modifiers);
    case Qt::Key_F1:
    case Qt::Key_F2:
    case Qt::Key_F3:
    case Qt::Key_F4: {
        // F1 to F4 end in P, Q, R and S, so F3 is ESC O R, and ESC [ 1 ; 5 R with Ctrl.
        // Application cursor mode plays no part here.
        const char final = char('P' + (key - Qt::Key_F1));
        const int code = modifierCode(modifiers);
        if (code > 1)
            return kEsc + QStringLiteral("[1;%1%2").arg(code).arg(QLatin1Char(final));
        return kEsc + QStringLiteral("O") + QLatin1Char(final);
    }
    default:
        break;
    }
    if (key >= Qt::Key_F5 && key <= Qt::Key_F12) {
        // A table is needed because the numbers skip 16 and 22: F5 is 15, F6 is 17 and F11 is 23.
        static const int numbers[] = { 15, 17, 18, 19, 20, 21, 23, 24 };
        return tildeKey(numbers[key - Qt::Key_F5], modifiers);
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock)
        return {};

    // A Ctrl combination without a control character goes on to the text below. With Alt held as
    // well, Ctrl+Alt+C sends ESC and then 3.
    if (ctrl) {
        if (const std::optional<QChar> control = controlCharacter(key))
            return altPrefix + *control;
    }
    if (text.isEmpty())
        return {};
    // Alt as Meta: the key's text preceded by ESC (what readline and vi expect).
    return altPrefix + text;
}

QString encodePaste(const QString &text, const TermModes &modes)
{
    QString body = text;
    // Pairs go first; replacing single line feeds first would turn "\r\n" into two returns.
    // "a\r\nb\n" becomes "a\rb\r".
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    if (!modes.bracketedPaste)
        return body;
    // An end marker inside the text would close the paste early, and the program would take what
    // follows as typed keys.
    body.remove(QStringLiteral("\x1b[201~"));
    return QStringLiteral("\x1b[200~") + body + QStringLiteral("\x1b[201~");
}

QString encodeMouse(MouseAction action, MouseButton button, int col, int row, Qt::KeyboardModifiers modifiers,
    const TermModes &modes)
{
    if (modes.mouse == MouseMode::None)
        return {};
    const bool wheel = button == MouseButton::WheelUp || button == MouseButton::WheelDown;
    if (action == MouseAction::Move) {
        // Motion is reported with a button held in drag mode, and always in any-event mode.
        if (modes.mouse == MouseMode::Click
            || (modes.mouse == MouseMode::Drag && button == MouseButton::None))
            return {};
    }
    // The code is a sum: button, plus 32 for motion, plus 4, 8 and 16 for Shift, Alt and Ctrl.
    // Dragging with the left button and Ctrl held gives 0 + 32 + 16 = 48.
    int code = 0;
    switch (button) {
    case MouseButton::Left:
        code = 0;
        break;
    case MouseButton::Middle:
        code = 1;
        break;
    case MouseButton::Right:
        code = 2;
        break;
    case MouseButton::None:
        code = 3;
        break;
    case MouseButton::WheelUp:
        code = 64;
        break;
    case MouseButton::WheelDown:
        code = 65;
        break;
    }
    if (action == MouseAction::Move)
        code += 32;
    if (modifiers & Qt::ShiftModifier)
        code += 4;
    if (modifiers & Qt::AltModifier)
        code += 8;
    if (modifiers & Qt::ControlModifier)
        code += 16;
    // A wheel step is reported as a press alone.
    if (wheel && action == MouseAction::Release)
        return {};

    if (modes.sgrMouse) {
        // Here the final letter marks a release, so the code keeps its button. Cells count from 1:
        // a left press in the top left cell is ESC [ < 0 ; 1 ; 1 M.
        const QChar final = action == MouseAction::Release ? QLatin1Char('m') : QLatin1Char('M');
        return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(col + 1).arg(row + 1).arg(final);
    }
    // The old encoding has no release button and cannot name cells past 223.
    if (action == MouseAction::Release)
        code = (code & ~3) | 3;
    // Each value is sent as one character offset by 32, and 223 + 32 = 255 is the most a byte
    // holds.
    if (col + 1 > 223 || row + 1 > 223)
        return {};
    QString out = QStringLiteral("\x1b[M");
    // The offset keeps the values clear of the control characters: a left press in the top left
    // cell sends 32, 33, 33.
    out += QChar(32 + code);
    out += QChar(32 + col + 1);
    out += QChar(32 + row + 1);
    return out;
}

} // namespace corvane::terminal
