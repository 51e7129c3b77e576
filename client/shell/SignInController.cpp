/*
 * Runs one browser sign-in attempt at a time and reports its state to the view through changed().
 * startDesktopSignIn() stops an earlier poll, makes a new request id, starts polling with it and
 * then opens the web page with the same id, which ties the two together. The poll's data goes into
 * AuthStore, while its error message stays here and takes precedence over the store's error.
 * cancelPoll() only stops the poll; reset() also clears the waiting flag and the local error.
 */
#include "SignInController.h"

#include "client/core/api/WebLinks.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/i18n/LanguageStore.h"

#include <QPointer>

namespace corvane::shell {

SignInController::SignInController(AuthStore *auth, api::ServiceClient *client, const LanguageStore *language,
    UrlOpener openUrl, PollSettings poll, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_client(client)
    , m_language(language)
    , m_openUrl(std::move(openUrl))
    , m_poll(std::move(poll))
{
    connect(auth, &AuthStore::errorChanged, this, &SignInController::changed);
    connect(auth, &AuthStore::loadingChanged, this, &SignInController::changed);
}

SignInController::~SignInController()
{
    cancelPoll();
}

QString SignInController::errorText() const
{
    if (m_localError)
        return *m_localError;
    return m_auth->error().value_or(QString());
}

bool SignInController::busy() const
{
    return m_waiting || m_auth->loading();
}

void SignInController::cancelPoll()
{
    if (m_cancelPoll) {
        m_cancelPoll();
        m_cancelPoll = nullptr;
    }
}

void SignInController::reset()
{
    cancelPoll();
    m_waiting = false;
    m_localError.reset();
    emit changed();
}

void SignInController::startDesktopSignIn()
{
    m_auth->clearError();
    m_localError.reset();
    cancelPoll();
    m_requestId = newHandoffRequestId();
    m_waiting = true;
    emit changed();

    // The callbacks can run after these objects are gone, so they hold QPointers, which turn null
    // on deletion. The first callback also answers true once the store no longer exists.
    QPointer<SignInController> self(this);
    QPointer<AuthStore> auth(m_auth);
    QPointer<api::ServiceClient> client(m_client);
    m_cancelPoll = pollDesktopSession(
        this, m_poll, m_requestId, [auth] { return !auth || auth->isAuthenticated(); },
        [auth, client](const Json &data) {
            if (auth && client)
                applyHandoffResult(*auth, *client, data);
        },
        [self](const QString &message) {
            if (!self)
                return;
            self->m_localError = message;
            self->m_waiting = false;
            self->m_cancelPoll = nullptr;
            emit self->changed();
        });
    if (m_openUrl)
        m_openUrl(api::desktopAuthUrl(m_language->language(), m_requestId));
}

} // namespace corvane::shell
