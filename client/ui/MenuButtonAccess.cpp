#include "MenuButtonAccess.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <algorithm>

namespace corvane {

namespace {

constexpr char kMarker[] = "corvaneMenuInTree";

// QAccessibleWidget is its own action interface; the actions are replaced here.
class MenuButtonInterface : public QAccessibleWidget
{
public:
    explicit MenuButtonInterface(QToolButton *button)
        : QAccessibleWidget(button, QAccessible::ButtonMenu)
    {
    }

    QToolButton *button() const { return static_cast<QToolButton *>(widget()); }
    QMenu *openMenu() const
    {
        QMenu *menu = button()->menu();
        return menu && menu->isVisible() ? menu : nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (text.isEmpty() && t == QAccessible::Name)
            text = button()->text();
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.hasPopup = true;
        st.expandable = true;
        st.expanded = openMenu() != nullptr;
        st.pressed = button()->isDown();
        return st;
    }

    int childCount() const override { return openMenu() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        QMenu *menu = openMenu();
        return index == 0 && menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        QMenu *menu = openMenu();
        return menu && child && child->object() == menu ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        if (!widget()->isEnabled())
            return {};
        return { showMenuAction(), pressAction() };
    }

    void doAction(const QString &action) override
    {
        if (!widget()->isEnabled() || (action != showMenuAction() && action != pressAction()))
            return;
        // showMenu() runs the menu's own event loop: the client's call returns first.
        QMetaObject::invokeMethod(
            button(),
            [b = QPointer<QToolButton>(button())] {
                if (b)
                    b->showMenu();
            },
            Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

// Moves the menu when it is shown: Qt has set its geometry by then and maps the window
// only after the show event, so the menu never appears in Qt's place first.
class MenuEndAligner : public QObject
{
public:
    MenuEndAligner(QToolButton *button, QMenu *menu)
        : QObject(menu)
        , m_button(button)
    {
        menu->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *menu = qobject_cast<QMenu *>(watched);
        if (event->type() != QEvent::Show || !menu || !m_button || m_button->isRightToLeft())
            return false;
        const int buttonEnd = m_button->mapToGlobal(QPoint(m_button->width(), 0)).x();
        const int windowStart = m_button->window()->mapToGlobal(QPoint(0, 0)).x();
        menu->move(std::max(windowStart, buttonEnd - menu->width()), menu->y());
        return false;
    }

private:
    QPointer<QToolButton> m_button;
};

QAccessibleInterface *menuButtonFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QToolButton *>(object);
    if (button && button->property(kMarker).toBool())
        return new MenuButtonInterface(button);
    return nullptr;
}

} // namespace

void alignMenuWithButtonEnd(QToolButton *button)
{
    if (QMenu *menu = button->menu())
        new MenuEndAligner(button, menu);
}

void exposeMenuToAccessibility(QToolButton *button)
{
    static const bool installed = [] {
        QAccessible::installFactory(menuButtonFactory);
        return true;
    }();
    Q_UNUSED(installed);
    button->setProperty(kMarker, true);
    // A button whose text was set with a screen reader listening already has Qt's
    // interface: drop it, so that the next query comes through the factory.
    if (QAccessible::isActive()) {
        QAccessibleInterface *current = QAccessible::queryAccessibleInterface(button);
        if (current && !dynamic_cast<MenuButtonInterface *>(current))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
    }
}

} // namespace corvane
