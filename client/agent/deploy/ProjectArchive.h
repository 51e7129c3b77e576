#pragma once

// Packs a scanned project into a POSIX ustar archive, gzip-compressed through zlib,
// streamed file by file into a local file: a project of a gigabyte never sits in
// memory. Every header byte is fixed (mode 0644, uid/gid 0, no owner names, one entry
// per file and none for folders), so the same files and time give the same archive.

#include "client/agent/project/ProjectContext.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace corvane::agent::deploy {

// The archive path of a project file split into the ustar name (at most 100 bytes) and
// prefix (at most 155 bytes); nullopt when no split at a "/" fits both fields.
struct ArchivePath
{
    QByteArray name;
    QByteArray prefix;
};
std::optional<ArchivePath> splitArchivePath(const QString &relativePath);

// The 512-byte header of a regular file.
QByteArray ustarHeader(const ArchivePath &path, qint64 size, qint64 mtime);

// The largest size the 11 octal digits of the size field hold (8 GiB - 1).
inline constexpr qint64 kMaxEntrySize = 077777777777LL;

struct PackedArchive
{
    QString archiveName; // id + ".tar.gz" (or ".tar")
    bool compressed = true;
    QString archiveFile; // the local file written
    QString mimeType;
    qint64 bytes = 0; // size of the archive file
};

struct PackFailure
{
    enum class Kind { PathTooLong, FileTooLarge, ReadFailed, WriteFailed, Cancelled };
    Kind kind = Kind::WriteFailed;
    QString path; // the project path concerned, if any
    QString detail;
};

struct PackOptions
{
    bool compress = true;
    qint64 mtime = 0; // seconds since 1970
    // (position from 1, total, path); called on the packing thread before each file.
    std::function<void(int current, int total, const QString &path)> progress;
    const std::atomic_bool *cancel = nullptr;
};

struct PackResult
{
    std::optional<PackedArchive> archive;
    PackFailure failure;
};

// Writes the archive of `project` into the folder `outputDir`. A file that vanished,
// cannot be read or changed size while it was read fails the packing rather than
// shipping a project with a hole or a corrupt entry in it.
PackResult packProject(const ProjectContext &project, const QString &outputDir, const PackOptions &options);

} // namespace corvane::agent::deploy
