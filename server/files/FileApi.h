#pragma once

#include <cstdint>

namespace corvane::server {

class Router;
struct ServiceContext;

struct FileApiOptions
{
    // Largest upload accepted, in bytes. Uploads stream to the host, so this bounds the
    // host's disk use rather than the service's memory.
    std::uint64_t uploadLimit = 16ull << 30;
    // Largest body of a save (the editor's whole text, as JSON).
    std::uint64_t saveLimit = 64ull << 20;
};

// The remote file endpoints under /api/v1/ssh/file/.
void registerFileRoutes(Router &router, ServiceContext &context, const FileApiOptions &options);

} // namespace corvane::server
