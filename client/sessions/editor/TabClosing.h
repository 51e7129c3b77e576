#pragma once

// Closing editor tabs. The explorer store drops tabs without a word; here the user is
// asked once, with every unsaved file named, before edits would be lost.

#include "client/core/async/Task.h"
#include "client/sessions/files/FileTypes.h"

#include <QList>
#include <QString>

namespace corvane {
class Dialogs;
class LanguageStore;
namespace files {
class FileExplorerStore;
}
} // namespace corvane

namespace corvane::editor {

enum class CloseScope { One, Left, Right, Others, All };

// The tabs a close of `scope` on the tab `key` would drop, in strip order (the store's
// close rules: nothing for an unknown key, nothing left of the first tab, ...).
QList<files::FileTab> tabsClosedBy(const QList<files::FileTab> &tabs, CloseScope scope, const QString &key);

// Asks once when any of the dropped tabs holds unsaved changes, then closes (or not).
// True when the tabs were closed.
Task<bool> closeTabs(files::FileExplorerStore *store, Dialogs *dialogs, const LanguageStore *language,
    CloseScope scope, QString key);

} // namespace corvane::editor
