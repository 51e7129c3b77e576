#pragma once

// The host monitor's state: the selected connection's last snapshot, whether a load is
// running, the error of the last load, and the readings of the open panel for the trend
// lines. It loads when the panel opens, when the selected connection changes or becomes
// or stops being connected while the panel is open, and every refresh interval while
// the panel is open and the connection is connected.

#include "MonitorSnapshot.h"

#include "client/core/async/Task.h"
#include "client/sessions/terminal/TerminalConnections.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <optional>

class QTimer;

namespace corvane {
class LanguageStore;
namespace api {
class ServiceClient;
}
} // namespace corvane

namespace corvane::monitor {

class MonitorStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 10000;
    static constexpr std::size_t kHistorySize = 60;

    // One reading for the trend lines.
    struct Sample
    {
        std::optional<double> cpuLoad; // the 1-minute load average
        std::optional<double> memoryPercent;
        std::optional<double> diskPercent;
    };

    MonitorStore(api::ServiceClient *client, terminal::TerminalConnections *connections,
        const LanguageStore *language, QObject *parent = nullptr);
    ~MonitorStore() override;

    void setRefreshInterval(int ms);
    int refreshInterval() const;

    // The panel opened or closed.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

    // The selected connection, if any.
    std::optional<terminal::ConnectionInfo> connection() const;
    bool connected() const;
    // The selected connection's address ("" without one).
    QString connectionHost() const;

    const std::optional<MonitorSnapshot> &snapshot() const { return m_snapshot; }
    bool loading() const { return m_inFlight > 0; }
    // The error of the last load in the current language; empty when it succeeded.
    QString error() const;
    // Up to kHistorySize readings of the open panel, oldest first.
    const std::deque<Sample> &history() const { return m_history; }
    // Whether the timed refresh runs.
    bool refreshing() const;

    // Loads the selected connection's snapshot (the refresh button, and every trigger).
    Task<void> load();

signals:
    void changed();

private:
    void onCurrentChanged();
    void onConnectionChanged(const QString &id);
    void restart(); // new connection: drop what belongs to the last one
    void updateTimer(bool restartCountdown);
    void setErrorKey(const QString &key);

    QPointer<api::ServiceClient> m_client;
    terminal::TerminalConnections *m_connections;
    const LanguageStore *m_language;
    QTimer *m_timer;
    bool m_open = false;
    QString m_connectionId; // whose figures the store holds
    bool m_wasConnected = false;
    // Answers that started before the connection or its state changed are dropped.
    int m_generation = 0;
    int m_inFlight = 0;

    std::optional<MonitorSnapshot> m_snapshot;
    QString m_errorKey; // a translation key...
    QString m_errorText; // ...or the service's own text
    std::deque<Sample> m_history;
};

} // namespace corvane::monitor
