#pragma once

// The folder the database lives in. It holds token hashes, host keys and the encrypted
// vault, so it must be the service user's alone. A folder the service creates is made
// owner-only; an existing one is used as it is, never re-moded (it may be a home or a
// shared folder others rely on), and refused when other users could write into it.

#include <string>

namespace corvane::server {

// Prepares `dir` and returns the path of the database file in it (created 0600 when
// missing). Throws std::runtime_error with a message for the user when the folder
// cannot be used.
std::string prepareDataDir(const std::string &dir);

} // namespace corvane::server
