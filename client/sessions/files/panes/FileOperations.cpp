/*
 * Carries out the create, rename and delete dialogs of the file panes, and hands remote files or
 * folders to the terminal binding as input tags. submit() checks the input, sends the request
 * through run(), may repeat it with sudo, and then refreshes the directory that changed. submit()
 * and attachToChat() are coroutines that can outlive this object, so they hold a QPointer to it
 * and test that before using members again after a wait.
 */
#include "client/sessions/files/panes/FileOperations.h"

#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QDebug>
#include <QPointer>

namespace corvane::files {

FileOperations::FileOperations(FileExplorerStore *store, Dialogs *dialogs, LanguageStore *language,
    TerminalBindingStore *binding, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_dialogs(dialogs)
    , m_language(language)
    , m_binding(binding)
{
}

QString FileOperations::createdPath(const QString &parent, const QString &name)
{
    return joinRemotePath(parent, name);
}

QString FileOperations::renamedPath(const QString &oldPath, const QString &name)
{
    // The new name is joined to the parent of the old path, so the service receives two full
    // paths.
    return joinRemotePath(remoteParent(oldPath), name);
}

QString FileOperations::refreshedDirectory(const FileDialogState &dialog)
{
    // Rename and delete work on an existing entry, so the directory to reload is the one that
    // holds it. A create has no node yet and uses the dialog's parent path.
    if ((dialog.kind == FileDialogKind::Rename || dialog.kind == FileDialogKind::Delete) && dialog.node)
        return remoteParent(dialog.node->path);
    return dialog.parentPath;
}

namespace {
// Built outside the coroutines: GCC 12 mishandles braced initialiser lists inside them.
AlertRequest makeAlert(const QString &title, const QString &message, AlertRequest::Kind kind)
{
    AlertRequest request;
    request.title = title;
    request.message = message;
    request.kind = kind;
    return request;
}

ConfirmRequest makeConfirm(const QString &title, const QString &message)
{
    ConfirmRequest request;
    request.title = title;
    request.message = message;
    return request;
}
} // namespace

QString FileOperations::text(const char *key, const char *name, const QString &value) const
{
    TextVars vars;
    // Without a variable name the text is looked up with no variables, so plain texts can use the
    // same helper.
    if (name)
        vars.emplace_back(QString::fromLatin1(name), value);
    return m_language->t(QLatin1String(key), vars);
}

QString FileOperations::text2(
    const char *key, const char *name1, const QString &value1, const char *name2, const QString &value2) const
{
    TextVars vars;
    vars.emplace_back(QString::fromLatin1(name1), value1);
    vars.emplace_back(QString::fromLatin1(name2), value2);
    return m_language->t(QLatin1String(key), vars);
}

QString FileOperations::title(FileDialogKind kind) const
{
    switch (kind) {
    case FileDialogKind::CreateFile:
        return m_language->t(QStringLiteral("createFile"));
    case FileDialogKind::CreateDirectory:
        return m_language->t(QStringLiteral("createFolder"));
    case FileDialogKind::Rename:
        return m_language->t(QStringLiteral("rename"));
    case FileDialogKind::Delete:
        return m_language->t(QStringLiteral("confirmDelete"));
    }
    return {};
}

QString FileOperations::deleteMessage(const FileNode &node) const
{
    QString message = text("deleteConfirmMessage", "name", node.name);
    if (node.directory)
        message += QLatin1Char(' ') + m_language->t(QStringLiteral("deleteDirectoryWarning"));
    return message;
}

// Maps the dialog kind to one service call. Rename and delete dereference the node, so the caller
// must have checked it, as submit() does. The dialog and name are references and must live until
// the task ends; submit() keeps both in its own frame while it waits.
Task<api::ApiEnvelope> FileOperations::run(const FileDialogState &dialog, const QString &name, bool sudo)
{
    FileService *service = m_store->service();
    const QString id = dialog.connectionId;
    switch (dialog.kind) {
    case FileDialogKind::CreateFile:
        co_return co_await service->createRemoteFile(id, createdPath(dialog.parentPath, name), sudo);
    case FileDialogKind::CreateDirectory:
        co_return co_await service->createDirectory(id, createdPath(dialog.parentPath, name), sudo);
    case FileDialogKind::Rename:
        co_return co_await service->renamePath(
            id, dialog.node->path, renamedPath(dialog.node->path, name), sudo);
    case FileDialogKind::Delete:
        co_return co_await service->deletePath(id, dialog.node->path, sudo);
    }
    // Reached only with a kind outside the cases above. It comes back as a failed reply, so
    // submit() reports it like any other failure.
    co_return api::ApiEnvelope::failure(QStringLiteral("INVALID"), QStringLiteral("unknown operation"));
}

// The dialog and name are taken by value, so the coroutine owns them even if the view that started
// it closes. The result is true only after a successful reply and the refresh that follows it.
Task<bool> FileOperations::submit(FileDialogState dialog, QString name)
{
    QPointer<FileOperations> self(this);
    const bool needsNode = dialog.kind == FileDialogKind::Rename || dialog.kind == FileDialogKind::Delete;
    if (needsNode && !dialog.node)
        co_return false;
    const QString heading = title(dialog.kind);
    // Delete needs no name. For the other kinds, a name of spaces alone counts as blank, and no
    // request is sent.
    if (dialog.kind != FileDialogKind::Delete && name.trimmed().isEmpty()) {
        AlertRequest blank = makeAlert(heading, text("enterName"), AlertRequest::Kind::Warning);
        co_await m_dialogs->alert(blank);
        co_return false;
    }
    try {
        bool elevated = false;
        // Runs at most twice: once as the plain user and, if the user agrees, once with sudo. A
        // second refusal cannot ask again, because elevated is then true, so it ends in the alert.
        for (;;) {
            api::ApiEnvelope reply = co_await run(dialog, name, elevated);
            if (!self)
                co_return false;
            if (reply.ok())
                break;
            // The sudo offer depends on this exact wording in the reply, including its case. If
            // the user declines, control falls through to the alert, which still shows the reason.
            if (!elevated && reply.info.contains(QLatin1String("Permission denied"))) {
                ConfirmRequest question = makeConfirm(heading, text("fileOperationPermissionSudo"));
                const bool retry = co_await m_dialogs->confirm(question);
                if (!self)
                    co_return false;
                if (retry) {
                    elevated = true;
                    continue;
                }
            }
            AlertRequest failed = makeAlert(
                heading, text("fileOperationFailedWithInfo", "info", reply.info), AlertRequest::Kind::Error);
            co_await m_dialogs->alert(failed);
            co_return false;
        }
        co_await m_store->refreshDirectory(dialog.connectionId, refreshedDirectory(dialog));
        co_return true;
    } catch (const OwnerDestroyed &) {
        // Goes on to whoever awaits the task, ahead of the general handler, so a vanished owner is
        // not shown as a failed operation.
        throw;
    } catch (const std::exception &error) {
        qWarning() << "[files] file operation failed:" << error.what();
    }
    // The alert waits until here because C++ does not allow co_await inside a catch handler. The
    // object may have gone during the wait that threw, hence the test.
    if (self) {
        AlertRequest failed = makeAlert(heading, text("fileOperationFailed"), AlertRequest::Kind::Error);
        co_await m_dialogs->alert(failed);
    }
    co_return false;
}

QString FileOperations::folderPreview(const QList<FileNode> &listing) const
{
    // An empty listing gives no text at all, not even the heading around the items.
    if (listing.isEmpty())
        return {};
    QStringList lines;
    // Gives one indented line per entry, such as "  [DIR] src" or "  [FILE] main.c".
    for (const FileNode &entry : listing)
        lines.append(QStringLiteral("  ")
            + (entry.directory ? QStringLiteral("[DIR]") : QStringLiteral("[FILE]")) + QLatin1Char(' ')
            + entry.name);
    return text("folderContentPreview", "items", lines.join(QLatin1Char('\n')));
}

// Builds a label and a full text for the entry and adds them as one tag. Without a terminal
// binding it does nothing.
Task<void> FileOperations::attachToChat(QString connectionId, FileNode node)
{
    if (!m_binding)
        co_return;
    QPointer<FileOperations> self(this);
    NewAttachmentTag tag;
    if (node.directory) {
        // Uses only the listing the store already holds and waits for no request; a folder without
        // one gets an empty preview.
        const QString preview
            = folderPreview(m_store->children(connectionId, node.path).value_or(QList<FileNode>()));
        tag.label = text("folderContextNameLabel", "name", node.name);
        tag.fullContent = text2("folderContextContent", "path", node.path, "preview", preview);
        tag.type = QStringLiteral("custom");
    } else {
        QString content;
        // The text is copied out of the tab at once, so the tab pointer is not used after the wait
        // below, when the tab may have closed.
        if (const FileTab *open = m_store->tab(FileTab::keyOf(connectionId, node.path)))
            content = open->content;
        // Covers both a file that is not open and an open tab with no text; either way the file is
        // read from the service.
        if (content.isEmpty()) {
            api::ApiEnvelope reply = co_await m_store->service()->readFileContent(connectionId, node.path);
            if (!self)
                co_return;
            // After a failed read the content stays empty, and the tag is still added with the
            // file's name and path.
            if (reply.ok() && !reply.data.is_null())
                content = FileContent::fromJson(reply.data).content;
        }
        tag.label = text("fileContextLabel", "name", node.name);
        tag.fullContent = text2("fileContextContent", "path", node.path, "content", content);
        tag.type = QStringLiteral("file");
    }
    m_binding->addInputTag(tag);
}

} // namespace corvane::files
