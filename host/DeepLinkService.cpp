/*
 * Picks deep links out of the process arguments by URL scheme and keeps them for the client to
 * read.
 */
#include "DeepLinkService.h"

#include <QUrl>

namespace corvane::host {

DeepLinkService::DeepLinkService(const QStringList &schemes, QObject *parent)
    : QObject(parent)
    , m_schemes(schemes)
{
}

void DeepLinkService::initialise(const QStringList &arguments)
{
    m_startupUrls = collectStartupUrls(arguments, m_schemes);
}

QStringList DeepLinkService::collectStartupUrls(const QStringList &arguments, const QStringList &schemes)
{
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Tolerant parsing: a browser may hand over a link with unencoded blanks.
        const QUrl url(argument, QUrl::TolerantMode);
        // A bare word such as notes has an empty scheme and is dropped. What gets appended is the
        // original argument, not the parsed URL.
        if (url.isValid() && !url.scheme().isEmpty() && schemes.contains(url.scheme(), Qt::CaseInsensitive))
            urls.append(argument);
    }
    return urls;
}

} // namespace corvane::host
