#pragma once

// Which network origins the client may talk to. The network layer asks allows() before
// every request and refuses anything else, so a link, a stored URL or a reply can never
// make the program reach a host the build did not name.
//
// Allowed, by origin (scheme, host, port):
// - https to the workspace service base and wss to the same host and port;
// - https to the product web site base;
// - https to each update feed of the build (none at present).
// In development only (a base given through CORVANE_SERVICE_URL / CORVANE_WEB_URL), a
// base on the loopback interface may be plain http, and then ws is allowed for the
// service too. A plain-http base that is not loopback is never allowed.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace corvane {

class OriginPolicy
{
public:
    // How a base URL reached the program: compiled in, or a development override.
    enum class Source { Build, DevelopmentOverride };

    struct Origin
    {
        QString scheme; // lower case: https, wss, http, ws
        QString host; // lower case
        int port = -1; // explicit or the scheme's default

        bool operator==(const Origin &) const = default;
        QString toString() const;
    };

    // An empty policy allows nothing.
    OriginPolicy() = default;
    OriginPolicy(const QString &serviceBaseUrl, Source serviceSource, const QString &webBaseUrl,
        Source webSource, const QStringList &updateFeeds = {});

    // The policy of this build: the compiled-in base URLs or their development overrides.
    static OriginPolicy fromBuildSettings(const QStringList &updateFeeds = {});

    bool allows(const QUrl &url) const;
    bool allows(const QString &url) const { return allows(QUrl(url)); }

    QList<Origin> origins() const { return m_origins; }
    // Base URLs that were refused when the policy was made (not https, not loopback in
    // development, or not a URL at all), for a start-up warning.
    QStringList refusedBases() const { return m_refused; }

    // The origin of a URL in the form the policy compares; empty scheme when the URL has
    // no usable origin.
    static Origin originOf(const QUrl &url);
    static bool isLoopbackHost(const QString &host);

private:
    void addBase(const QString &baseUrl, Source source, bool withSocket);

    QList<Origin> m_origins;
    QStringList m_refused;
};

} // namespace corvane
