#pragma once

// Diagnostics go to standard error with a [module] tag. Nothing secret is ever passed
// here: no password, key, token or credential JSON.

#include <cstdio>
#include <string>

namespace corvane::server {

void logLine(const char *module, const std::string &message);

} // namespace corvane::server
