// The two functions corvane-editor.so exports (see EditorModule.h).

#include "client/sessions/editor/EditorModule.h"
#include "client/sessions/editor/FileWorkspace.h"

// Reports the version the module was built with, then builds a FileWorkspace on request, or
// returns null without parts or a store. C linkage keeps both names unmangled, so they resolve by
// plain string.
extern "C" Q_DECL_EXPORT int corvane_editor_module_version()
{
    return corvane::editor::kEditorModuleVersion;
}

extern "C" Q_DECL_EXPORT QWidget *corvane_create_file_workspace(
    const corvane::editor::EditorParts *parts, QWidget *parent)
{
    if (!parts || !parts->store)
        return nullptr;
    return new corvane::editor::FileWorkspace(
        parts->store, parts->language, parts->theme, parts->settings, parts->dialogs, parts->binding, parent);
}
