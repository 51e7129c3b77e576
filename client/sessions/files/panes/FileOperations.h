#pragma once

// What the file panes do with an entry, without a widget: the create / rename / delete
// dialog's submit (with one elevated retry after "Permission denied"), and attaching an
// entry to the next chat message. Questions and alerts go through Dialogs.

#include "client/sessions/files/FileExplorerStore.h"

#include <QObject>

#include <optional>

namespace corvane {
class Dialogs;
class LanguageStore;
class TerminalBindingStore;
} // namespace corvane

namespace corvane::files {

enum class FileDialogKind { CreateFile, CreateDirectory, Rename, Delete };

// The dialog a context-menu item opens.
struct FileDialogState
{
    FileDialogKind kind = FileDialogKind::CreateFile;
    std::optional<FileNode> node; // the entry (rename, delete)
    QString connectionId;
    QString parentPath; // where creates go
};

class FileOperations : public QObject
{
    Q_OBJECT
public:
    FileOperations(FileExplorerStore *store, Dialogs *dialogs, LanguageStore *language,
        TerminalBindingStore *binding, QObject *parent = nullptr);

    FileExplorerStore *store() const { return m_store; }
    LanguageStore *language() const { return m_language; }
    Dialogs *dialogs() const { return m_dialogs; }

    // The path a create makes below `parent` ("/" + name at the root).
    static QString createdPath(const QString &parent, const QString &name);
    // Where a rename moves `oldPath` to: its directory joined with the new name.
    static QString renamedPath(const QString &oldPath, const QString &name);
    // The directory listed again after a successful submit.
    static QString refreshedDirectory(const FileDialogState &dialog);

    // The dialog's title and, for delete, its message.
    QString title(FileDialogKind kind) const;
    QString deleteMessage(const FileNode &node) const;

    // Runs the operation with the typed name. True when it succeeded and the dialog may
    // close; false keeps it open (blank name, refused, declined elevation).
    Task<bool> submit(FileDialogState dialog, QString name);

    // Adds the entry to the chat's context tags: a folder with a preview of its cached
    // listing, a file with its content (the open tab's, else read from the host).
    Task<void> attachToChat(QString connectionId, FileNode node);

    // The lines "  [DIR] name" / "  [FILE] name" under the preview heading; empty for an
    // empty listing.
    QString folderPreview(const QList<FileNode> &listing) const;

private:
    QString text(const char *key, const char *name = nullptr, const QString &value = {}) const;
    QString text2(const char *key, const char *name1, const QString &value1, const char *name2,
        const QString &value2) const;
    Task<api::ApiEnvelope> run(const FileDialogState &dialog, const QString &name, bool sudo);

    FileExplorerStore *m_store;
    Dialogs *m_dialogs;
    LanguageStore *m_language;
    TerminalBindingStore *m_binding;
};

} // namespace corvane::files
