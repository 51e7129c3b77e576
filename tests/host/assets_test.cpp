/*
 * Checks how a table of web assets answers request paths and whether its bodies match the files on
 * disk. Most checks share one table loaded from the program's resources; the folder case builds a
 * small table by hand, because it needs an index document below the root. A lookup yields an
 * optional asset whose path names the file that answered, so a test can tell a direct hit from a
 * fallback.
 */
#include "host/AssetTable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using corvane::host::AssetTable;

namespace {
const AssetTable &table()
{
    // Built on the first call and kept for the whole run. It is const, so no test can change what
    // the next one sees.
    static const AssetTable assets = AssetTable::fromResources();
    return assets;
}
} // namespace

TEST(AssetTable, LookupOrder)
{
    // A request may differ from the answering path: "logo.png" gains its leading slash, "/privacy"
    // gains ".html", and "/assets" is a folder without an index document, so it ends at the entry
    // document.
    struct Case
    {
        const char *request;
        const char *answeredBy;
    } cases[] = {
        { "/privacy.html", "/privacy.html" },
        { "/privacy", "/privacy.html" },
        { "/terms", "/terms.html" },
        { "/settings", "/index.html" }, // unknown paths yield the entry document
        { "/", "/index.html" },
        { "", "/index.html" },
        { "logo.png", "/logo.png" },
        { "/assets", "/index.html" },
        { "/assets/pages.css", "/assets/pages.css" },
        { "/../host/main.cpp", "/index.html" },
    };
    for (const auto &c : cases) {
        const auto asset = table().lookup(QString::fromUtf8(c.request));
        ASSERT_TRUE(asset.has_value()) << c.request;
        EXPECT_EQ(asset->path, c.answeredBy) << c.request;
    }

    // A folder holding an index document answers with it before the entry document.
    AssetTable docs;
    docs.insert("/index.html", ":/corvane/assets/index.html");
    // The body is borrowed from another page, since only the answering path is compared.
    docs.insert("/docs/index.html", ":/corvane/assets/terms.html");
    EXPECT_EQ(docs.lookup("/docs")->path, "/docs/index.html");
    EXPECT_FALSE(AssetTable().lookup("/index.html").has_value()) << "nothing to fall back to";
}

TEST(AssetTable, ServesTheSourceFilesByteForByteWithTheirMimeTypes)
{
    const QString sourceRoot = QStringLiteral(CORVANE_SOURCE_DIR "/host/assets");
    int files = 0;
    for (QDirIterator it(sourceRoot, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); ++files) {
        const QString file = it.next();
        // Cutting off the root's length keeps the slash, so <root>/assets/pages.css becomes
        // "/assets/pages.css", the form of the table's keys.
        const QString path = file.mid(sourceRoot.size());
        QFile source(file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const auto asset = table().lookup(path);
        ASSERT_TRUE(asset.has_value()) << path.toStdString();
        EXPECT_EQ(asset->path, path);
        EXPECT_TRUE(asset->content == source.readAll()) << path.toStdString();
    }
    // Without a lower bound, a wrong or empty source folder would skip the loop and pass with
    // nothing compared.
    EXPECT_GE(files, 7);

    // The three raster logos are one stored body.
    const auto logo = table().lookup("/logo.png");
    for (const char *alias : { "/favicon.png", "/brand-logo.png" }) {
        const auto asset = table().lookup(alias);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->path, alias);
        EXPECT_TRUE(asset->content == logo->content);
    }

    // The type depends on the last name's extension in any letter case. A dot in a folder name
    // ("/dir.d/file") or at the start of a name ("/.hidden") does not begin an extension.
    struct Mime
    {
        const char *path;
        const char *type;
    } types[] = {
        { "/index.html", "text/html" },
        { "/assets/pages.css", "text/css" },
        { "/tolvern-logo.svg", "image/svg+xml" },
        { "/favicon.ico", "image/vnd.microsoft.icon" },
        { "/brand-logo.png", "image/png" },
        { "/assets/app.JS", "text/javascript" },
        { "/fonts/x.woff2", "font/woff2" },
        { "/LICENSE", "application/octet-stream" },
        { "/dir.d/file", "application/octet-stream" },
        { "/.hidden", "application/octet-stream" },
    };
    for (const auto &m : types)
        EXPECT_EQ(AssetTable::mimeTypeFor(m.path), m.type) << m.path;
    EXPECT_EQ(table().lookup("/privacy")->mimeType, "text/html");
}
