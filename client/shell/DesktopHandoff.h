#pragma once

// The desktop sign-in hand-off: the user signs in on the web site in the system browser,
// and the result comes back either through a poll of the web site's desktop-session
// endpoint or through a "tolvern://auth/callback?token=..." link. Both end in
// applyHandoffResult, which signs the user in through AuthStore.

#include "client/core/api/ServiceClient.h"
#include "client/core/host/HostChannel.h"
#include "client/core/json/Json.h"

#include <QString>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace corvane {
class AuthStore;
}

namespace corvane::shell {

inline constexpr const char *kDesktopSessionPath = "/api/tolvern-server/auth/desktop-session";
inline constexpr const char *kSignInTimedOut = "Corvane Web sign-in timed out. Please try again.";

// A random UUID from the cryptographic source; a time-and-random text in base 36 when
// that source is not available.
QString newHandoffRequestId();

// Signs in with a hand-off result ({accessToken | token, serverUrl, userId, email,
// displayName, status}). False, and nothing changes, when it carries no token. A
// serverUrl becomes the service base URL first.
bool applyHandoffResult(AuthStore &auth, api::ServiceClient &client, const Json &result);

// Accepts only "tolvern://auth/callback?token=..." whose serverUrl (when given) names
// the service base URL in use. True when it signed the user in.
bool handleAuthCallbackUrl(AuthStore &auth, api::ServiceClient &client, const QString &url);

// Handles the links the program was started with, then every link that arrives later.
// Returns the function that stops listening.
HostChannel::Unsubscribe startHandoffListeners(
    HostChannel &host, std::function<void(const QString &)> handle);

struct PollSettings
{
    QNetworkAccessManager *network = nullptr;
    QString webBaseUrl; // the web site the poll asks
    api::OriginCheck originCheck; // empty: everything may leave
    int retryMs = 1500; // after each reply
    qint64 timeoutMs = 300000;
    std::function<qint64()> now; // ms; empty: the system clock
};

// Polls the web site for the outcome of sign-in `requestId`: the first attempt at once,
// then `retryMs` after each reply, until a reply with the number 0 as `code` and a
// token, the user being signed in by other means, the time-out (`onTimeout` gets the
// message) or the canceller. `onResult` gets the reply's `data`. `owner` bounds the
// poll's life. Returns the canceller.
std::function<void()> pollDesktopSession(QObject *owner, const PollSettings &settings,
    const QString &requestId, std::function<bool()> signedIn, std::function<void(const Json &)> onResult,
    std::function<void(const QString &)> onTimeout);

} // namespace corvane::shell
