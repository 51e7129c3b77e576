#pragma once

// The state behind the sign-in view: whether a hand-off is waiting, the local error
// (the time-out), and the running poll. startDesktopSignIn opens the web site's
// desktop sign-in page and polls for its outcome.

#include "DesktopHandoff.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {
class AuthStore;
class LanguageStore;
} // namespace corvane

namespace corvane::shell {

class SignInController : public QObject
{
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QString &url)>;

    SignInController(AuthStore *auth, api::ServiceClient *client, const LanguageStore *language,
        UrlOpener openUrl, PollSettings poll, QObject *parent = nullptr);
    ~SignInController() override;

    bool waiting() const { return m_waiting; }
    std::optional<QString> localError() const { return m_localError; }
    // The local error when there is one, else the sign-in state's error.
    QString errorText() const;
    // Waiting, or the sign-in state is loading: the action button is off.
    bool busy() const;
    QString requestId() const { return m_requestId; }

    void startDesktopSignIn();
    void cancelPoll();
    // Back to idle (the view went away): no poll, not waiting, no local error.
    void reset();

signals:
    void changed();

private:
    AuthStore *m_auth;
    api::ServiceClient *m_client;
    const LanguageStore *m_language;
    UrlOpener m_openUrl;
    PollSettings m_poll;
    bool m_waiting = false;
    std::optional<QString> m_localError;
    QString m_requestId;
    std::function<void()> m_cancelPoll;
};

} // namespace corvane::shell
