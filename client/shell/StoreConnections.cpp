/*
 * Answers the shell's questions about connections from a ConnectionStore that it does not own. The
 * store is held weakly: once it is gone, the commands do nothing, connectedIds() is empty and
 * currentChip() has no value. Three store signals are merged into currentChanged, on which the
 * workspace reads currentChip() again.
 */
#include "StoreConnections.h"

#include "client/core/connections/ConnectionStore.h"

namespace corvane::shell {

StoreConnections::StoreConnections(ConnectionStore *store, QObject *parent)
    : ShellConnections(parent)
    , m_store(store)
{
    connect(store, &ConnectionStore::currentConnectionIdChanged, this, &ShellConnections::currentChanged);
    // The list may be replaced (a fetch, a reset) or the current record change in place.
    connect(store, &ConnectionStore::connectionsChanged, this, &ShellConnections::currentChanged);
    // An update to a connection other than the current one cannot alter the chip, so it is not
    // passed on.
    connect(store, &ConnectionStore::connectionUpdated, this, [this](const QString &id) {
        if (m_store && m_store->currentConnectionId() == id)
            emit currentChanged();
    });
}

void StoreConnections::markAllDisconnected()
{
    if (m_store)
        m_store->markAllDisconnected();
}

void StoreConnections::startHeartbeat()
{
    if (m_store)
        m_store->startHeartbeat();
}

void StoreConnections::stopHeartbeat()
{
    if (m_store)
        m_store->stopHeartbeat();
}

void StoreConnections::reset()
{
    if (m_store)
        m_store->reset();
}

QStringList StoreConnections::connectedIds() const
{
    QStringList ids;
    if (!m_store)
        return ids;
    for (const Connection &c : m_store->connections()) {
        if (c.status == ConnectionState::CONNECTED)
            ids.append(c.id);
    }
    return ids;
}

std::optional<ConnectionChip> StoreConnections::currentChip() const
{
    const Connection *current = m_store ? m_store->currentConnection() : nullptr;
    if (!current)
        return std::nullopt;
    ConnectionChip chip;
    // The first text that is not empty wins: with no name and the user name "root" the title is
    // "root", and with neither it is "SSH".
    chip.title = !current->name.isEmpty() ? current->name
        : !current->username.isEmpty()    ? current->username
                                          : QStringLiteral("SSH");
    chip.connected = current->status == ConnectionState::CONNECTED;
    return chip;
}

} // namespace corvane::shell
