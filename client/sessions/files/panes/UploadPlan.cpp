/*
 * Builds the list of files and folders an upload sends, and carries such a list through a drag as
 * JSON. Dropped paths are walked on disk, while a node of a local tree has its files handed in and
 * merely gets their paths shortened. toMime() and fromMime() are counterparts and must agree on
 * the key names.
 */
#include "client/sessions/files/panes/UploadPlan.h"

#include "client/core/json/Json.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace corvane::files {

namespace {
Json planJson(const UploadPlan &plan)
{
    Json files = Json::array();
    for (const auto &item : plan.files) {
        Json entry = Json::object();
        entry["localPath"] = toStd(item.localPath);
        entry["relativePath"] = toStd(item.relativePath);
        files.push_back(std::move(entry));
    }
    Json directories = Json::array();
    for (const auto &directory : plan.directories)
        directories.push_back(toStd(directory));
    Json json = Json::object();
    json["files"] = std::move(files);
    json["directories"] = std::move(directories);
    return json;
}

// Records the folder before its contents, which gives the parents-first order. A folder proj
// holding src/a.c adds the directories proj and proj/src, then the file proj/src/a.c.
void walkFolder(const QString &folder, const QString &relative, UploadPlan &plan)
{
    plan.directories.append(relative);
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::DirsFirst);
    for (const QFileInfo &entry : entries) {
        const QString below = relative + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            // A linked folder is left out whole, its name included. A link to a regular file
            // passes the isFile() test below and is listed.
            if (!entry.isSymLink())
                walkFolder(entry.absoluteFilePath(), below, plan);
        } else if (entry.isFile()) {
            plan.files.append({ entry.absoluteFilePath(), below });
        }
    }
}
} // namespace

QByteArray UploadPlan::toMime() const
{
    return dumpJsonUtf8(planJson(*this));
}

std::optional<UploadPlan> UploadPlan::fromMime(const QByteArray &bytes)
{
    // Null means the bytes hold no JSON object. A missing or mistyped list just stays empty, so {}
    // gives an empty plan, and a file entry lacking either path is dropped.
    auto json = parseJson(bytes);
    if (!json || !json->is_object())
        return std::nullopt;
    UploadPlan plan;
    if (auto files = json->find("files"); files != json->end() && files->is_array())
        for (const auto &entry : *files) {
            UploadItem item { stringField(entry, "localPath"), stringField(entry, "relativePath") };
            if (!item.localPath.isEmpty() && !item.relativePath.isEmpty())
                plan.files.append(item);
        }
    if (auto directories = json->find("directories"); directories != json->end() && directories->is_array())
        for (const auto &entry : *directories)
            if (entry.is_string())
                plan.directories.append(fromStd(entry.get<std::string>()));
    return plan;
}

UploadPlan planDroppedPaths(const QStringList &localPaths)
{
    UploadPlan plan;
    for (const QString &path : localPaths) {
        const QFileInfo info(path);
        if (info.isDir())
            walkFolder(info.absoluteFilePath(), info.fileName(), plan);
        else if (info.isFile())
            plan.files.append({ info.absoluteFilePath(), info.fileName() });
    }
    return plan;
}

UploadPlan planFromTree(const QString &nodeTreePath, const QList<std::pair<QString, QString>> &files)
{
    // For a top-level node such as proj, lastIndexOf() gives -1, the prefix is empty and the tree
    // paths stay whole.
    const QString prefix = nodeTreePath.left(nodeTreePath.lastIndexOf(QLatin1Char('/')) + 1);
    UploadPlan plan;
    for (const auto &[localPath, treePath] : files) {
        const QString relative = treePath.startsWith(prefix) ? treePath.mid(prefix.size()) : treePath;
        plan.files.append({ localPath, relative });
    }
    return plan;
}

} // namespace corvane::files
