/*
 * Keeps the session in step across memory, local storage and the service client. The constructor
 * restores it from the client's token and the stored profile, a hand-off or a fetched profile
 * updates it, and a sign-out clears it in all three places. After construction, state changes go
 * through setters that emit a signal only when the value differs. A rejected token arrives through
 * the handler installed on the client, which runs the listeners and then signs out; a fetchMe
 * still waiting compares tokens when it resumes and drops its reply.
 */
#include "AuthStore.h"

#include "client/core/api/Endpoints.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/storage/LocalStorage.h"

#include <QDebug>

#include <vector>

namespace corvane {

AuthStore::AuthStore(
    api::ServiceClient *client, LocalStorage *storage, const LanguageStore *language, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_storage(storage)
    , m_language(language)
{
    // Holding a token is enough to start as authenticated; no request confirms it here. The fields
    // are assigned directly because nothing can be connected to the signals during construction.
    m_token = client->getAccessToken();
    m_isAuthenticated = m_token.has_value();

    const QString userKey = QString::fromLatin1(kCurrentUserKey);
    if (const auto stored = m_storage->getItem(userKey)) {
        const auto parsed = parseJson(*stored);
        if (parsed && parsed->is_object()) {
            m_user = *parsed;
        } else {
            qWarning().noquote() << "[auth] stored profile is unreadable; it will be fetched again";
            m_storage->removeItem(userKey);
        }
    }

    // The QPointer turns a call that arrives after this store is gone into a no-op.
    client->setUnauthorizedHandler([self = QPointer<AuthStore>(this)] {
        if (self)
            self->onUnauthorized();
    });
}

AuthStore::~AuthStore()
{
    if (m_client)
        m_client->setUnauthorizedHandler({});
}

QString AuthStore::userEmail() const
{
    return stringField(m_user, "email");
}

QString AuthStore::userDisplayName() const
{
    const QString name = stringField(m_user, "displayName");
    return name.isEmpty() ? userEmail() : name;
}

void AuthStore::applyServerToken(const QString &token, const Json &user)
{
    m_client->saveAccessToken(token);
    const bool hasProfile = user.is_object() && !stringField(user, "email").isEmpty();
    if (hasProfile) {
        m_storage->setItem(QString::fromLatin1(kCurrentUserKey), dumpJson(user));
        setUser(user);
    }
    // The token must be set before fetchMe, which returns false at once without one. Loading is
    // reset first too: fetchMe runs right away up to its first wait and raises the flag, which a
    // later reset would hide.
    setToken(token);
    setAuthenticated(true);
    setLoading(false);
    setError(std::nullopt);
    if (!hasProfile)
        fetchMe().detach();
}

Task<bool> AuthStore::fetchMe()
{
    if (!m_token)
        co_return false;
    QPointer<AuthStore> self(this);
    // A copy to compare after the wait. If the call went out with token A and m_token is now B, or
    // empty after a sign-out, the reply belongs to the earlier session and is dropped.
    const std::optional<QString> askedFor = m_token;
    setLoading(true);
    setError(std::nullopt);
    try {
        const api::ApiEnvelope reply = co_await m_client->call(api::endpoint::authMe);
        if (!self)
            co_return false;
        // A sign-out or a new sign-in while the call was out makes its answer stale:
        // applying it would reopen a workspace that has no token.
        if (m_token != askedFor) {
            setLoading(false);
            co_return false;
        }
        if (reply.ok() && !reply.data.is_null()) {
            m_storage->setItem(QString::fromLatin1(kCurrentUserKey), dumpJson(reply.data));
            setUser(reply.data);
            setAuthenticated(true);
            setLoading(false);
            co_return true;
        }
        if (!m_user.is_null()) {
            // The stored profile carries the session through a service that cannot be
            // reached; a rejected token has already signed out through the handler.
            setLoading(false);
            setError(std::nullopt);
        } else {
            // With no confirmed reply and no stored profile there is no user to carry the session,
            // so it ends.
            logout();
        }
        co_return false;
    } catch (const OwnerDestroyed &) {
        // OwnerDestroyed is also a std::exception; without this handler the next one would log it
        // and report a sign-in error.
        throw;
    } catch (const std::exception &failure) {
        qWarning().noquote() << "[auth] fetchMe failed:" << failure.what();
        if (!self)
            co_return false;
        setError(m_language->language() == QLatin1String(LanguageStore::kEnglish)
                ? QStringLiteral("Unable to verify sign-in status")
                : QStringLiteral("无法验证登录状态"));
        setLoading(false);
        co_return false;
    }
}

void AuthStore::logout()
{
    if (m_client) {
        // The service forgets the token too, so a copy of it signs nobody in afterwards.
        // Sent and not waited for: signing out never hangs on the service.
        if (!m_client->authHeaders().isEmpty())
            m_client
                ->sendKeepalives(
                    { m_client->buildKeepalivePost(QString::fromLatin1(api::endpoint::authLogout.path)) })
                .detach();
        // Comes after the logout request is built, since that step is skipped once the auth
        // headers are empty.
        m_client->clearAccessToken();
    }
    m_storage->removeItem(QString::fromLatin1(kCurrentUserKey));
    setToken(std::nullopt);
    setUser(nullptr);
    setAuthenticated(false);
    setLoading(false);
    setError(std::nullopt);
}

void AuthStore::clearError()
{
    setError(std::nullopt);
}

AuthStore::RemoveListener AuthStore::addUnauthorizedListener(Listener listener)
{
    const quint64 id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(listener));
    // Ids are not reused, so a second call erases nothing and cannot hit a later listener. The
    // QPointer covers a remover kept longer than the store.
    return [self = QPointer<AuthStore>(this), id] {
        if (self)
            self->m_listeners.erase(id);
    };
}

void AuthStore::onUnauthorized()
{
    // Over a copy taken now: a listener that adds or removes listeners (itself
    // included) changes nothing for this round, and one that throws does not stop
    // the rest.
    std::vector<Listener> listeners;
    listeners.reserve(m_listeners.size());
    for (const auto &[id, listener] : m_listeners)
        listeners.push_back(listener);
    QPointer<AuthStore> self(this);
    for (const Listener &listener : listeners) {
        try {
            listener();
        } catch (const std::exception &failure) {
            qWarning().noquote() << "[auth] unauthorised listener failed:" << failure.what();
        } catch (...) {
            qWarning().noquote() << "[auth] unauthorised listener failed";
        }
    }
    // A listener may have deleted the store. The loop uses only the local copy, but logout needs
    // the members. It runs last, so listeners still see the session being ended.
    if (self)
        logout();
}

void AuthStore::setToken(const std::optional<QString> &token)
{
    // As in the other setters, an equal value returns early, so a repeated logout emits nothing,
    // and the field is assigned before the signal so that slots read the new value.
    if (m_token == token)
        return;
    m_token = token;
    emit tokenChanged();
}

void AuthStore::setUser(const Json &user)
{
    if (m_user == user)
        return;
    m_user = user;
    emit userChanged();
}

void AuthStore::setAuthenticated(bool value)
{
    if (m_isAuthenticated == value)
        return;
    m_isAuthenticated = value;
    emit isAuthenticatedChanged(value);
}

void AuthStore::setLoading(bool value)
{
    if (m_loading == value)
        return;
    m_loading = value;
    emit loadingChanged(value);
}

void AuthStore::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

} // namespace corvane
