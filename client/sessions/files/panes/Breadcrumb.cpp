/*
 * Builds the steps shown above the file panes from a path string alone, without asking the store,
 * and tidies a typed path into an absolute one.
 */
#include "client/sessions/files/panes/Breadcrumb.h"

#include <QStringList>

namespace corvane::files {

namespace {
QList<Crumb> segmentsOf(const QString &currentPath)
{
    QList<Crumb> crumbs;
    QString path;
    for (const QString &segment : currentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The path grows with each segment, so every step holds a full path: "/srv/www" gives
        // "srv" with "/srv", then "www" with "/srv/www". Empty parts are skipped, so "/" gives no
        // steps.
        path += QLatin1Char('/') + segment;
        crumbs.append({ Crumb::Kind::Folder, segment, path });
    }
    return crumbs;
}
} // namespace

QList<Crumb> treeBreadcrumb(const QString &rootPath, const QString &homePath, const QString &currentPath)
{
    // The root path changes only where the first step leads; its label stays "/".
    QList<Crumb> crumbs { { Crumb::Kind::Root, QStringLiteral("/"),
        rootPath.isEmpty() ? QStringLiteral("/") : rootPath } };
    crumbs += segmentsOf(currentPath);
    if (!homePath.isEmpty() && homePath != currentPath)
        crumbs.append({ Crumb::Kind::Home, QString(), homePath });
    return crumbs;
}

QList<Crumb> transferBreadcrumb(const QString &currentPath)
{
    QList<Crumb> crumbs { { Crumb::Kind::Root, QStringLiteral("/"), QStringLiteral("/") } };
    crumbs += segmentsOf(currentPath);
    return crumbs;
}

QString normalizeJumpPath(const QString &typed)
{
    const QString path = typed.trimmed();
    if (path.isEmpty())
        return {};
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

} // namespace corvane::files
