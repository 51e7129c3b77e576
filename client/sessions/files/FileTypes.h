#pragma once

// Remote file records as the workspace service sends them.

#include "client/core/json/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace corvane::files {

struct FileNode
{
    QString name;
    QString path;
    bool directory = false;
    std::optional<qint64> size;

    bool hidden() const { return name.startsWith(QLatin1Char('.')); }
    bool operator==(const FileNode &other) const = default;

    static FileNode fromJson(const Json &value);
    Json toJson() const;
};

struct DirectoryListing
{
    QString rootPath;
    QString homePath;
    QString currentPath;
    QList<FileNode> items;

    static DirectoryListing fromJson(const Json &value);
};

struct FileContent
{
    QString content;
    bool binary = false;
    bool truncated = false;
    qint64 size = 0;

    static FileContent fromJson(const Json &value);
};

struct FileTab
{
    QString key;
    QString connectionId;
    QString path;
    QString name;
    QString content;
    bool loading = false;
    bool binary = false;
    bool truncated = false;
    bool modified = false;
    std::optional<qint64> size;
    std::optional<QString> error;
    std::optional<qint64> backupAt;

    static QString keyOf(const QString &connectionId, const QString &path)
    {
        return connectionId + QLatin1Char(':') + path;
    }
};

// "—", "512 B", "1.5 KB", "1.0 MB", "1.00 GB".
QString formatFileSize(std::optional<qint64> bytes);

// A remote path joined below a directory: "/" + name at the root, never "//".
QString joinRemotePath(const QString &directory, const QString &relative);
// The directory above a remote path ("/" at the top).
QString remoteParent(const QString &path);
// True when a name from the host may become a local file name: not empty, not "." or
// "..", no separators or NUL.
bool isSafeLocalName(const QString &name);

} // namespace corvane::files
