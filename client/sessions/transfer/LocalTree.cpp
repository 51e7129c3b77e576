/*
 * Builds trees of local files and folders from the disk and edits them in memory. Opened and
 * dropped folders both go through walkInto(), which recurses and sorts each level after filling
 * it. Every node carries two paths: localPath finds it on the disk, path places it inside the
 * tree. filesOf() later flattens a tree into pairs of these two.
 */
#include "client/sessions/transfer/LocalTree.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace corvane::transfer {

namespace {
const QString kDropped = QStringLiteral("Dropped Files");

bool skipped(const QString &name)
{
    return name == QLatin1String("node_modules") || name == QLatin1String(".git")
        || name.startsWith(QLatin1Char('.'));
}

LocalNode fileNode(const QFileInfo &info, const QString &path)
{
    LocalNode node;
    node.name = info.fileName();
    node.path = path;
    node.localPath = info.absoluteFilePath();
    node.size = info.size();
    return node;
}

// Fills the children of a folder whose path and localPath are already set, since the child paths
// and the directory listing are derived from them.
void walkInto(LocalNode &folder, bool skipHidden)
{
    const QFileInfoList entries
        = QDir(folder.localPath)
              .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        // A skipped folder is not entered either, so nothing below it reaches the tree.
        if (skipHidden && skipped(entry.fileName()))
            continue;
        const QString path = folder.path + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            LocalNode child;
            child.name = entry.fileName();
            child.path = path;
            child.isDirectory = true;
            child.localPath = entry.absoluteFilePath();
            if (!entry.isSymLink())
                walkInto(child, skipHidden);
            // Appended after the recursion, so the finished subtree is moved in whole.
            folder.children.append(std::move(child));
        } else if (entry.isFile()) {
            // Entries that are neither folder nor regular file, such as sockets or broken links,
            // get no node.
            folder.children.append(fileNode(entry, path));
        }
    }
    sortNodes(folder.children);
}

// Every descendant stores its full tree path, so a new top folder has to be written into all of
// them: "a/b.txt" becomes "Dropped Files/a/b.txt".
void prefixPaths(LocalNode &node, const QString &prefix)
{
    node.path = prefix + node.path;
    for (auto &child : node.children)
        prefixPaths(child, prefix);
}

LocalNode nodeFor(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return walkLocalFolder(info.absoluteFilePath(), false);
    return fileNode(info, info.fileName());
}

// Depth first, in the sorted order of the tree. Folders add no pair of their own, so an empty one
// leaves no trace in the result.
void collectFiles(const LocalNode &node, QList<std::pair<QString, QString>> &out)
{
    if (!node.isDirectory) {
        out.append({ node.localPath, node.path });
        return;
    }
    for (const auto &child : node.children)
        collectFiles(child, out);
}
} // namespace

void sortNodes(QList<LocalNode> &nodes)
{
    QCollator collator;
    // Digits compare as numbers: "file2" comes before "file10".
    collator.setNumericMode(true);
    std::stable_sort(nodes.begin(), nodes.end(), [&collator](const LocalNode &a, const LocalNode &b) {
        if (a.isDirectory != b.isDirectory)
            return a.isDirectory;
        return collator.compare(a.name, b.name) < 0;
    });
}

LocalNode walkLocalFolder(const QString &absolutePath, bool skipHidden)
{
    LocalNode root;
    const QFileInfo info(absolutePath);
    // fileName() is empty for "/" and for a path that ends in a slash; the path as given then
    // serves as the name.
    root.name = info.fileName().isEmpty() ? absolutePath : info.fileName();
    root.path = root.name;
    root.isDirectory = true;
    root.localPath = info.absoluteFilePath();
    walkInto(root, skipHidden);
    return root;
}

LocalFolder droppedFolder(const QStringList &paths, const QString &id)
{
    LocalFolder folder;
    folder.id = id;
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir()) {
        LocalNode only = nodeFor(paths.first());
        folder.name = only.name;
        folder.tree.append(std::move(only));
        return folder;
    }
    LocalNode top;
    top.name = kDropped;
    top.path = kDropped;
    top.isDirectory = true;
    for (const QString &path : paths) {
        // A path that no longer exists when the walk runs is left out; the others still go in.
        if (!QFileInfo::exists(path))
            continue;
        LocalNode child = nodeFor(path);
        prefixPaths(child, kDropped + QLatin1Char('/'));
        top.children.append(std::move(child));
    }
    sortNodes(top.children);
    folder.name = kDropped;
    folder.tree.append(std::move(top));
    return folder;
}

QList<std::pair<QString, QString>> filesOf(const LocalNode &node)
{
    QList<std::pair<QString, QString>> out;
    collectFiles(node, out);
    return out;
}

void placeDownloadedFile(LocalFolder &folder, const QString &name, const QString &localPath, qint64 size)
{
    // The file lands in the opened folder itself, so it shows inside the folder's node.
    if (folder.tree.isEmpty())
        return;
    LocalNode &top = folder.tree.first();
    LocalNode node;
    node.name = name;
    node.path = top.path + QLatin1Char('/') + name;
    node.localPath = localPath;
    node.size = size;
    // Any child of that name goes first, file or folder, so a second download of "a.txt" leaves
    // one node, with the new size.
    top.children.erase(std::remove_if(top.children.begin(), top.children.end(),
                           [&name](const LocalNode &child) { return child.name == name; }),
        top.children.end());
    top.children.append(std::move(node));
    sortNodes(top.children);
}

} // namespace corvane::transfer
