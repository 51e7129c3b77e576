/*
 * Checks or creates the database folder, then opens the database file once so that it exists, and
 * returns its path. A failed check ends in refuse(), which throws, so a returned path means the
 * folder passed the ownership and write checks.
 */
#include "server/util/DataDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::server {

namespace {
[[noreturn]] void refuse(const std::string &dir, const std::string &why)
{
    throw std::runtime_error("cannot use the data folder " + dir + ": " + why);
}
} // namespace

std::string prepareDataDir(const std::string &dir)
{
    if (dir.empty())
        refuse(dir, "no folder was given");
    struct stat info
    {
    };
    if (stat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT)
            refuse(dir, std::strerror(errno));
        // Parents get the usual mode; only the folder itself is made owner-only.
        std::error_code error;
        auto parent = std::filesystem::path(dir).parent_path();
        // An error here is not reported by itself; if the parent is still missing, mkdir() below
        // fails and gives the reason.
        if (!parent.empty())
            std::filesystem::create_directories(parent, error);
        // EEXIST passes, since the folder may have appeared after the first stat(); the checks
        // below judge it.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            refuse(dir, std::strerror(errno));
        if (stat(dir.c_str(), &info) != 0)
            refuse(dir, std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode))
        refuse(dir, "it is not a folder");
    if (info.st_uid != geteuid())
        refuse(dir, "it belongs to another user");
    // 0755 passes, 0775 is refused.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        refuse(dir,
            "other users can write into it; choose a folder only you can write to (for example a new "
            "folder the service creates)");

    std::string path = dir + "/corvane-server.sqlite";
    // An existing database keeps its contents, and a symbolic link in its place makes open() fail.
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        refuse(dir, "cannot open " + path + ": " + std::strerror(errno));
    // The mode passed to open() counts only for a new file; this is what brings an existing one at
    // 0644 to 0600.
    fchmod(fd, 0600);
    close(fd);
    return path;
}

} // namespace corvane::server
