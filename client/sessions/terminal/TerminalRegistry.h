#pragma once

// Every open terminal of the run, one per connection, outside any view: a terminal keeps
// its session, scrollback and channel while the user switches connections or tabs, and a
// view only shows the selected connection's terminal. Opening, destroying, reconnecting
// and the disconnect notice live here; the widgets come from a factory the view layer
// installs, behind the TerminalSurface seam.

#include "TerminalChannel.h"
#include "TerminalSurface.h"

#include "client/core/async/Task.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace corvane {
class AuthStore;
class LanguageStore;
class SettingsStore;
namespace api {
class ServiceClient;
}
} // namespace corvane

namespace corvane::terminal {

class TerminalConnections;

struct TerminalEntry
{
    QString connectionId;
    std::unique_ptr<TerminalSurface> surface;
    TerminalChannel *channel = nullptr;
    int lastSentCols = 0;
    int lastSentRows = 0;
    QTimer *sizeCheck = nullptr;

    // No session, and neither opening nor dead.
    bool pending() const { return !channel->session() && !channel->connecting() && !channel->disconnected(); }
};

class TerminalRegistry : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSizeCheckMs = 300;
    using SurfaceFactory = std::function<std::unique_ptr<TerminalSurface>()>;

    TerminalRegistry(api::ServiceClient *client, const LanguageStore *language, SettingsStore *settings,
        TerminalConnections *connections, QObject *parent = nullptr);
    ~TerminalRegistry() override;

    void setSurfaceFactory(SurfaceFactory factory) { m_factory = std::move(factory); }
    // Whether a view has a terminal area on screen; an open without one does nothing.
    void setAreaCheck(std::function<bool()> check) { m_hasArea = std::move(check); }
    void setTimings(const ChannelTimings &timings, int sizeCheckMs = kSizeCheckMs);
    // A rejected token closes every terminal.
    void setAuthStore(AuthStore *auth);

    TerminalConnections *connections() const { return m_connections; }
    TerminalEntry *entry(const QString &connectionId);
    std::optional<QString> getLiveTerminalSessionId(const QString &connectionId) const;
    QStringList connectionIds() const;

    Task<void> openTerminal(QString connectionId);
    void destroyTerminal(const QString &connectionId);
    Task<void> reconnectTerminal(QString connectionId);
    void markTerminalDisconnected(const QString &connectionId, const QString &reason);
    void closeAllTerminals();

signals:
    // A terminal's widget exists and wants a place on screen (then it is fitted).
    void entryCreated(const QString &connectionId);
    // The widget is about to go: take it off the screen.
    void entryRemoving(const QString &connectionId);
    // The entry's flags changed (opening, dead): header, overlays and footer follow.
    void entryChanged(const QString &connectionId);
    // The connection's terminal gained or lost its session.
    void sessionChanged(const QString &connectionId);

private:
    void removeEntry(const QString &connectionId, bool closeChannel);
    void checkSize(const QString &connectionId);
    void applyFont();
    void writeNotice(TerminalEntry &entry, const QString &colour, const QString &text);

    api::ServiceClient *m_client;
    const LanguageStore *m_language;
    SettingsStore *m_settings;
    TerminalConnections *m_connections;
    SurfaceFactory m_factory;
    std::function<bool()> m_hasArea;
    ChannelTimings m_timings;
    int m_sizeCheckMs = kSizeCheckMs;
    std::map<QString, std::unique_ptr<TerminalEntry>> m_entries;
    QSet<QString> m_opening;
    QString m_fontFamily;
    int m_fontSize = 0;
    std::function<void()> m_removeAuthListener;
};

} // namespace corvane::terminal
