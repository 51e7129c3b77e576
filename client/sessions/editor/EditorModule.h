#pragma once

// The file editor lives in a module of its own (corvane-editor.so) with QScintilla, loaded
// the first time a file is opened: a program that never opens one never maps either.
// The program and the module are built together; the module exports one C function that
// builds a FileWorkspace from the stores below, and the version both sides agree on.

#include <QString>

class QWidget;

namespace corvane {
class Dialogs;
class LanguageStore;
class SettingsStore;
class TerminalBindingStore;
class ThemeStore;
namespace files {
class FileExplorerStore;
}
} // namespace corvane

namespace corvane::editor {

struct EditorParts
{
    files::FileExplorerStore *store = nullptr;
    LanguageStore *language = nullptr;
    ThemeStore *theme = nullptr;
    SettingsStore *settings = nullptr;
    Dialogs *dialogs = nullptr;
    TerminalBindingStore *binding = nullptr;
};

// Raise whenever EditorParts or the entry's meaning changes: a module left over from
// another build is refused rather than called with the wrong layout.
inline constexpr int kEditorModuleVersion = 1;
inline constexpr char kEditorModuleFile[] = "corvane-editor";
inline constexpr char kEditorModuleVersionSymbol[] = "corvane_editor_module_version";
inline constexpr char kEditorModuleEntrySymbol[] = "corvane_create_file_workspace";
using EditorModuleEntry = QWidget *(*)(const EditorParts *parts, QWidget *parent);
using EditorModuleVersion = int (*)();

// Where the module is looked for, in order: $CORVANE_MODULE_DIR, the program's folder,
// <program folder>/../lib/corvane, and the build tree the program came from.
QStringList editorModuleDirectories();

// Loads the module (once per process) and builds the file editor under `parent`. When the
// module is missing or refuses to load, the widget says so instead ("editorUnavailable")
// and `error` (if given) holds why.
QWidget *createFileWorkspace(const EditorParts &parts, QWidget *parent, QString *error = nullptr);

// Whether the module is mapped in this process (for tests and the memory bench).
bool editorModuleLoaded();

} // namespace corvane::editor
