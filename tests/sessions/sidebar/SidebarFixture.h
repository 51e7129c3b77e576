/*
 * Builds the sidebar in a plain window on request and gives tests helpers to read the list and to
 * find controls without a name. The theme and the settings work on the same inherited storage, and
 * the applier joins the two. Call makeSidebar() before model() or listedNames(), which reach the
 * list through the sidebar pointer.
 */
#pragma once

// The sidebar (and the editor it opens) over a registry wired to the fake service, with
// the theme applied as in the program.

#include "tests/core/connections/ConnectionFixture.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/sidebar/ConnectionListModel.h"
#include "client/sessions/sidebar/ConnectionListPane.h"
#include "client/sessions/sidebar/ConnectionListView.h"
#include "client/sessions/sidebar/WorkspaceSidebar.h"
#include "client/ui/ThemeApplier.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>

namespace corvane::test {

class SidebarFixture : public ConnectionFixture
{
protected:
    SidebarFixture()
        : theme(&storage)
        , settings(&storage)
        , applier(&theme, &settings)
    {
    }

    // A window of the given size with the sidebar at its left.
    WorkspaceSidebar *makeSidebar(QSize size = { 1180, 760 })
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        // The window is the parent and so deletes the sidebar. The sidebar gets the store held at
        // this moment, so a test that replaces the store has to build the sidebar again.
        sidebar = new WorkspaceSidebar(store.get(), &language, &theme, &dialogs, window.get());
        sidebar->setFixedHeight(size.height());
        return sidebar;
    }
    ConnectionListModel *model() const { return sidebar->connectionList()->model(); }
    QStringList listedNames() const
    {
        QStringList names;
        for (int row = 0; row < model()->rowCount(); ++row)
            names.append(model()->index(row).data().toString());
        return names;
    }

    // Every control a user can reach must say what it is.
    static QStringList unnamedControls(QWidget *root)
    {
        QStringList unnamed;
        for (QWidget *w : root->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                || qobject_cast<QComboBox *>(w) || qobject_cast<QPlainTextEdit *>(w)
                || qobject_cast<QSlider *>(w);
            if (!control || w->focusPolicy() == Qt::NoFocus)
                continue;
            const auto *button = qobject_cast<QAbstractButton *>(w);
            // The accessible name wins, then a button's text, then the tooltip. A name made only
            // of spaces is still chosen here and then reported, even if the tooltip is good.
            const QString name = !w->accessibleName().isEmpty() ? w->accessibleName()
                : button && !button->text().isEmpty()           ? button->text()
                                                                : w->toolTip();
            if (name.trimmed().isEmpty())
                unnamed.append(QString::fromLatin1(w->metaObject()->className()) + "#" + w->objectName());
        }
        return unnamed;
    }

    ThemeStore theme;
    SettingsStore settings;
    ThemeApplier applier;
    // Declared after the theme, settings and applier so that it is destroyed before them, taking
    // along the widgets that point to the theme.
    std::unique_ptr<QWidget> window;
    WorkspaceSidebar *sidebar = nullptr;
};

} // namespace corvane::test
