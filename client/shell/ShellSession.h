#pragma once

// The client's start-up and sign-out side effects, driven by the sign-in state:
//  - whenever the access token becomes non-empty (the restored one included), the
//    profile is confirmed with the service (fetchMe);
//  - entering the signed-in state marks every connection disconnected, then starts the
//    heartbeat;
//  - entering (or starting in) the signed-out state stops the heartbeat, empties the
//    connection registry and runs every registered sign-out reset;
//  - when the window goes away, one disconnect per connected connection is sent.
// It also runs the first-display hooks once, when the shell is first shown.

#include "ShellConnections.h"

#include "client/core/api/ServiceClient.h"
#include "client/core/auth/AuthStore.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

namespace corvane::shell {

class ShellSession : public QObject
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using Remove = std::function<void()>;

    // `connections` may be null until the registry exists (setConnections).
    ShellSession(AuthStore *auth, api::ServiceClient *client, ShellConnections *connections = nullptr,
        QObject *parent = nullptr);
    ~ShellSession() override;

    AuthStore *auth() const { return m_auth; }
    api::ServiceClient *client() const { return m_client; }
    ShellConnections *connections() const { return m_connections; }
    // Applies the current sign-in state to the new registry at once.
    void setConnections(ShellConnections *connections);

    bool isSignedIn() const { return m_signedIn; }

    // A per-user store registers the operation that empties it; every one runs when
    // the signed-out state is entered. Returns a function that removes it again.
    Remove addSignOutReset(Action reset);
    // Runs once, when the shell is first shown (or at once when that already happened).
    void addFirstDisplayHook(Action hook);
    void runFirstDisplayHooks();

    // The fire-and-forget disconnects for the window going away: one per CONNECTED
    // connection.
    QList<api::KeepaliveRequest> unloadDisconnects() const;
    // Sends them once the event loop has stopped; failures are ignored.
    void sendUnloadDisconnects();

signals:
    void signedInChanged(bool signedIn);

private:
    void onTokenChanged();
    void applyState();
    void enterSignedIn();
    void enterSignedOut();

    QPointer<AuthStore> m_auth;
    QPointer<api::ServiceClient> m_client;
    QPointer<ShellConnections> m_connections;
    bool m_signedIn = false;
    bool m_firstDisplayDone = false;
    std::vector<Action> m_firstDisplayHooks;
    std::map<quint64, Action> m_resets; // in the order of registering
    quint64 m_nextReset = 0;
};

} // namespace corvane::shell
