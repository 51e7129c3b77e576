#pragma once

// The workspace sidebar: the resizable column left of the workspace. Its header and
// pane follow the shell's active tab: the connection list for "servers", and the panes
// the file views put in for "files" and "sftp" (setPane).
//
//     auto *sidebar = new WorkspaceSidebar(connections, language, theme, dialogs, parent);
//     sidebar->setPane(WorkspaceSidebar::Tab::Files, fileTreePane);   // when it exists
//     sidebar->setActiveTab(WorkspaceSidebar::Tab::Servers);
//     connect(sidebar, &WorkspaceSidebar::openTerminalRequested, shell, ...);
//
// The first time it is shown it fetches the connections, closing sessions an earlier run
// left open on the service.

#include "client/ui/connections/ConnectionEditorDialog.h"

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace corvane {

class ConnectionEditorDialog;
class ConnectionListPane;
class ConnectionStore;
class Dialogs;
class LanguageStore;
class ThemeStore;

class WorkspaceSidebar : public QFrame
{
    Q_OBJECT
public:
    enum class Tab { Servers, Files, Sftp };
    static constexpr int kDefaultWidth = 300;
    static constexpr int kMinimumWidth = 240;
    static constexpr int kMaximumWidth = 560;
    // The online badge needs a window at least this wide.
    static constexpr int kOnlineBadgeMinWindowWidth = 1180;

    WorkspaceSidebar(ConnectionStore *connections, LanguageStore *language, ThemeStore *theme,
        Dialogs *dialogs, QWidget *parent = nullptr);
    ~WorkspaceSidebar() override;

    // "servers", "files", "sftp" (the shell's tab names) or the enum.
    void setActiveTab(Tab tab);
    Tab activeTab() const { return m_tab; }
    static std::optional<Tab> tabFromName(const QString &name);

    // Puts `pane` (owned by the sidebar from now on) under the header of `tab`; the
    // "servers" pane is the connection list and cannot be replaced.
    void setPane(Tab tab, QWidget *pane);
    QWidget *pane(Tab tab) const;
    ConnectionListPane *connectionList() const { return m_list; }
    // Inside a layout that sizes it (the application's window, with its own divider) the
    // sidebar drops its fixed width and its own drag handle: two owners of one width would
    // clip the right edge of its header.
    void setSizedByContainer();

    // The explorer of the file panes: which connection it shows, and how to make it show
    // another. While "files" or "sftp" is active the explorer follows the preferred
    // connection.
    void setExplorerHooks(std::function<std::optional<QString>()> activeConnectionId,
        std::function<void(const QString &)> switchTo);
    // The connection the file panes should show.
    std::optional<QString> explorerConnectionId() const;

    // Opens the connection editor: on a connection, or empty for a new one.
    void openEditor(const std::optional<QString> &connectionId);
    ConnectionEditorDialog *editor() const { return m_editor; }

    // --- seams for tests ---
    struct FilePicker
    {
        std::function<QString(QWidget *parent, const QString &title)> openJson;
        std::function<QString(QWidget *parent, const QString &title, const QString &suggestedName)> saveJson;
    };
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // "tolvern-connections-YYYY-MM-DD.json", the date in UTC.
    QString exportFileName() const;
    void importFromFile();
    void exportToFile();
    bool onlineBadgeVisible() const;

signals:
    void openTerminalRequested(const QString &id);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class ResizeHandle;

    void retranslate();
    void restyle();
    void refreshHeader();
    void refreshBadge();
    void followPreferredConnection();
    void setRefreshSpinning(bool spinning);

    ConnectionStore *m_connections;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    Dialogs *m_dialogs;
    Tab m_tab = Tab::Servers;

    QLabel *m_kicker;
    QLabel *m_title;
    QWidget *m_handle = nullptr;
    QLabel *m_badge;
    QToolButton *m_import;
    QToolButton *m_export;
    QToolButton *m_refresh;
    QVariantAnimation *m_refreshSpin;
    QStackedWidget *m_panes;
    ConnectionListPane *m_list;
    QHash<int, QPointer<QWidget>> m_paneOf;
    QPointer<ConnectionEditorDialog> m_editor;
    QPointer<QWidget> m_watchedWindow;
    bool m_fetched = false;

    std::function<std::optional<QString>()> m_explorerActive;
    std::function<void(const QString &)> m_explorerSwitch;
    FilePicker m_picker;
    std::function<QDateTime()> m_clock;
};

} // namespace corvane
