/*
 * Writes tagged lines to standard error, one at a time under a shared mutex.
 */
#include "server/util/Log.h"

#include <mutex>

namespace corvane::server {

void logLine(const char *module, const std::string &message)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "[%s] %s\n", module, message.c_str());
}

} // namespace corvane::server
