#pragma once

// The breadcrumbs above the file panes, as (label, directory) steps.

#include <QList>
#include <QString>

namespace corvane::files {

struct Crumb
{
    enum class Kind { Root, Folder, Home };
    Kind kind = Kind::Folder;
    QString label; // the folder's name ("/" for the root; empty for Home, which the view names)
    QString path;
};

// The tree pane: "/" (to the root path), every ancestor of the current path below "/"
// and the current path itself, then Home when the home path differs from the current.
QList<Crumb> treeBreadcrumb(const QString &rootPath, const QString &homePath, const QString &currentPath);
// The transfer pane: "/" and one step per segment of the current path.
QList<Crumb> transferBreadcrumb(const QString &currentPath);
// The path field: trimmed, "/" put in front when missing; empty when nothing was typed.
QString normalizeJumpPath(const QString &typed);

} // namespace corvane::files
