/*
 * Presents the connection store to the terminals through the TerminalConnections interface.
 * Lookups turn the store's records into titles, hosts and link states, and actions are passed on
 * to the store's coroutines. In the other direction, the store's signals run noticeChanges(),
 * which compares each record with the look kept in m_seen and emits connectionChanged for the ones
 * that differ. The store is held weakly: once it is destroyed, lookups come back empty and actions
 * return false.
 */
#include "ConnectionStoreAdapter.h"

#include "client/core/async/Task.h"
#include "client/core/connections/ConnectionStore.h"

namespace corvane::terminal {

ConnectionStoreAdapter::ConnectionStoreAdapter(ConnectionStore *store, QObject *parent)
    : TerminalConnections(parent)
    , m_store(store)
{
    connect(store, &ConnectionStore::currentConnectionIdChanged, this,
        &TerminalConnections::currentConnectionChanged);
    connect(store, &ConnectionStore::connectionUpdated, this, [this] { noticeChanges(); });
    connect(store, &ConnectionStore::connectionsChanged, this, [this] { noticeChanges(); });
    // Fills m_seen before a caller can connect to the new object, so records already present are
    // not announced later as changes.
    noticeChanges();
}

void ConnectionStoreAdapter::noticeChanges()
{
    if (!m_store)
        return;
    QHash<QString, std::pair<int, QString>> now;
    QStringList changed;
    for (const Connection &c : m_store->connections()) {
        const std::pair<int, QString> look { int(c.status),
            connectionTitle(c) + connectionSubtitle(c) + QLatin1Char('\n') + c.username + QLatin1Char('@')
                + c.host };
        now.insert(c.id, look);
        // A look contains at least a newline and an "@", so it never equals the default, and a
        // record seen for the first time counts as changed.
        if (m_seen.value(c.id, { -1, QString() }) != look)
            changed << c.id;
    }
    // Stored before emitting, so a slot that leads back here compares with the new looks and does
    // not report the same change twice.
    m_seen = now;
    for (const QString &id : changed)
        emit connectionChanged(id);
}

std::optional<QString> ConnectionStoreAdapter::currentConnectionId() const
{
    return m_store ? m_store->currentConnectionId() : std::nullopt;
}

std::optional<ConnectionInfo> ConnectionStoreAdapter::connectionInfo(const QString &id) const
{
    const Connection *c = m_store ? m_store->find(id) : nullptr;
    if (!c)
        return std::nullopt;
    // The cast relies on LinkState numbering its values as the record's status does.
    return ConnectionInfo { c->id, connectionTitle(*c), connectionSubtitle(*c), LinkState(int(c->status)) };
}

QString ConnectionStoreAdapter::connectionHost(const QString &id) const
{
    const Connection *c = m_store ? m_store->find(id) : nullptr;
    return c ? c->host : QString();
}

QString ConnectionStoreAdapter::connectionUser(const QString &id) const
{
    const Connection *c = m_store ? m_store->find(id) : nullptr;
    return c ? c->username : QString();
}

Task<bool> ConnectionStoreAdapter::connectTo(QString id)
{
    if (!m_store)
        co_return false;
    co_return co_await m_store->connect(id);
}

Task<bool> ConnectionStoreAdapter::reconnect(QString id)
{
    if (!m_store)
        co_return false;
    // The store can be destroyed while the fetch is awaited. This local pointer lives in the
    // coroutine frame, so the check afterwards does not read a member of an adapter that may be
    // gone too.
    QPointer<ConnectionStore> store(m_store);
    co_await store->fetchConnections();
    if (!store)
        co_return false;
    co_return co_await store->connect(id);
}

Task<bool> ConnectionStoreAdapter::disconnectFrom(QString id)
{
    if (!m_store)
        co_return false;
    co_return co_await m_store->disconnect(id);
}

void ConnectionStoreAdapter::refreshConnections()
{
    if (m_store)
        m_store->fetchConnections().detach();
}

} // namespace corvane::terminal
