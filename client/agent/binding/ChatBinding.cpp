#include "ChatBinding.h"

#include "ActionCardWidget.h"
#include "AttachmentRows.h"
#include "ComposerChips.h"
#include "PastedImages.h"
#include "UserActionHandler.h"

#include "client/agent/AgentChatStore.h"
#include "client/agent/ui/ComposerEdit.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/terminal/TerminalApi.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/sessions/terminal/TerminalRegistry.h"

#include <QDateTime>
#include <QDebug>

namespace corvane::agent {

namespace {

BindingConnectionInfo infoOf(const Connection &c)
{
    return { c.id, c.name, c.host, c.port, c.username };
}

Task<api::ApiEnvelope> noTerminal()
{
    co_return api::ApiEnvelope::failure(QStringLiteral("NETWORK_ERROR"), QString());
}

Task<void> nothing()
{
    co_return;
}

} // namespace

ChatBinding::ChatBinding(Deps deps)
    : QObject(deps.panel)
    , m_deps(std::move(deps))
    , m_panel(m_deps.panel)
{
    RightSidebar *panel = m_deps.panel;
    ChatViewContext &context = panel->viewContext();
    m_palette = context.colors();

    QPointer<ChatBinding> self(this);
    context.actionCard = [self, panel](const QString &, const AgentStep &step, const ActionHandler &,
                             QWidget *parent) -> QWidget * {
        return new ActionCardWidget(
            panel->viewContext(), step,
            [self](const UserActionRequest &action, const QString &kind) -> Task<void> {
                return self ? self->handleUserAction(action, kind) : nothing();
            },
            parent);
    };
    context.actionHandler = [self](const UserActionRequest &action, const QString &kind) {
        if (self)
            self->handleUserAction(action, kind).detach();
    };

    RightSidebar::Hooks hooks = panel->hooks();
    hooks.composeMessage
        = [self](const QString &typed, const QString &sessionId, const std::optional<QString> &terminal,
              const QString &extraContext) -> ComposedMessage {
        if (!self)
            return { typed + extraContext, typed };
        return self->compose(typed, sessionId, terminal, extraContext);
    };
    hooks.composeMarker = [self](const QString &marker, const QString &sessionId,
                              const std::optional<QString> &terminal) -> ComposedMessage {
        if (!self)
            return { marker, marker };
        return self->composeMarker(marker, sessionId, terminal);
    };
    hooks.contextUsage = [self] { return self ? contextPercent(self->contextUsed()) : 0; };
    hooks.contextUsageTitle = [self]() -> QString {
        if (!self)
            return {};
        return self->m_panel->viewContext().t(QStringLiteral("contextUsageTitle"),
            { { QStringLiteral("current"), QString::number(self->contextUsed()) },
                { QStringLiteral("limit"), QString::number(kContextLimit) } });
    };
    hooks.stripConnection
        = [self]() -> std::optional<Connection> { return self ? self->stripConnection() : std::nullopt; };
    auto previousAvailable = hooks.contextAvailable;
    auto previousAdd = hooks.addContext;
    static const QStringList mine { QStringLiteral("file"), QStringLiteral("folder"),
        QStringLiteral("selection") };
    hooks.contextAvailable = [self, previousAvailable, previousAdd](const QString &kind) {
        if (mine.contains(kind))
            return self && self->chipAvailable(kind);
        if (!previousAdd)
            return false;
        return !previousAvailable || previousAvailable(kind);
    };
    hooks.addContext = [self, previousAdd](const QString &kind) {
        if (mine.contains(kind)) {
            if (self)
                self->addChip(kind);
        } else if (previousAdd) {
            previousAdd(kind);
        }
    };
    panel->setHooks(std::move(hooks));

    // The composer's attachments.
    m_rows = new AttachmentRows(context, m_deps.binding, panel);
    panel->addComposerRow(m_rows->tagRow());
    panel->addComposerRow(m_rows->imageRow());
    m_rows->onRemoveImage = [self](const QString &id) {
        if (!self)
            return;
        QList<Json> images = self->m_panel->pastedImages();
        images.removeIf([&](const Json &image) { return stringField(image, "id") == id; });
        self->m_panel->setPastedImages(images);
    };
    connect(panel, &RightSidebar::pastedImagesChanged, this,
        [this] { m_rows->showImages(m_panel->pastedImages()); });
    panel->editor()->onPasteImages
        = [self](const QMimeData *source) { return self && self->pasteImages(source); };
    installChips(panel->editor(), &m_palette);
    if (context.theme) {
        connect(context.theme, &ThemeStore::themeChanged, this, [this] {
            m_palette = m_panel->viewContext().colors();
            m_panel->editor()->viewport()->update();
            m_rows->showTags();
            m_rows->showImages(m_panel->pastedImages());
        });
    }
    if (context.language) {
        connect(context.language, &LanguageStore::languageChanged, this, [this] {
            m_rows->showTags();
            m_rows->showImages(m_panel->pastedImages());
        });
    }
    if (m_deps.binding)
        connect(m_deps.binding, &TerminalBindingStore::inputTagsChanged, this, &ChatBinding::refreshUsage);

    // The automatic binding follows every change of what it depends on.
    connect(panel, &RightSidebar::activeTerminalSessionChanged, this, &ChatBinding::evaluateBinding);
    if (m_deps.binding) {
        connect(
            m_deps.binding, &TerminalBindingStore::activeBindingChanged, this, &ChatBinding::evaluateBinding);
        // The strip names the server the next message is about, so it follows the binding.
        connect(
            m_deps.binding, &TerminalBindingStore::activeBindingChanged, panel, &RightSidebar::updateStrip);
    }
    if (m_deps.chat)
        connect(m_deps.chat, &AgentChatStore::currentSessionIdChanged, this, &ChatBinding::evaluateBinding);
    if (m_deps.connections) {
        connect(m_deps.connections, &ConnectionStore::currentConnectionIdChanged, this,
            &ChatBinding::evaluateBinding);
        connect(
            m_deps.connections, &ConnectionStore::connectionsChanged, this, &ChatBinding::evaluateBinding);
        connect(m_deps.connections, &ConnectionStore::connectionUpdated, this, &ChatBinding::evaluateBinding);
    }
    if (m_deps.registry)
        connect(m_deps.registry, &terminal::TerminalRegistry::sessionChanged, this,
            &ChatBinding::evaluateBinding);
    evaluateBinding();
}

std::optional<Connection> ChatBinding::connectionById(const QString &id) const
{
    if (!m_deps.connections)
        return std::nullopt;
    for (const Connection &c : m_deps.connections->connections()) {
        if (c.id == id)
            return c;
    }
    return std::nullopt;
}

std::optional<Connection> ChatBinding::selectedConnection() const
{
    if (!m_deps.connections)
        return std::nullopt;
    if (const auto current = m_deps.connections->currentConnectionId()) {
        if (auto c = connectionById(*current))
            return c;
    }
    for (const Connection &c : m_deps.connections->connections()) {
        if (c.status == ConnectionState::CONNECTED)
            return c;
    }
    return std::nullopt;
}

void ChatBinding::evaluateBinding()
{
    if (m_evaluating || !m_panel || !m_deps.binding || !m_deps.chat)
        return;
    m_evaluating = true;
    const auto terminal = m_panel->effectiveTerminalSession();
    const auto session = m_deps.chat->currentSessionId();
    const auto &active = m_deps.binding->activeBinding();
    if (!terminal) {
        if (session && active)
            m_deps.binding->unbindTerminal(*session);
    } else if (!(active && session && active->terminalSessionId == *terminal
                   && active->chatSessionId == *session)) {
        const auto connection = selectedConnection();
        if (connection && connection->status == ConnectionState::CONNECTED && session) {
            m_deps.binding->bindTerminal(*session, *terminal, infoOf(*connection));
            qInfo().noquote() << "[RightSidebar] Auto-bound to:" << connection->name;
        }
    }
    m_evaluating = false;
}

std::optional<Connection> ChatBinding::boundConnection() const
{
    if (!m_deps.binding)
        return std::nullopt;
    const auto &active = m_deps.binding->activeBinding();
    if (!active)
        return std::nullopt;
    Connection c = connectionById(active->connectionId).value_or(Connection {});
    if (c.id.isEmpty()) {
        // The record is gone; the binding still knows where its terminal runs.
        c.id = active->connectionId;
        c.name = active->connectionName;
        c.host = active->serverInfo.host;
        c.port = active->serverInfo.port;
        c.username = active->serverInfo.username;
    }
    return c;
}

std::optional<Connection> ChatBinding::stripConnection() const
{
    if (auto bound = boundConnection())
        return bound;
    return selectedConnection();
}

std::optional<ServerContext> ChatBinding::serverContext() const
{
    if (const auto c = boundConnection())
        return ServerContext { connectionTitle(*c), connectionAddress(*c) };
    if (m_deps.connections) {
        if (const auto current = m_deps.connections->currentConnectionId()) {
            const auto c = connectionById(*current);
            if (c && c->status == ConnectionState::CONNECTED)
                return ServerContext { connectionTitle(*c), connectionAddress(*c) };
        }
    }
    return std::nullopt;
}

void ChatBinding::bindForSend(const QString &sessionId, const std::optional<QString> &terminalSessionId)
{
    if (!terminalSessionId || !m_deps.binding)
        return;
    const auto &active = m_deps.binding->activeBinding();
    if (active && active->chatSessionId == sessionId && active->terminalSessionId == *terminalSessionId)
        return;
    std::optional<Connection> connection;
    if (m_deps.connections && m_deps.connections->currentConnectionId())
        connection = connectionById(*m_deps.connections->currentConnectionId());
    if (!connection && m_deps.connections) {
        for (const Connection &c : m_deps.connections->connections()) {
            if (c.status == ConnectionState::CONNECTED) {
                connection = c;
                break;
            }
        }
    }
    if (connection && connection->status == ConnectionState::CONNECTED)
        m_deps.binding->bindTerminal(sessionId, *terminalSessionId, infoOf(*connection));
}

ComposedMessage ChatBinding::compose(const QString &typed, const QString &sessionId,
    const std::optional<QString> &terminalSessionId, const QString &extraContext)
{
    bindForSend(sessionId, terminalSessionId);
    ComposeInput input;
    input.typed = typed;
    input.images = m_panel ? m_panel->pastedImages() : QList<Json> {};
    if (m_deps.binding)
        input.tags = m_deps.binding->inputTags();
    if (m_panel)
        input.tags.append(chipsAsTags(chipsIn(m_panel->editor())));
    input.extraContext = !extraContext.isEmpty() ? extraContext
        : m_panel                                ? m_panel->extraContext()
                                                 : QString();
    input.server = serverContext();
    const AgentTexts texts { m_panel ? m_panel->viewContext().language : nullptr, {} };
    const ComposedTexts composed = composeMessageTexts(input, texts);
    if (m_deps.binding)
        m_deps.binding->clearInputTags();
    return { composed.sentText, composed.displayText };
}

ComposedMessage ChatBinding::composeMarker(
    const QString &marker, const QString &sessionId, const std::optional<QString> &terminalSessionId)
{
    // Only the marker and the server it is about: the tags, chips and images in the
    // composer belong to the message the user is still writing.
    bindForSend(sessionId, terminalSessionId);
    ComposeInput input;
    input.typed = marker;
    input.server = serverContext();
    const AgentTexts texts { m_panel ? m_panel->viewContext().language : nullptr, {} };
    const ComposedTexts composed = composeMessageTexts(input, texts);
    return { composed.sentText, composed.displayText };
}

Task<void> ChatBinding::handleUserAction(const UserActionRequest &action, const QString &kind)
{
    QPointer<ChatBinding> self(this);
    UserActionDeps deps;
    deps.currentSession = [self]() -> std::optional<QString> {
        return self && self->m_deps.chat ? self->m_deps.chat->currentSessionId() : std::nullopt;
    };
    deps.decide = [self](const UserActionRequest &request, ActionDecision decision, const QString &key) {
        if (self && self->m_panel)
            self->m_panel->runController()->decide(request, decision, key);
    };
    deps.record = [self](const QString &session, const QString &command, const QString &resolution) {
        if (self && self->m_deps.chat)
            self->m_deps.chat->resolveUserAction(session, command, resolution);
    };
    deps.send = [self](const QString &text) {
        if (self && self->m_panel)
            self->m_panel->sendProgrammatic(text);
    };
    deps.dropQueued = [self] {
        if (self && self->m_panel)
            self->m_panel->dropQueued();
    };
    deps.copy = [self](const QString &text) {
        return self && self->m_panel && self->m_panel->viewContext().copyText
            && self->m_panel->viewContext().copyText(text);
    };
    deps.terminalSession = [self]() -> std::optional<QString> {
        return self && self->m_panel ? self->m_panel->effectiveTerminalSession() : std::nullopt;
    };
    if (m_deps.writeTerminal)
        deps.writeTerminal = m_deps.writeTerminal;
    else
        deps.writeTerminal = [api = m_deps.api](const QString &session, const QString &input) {
            return api ? terminal::writeTerminalInput(api, session, input) : noTerminal();
        };
    deps.report = [self](const QString &text) {
        if (self && self->m_panel)
            self->m_panel->setStatusText(text);
    };
    deps.translate = [self](const QString &key) {
        return self && self->m_panel ? self->m_panel->viewContext().t(key) : key;
    };
    return agent::handleUserAction(std::move(deps), action, kind);
}

int ChatBinding::contextUsed() const
{
    const QString input = m_deps.chat ? m_deps.chat->inputText() : QString();
    return agent::contextUsed(input, m_deps.binding ? m_deps.binding->inputTags() : QList<AttachmentTag> {});
}

void ChatBinding::refreshUsage()
{
    if (m_panel)
        m_panel->setHooks(m_panel->hooks());
}

bool ChatBinding::chipAvailable(const QString &kind) const
{
    if (kind == QLatin1String("file"))
        return m_deps.explorer && m_deps.explorer->activeTabKey().has_value();
    if (kind == QLatin1String("folder"))
        return m_deps.explorer && m_deps.explorer->activeConnectionId().has_value();
    return kind == QLatin1String("selection");
}

bool ChatBinding::addChip(const QString &kind)
{
    if (!m_panel)
        return false;
    const ChatViewContext &context = m_panel->viewContext();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ChipRecord chip;
    if (kind == QLatin1String("file")) {
        const auto key = m_deps.explorer ? m_deps.explorer->activeTabKey() : std::nullopt;
        const files::FileTab *tab = key ? m_deps.explorer->tab(*key) : nullptr;
        if (!tab || tab->content.isEmpty())
            return false;
        chip = { QStringLiteral("file_%1").arg(now),
            context.t(QStringLiteral("fileContextLabel"), { { QStringLiteral("name"), tab->name } }),
            context.t(QStringLiteral("fileContextContent"),
                { { QStringLiteral("path"), tab->path }, { QStringLiteral("content"), tab->content } }),
            QStringLiteral("file") };
    } else if (kind == QLatin1String("folder")) {
        const auto id = m_deps.explorer ? m_deps.explorer->activeConnectionId() : std::nullopt;
        if (!id)
            return false;
        QString path = m_deps.explorer->currentPath(*id);
        if (path.isEmpty())
            path = QStringLiteral("/");
        QString preview;
        if (const auto children = m_deps.explorer->children(*id, path)) {
            QStringList items;
            for (const files::FileNode &node : *children)
                items << QStringLiteral("  ")
                        + (node.directory ? QStringLiteral("[DIR]") : QStringLiteral("[FILE]"))
                        + QLatin1Char(' ') + node.name;
            preview = context.t(QStringLiteral("folderContentPreview"),
                { { QStringLiteral("items"), items.join(QLatin1Char('\n')) } });
        }
        chip = { QStringLiteral("folder_%1").arg(now),
            context.t(QStringLiteral("folderContextLabel"), { { QStringLiteral("path"), path } }),
            context.t(QStringLiteral("folderContextContent"),
                { { QStringLiteral("path"), path }, { QStringLiteral("preview"), preview } }),
            QStringLiteral("custom") };
    } else if (kind == QLatin1String("selection")) {
        const QString selection = m_deps.editorSelection ? m_deps.editorSelection() : QString();
        if (selection.isEmpty())
            return false;
        chip = { QStringLiteral("sel_%1").arg(now), context.t(QStringLiteral("selectedText")),
            context.t(QStringLiteral("selectedTextContent"), { { QStringLiteral("content"), selection } }),
            QStringLiteral("terminal-selection") };
    } else {
        return false;
    }
    insertChip(m_panel->editor(), chip);
    if (m_deps.chat)
        m_deps.chat->setInputText(m_panel->editor()->messageText());
    return true;
}

bool ChatBinding::pasteImages(const QMimeData *source)
{
    if (!m_panel)
        return false;
    const auto images = readPastedImages(source, QDateTime::currentMSecsSinceEpoch());
    if (!images) {
        qWarning().noquote() << "[RightSidebar] a pasted image could not be read";
        return true;
    }
    if (images->isEmpty())
        return false;
    m_panel->setPastedImages(keepFirstImages(m_panel->pastedImages(), *images));
    return true;
}

} // namespace corvane::agent
