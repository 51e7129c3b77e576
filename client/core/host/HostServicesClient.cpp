/*
 * Asks the host to open URLs and receives deep links from it, by one query at startup and by
 * listening for later events. Opening inspects the reply itself, so a refusal leads to the
 * fallback and a log line, while a failed startup query throws HostCommandError through callHost.
 */
#include "HostServicesClient.h"

#include <QDebug>
#include <QUrl>

namespace corvane {

namespace {

// Items that are not strings are skipped, and a payload that is not an array gives an empty list.
QStringList urlList(const Json &value)
{
    QStringList urls;
    if (value.is_array())
        for (const auto &item : value)
            if (item.is_string())
                urls.append(fromStd(item.get<std::string>()));
    return urls;
}

} // namespace

Task<void> openExternalUrl(HostChannel &host, QString url, BrowserFallback fallback)
{
    Json args = Json::object();
    args["url"] = toStd(url);
    const HostReply reply = co_await host.invoke(QStringLiteral("opener_open_url"), std::move(args));
    if (reply.ok)
        co_return;
    qWarning().noquote() << "[external] host opener failed, falling back to the browser for URL:" << url
                         << "-" << reply.error;
    // An empty fallback is tested first, because calling an empty std::function throws.
    if (!fallback || !fallback(url))
        qWarning().noquote() << "[external] browser blocked opening external URL:" << url;
}

BrowserFallback webOnlyFallback(std::function<bool(const QString &url)> open)
{
    return [open = std::move(open)](const QString &url) {
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        // A mailto or file URL returns false here without reaching `open`.
        if (!parsed.isValid() || parsed.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return false;
        return open(url);
    };
}

Task<std::optional<QStringList>> startupDeepLinks(HostChannel &host)
{
    const Json value = co_await callHost(host, QStringLiteral("deep_link_get_current"), Json::object());
    // Null becomes nullopt, which callers can tell apart from an empty list.
    if (value.is_null())
        co_return std::nullopt;
    co_return urlList(value);
}

HostChannel::Unsubscribe onDeepLinks(HostChannel &host, std::function<void(const QStringList &)> handler)
{
    return host.listen(QStringLiteral("deep-link://new-url"),
        [handler = std::move(handler)](const Json &payload) { handler(urlList(payload)); });
}

} // namespace corvane
