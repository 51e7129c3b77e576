#pragma once

// The item roles both file models answer, so one row delegate paints either.

#include <Qt>

namespace corvane::files {

enum FileRole {
    PathRole = Qt::UserRole + 1,
    DirectoryRole,
    DepthRole, // tree rows only
    ParentPathRole, // tree rows only: the directory whose listing holds the entry
    ExpandedRole,
    LoadingRole, // a directory being listed
    HiddenRole, // the name starts with "."
    SizeRole, // qint64, or invalid when the service gave none
    HighlightedRole, // the file of the active tab, or the selected directory
    ParentRowRole, // the ".." row of the directory list
};

} // namespace corvane::files
