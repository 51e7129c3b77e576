#pragma once

// The terminal of the selected connection, with its header (state, name, address and
// the terminal's buttons), the connection-state screens, the disconnected footer and the
// selection menu that hands terminal text to the chat. Terminals themselves live in the
// TerminalRegistry; this view only shows one and reconciles it with the connection's
// state.

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QTimer;

namespace corvane {
class LanguageStore;
class TerminalBindingStore;
} // namespace corvane

namespace corvane::terminal {

class TerminalRegistry;
class TerminalView;
struct ConnectionInfo;

class TerminalSessionsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSelectionCheckMs = 50;

    TerminalSessionsView(TerminalRegistry *registry, const LanguageStore *language,
        TerminalBindingStore *binding, QWidget *parent = nullptr);
    ~TerminalSessionsView() override;

    // Inputs from the shell.
    std::function<void(const std::optional<QString> &sessionId)> onTerminalSessionChange;
    void setMonitorToggle(std::function<void()> onToggleMonitor);
    void setMonitorOpen(bool open);
    // The host monitor and the command assistant, shown right of the terminal (never
    // both); the view owns them from here on.
    void setSidePanels(QWidget *monitor, QWidget *assistant);
    bool assistantOpen() const { return m_assistantOpen; }
    // Pastes `text` into the selected connection's terminal as a user paste would (no
    // Enter follows) and gives the terminal the focus; nothing without a terminal.
    void typeIntoTerminal(const QString &text);

    // The label a selection gets as an attachment tag.
    static QString selectionLabel(const QString &text);

    // For tests: what the view shows now.
    TerminalView *shownTerminal() const;
    QString overlayTitle() const;
    bool footerVisible() const;
    QMenu *selectionMenu() const { return m_menu; }
    // Too narrow for the header's buttons (a side panel and the chat both open): they fold
    // into one "more actions" menu.
    bool headerCompact() const { return m_compact; }
    QToolButton *moreActionsButton() const { return m_more; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSelected();
    void fitHeader();
    void reconcile();
    void refresh(); // header, overlay, footer
    void reportSession();
    void leave();
    void attach(const QString &connectionId);
    void detachAll();
    std::optional<ConnectionInfo> selected() const;
    void openMenuAt(const QPoint &globalPos);
    void retranslate();
    void fitSidePanels();

    // The registry may go first when the application closes.
    QPointer<TerminalRegistry> m_registry;
    const LanguageStore *m_language;
    TerminalBindingStore *m_binding;
    QSet<QString> m_triedToConnect;
    QString m_shownId;
    bool m_monitorOpen = false;
    bool m_assistantOpen = false;
    std::function<void()> m_toggleMonitor;

    QWidget *m_header;
    QLabel *m_dot;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_badge;
    QPushButton *m_reconnect;
    QPushButton *m_clear;
    QPushButton *m_disconnect;
    QToolButton *m_monitor;
    QToolButton *m_assistant;
    QWidget *m_actions;
    QToolButton *m_more;
    QMenu *m_moreMenu;
    bool m_compact = false;
    QWidget *m_area;
    QWidget *m_body;
    QPointer<QWidget> m_monitorPanel;
    QPointer<QWidget> m_assistantPanel;
    QStackedLayout *m_stack;
    QWidget *m_overlay;
    QLabel *m_overlayIcon;
    QLabel *m_overlayTitle;
    QLabel *m_overlayText;
    QPushButton *m_overlayButton;
    QWidget *m_footer;
    QLabel *m_footerText;
    QPushButton *m_footerButton;
    QMenu *m_menu;
    QAction *m_addToChat;
    QAction *m_copy;
    QString m_menuText;
};

} // namespace corvane::terminal
