/*
 * Works out which tabs a close would drop and has the store drop them. closeTabs() passes the open
 * tabs through tabsClosedBy() to collect the unsaved paths, and waits for one confirmation if
 * there are any. Only then does it call the store method matching the scope.
 */
#include "client/sessions/editor/TabClosing.h"

#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/files/FileExplorerStore.h"

#include <QPointer>

namespace corvane::editor {

QList<files::FileTab> tabsClosedBy(const QList<files::FileTab> &tabs, CloseScope scope, const QString &key)
{
    // Stays -1 for an unknown key, for which every scope but All yields an empty list.
    qsizetype index = -1;
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs[i].key == key)
            index = i;
    switch (scope) {
    case CloseScope::All:
        return tabs;
    case CloseScope::One:
        return index < 0 ? QList<files::FileTab>() : QList<files::FileTab> { tabs[index] };
    // With tabs a, b, c and key b, Left gives a, Right gives c, and Others gives a and c.
    case CloseScope::Left:
        return index <= 0 ? QList<files::FileTab>() : tabs.mid(0, index);
    case CloseScope::Right:
        return index < 0 ? QList<files::FileTab>() : tabs.mid(index + 1);
    case CloseScope::Others: {
        if (index < 0)
            return {};
        QList<files::FileTab> others = tabs;
        others.removeAt(index);
        return others;
    }
    }
    return {};
}

// The key is taken by value so that it outlives the caller's string while the coroutine waits for
// the answer.
Task<bool> closeTabs(files::FileExplorerStore *store, Dialogs *dialogs, const LanguageStore *language,
    CloseScope scope, QString key)
{
    QStringList unsaved;
    for (const auto &tab : tabsClosedBy(store->openTabs(), scope, key))
        if (tab.modified)
            unsaved << tab.path;
    if (!unsaved.isEmpty() && dialogs) {
        ConfirmRequest request;
        request.title = language->t(QStringLiteral("closeUnsavedTitle"));
        request.message = language->t(QStringLiteral("closeUnsavedConfirm"),
            { { QStringLiteral("files"), unsaved.join(QLatin1Char('\n')) } });
        request.acceptText = language->t(QStringLiteral("closeDiscard"));
        request.rejectText = language->t(QStringLiteral("cancel"));
        request.destructive = true;
        // The store may be destroyed while the question is open. The guard is then null, and the
        // coroutine ends before the raw pointer is used again.
        QPointer<files::FileExplorerStore> guard(store);
        const bool accepted = co_await dialogs->confirm(request);
        if (!accepted || !guard)
            co_return false;
    }
    switch (scope) {
    case CloseScope::One:
        store->closeTab(key);
        break;
    case CloseScope::Left:
        store->closeTabsToLeft(key);
        break;
    case CloseScope::Right:
        store->closeTabsToRight(key);
        break;
    case CloseScope::Others:
        store->closeOtherTabs(key);
        break;
    case CloseScope::All:
        store->closeAllTabs();
        break;
    }
    co_return true;
}

} // namespace corvane::editor
