#pragma once

class QToolButton;

namespace corvane {

// A tool button that pops up a menu (QToolButton::InstantPopup) hides that menu from
// accessibility clients: Qt lists no popup among the application's windows and no menu
// under such a button, so a screen reader walking the tree never reaches the items, and
// the button's own "show menu" action blocks the client until the menu closes. This gives
// the button an accessible interface whose child is the menu while it is open, and whose
// actions open it without blocking.
void exposeMenuToAccessibility(QToolButton *button);

// Qt drops a tool button's menu from the button's left edge and only keeps it on the
// screen, so a menu under a button at the window's right edge hangs out past the window.
// This lines the menu's right edge up with the button's (as far as the window's left edge
// allows), wherever Qt put it vertically.
void alignMenuWithButtonEnd(QToolButton *button);

} // namespace corvane
