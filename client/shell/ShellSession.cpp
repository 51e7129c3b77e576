/*
 * Turns changes in the sign-in state into work on the connection registry and on the stores that
 * registered resets. applyState compares the store's answer with m_signedIn and runs enterSignedIn
 * or enterSignedOut only on a real change, then emits signedInChanged, so listeners find that work
 * already done. The constructor and setConnections run the same entry steps directly, without the
 * signal.
 */
#include "ShellSession.h"

#include "client/core/api/Endpoints.h"
#include "client/core/auth/AuthStore.h"

#include <QDebug>

namespace corvane::shell {

ShellSession::ShellSession(
    AuthStore *auth, api::ServiceClient *client, ShellConnections *connections, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_client(client)
    , m_connections(connections)
{
    connect(auth, &AuthStore::tokenChanged, this, &ShellSession::onTokenChanged);
    connect(auth, &AuthStore::isAuthenticatedChanged, this, &ShellSession::applyState);
    m_signedIn = auth->isAuthenticated();
    if (m_signedIn)
        enterSignedIn();
    else
        enterSignedOut();
    // A token that was there before the connect above raised no signal here, so it is checked once
    // by hand.
    onTokenChanged();
}

ShellSession::~ShellSession()
{
    if (m_connections)
        m_connections->stopHeartbeat();
}

void ShellSession::setConnections(ShellConnections *connections)
{
    // Stopped before the pointer is replaced, as nothing here could reach the old registry
    // afterwards. When signed out, the entry step below also runs the registered resets again.
    if (m_connections)
        m_connections->stopHeartbeat();
    m_connections = connections;
    if (m_signedIn)
        enterSignedIn();
    else
        enterSignedOut();
}

ShellSession::Remove ShellSession::addSignOutReset(Action reset)
{
    // Ids only grow, so the map's order is the order of registering, and calling a remover twice
    // erases nothing the second time.
    const quint64 id = m_nextReset++;
    m_resets.emplace(id, std::move(reset));
    return [self = QPointer<ShellSession>(this), id] {
        if (self)
            self->m_resets.erase(id);
    };
}

void ShellSession::addFirstDisplayHook(Action hook)
{
    if (m_firstDisplayDone) {
        hook();
        return;
    }
    m_firstDisplayHooks.push_back(std::move(hook));
}

void ShellSession::runFirstDisplayHooks()
{
    if (m_firstDisplayDone)
        return;
    // Set before the hooks run: a hook that adds another gets it run at once instead of queued in
    // a list that is not run again.
    m_firstDisplayDone = true;
    const auto hooks = std::move(m_firstDisplayHooks);
    m_firstDisplayHooks.clear();
    for (const Action &hook : hooks)
        hook();
}

void ShellSession::onTokenChanged()
{
    const std::optional<QString> token = m_auth->token();
    if (token && !token->isEmpty())
        m_auth->fetchMe().detach();
}

void ShellSession::applyState()
{
    const bool signedIn = m_auth && m_auth->isAuthenticated();
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    if (signedIn)
        enterSignedIn();
    else
        enterSignedOut();
    emit signedInChanged(signedIn);
}

void ShellSession::enterSignedIn()
{
    if (!m_connections)
        return;
    m_connections->markAllDisconnected();
    m_connections->startHeartbeat();
}

void ShellSession::enterSignedOut()
{
    if (m_connections) {
        m_connections->stopHeartbeat();
        m_connections->reset();
    }
    // Over a copy: a reset that registers or removes resets changes nothing this round.
    std::vector<Action> resets;
    for (const auto &[id, reset] : m_resets)
        resets.push_back(reset);
    for (const Action &reset : resets) {
        // Caught one by one, so a reset that throws a std::exception does not keep the later ones
        // from running.
        try {
            reset();
        } catch (const std::exception &failure) {
            qWarning().noquote() << "[shell] sign-out reset failed:" << failure.what();
        }
    }
}

QList<api::KeepaliveRequest> ShellSession::unloadDisconnects() const
{
    QList<api::KeepaliveRequest> requests;
    if (!m_connections || !m_client)
        return requests;
    for (const QString &id : m_connections->connectedIds()) {
        requests.append(m_client->buildKeepalivePost(
            QString::fromLatin1(api::endpoint::sshDisconnect.path), Json { { "connectionId", toStd(id) } }));
    }
    return requests;
}

void ShellSession::sendUnloadDisconnects()
{
    const QList<api::KeepaliveRequest> requests = unloadDisconnects();
    if (!requests.isEmpty() && m_client)
        m_client->sendKeepalivesBlocking(requests);
}

} // namespace corvane::shell
