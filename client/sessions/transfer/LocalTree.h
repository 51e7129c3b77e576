#pragma once

// Local folders as the transfer workspace shows them: trees of files and folders, each
// folder's children sorted folders first, then by name in the user's locale.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace corvane::transfer {

struct LocalNode
{
    QString name;
    QString path; // inside the opened folder, "/" between segments, from the folder's own name
    bool isDirectory = false;
    QList<LocalNode> children; // folders only
    QString localPath; // the file or folder on this computer (empty for a synthetic folder)
    qint64 size = 0; // files only
};

struct LocalFolder
{
    QString id;
    QString name;
    QList<LocalNode> tree;
    // The folder downloads are written to: set only for folders opened with the picker.
    QString writableRoot;

    bool writable() const { return !writableRoot.isEmpty(); }
};

// Folders first, then names in locale-aware order.
void sortNodes(QList<LocalNode> &nodes);

// The folder at `absolutePath` as one node (path = its name) with everything below it.
// `skipHidden` leaves out "node_modules", ".git" and every name starting with ".".
// Symbolic links to folders are listed but not entered (a loop would never end).
// Blocking: run it off the main thread.
LocalNode walkLocalFolder(const QString &absolutePath, bool skipHidden);

// A folder made of dropped files and folders (nothing skipped): one dropped folder alone
// gives a folder named after it; anything else a "Dropped Files" folder holding them all.
// Blocking.
LocalFolder droppedFolder(const QStringList &paths, const QString &id);

// The files below a node (the node itself when it is a file) as (local path, tree path).
QList<std::pair<QString, QString>> filesOf(const LocalNode &node);

// Puts a file node at the top of the folder (replacing one of the same name) and sorts.
void placeDownloadedFile(LocalFolder &folder, const QString &name, const QString &localPath, qint64 size);

} // namespace corvane::transfer
