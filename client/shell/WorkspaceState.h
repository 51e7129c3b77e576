#pragma once

// The view state of one signed-in workspace: which rail tab is active, the sidebar and
// chat columns (shown, width), and the terminal flags the panels share. Nothing of it is
// stored; a new sign-in starts from the initial values.

#include <QObject>
#include <QString>

namespace corvane::shell {

class WorkspaceState : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kServers = "servers";
    static constexpr const char *kFiles = "files";
    static constexpr const char *kSftp = "sftp";
    static constexpr int kSidebarMin = 280;
    static constexpr int kSidebarMax = 500;
    static constexpr int kChatMin = 300;
    static constexpr int kChatMax = 700;

    using QObject::QObject;

    QString activeTab() const { return m_activeTab; }
    // Ignores an unknown tab. Entering "files" or "sftp" sends the terminal to the back.
    void setActiveTab(const QString &tab);

    bool sidebarVisible() const { return m_sidebarVisible; }
    void setSidebarVisible(bool visible);
    int sidebarWidth() const { return m_sidebarWidth; }
    void setSidebarWidth(int width); // clamped to 280..500

    bool chatVisible() const { return m_chatVisible; }
    void setChatVisible(bool visible);
    int chatWidth() const { return m_chatWidth; }
    void setChatWidth(int width); // clamped to 300..700

    bool terminalOpened() const { return m_terminalOpened; }
    bool terminalInFront() const { return m_terminalInFront; }
    void setTerminalInFront(bool front);
    // The sidebar asks for a terminal. Acts only while "servers" is the active tab: the
    // terminal is opened (for good) and brought to the front.
    void requestTerminal();

    bool monitorOpen() const { return m_monitorOpen; }
    void setMonitorOpen(bool open);
    QString activeTerminalSession() const { return m_activeTerminalSession; }
    void setActiveTerminalSession(const QString &sessionId);

    // Widths while a divider is dragged from `startX` (where the press was) to `x`.
    static int sidebarWidthForDrag(int startWidth, int startX, int x);
    static int chatWidthForDrag(int startWidth, int startX, int x);

signals:
    void activeTabChanged(const QString &tab);
    // "files" or "sftp" became the active tab: the file views pick their connection.
    void fileTabEntered(const QString &tab);
    void sidebarChanged();
    void chatChanged();
    void terminalChanged();
    void monitorOpenChanged(bool open);
    void activeTerminalSessionChanged(const QString &sessionId);

private:
    QString m_activeTab = QString::fromLatin1(kServers);
    bool m_sidebarVisible = true;
    int m_sidebarWidth = kSidebarMin;
    bool m_chatVisible = true;
    int m_chatWidth = 400;
    bool m_terminalOpened = false;
    bool m_terminalInFront = false;
    bool m_monitorOpen = false;
    QString m_activeTerminalSession;
};

} // namespace corvane::shell
