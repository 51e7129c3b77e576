#pragma once

// Who is signed in: the access token, the user's profile, and whether the workspace is
// open. Restores the last session at start, accepts the token of the desktop sign-in
// hand-off, confirms the profile with the service, and signs out on request or when
// the service rejects the token. Other parts register unauthorised listeners here to
// drop their live state when that happens.
//
// Create it after ServiceClient::restore() has run: the initial state reads the token
// the service client holds. The constructor installs the client's unauthorised handler.

#include "client/core/api/ServiceClient.h"
#include "client/core/async/Task.h"
#include "client/core/json/Json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace corvane {

class LanguageStore;
class LocalStorage;

class AuthStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kCurrentUserKey = "tolvern_current_user";

    using Listener = std::function<void()>;
    using RemoveListener = std::function<void()>;

    AuthStore(api::ServiceClient *client, LocalStorage *storage, const LanguageStore *language,
        QObject *parent = nullptr);
    ~AuthStore() override;

    std::optional<QString> token() const { return m_token; }
    // The user record as the service returned it, or null.
    const Json &user() const { return m_user; }
    QString userEmail() const;
    // The display name, or the e-mail where the name is empty.
    QString userDisplayName() const;
    bool isAuthenticated() const { return m_isAuthenticated; }
    bool loading() const { return m_loading; }
    std::optional<QString> error() const { return m_error; }

    // Signs in with the token of the hand-off. A user record with a non-empty e-mail is
    // kept as it is; without one the profile is fetched from the service.
    void applyServerToken(const QString &token, const Json &user = nullptr);
    // True when the service confirmed the profile.
    Task<bool> fetchMe();
    void logout();
    void clearError();

    // `listener` runs when the service rejects the token, before the sign-out. Returns
    // a function that removes it again (calling that twice is harmless).
    RemoveListener addUnauthorizedListener(Listener listener);

signals:
    void tokenChanged();
    void userChanged();
    void isAuthenticatedChanged(bool isAuthenticated);
    void loadingChanged(bool loading);
    void errorChanged();

private:
    void onUnauthorized();
    void setToken(const std::optional<QString> &token);
    void setUser(const Json &user);
    void setAuthenticated(bool value);
    void setLoading(bool value);
    void setError(const std::optional<QString> &error);

    QPointer<api::ServiceClient> m_client;
    LocalStorage *m_storage;
    const LanguageStore *m_language;

    std::optional<QString> m_token;
    Json m_user = nullptr;
    bool m_isAuthenticated = false;
    bool m_loading = false;
    std::optional<QString> m_error;

    // Keyed by a rising number, so iteration follows the order of adding.
    std::map<quint64, Listener> m_listeners;
    quint64 m_nextListenerId = 0;
};

} // namespace corvane
