#pragma once

// The chat panel: the AI operations agent beside the terminals. It shows the current
// session's messages with their steps, offers the composer, sends messages as agent
// runs, stops runs, starts new chats and reopens earlier ones. The conversation lives
// in AgentChatStore; the panel holds only what the screen needs (the send lock, the
// queue of one programmatic send, the running stream's abort).

#include "ChatContext.h"

#include "client/agent/AgentApi.h"
#include "client/agent/AgentChatStore.h"
#include "client/core/async/Task.h"
#include "client/core/connections/Connection.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace corvane {
class ConnectionStore;
class LocalStorage;
} // namespace corvane

namespace corvane::agent {

class ComposerEdit;
class ElidedLabel;
class MessageList;

// What a send puts on the wire and on screen. Binding and attachments shape it.
struct ComposedMessage
{
    QString sentText;
    QString displayText;
};

// What the deployment of attached local projects hands to a send: text for the agent
// and the terminal it worked in, or the reason the send must not go.
struct DeploymentPreparation
{
    bool ok = true;
    QString error; // empty: the panel shows its generic text
    QString extraContext;
    std::optional<QString> terminalSessionId;
};

class RightSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kSendOnEnterKey = "sendOnEnter";
    static constexpr int kInputSyncMs = 90;
    static constexpr int kStopFallbackMs = 1500;
    static constexpr int kDefaultWidth = 400;

    // Ways out of the panel and the seams the next layers fill in.
    struct Hooks
    {
        // The live terminal session the terminal view holds for a connection.
        std::function<std::optional<QString>(const QString &connectionId)> liveTerminalSession;
        // Forces a billing refresh (after every run and every stop).
        std::function<void()> refreshBilling;
        // Builds the sent and the shown text from the typed text and the deployment's
        // extra context; default: the typed text (and the extra context when sent).
        std::function<ComposedMessage(const QString &typed, const QString &sessionId,
            const std::optional<QString> &terminalSessionId, const QString &extraContext)>
            composeMessage;
        // Runs before a send: deploys the attached local projects when the text asks
        // for it. Unset: nothing to deploy.
        std::function<Task<DeploymentPreparation>(const QString &typed)> prepareDeployment;
        // Context entries of the add-context menu ("file", "folder", "project",
        // "selection"): whether one is offered now, and adding it.
        std::function<bool(const QString &kind)> contextAvailable;
        std::function<void(const QString &kind)> addContext;
        // The composer's context usage in percent.
        std::function<int()> contextUsage;
        // Its tooltip (the estimate against the limit).
        std::function<QString()> contextUsageTitle;
        // The connection the strip names: the server the next message is about. Unset:
        // the selected connection.
        std::function<std::optional<Connection>()> stripConnection;
    };

    RightSidebar(AgentChatStore *store, ConnectionStore *connections, LocalStorage *storage,
        const LanguageStore *language, const ThemeStore *theme, QWidget *parent = nullptr);
    ~RightSidebar() override;

    void setHooks(Hooks hooks);
    // Shows the connection strip again (its hook's answer changed).
    void updateStrip();
    const Hooks &hooks() const { return m_hooks; }
    ChatViewContext &viewContext() { return m_context; }

    // The terminal session the terminal view shows now (the shell's input).
    void setActiveTerminalSessionId(const QString &sessionId);
    // Puts `text` into the composer and sends it, now or once the panel is free.
    void sendProgrammatic(const QString &text);
    // One line of progress or error text in the toolbar (deployment, projects).
    void setStatusText(const QString &text);
    QString statusText() const { return m_statusText; }
    void setDeploying(bool deploying);
    // The token was rejected: the stream stops and the panel is free again.
    void onSessionExpired();
    // Drops a programmatic send waiting for the panel (a cancelled action card).
    void dropQueued() { m_queued.reset(); }
    // Images pasted into the composer, waiting for the next send (at most 6).
    const QList<Json> &pastedImages() const { return m_pastedImages; }
    void setPastedImages(const QList<Json> &images);
    // Extra context for the next send, prepared before it (deployment); the composition
    // appends it to the sent text. Cleared when the send has composed its message.
    void setExtraContext(const QString &text) { m_extraContext = text; }
    QString extraContext() const { return m_extraContext; }
    // A row of the composer above the editor (attachment tags, image thumbnails).
    void addComposerRow(QWidget *row);

    // The whole send procedure; resolves when the run has started (or was refused).
    Task<void> send();
    void stop();
    bool isBusy() const;
    bool sendLocked() const { return m_sendLock; }
    std::optional<QString> queuedText() const { return m_queued; }
    std::optional<QString> effectiveTerminalSession() const;

    // For tests and the bench.
    ComposerEdit *editor() const { return m_editor; }
    MessageList *messageList() const { return m_list; }
    QPushButton *sendButton() const { return m_send; }
    ElidedLabel *statusLabel() const { return m_status; }
    QToolButton *newChatButton() const { return m_newChat; }
    QToolButton *historyButton() const { return m_history; }
    QMenu *historyMenu() const { return m_historyMenu; }
    void setStopFallbackMs(int ms) { m_stopFallbackMs = ms; }
    // Shows the history menu (after reloading the session list).
    Task<void> openHistory();

signals:
    void runFinished();
    void pastedImagesChanged();
    void activeTerminalSessionChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void applyTheme();
    void updateArea();
    void updateControls();
    void updatePlaceholder();
    void flushInput();
    void scheduleQueued();
    void setPreparing(bool preparing);
    void finishRun(const QString &sessionId, const QString &assistantId);
    void onMessagesReset(const QString &sessionId);
    void onMessageAdded(const QString &sessionId, const QString &messageId);
    void onMessageChanged(const QString &sessionId, const QString &messageId);
    void flushMessageUpdates();
    void setSendOnEnter(bool on);
    void newChat();
    bool copyText(const QString &text);
    std::optional<Connection> stripConnection() const;

    AgentChatStore *m_store;
    QPointer<ConnectionStore> m_connections;
    LocalStorage *m_storage;
    const LanguageStore *m_language;
    const ThemeStore *m_theme;
    ChatViewContext m_context;
    Hooks m_hooks;

    QString m_activeTerminal;
    bool m_sendLock = false;
    bool m_preparing = false;
    bool m_deploying = false;
    bool m_creatingChat = false;
    bool m_sendOnEnter = true;
    bool m_shownOnce = false;
    QString m_statusText;
    QList<Json> m_pastedImages;
    QString m_extraContext;
    QVBoxLayout *m_composerRows = nullptr;
    std::optional<QString> m_queued;
    AbortRun m_abort;
    QString m_runSession; // the session of the running stream
    int m_stopFallbackMs = kStopFallbackMs;
    QTimer m_inputSync;
    static constexpr int kViewSyncMs = 16;
    QTimer m_viewSync; // coalesces stream updates into one repaint per frame
    QStringList m_dirtyMessages;
    bool m_pendingInput = false;

    QFrame *m_strip = nullptr;
    QLabel *m_stripDot = nullptr;
    QLabel *m_stripKicker = nullptr;
    ElidedLabel *m_stripText = nullptr;
    QStackedWidget *m_area = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyHeading = nullptr;
    QLabel *m_emptyText = nullptr;
    QList<QPushButton *> m_prompts;
    MessageList *m_list = nullptr;
    QToolButton *m_shortcut = nullptr;
    QMenu *m_shortcutMenu = nullptr;
    QLabel *m_usage = nullptr;
    ElidedLabel *m_status = nullptr;
    QToolButton *m_newChat = nullptr;
    QToolButton *m_history = nullptr;
    QMenu *m_historyMenu = nullptr;
    ComposerEdit *m_editor = nullptr;
    QToolButton *m_addContext = nullptr;
    QMenu *m_contextMenu = nullptr;
    QPushButton *m_send = nullptr;
};

} // namespace corvane::agent
