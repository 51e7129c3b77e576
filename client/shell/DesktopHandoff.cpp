/*
 * Brings the result of a browser sign-in back into the program. One route is runPoll, a coroutine
 * that asks the web site until it gets a token, times out or is stopped; the other is a deep link
 * checked by handleAuthCallbackUrl. The link route ends in applyHandoffResult, while the poll
 * passes its data to a callback. The poll and its canceller share a PollState, and the signedIn
 * callback lets the poll stop when the other route was faster.
 */
#include "DesktopHandoff.h"

#include "client/core/api/UrlEncoding.h"
#include "client/core/async/Awaiters.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/crypto/Crypto.h"
#include "client/core/host/HostServicesClient.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace corvane::shell {

namespace {

QString base36(quint64 value)
{
    return QString::number(value, 36);
}

QString normalizedBase(QString url)
{
    url = url.trimmed();
    // Two base URLs that differ just in trailing slashes or outer spaces compare equal after this.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// Numbers and booleans are given as their JSON text, so a userId of 42 reads as "42". Absent
// fields, null, arrays and objects give an empty text.
QString textField(const Json &object, const char *name)
{
    if (!object.is_object() || !object.contains(name))
        return {};
    const Json &value = object[name];
    if (value.is_string())
        return fromStd(value.get<std::string>());
    if (value.is_number() || value.is_boolean())
        return fromStd(value.dump());
    return {};
}

} // namespace

QString newHandoffRequestId()
{
    try {
        const QString uuid = crypto::randomUuid();
        if (!uuid.isEmpty())
            return uuid;
    } catch (const std::exception &) {
        // No cryptographic source: fall through to the time-based id.
    }
    // The shift leaves 53 random bits, at most 11 digits in base 36. They follow the time in
    // milliseconds, so two ids made in the same millisecond still differ in all likelihood.
    const quint64 fraction = QRandomGenerator::global()->generate64() >> 11;
    return base36(quint64(QDateTime::currentMSecsSinceEpoch())) + QLatin1Char('-') + base36(fraction);
}

bool applyHandoffResult(AuthStore &auth, api::ServiceClient &client, const Json &result)
{
    // A poll reply carries the token as accessToken, a link as token; the first wins when both are
    // there.
    QString token = textField(result, "accessToken");
    if (token.isEmpty())
        token = textField(result, "token");
    if (token.isEmpty())
        return false;
    const QString serverUrl = textField(result, "serverUrl");
    // The base URL is dealt with before the token is applied. A refused one is logged and the
    // sign-in goes on with the current one.
    if (!serverUrl.isEmpty() && !client.saveServerBaseUrl(serverUrl))
        qWarning().noquote() << "[sign-in] the hand-off names a service this client may not use; keeping"
                             << client.getServerBaseUrl();
    const QString email = textField(result, "email");
    QString displayName = textField(result, "displayName");
    if (displayName.isEmpty())
        displayName = email;
    // Read through text because a link delivers the status as a string and a poll reply may hold a
    // number. Absent, unparsable and 0 all give 1; 2 and "2" both give 2.
    int status = 1;
    if (result.is_object() && result.contains("status")) {
        bool ok = false;
        const double number = textField(result, "status").toDouble(&ok);
        if (ok && number != 0)
            status = int(number);
    }
    const Json user { { "id", toStd(textField(result, "userId")) }, { "email", toStd(email) },
        { "displayName", toStd(displayName) }, { "status", status } };
    auth.applyServerToken(token, user);
    return true;
}

bool handleAuthCallbackUrl(AuthStore &auth, api::ServiceClient &client, const QString &text)
{
    // Strict mode makes a malformed link invalid instead of letting QUrl repair it into something
    // that might pass the checks below.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("tolvern") || url.host() != QLatin1String("auth")
        || url.path() != QLatin1String("/callback"))
        return false;
    const QUrlQuery query(url);
    auto value = [&query](const char *name) {
        // Percent escapes are decoded, but a plus sign stays a plus sign, as QUrlQuery does not
        // treat it as a space.
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    const QString token = value("token");
    if (token.isEmpty())
        return false;
    const QString serverUrl = value("serverUrl");
    // A link names the service it was issued by; one from another service must not
    // move this client (and the token) elsewhere.
    if (!serverUrl.isEmpty() && normalizedBase(serverUrl) != normalizedBase(client.getServerBaseUrl()))
        return false;
    // Recasts the link as the same kind of object a poll reply carries, so both can be read by one
    // function. Parameters the link lacks stay out of it.
    Json result { { "token", toStd(token) } };
    for (const char *name : { "serverUrl", "userId", "email", "displayName", "status" }) {
        if (query.hasQueryItem(QString::fromLatin1(name)))
            result[name] = toStd(value(name));
    }
    return applyHandoffResult(auth, client, result);
}

HostChannel::Unsubscribe startHandoffListeners(HostChannel &host, std::function<void(const QString &)> handle)
{
    // Channel and handler are parameters, not captures: the lambda object is gone when the
    // enclosing function returns, while the coroutine may still be suspended. Parameters are kept
    // in the coroutine's own frame. The channel is a bare pointer and must outlive the query.
    auto startup = [](HostChannel *channel, std::function<void(const QString &)> handler) -> Task<void> {
        try {
            const std::optional<QStringList> urls = co_await startupDeepLinks(*channel);
            for (const QString &url : urls.value_or(QStringList()))
                handler(url);
        } catch (const std::exception &failure) {
            // A failure here costs just the start-up links; the subscription below is separate.
            qWarning().noquote() << "[sign-in] start-up links unavailable:" << failure.what();
        }
    };
    startup(&host, handle).detach();
    // Subscribes without waiting for the start-up query to finish, so a link that arrives
    // meanwhile can be handled before the start-up ones.
    return onDeepLinks(host, [handle](const QStringList &urls) {
        for (const QString &url : urls)
            handle(url);
    });
}

namespace {

// Shared by the running poll and its canceller, either of which can outlive the other. The reply
// is set while a request is in flight, so the canceller has something to abort.
struct PollState
{
    bool cancelled = false;
    QPointer<QNetworkReply> reply;
};

// Arguments are taken by value because the coroutine goes on after pollDesktopSession has returned
// and its references may have ended.
Task<void> runPoll(QPointer<QObject> owner, PollSettings settings, QString requestId,
    std::function<bool()> signedIn, std::function<void(const Json &)> onResult,
    std::function<void(const QString &)> onTimeout, std::shared_ptr<PollState> state)
{
    auto now = [&settings] { return settings.now ? settings.now() : QDateTime::currentMSecsSinceEpoch(); };
    const qint64 started = now();
    QUrl url(normalizedBase(settings.webBaseUrl) + QString::fromLatin1(kDesktopSessionPath)
        + QStringLiteral("?request_id=") + QString::fromLatin1(api::encodeUriComponent(requestId)));
    bool first = true;
    while (true) {
        // The wait sits at the top so that each continue below passes through it. Without it a
        // failing request would be repeated in a tight loop.
        if (!first)
            co_await delay(settings.retryMs, owner);
        first = false;
        // Tested after the wait, since the user may have signed in through a link or cancelled
        // during it. The poll then ends without calling onResult or onTimeout.
        if (!owner || state->cancelled || signedIn())
            co_return;
        // Checked before an attempt, not during one: with the default of 300 s, a request begun at
        // 299 s can still succeed after the limit.
        if (now() - started > settings.timeoutMs) {
            onTimeout(QString::fromLatin1(kSignInTimedOut));
            co_return;
        }
        if (!settings.network || (settings.originCheck && !settings.originCheck(url)))
            continue; // counts as a network error: try again until the time-out
        QNetworkRequest request(url);
        // The same URL is asked again and again, so a cached answer would hide the change being
        // waited for. A reply may also carry a token, so it is not written to the cache.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Manual keeps the network manager's shared cookies out of the request and the reply's
        // cookies out of its jar.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // A redirect to another origin fails the request, which then counts as one more failed
        // attempt.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        // Without this a stalled connection would hold the loop at the await below, where the
        // time-out is not checked.
        request.setTransferTimeout(15000);
        QNetworkReply *reply = settings.network->get(request);
        state->reply = reply;
        co_await finished(reply, owner);
        state->reply.clear();
        // The reply stays readable below: deletion waits for the event loop, and no co_await comes
        // before the last use.
        reply->deleteLater();
        // Aborting also finishes the reply, so a cancelled poll arrives here and must leave
        // quietly.
        if (state->cancelled || signedIn())
            co_return;
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || httpStatus < 200 || httpStatus > 299)
            continue;
        const std::optional<Json> body = parseJson(reply->readAll());
        if (!body || !body->is_object())
            continue;
        const Json &code = (*body)["code"];
        const Json &data = body->contains("data") ? (*body)["data"] : Json();
        // Only the number 0 means done: the web site's envelope is not the service's.
        if (!code.is_number() || code.get<double>() != 0 || !data.is_object() || !data.contains("accessToken")
            || textField(data, "accessToken").isEmpty())
            continue;
        onResult(data);
        co_return;
    }
}

} // namespace

std::function<void()> pollDesktopSession(QObject *owner, const PollSettings &settings,
    const QString &requestId, std::function<bool()> signedIn, std::function<void(const Json &)> onResult,
    std::function<void(const QString &)> onTimeout)
{
    auto state = std::make_shared<PollState>();
    runPoll(owner, settings, requestId, std::move(signedIn), std::move(onResult), std::move(onTimeout), state)
        .detach();
    return [state] {
        // The flag goes first because abort emits finished at once and may resume the poll inside
        // that call; it must already see the cancellation.
        state->cancelled = true;
        if (state->reply)
            state->reply->abort();
    };
}

} // namespace corvane::shell
