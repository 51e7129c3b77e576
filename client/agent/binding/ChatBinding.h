#pragma once

// Ties the chat panel to the host it works on: the action cards and what their buttons
// do, the chat-to-terminal binding kept current as the user switches terminals, the
// composition of every sent message (server context, attachments, images, deployment
// context), the context-usage estimate, and the composer's attachments (tag row,
// pasted images, inline chips). It fills the panel's hooks and chains to hooks set
// before it for the context kinds it does not handle (a local project).

#include "MessageComposition.h"

#include "client/agent/ui/RightSidebar.h"
#include "client/core/api/ApiEnvelope.h"
#include "client/core/async/Task.h"
#include "client/core/prefs/ThemeStore.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QMimeData;

namespace corvane {
class ConnectionStore;
class TerminalBindingStore;
namespace api {
class ServiceClient;
}
namespace files {
class FileExplorerStore;
}
namespace terminal {
class TerminalRegistry;
}
} // namespace corvane

namespace corvane::agent {

class AttachmentRows;

class ChatBinding : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        RightSidebar *panel = nullptr;
        AgentChatStore *chat = nullptr;
        TerminalBindingStore *binding = nullptr;
        ConnectionStore *connections = nullptr;
        files::FileExplorerStore *explorer = nullptr; // optional: the file and folder chips
        api::ServiceClient *api = nullptr;
        terminal::TerminalRegistry *registry = nullptr; // optional: live terminals come and go
        // The selected text of the active code editor (the selection chip); optional.
        std::function<QString()> editorSelection;
        // Writes into a terminal session; default: the service's terminal input request.
        std::function<Task<api::ApiEnvelope>(const QString &sessionId, const QString &input)> writeTerminal;
    };

    explicit ChatBinding(Deps deps);

    // Re-evaluates the automatic binding (the panel calls it on every change it hears).
    void evaluateBinding();
    // The composition the panel's send runs (binding on send included). `extraContext` is what
    // a deployment prepared for this send; without it the panel's own extra context is used.
    ComposedMessage compose(const QString &typed, const QString &sessionId,
        const std::optional<QString> &terminalSessionId, const QString &extraContext = {});
    // The composition of a decision's marker message: the server context only.
    ComposedMessage composeMarker(
        const QString &marker, const QString &sessionId, const std::optional<QString> &terminalSessionId);
    // What an action card's button does; resolves once the decision is taken.
    Task<void> handleUserAction(const UserActionRequest &action, const QString &kind);
    int contextUsed() const;
    // The connection the panel's strip names: the active binding's, else the selected one.
    std::optional<Connection> stripConnection() const;
    // Adds an inline chip for "file", "folder" or "selection"; false when none applies.
    bool addChip(const QString &kind);
    bool chipAvailable(const QString &kind) const;
    // Appends pasted images (the first 6 are kept); false when reading one failed.
    bool pasteImages(const QMimeData *source);

private:
    // Binds the chat to the terminal its run names, when it is bound to another one.
    void bindForSend(const QString &sessionId, const std::optional<QString> &terminalSessionId);
    std::optional<Connection> selectedConnection() const;
    std::optional<Connection> connectionById(const QString &id) const;
    // The connection of the active binding (its record, else what the binding knows).
    std::optional<Connection> boundConnection() const;
    std::optional<ServerContext> serverContext() const;
    void refreshUsage();

    Palette m_palette;
    Deps m_deps;
    QPointer<RightSidebar> m_panel;
    AttachmentRows *m_rows = nullptr;
    bool m_evaluating = false;
};

} // namespace corvane::agent
