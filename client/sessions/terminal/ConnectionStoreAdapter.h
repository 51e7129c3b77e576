#pragma once

// The terminals' view of the application's connection registry.

#include "TerminalConnections.h"

#include <QHash>
#include <QPointer>

namespace corvane {
class ConnectionStore;
}

namespace corvane::terminal {

class ConnectionStoreAdapter : public TerminalConnections
{
    Q_OBJECT
public:
    explicit ConnectionStoreAdapter(ConnectionStore *store, QObject *parent = nullptr);

    std::optional<QString> currentConnectionId() const override;
    std::optional<ConnectionInfo> connectionInfo(const QString &id) const override;
    Task<bool> connectTo(QString id) override;
    Task<bool> reconnect(QString id) override;
    Task<bool> disconnectFrom(QString id) override;
    void refreshConnections() override;
    QString connectionHost(const QString &id) const override;
    QString connectionUser(const QString &id) const override;

private:
    void noticeChanges();

    QPointer<ConnectionStore> m_store;
    // What each record looked like last time, so a whole-list refresh reports only the
    // records that changed.
    QHash<QString, std::pair<int, QString>> m_seen;
};

} // namespace corvane::terminal
