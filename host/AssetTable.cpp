/*
 * Maps request paths to Qt resource files and turns a request into a body with its MIME type. The
 * table holds only file names: filling it reads no contents, and each successful lookup opens the
 * resource again. Lookup tries its candidates through the private read step, which also picks the
 * type from the extension of the candidate that answered. Aliases copy an entry that already
 * exists, so files have to be indexed before aliases are added.
 */
#include "AssetTable.h"

#include <QDebug>
#include <QDirIterator>
#include <QFile>

#include <algorithm>

namespace corvane::host {

AssetTable AssetTable::fromResources(const QString &resourceRoot)
{
    AssetTable table;
    QDirIterator it(resourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Cutting off the root leaves the slash that follows it: ":/corvane/assets/a/b.css" loses
        // 16 characters and becomes "/a/b.css". A root with a trailing slash would give "a/b.css",
        // which lookup never asks for.
        table.insert(file.mid(resourceRoot.size()), file);
    }
    // One image, three names.
    table.addAlias(QStringLiteral("/favicon.png"), QStringLiteral("/logo.png"));
    table.addAlias(QStringLiteral("/brand-logo.png"), QStringLiteral("/logo.png"));
    return table;
}

void AssetTable::insert(const QString &path, const QString &resourceFile)
{
    m_files.insert(path, resourceFile);
}

void AssetTable::addAlias(const QString &path, const QString &target)
{
    // The target is resolved now, not on each request, so inserting it again later does not change
    // the alias. An unknown target adds nothing; an existing entry under the alias path is
    // replaced.
    const auto it = m_files.constFind(target);
    if (it != m_files.constEnd())
        m_files.insert(path, it.value());
}

QStringList AssetTable::paths() const
{
    QStringList list = m_files.keys();
    // QHash keeps no defined order, so sorting makes the list repeatable.
    std::sort(list.begin(), list.end());
    return list;
}

std::optional<Asset> AssetTable::read(const QString &path) const
{
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd())
        return std::nullopt;
    QFile file(it.value());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[assets] cannot read" << path;
        // An unreadable file gives the same empty result as an unknown path, so lookup goes on to
        // its next candidate.
        return std::nullopt;
    }
    return Asset { path, mimeTypeFor(path), file.readAll() };
}

std::optional<Asset> AssetTable::lookup(const QString &requested) const
{
    // Keys begin with a slash, so "privacy" is looked up as "/privacy", then "/privacy.html", and
    // so on.
    const QString path = requested.startsWith(QLatin1Char('/')) ? requested : QLatin1Char('/') + requested;
    for (const QString &candidate : { path, path + QStringLiteral(".html"),
             path + QStringLiteral("/index.html"), QString::fromLatin1(kEntryDocument) }) {
        if (auto asset = read(candidate))
            return asset;
    }
    return std::nullopt;
}

QString AssetTable::mimeTypeFor(const QString &path)
{
    // A fixed table rather than the system MIME database: the answer must not depend on
    // the machine, and these are all the kinds the table holds.
    static const QHash<QString, QString> types {
        { QStringLiteral("html"), QStringLiteral("text/html") },
        { QStringLiteral("htm"), QStringLiteral("text/html") },
        { QStringLiteral("css"), QStringLiteral("text/css") },
        { QStringLiteral("qss"), QStringLiteral("text/css") },
        { QStringLiteral("js"), QStringLiteral("text/javascript") },
        { QStringLiteral("mjs"), QStringLiteral("text/javascript") },
        { QStringLiteral("json"), QStringLiteral("application/json") },
        { QStringLiteral("svg"), QStringLiteral("image/svg+xml") },
        { QStringLiteral("png"), QStringLiteral("image/png") },
        { QStringLiteral("jpg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("gif"), QStringLiteral("image/gif") },
        { QStringLiteral("webp"), QStringLiteral("image/webp") },
        { QStringLiteral("ico"), QStringLiteral("image/vnd.microsoft.icon") },
        { QStringLiteral("woff"), QStringLiteral("font/woff") },
        { QStringLiteral("woff2"), QStringLiteral("font/woff2") },
        { QStringLiteral("ttf"), QStringLiteral("font/ttf") },
        { QStringLiteral("txt"), QStringLiteral("text/plain") },
        { QStringLiteral("wasm"), QStringLiteral("application/wasm") },
    };
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Also catches a dot in a directory name: "/a.b/c" has its dot at 2 and its slash at 4.
    if (dot <= slash + 1) // no extension, or a dot file such as "/.hidden"
        return QStringLiteral("application/octet-stream");
    return types.value(path.mid(dot + 1).toLower(), QStringLiteral("application/octet-stream"));
}

} // namespace corvane::host
