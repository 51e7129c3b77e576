#pragma once

// What the shell needs from the connection registry: the sign-in and sign-out steps
// (mark everything disconnected, heartbeat on and off, empty the registry), the
// connections that are up when the window closes, and the current connection for the
// top bar's chip. The application hands the shell an implementation over its
// connection store.

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::shell {

struct ConnectionChip
{
    QString title; // name, else user name, else "SSH"
    bool connected = false;
};

class ShellConnections : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void markAllDisconnected() = 0;
    virtual void startHeartbeat() = 0;
    virtual void stopHeartbeat() = 0;
    // Empties the registry: no connections, no current one, not loading, no error.
    virtual void reset() = 0;
    // Ids of the connections whose status is CONNECTED.
    virtual QStringList connectedIds() const = 0;
    virtual std::optional<ConnectionChip> currentChip() const = 0;

signals:
    // The current connection, or its title or status, changed.
    void currentChanged();
};

} // namespace corvane::shell
