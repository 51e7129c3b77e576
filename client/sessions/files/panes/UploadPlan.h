#pragma once

// What an upload sends: local files with their paths below the target directory, and
// the folders to create even when no file lies in them. Plans come from files and
// folders dropped from the desktop (walked recursively, off the main thread) or from a
// node dragged out of the transfer workspace's local half, which carries its plan in a
// private MIME type.

#include "client/sessions/files/BatchUploader.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace corvane::files {

// The private MIME type of a local node dragged from the transfer workspace.
inline constexpr const char *kLocalNodeMime = "application/x-corvane-local-node";

struct UploadPlan
{
    QList<UploadItem> files;
    QStringList directories; // relative, "/" between segments, parents first

    bool isEmpty() const { return files.isEmpty() && directories.isEmpty(); }
    QByteArray toMime() const;
    static std::optional<UploadPlan> fromMime(const QByteArray &bytes);
};

// Walks dropped local files and folders: a file goes up under its own name, a folder
// with every file and folder below it (empty ones too), paths starting with the
// folder's name. Symbolic links to folders are not followed (a loop would never end).
// Blocking: run it through runInBackground.
UploadPlan planDroppedPaths(const QStringList &localPaths);

// The files of a node of a local tree, given as (local file, tree path) pairs, with the
// tree paths made relative to the node's parent: the node "proj" at tree path
// "work/proj" sends "work/proj/src/a.c" as "proj/src/a.c".
UploadPlan planFromTree(const QString &nodeTreePath, const QList<std::pair<QString, QString>> &files);

} // namespace corvane::files
