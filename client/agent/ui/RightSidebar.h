#pragma once

// The chat panel: the AI operations agent beside the terminals. It shows the current
// session's messages with their steps, offers the composer, starts new chats and
// reopens earlier ones. It is a view: the conversation lives in AgentChatStore, and the
// runs (send, stream, stop, the queue of one marker message) in its RunController.

#include "ChatContext.h"

#include "client/agent/AgentApi.h"
#include "client/agent/AgentChatStore.h"
#include "client/agent/RunController.h"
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

class RightSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kSendOnEnterKey = "sendOnEnter";
    static constexpr int kInputSyncMs = 90;
    static constexpr int kStopFallbackMs = RunController::kStopFallbackMs;
    static constexpr int kDefaultWidth = 400;

    // Ways out of the panel and the seams the next layers fill in.
    struct Hooks
    {
        // The live terminal session the terminal view holds for a connection.
        std::function<std::optional<QString>(const QString &connectionId)> liveTerminalSession;
        // Forces a billing refresh (after every run and every stop).
        std::function<void()> refreshBilling;
        // Passed on to the run controller (see RunController::Hooks).
        RunController::ComposeMessage composeMessage;
        RunController::ComposeMarker composeMarker;
        // Deploys the attached local projects when the user asked for it with the deploy
        // control. Unset: nothing to deploy.
        RunController::PrepareDeployment prepareDeployment;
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
        // Opens the settings at the AI model section. Unset: the no-model notice offers
        // no button.
        std::function<void()> openModelSettings;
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
    // Sends `text` as a message of its own (a decision's marker), now or once the panel
    // is free; the composer and its draft stay as they are.
    void sendProgrammatic(const QString &text) { m_runs->sendMarker(text); }
    // One line of progress or error text in the toolbar (deployment, projects).
    void setStatusText(const QString &text);
    QString statusText() const { return m_statusText; }
    void setDeploying(bool deploying);
    // The token was rejected: the stream stops and the panel is free again.
    void onSessionExpired();
    // Drops a programmatic send waiting for the panel (a cancelled action card).
    void dropQueued() { m_runs->dropQueued(); }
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
    // The same, with `fallbackText` in the composer first when it is empty.
    Task<void> sendWithFallback(QString fallbackText);
    void stop() { m_runs->stop(); }
    bool isBusy() const { return m_runs->isBusy(); }
    bool sendLocked() const { return m_runs->sendLocked(); }
    std::optional<QString> queuedText() const { return m_runs->queuedText(); }
    RunController *runController() const { return m_runs; }
    std::optional<QString> effectiveTerminalSession() const;

    // For tests and the bench.
    ComposerEdit *editor() const { return m_editor; }
    MessageList *messageList() const { return m_list; }
    QPushButton *sendButton() const { return m_send; }
    QFrame *modelNotice() const { return m_modelNotice; }
    QPushButton *modelSettingsButton() const { return m_modelSettings; }
    ElidedLabel *statusLabel() const { return m_status; }
    QToolButton *newChatButton() const { return m_newChat; }
    QToolButton *historyButton() const { return m_history; }
    QMenu *historyMenu() const { return m_historyMenu; }
    void setStopFallbackMs(int ms) { m_runs->setStopFallbackMs(ms); }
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
    void updateModelNotice();
    void flushInput();
    void onDraftTaken();
    void onRunFinished();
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

    RunController *m_runs;
    QString m_activeTerminal;
    bool m_creatingChat = false;
    bool m_sendOnEnter = true;
    bool m_shownOnce = false;
    QString m_statusText;
    QList<Json> m_pastedImages;
    QString m_extraContext;
    QVBoxLayout *m_composerRows = nullptr;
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
    QFrame *m_modelNotice = nullptr;
    QLabel *m_modelNoticeText = nullptr;
    QPushButton *m_modelSettings = nullptr;
};

} // namespace corvane::agent
