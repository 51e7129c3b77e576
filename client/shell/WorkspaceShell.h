#pragma once

// The signed-in workspace: the top bar, the navigation rail, the sidebar, the main area
// of the active rail tab and the chat panel, with the settings dialog above them.
//
// Other panels fill its places (see docs/architecture.md, "Application shell"): each
// place shows a neutral placeholder until a widget is set, or until the factory set for
// it builds one the first time the place is shown. A fresh WorkspaceShell is built at
// every sign-in and dropped at sign-out.

#include "ShellContext.h"
#include "WorkspaceState.h"

#include <QFrame>
#include <QPointer>

#include <array>
#include <functional>

class QLabel;
class QBoxLayout;
class QMenu;
class QStackedWidget;
class QToolButton;
class QPushButton;

namespace corvane::shell {

class AiCreditsButton;
class Divider;
class PlaceHost;
class SettingsDialog;
class ShellConnections;

enum class WorkspacePlace { Sidebar, Servers, Files, Sftp, Chat };

class WorkspaceShell : public QFrame
{
    Q_OBJECT
public:
    using PlaceFactory = std::function<QWidget *(WorkspaceShell &shell)>;

    WorkspaceShell(const ShellContext &context, QWidget *parent = nullptr);
    ~WorkspaceShell() override;

    WorkspaceState *state() const { return m_state; }
    const ShellContext &context() const { return m_context; }

    // --- places ---
    // The widget is reparented into the place and replaces the placeholder at once.
    void setPlaceWidget(WorkspacePlace place, QWidget *widget);
    // Built the first time the place is shown (a place on screen builds at once).
    void setPlaceFactory(WorkspacePlace place, PlaceFactory factory);
    // The widget in the place, or null while the placeholder shows.
    QWidget *placeWidget(WorkspacePlace place) const;

    // The current connection for the top bar's chip (may be null).
    void setConnections(ShellConnections *connections);

    // --- actions ---
    void openSettings(const QString &section = QStringLiteral("general"));
    SettingsDialog *settingsDialog() const { return m_settings; } // null until first opened
    void openWebPage(const QString &path);

    // For tests and the panels: the controls of the top bar and the rail.
    QToolButton *sidebarToggle() const { return m_sidebarToggle; }
    QToolButton *chatToggle() const { return m_chatToggle; }
    QToolButton *accountButton() const { return m_accountButton; }
    QMenu *accountMenu() const { return m_accountMenu; }
    AiCreditsButton *creditsButton() const { return m_credits; }
    QToolButton *railTab(const QString &tab) const;
    QWidget *emptyState() const { return m_emptyState; }
    Divider *sidebarDivider() const { return m_sidebarDivider; }
    Divider *chatDivider() const { return m_chatDivider; }
    QWidget *connectionChip() const;

signals:
    // The add-connection controls: the connection editor opens for a new connection.
    void addConnectionRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildRail();
    QWidget *buildEmptyState();
    void applyLayout();
    void applyTab();
    void applyTheme();
    void applyWidthRules();
    void retranslate();
    void refreshAccount();
    void refreshChip();
    PlaceHost *host(WorkspacePlace place) const { return m_places[size_t(place)]; }

    ShellContext m_context;
    WorkspaceState *m_state;
    QPointer<ShellConnections> m_connections;
    std::array<PlaceHost *, 5> m_places {};

    QToolButton *m_sidebarToggle = nullptr;
    QToolButton *m_addConnection = nullptr;
    QFrame *m_chip = nullptr;
    QLabel *m_chipDot = nullptr;
    QLabel *m_chipTitle = nullptr;
    AiCreditsButton *m_credits = nullptr;
    QToolButton *m_chatToggle = nullptr;
    QToolButton *m_accountButton = nullptr;
    QMenu *m_accountMenu = nullptr;
    QLabel *m_menuName = nullptr;
    QLabel *m_menuEmail = nullptr;
    QAction *m_accountCenterAction = nullptr;
    QAction *m_logoutAction = nullptr;
    QLabel *m_productLabel = nullptr;

    QFrame *m_rail = nullptr;
    QLabel *m_brand = nullptr;
    QToolButton *m_tabServers = nullptr;
    QToolButton *m_tabFiles = nullptr;
    QToolButton *m_tabSftp = nullptr;
    QToolButton *m_subscription = nullptr;
    QToolButton *m_settingsButton = nullptr;

    Divider *m_sidebarDivider = nullptr;
    Divider *m_chatDivider = nullptr;
    QStackedWidget *m_main = nullptr;
    QStackedWidget *m_serversStack = nullptr;
    QWidget *m_emptyState = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyHint = nullptr;
    QPushButton *m_emptyAdd = nullptr;
    QPushButton *m_emptySubscription = nullptr;
    QPushButton *m_emptyOpsCenter = nullptr;
    QBoxLayout *m_emptyButtons = nullptr;

    SettingsDialog *m_settings = nullptr;
};

} // namespace corvane::shell
