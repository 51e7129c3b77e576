/*
 * Builds a list of permitted origins once and checks URLs against it. Each base goes through
 * addBase, which either records its origin or notes the base as refused. allows() reduces a URL
 * with the same originOf, so both sides are compared in one normal form.
 */
#include "OriginPolicy.h"

#include "client/core/config/BuildSettings.h"

#include <QHostAddress>

namespace corvane {

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    return -1;
}

} // namespace

QString OriginPolicy::Origin::toString() const
{
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
}

OriginPolicy::OriginPolicy(const QString &serviceBaseUrl, Source serviceSource, const QString &webBaseUrl,
    Source webSource, const QStringList &updateFeeds)
{
    addBase(serviceBaseUrl, serviceSource, true);
    addBase(webBaseUrl, webSource, false);
    // Feeds count as built in, so a plain http feed is refused even on loopback.
    for (const QString &feed : updateFeeds)
        addBase(feed, Source::Build, false);
}

OriginPolicy OriginPolicy::fromBuildSettings(const QStringList &updateFeeds)
{
    const auto source
        = [](bool overridden) { return overridden ? Source::DevelopmentOverride : Source::Build; };
    return OriginPolicy(build::serviceBaseUrl(), source(build::serviceUrlOverridden()), build::webBaseUrl(),
        source(build::webUrlOverridden()), updateFeeds);
}

OriginPolicy::Origin OriginPolicy::originOf(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    Origin origin;
    origin.scheme = url.scheme().toLower();
    origin.host = url.host().toLower();
    origin.port = url.port(defaultPort(origin.scheme));
    // A scheme with neither a known default nor an explicit port arrives here as -1.
    if (origin.port <= 0)
        return {};
    return origin;
}

bool OriginPolicy::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literal addresses and does no name lookup, so any other host name gives
    // a null address.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void OriginPolicy::addBase(const QString &baseUrl, Source source, bool withSocket)
{
    const Origin origin = originOf(QUrl(baseUrl));
    const bool secure = origin.scheme == QLatin1String("https");
    // Plain http only for a loopback service a developer pointed us at on purpose.
    const bool devLoopback = source == Source::DevelopmentOverride && origin.scheme == QLatin1String("http")
        && isLoopbackHost(origin.host);
    // An unusable base has an empty scheme and fails both tests. An empty string is skipped
    // without being reported.
    if (!secure && !devLoopback) {
        if (!baseUrl.isEmpty())
            m_refused.append(baseUrl);
        return;
    }
    m_origins.append(origin);
    // The socket origin keeps the port of the base: https on 443 also admits wss on 443.
    if (withSocket)
        m_origins.append({ secure ? QStringLiteral("wss") : QStringLiteral("ws"), origin.host, origin.port });
}

bool OriginPolicy::allows(const QUrl &url) const
{
    const Origin origin = originOf(url);
    // Scheme, host and port must all match, so a listed host on port 8443 fails when only 443 was
    // recorded.
    return !origin.scheme.isEmpty() && m_origins.contains(origin);
}

} // namespace corvane
