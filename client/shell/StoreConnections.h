#pragma once

// The shell's view of the real connection registry: sign-in and sign-out steps, the
// connections still up at close, and the top bar's chip, all answered by ConnectionStore.

#include "ShellConnections.h"

#include <QPointer>

namespace corvane {
class ConnectionStore;
}

namespace corvane::shell {

class StoreConnections : public ShellConnections
{
    Q_OBJECT
public:
    explicit StoreConnections(ConnectionStore *store, QObject *parent = nullptr);

    void markAllDisconnected() override;
    void startHeartbeat() override;
    void stopHeartbeat() override;
    void reset() override;
    QStringList connectedIds() const override;
    std::optional<ConnectionChip> currentChip() const override;

private:
    QPointer<ConnectionStore> m_store;
};

} // namespace corvane::shell
