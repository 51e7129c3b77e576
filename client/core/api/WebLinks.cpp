/*
 * Builds web-site addresses from a language, a path and query pairs. Each public function picks
 * the Chinese or the default path, then one helper adds the base URL and the form-encoded query.
 */
#include "WebLinks.h"

#include "UrlEncoding.h"

#include "client/core/config/BuildSettings.h"

#include <utility>
#include <vector>

namespace corvane::api {

namespace {

bool isChinese(const QString &language)
{
    // Exact match: "zh" or "zh-TW" gets the default pages.
    return language == QLatin1String("zh-CN");
}

QString link(const QString &path, const std::vector<std::pair<QString, QString>> &query)
{
    // The path is appended unencoded, so it must arrive URL-ready and without a query of its own.
    QString url = build::webBaseUrl() + path;
    QStringList pairs;
    for (const auto &[name, value] : query)
        pairs.append(QString::fromLatin1(formEncode(name) + '=' + formEncode(value)));
    if (!pairs.isEmpty())
        url += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    return url;
}

} // namespace

QString desktopAuthUrl(const QString &language, const QString &requestId)
{
    std::vector<std::pair<QString, QString>> query { { QStringLiteral("redirect"),
        QString::fromLatin1(kAuthCallback) } };
    // An empty id leaves the parameter out rather than sending "request_id=".
    if (!requestId.isEmpty())
        query.emplace_back(QStringLiteral("request_id"), requestId);
    return link(
        isChinese(language) ? QStringLiteral("/zh/desktop-auth") : QStringLiteral("/desktop-auth"), query);
}

QString pricingUrl(const QString &language)
{
    return link(isChinese(language) ? QStringLiteral("/zh/pricing") : QStringLiteral("/pricing"),
        { { QStringLiteral("source"), QString::fromLatin1(kLinkSource) } });
}

QString webPageUrl(const QString &language, const QString &path)
{
    return link(isChinese(language) ? QStringLiteral("/zh") + path : path,
        { { QStringLiteral("source"), QString::fromLatin1(kLinkSource) } });
}

} // namespace corvane::api
