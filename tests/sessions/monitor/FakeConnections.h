/*
 * Holds the connection table in plain maps, so a test decides what is selected and which links are
 * up without any network. It starts with c1 and c2 connected and nothing selected. The methods
 * that change the selection or a link state store the new value before emitting, so a listener
 * that reads back sees the change.
 */
#pragma once

// A connection registry the monitor and assistant tests steer by hand.

#include "client/core/async/Task.h"
#include "client/sessions/terminal/TerminalConnections.h"

#include <QMap>

namespace corvane::test {

class FakeConnections : public terminal::TerminalConnections
{
public:
    FakeConnections()
    {
        add(QStringLiteral("c1"), terminal::LinkState::Connected);
        add(QStringLiteral("c2"), terminal::LinkState::Connected);
    }

    std::optional<QString> currentConnectionId() const override { return current; }
    std::optional<terminal::ConnectionInfo> connectionInfo(const QString &id) const override
    {
        return records.contains(id) ? std::optional(records.value(id)) : std::nullopt;
    }
    // Reports success but leaves the record alone; a test that needs another link state calls
    // setState.
    Task<bool> connectTo(QString) override { co_return true; }
    Task<bool> disconnectFrom(QString) override { co_return true; }
    void refreshConnections() override { }
    QString connectionHost(const QString &id) const override
    {
        return records.contains(id) ? QStringLiteral("10.0.0.1") : QString();
    }
    QString connectionUser(const QString &id) const override { return users.value(id); }

    void add(const QString &id, terminal::LinkState state)
    {
        records.insert(id, { id, QStringLiteral("web ") + id, QStringLiteral("deploy@10.0.0.1:22"), state });
        users.insert(id, QStringLiteral("deploy"));
    }
    void select(const std::optional<QString> &id)
    {
        current = id;
        emit currentConnectionChanged();
    }
    void setState(const QString &id, terminal::LinkState state)
    {
        // Meant for ids already added: QMap's operator[] would create a blank record for an
        // unknown one.
        records[id].state = state;
        emit connectionChanged(id);
    }

    std::optional<QString> current;
    QMap<QString, terminal::ConnectionInfo> records;
    QMap<QString, QString> users;
};

} // namespace corvane::test
