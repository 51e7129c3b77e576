#pragma once

// The shell's models for one signed-in life of the client, created by the application
// once the sign-in state exists: the start-up and sign-out flow (ShellSession), the
// billing status (cleared at sign-out), the sign-in hand-off, and the deep-link
// listeners that start when the shell is first shown and live as long as this object.

#include "BillingStatusStore.h"
#include "ShellSession.h"
#include "SignInController.h"

#include "client/core/host/HostChannel.h"

#include <QObject>

namespace corvane::shell {

class ShellServices : public QObject
{
    Q_OBJECT
public:
    // `host` may be null (no deep links then).
    ShellServices(AuthStore *auth, api::ServiceClient *client, const LanguageStore *language,
        HostChannel *host, SignInController::UrlOpener openUrl, PollSettings poll, QObject *parent = nullptr);
    ~ShellServices() override;

    ShellSession *session() const { return m_session; }
    BillingStatusStore *billing() const { return m_billing; }
    SignInController *signIn() const { return m_signIn; }

private:
    ShellSession *m_session;
    BillingStatusStore *m_billing;
    SignInController *m_signIn;
    HostChannel::Unsubscribe m_stopListening;
};

} // namespace corvane::shell
