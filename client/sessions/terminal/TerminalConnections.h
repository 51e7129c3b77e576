#pragma once

// What the terminals need of the connection registry: the selected connection, a
// connection's state and display texts, connect, disconnect and a refresh of the list.
// An adapter over the application's connection store implements it, so that the
// terminal code and its tests do not depend on the whole store.

#include <QObject>
#include <QString>

#include <optional>

namespace corvane {
// Implementations include client/core/async/Task.h (kept out of this header: moc
// cannot parse the coroutine headers it pulls in).
template<typename T> class Task;
} // namespace corvane

namespace corvane::terminal {

enum class LinkState { Disconnected = 0, Connected = 1, Connecting = 2, Failed = 3 };

struct ConnectionInfo
{
    QString id;
    QString title; // its name, else its user name, else "SSH"
    QString subtitle; // the address label
    LinkState state = LinkState::Disconnected;
};

class TerminalConnections : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<QString> currentConnectionId() const = 0;
    virtual std::optional<ConnectionInfo> connectionInfo(const QString &id) const = 0;
    // True once the connection is connected (at once when it already is).
    virtual Task<bool> connectTo(QString id) = 0;
    // Connects again after the terminal saw the link drop. The state known here may still
    // say connected (the drop has not reached it yet), so an implementation that caches
    // states refreshes them first rather than answer from the stale one.
    virtual Task<bool> reconnect(QString id);
    virtual Task<bool> disconnectFrom(QString id) = 0;
    virtual void refreshConnections() = 0;
    // The address a connection points at and its SSH user name ("" when unknown).
    virtual QString connectionHost(const QString &id) const
    {
        Q_UNUSED(id);
        return {};
    }
    virtual QString connectionUser(const QString &id) const
    {
        Q_UNUSED(id);
        return {};
    }

signals:
    void currentConnectionChanged();
    // A record changed (its state, most of all).
    void connectionChanged(const QString &id);
};

} // namespace corvane::terminal
