/*
 * Builds the session, billing and sign-in objects as children of one owner and joins them:
 * sign-out clears billing, sign-in resets the sign-in flow, and the first display starts the
 * callback listeners.
 */
#include "ShellServices.h"

#include "DesktopHandoff.h"

#include "client/core/auth/AuthStore.h"

#include <QPointer>

namespace corvane::shell {

ShellServices::ShellServices(AuthStore *auth, api::ServiceClient *client, const LanguageStore *language,
    HostChannel *host, SignInController::UrlOpener openUrl, PollSettings poll, QObject *parent)
    : QObject(parent)
    , m_session(new ShellSession(auth, client, nullptr, this))
    , m_billing(new BillingStatusStore(client, this))
    , m_signIn(new SignInController(auth, client, language, std::move(openUrl), std::move(poll), this))
{
    m_session->addSignOutReset([billing = m_billing] { billing->clear(); });
    // The sign-in view goes away on sign-in; so does its poll.
    connect(m_session, &ShellSession::signedInChanged, m_signIn, [signIn = m_signIn](bool signedIn) {
        if (signedIn)
            signIn->reset();
    });
    if (host) {
        // The callback holds guarded pointers, so a URL that arrives after either object is gone
        // is dropped.
        QPointer<AuthStore> authRef(auth);
        QPointer<api::ServiceClient> clientRef(client);
        m_session->addFirstDisplayHook([this, host, authRef, clientRef] {
            m_stopListening = startHandoffListeners(*host, [authRef, clientRef](const QString &url) {
                if (authRef && clientRef)
                    handleAuthCallbackUrl(*authRef, *clientRef, url);
            });
        });
    }
}

ShellServices::~ShellServices()
{
    // Empty when there was no host or the first-display hook has not run.
    if (m_stopListening)
        m_stopListening();
}

} // namespace corvane::shell
