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

} // namespace corvane
