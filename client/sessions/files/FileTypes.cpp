/*
 * Turns the service's JSON into file records, and offers helpers for showing sizes and handling
 * remote paths and names. A listing builds its rows through the node conversion, and a node can
 * also be written back to JSON. The functions keep no state, so they can be called in any order.
 */
#include "client/sessions/files/FileTypes.h"

namespace corvane::files {

FileNode FileNode::fromJson(const Json &value)
{
    FileNode node;
    node.name = stringField(value, "name");
    node.path = stringField(value, "path");
    node.directory = boolField(value, "directory");
    // Without a number the size stays unset, so an unknown size can be told from a size of 0.
    if (auto size = numberField(value, "size"))
        node.size = static_cast<qint64>(*size);
    return node;
}

Json FileNode::toJson() const
{
    return { { "name", toStd(name) }, { "path", toStd(path) }, { "directory", directory },
        { "size", size ? Json(*size) : Json(nullptr) } };
}

DirectoryListing DirectoryListing::fromJson(const Json &value)
{
    DirectoryListing listing;
    listing.rootPath = stringField(value, "rootPath");
    listing.homePath = stringField(value, "homePath");
    listing.currentPath = stringField(value, "currentPath");
    // The checks run in this order so that "items" is looked up only on an object that has it; any
    // other shape leaves the list empty.
    if (value.is_object() && value.contains("items") && value["items"].is_array()) {
        for (const auto &item : value["items"])
            listing.items.append(FileNode::fromJson(item));
    }
    return listing;
}

FileContent FileContent::fromJson(const Json &value)
{
    FileContent content;
    content.content = stringField(value, "content");
    content.binary = boolField(value, "binary");
    content.truncated = boolField(value, "truncated");
    // Unlike a node's size, a missing size becomes 0 here.
    content.size = static_cast<qint64>(numberField(value, "size").value_or(0));
    return content;
}

QString formatFileSize(std::optional<qint64> bytes)
{
    // Unknown and zero sizes both show as a dash, so an empty file never reads "0 B".
    if (!bytes || *bytes == 0)
        return QStringLiteral("—");
    const double value = static_cast<double>(*bytes);
    if (*bytes < 1024)
        return QString::number(*bytes) + QStringLiteral(" B");
    if (*bytes < 1024 * 1024)
        return QString::number(value / 1024, 'f', 1) + QStringLiteral(" KB");
    if (*bytes < 1024ll * 1024 * 1024)
        return QString::number(value / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
    return QString::number(value / (1024.0 * 1024 * 1024), 'f', 2) + QStringLiteral(" GB");
}

QString joinRemotePath(const QString &directory, const QString &relative)
{
    // An empty directory counts as the root, so "etc" becomes "/etc" for both "" and "/".
    if (directory == QLatin1String("/") || directory.isEmpty())
        return QLatin1Char('/') + relative;
    return directory + QLatin1Char('/') + relative;
}

QString remoteParent(const QString &path)
{
    int slash = path.lastIndexOf(QLatin1Char('/'));
    // For "/var/log" the last slash is at 4, giving "/var"; for "/etc" it is at 0, and for a name
    // without a slash it is -1, and both give "/".
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isSafeLocalName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

} // namespace corvane::files
