/*
 * Checks each request before passing it to the injected handler, and turns both a refusal and a
 * false result from the handler into a CommandError.
 */
#include "UrlOpener.h"

#include "host/commands/CommandError.h"

#include <QDir>
#include <QFileInfo>

namespace corvane::host {

bool UrlOpener::isAllowed(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

void UrlOpener::openUrl(const QString &url, const QString &with)
{
    if (!with.isEmpty())
        throw CommandError(QStringLiteral("Not allowed to open a URL with a chosen program"));
    // Strict parsing leaves malformed text invalid, so isAllowed refuses it, where tolerant mode
    // would repair it.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isAllowed(parsed))
        throw CommandError(QStringLiteral("Not allowed to open URL: %1").arg(url));
    if (!m_handler.openUrl(parsed))
        throw CommandError(QStringLiteral("Failed to open URL: %1").arg(url));
}

void UrlOpener::revealItemInDir(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.exists())
        throw CommandError(QStringLiteral("Cannot reveal a path that does not exist: %1").arg(path));
    // A directory is opened itself, a file through its parent: /a/b.txt gives /a.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // Goes straight to the handler, since isAllowed would refuse a file: URL.
    if (!m_handler.openUrl(QUrl::fromLocalFile(QDir::cleanPath(folder))))
        throw CommandError(QStringLiteral("Failed to reveal path: %1").arg(path));
}

} // namespace corvane::host
