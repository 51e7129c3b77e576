#pragma once

// The files the program serves by path ("/index.html", "/logo.png", ...), compiled in
// as Qt resources (rcc compresses them; reading decompresses). Several paths may share
// one stored body: the three raster logos are one image.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::host {

struct Asset
{
    QString path; // the path that answered, e.g. "/privacy.html"
    QString mimeType;
    QByteArray content;
};

class AssetTable
{
public:
    static constexpr const char *kResourceRoot = ":/corvane/assets";
    static constexpr const char *kEntryDocument = "/index.html";

    // Indexes every file below `resourceRoot`, keyed by its path below it ("/a/b.css"),
    // and adds the shared-body aliases of the logos.
    static AssetTable fromResources(const QString &resourceRoot = QString::fromLatin1(kResourceRoot));

    // The answer for a request path: the exact path, else path + ".html", else
    // path + "/index.html", else the entry document; so any unknown path yields
    // "/index.html". Empty only when even the entry document is missing.
    std::optional<Asset> lookup(const QString &path) const;

    // `path` serves the body stored for `target` (an indexed path).
    void addAlias(const QString &path, const QString &target);
    void insert(const QString &path, const QString &resourceFile);

    bool contains(const QString &path) const { return m_files.contains(path); }
    QStringList paths() const;

    // MIME type from the file extension; "application/octet-stream" when unknown.
    static QString mimeTypeFor(const QString &path);

private:
    std::optional<Asset> read(const QString &path) const;

    QHash<QString, QString> m_files; // asset path -> resource file
};

} // namespace corvane::host
