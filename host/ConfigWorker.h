#pragma once

// Materialises the static configuration once, on a short-lived worker thread with a
// stack of its own size, while the calling thread waits. Building it touches every
// embedded asset and would otherwise run on whatever stack the platform gives the main
// thread (1 MiB on Windows).

#include "host/StaticConfig.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane::host {

inline constexpr unsigned kConfigThreadStackSize = 8u * 1024u * 1024u;
// Exit code of a start-up that cannot go on.
inline constexpr int kStartupFailureExitCode = 101;

struct MaterializedConfig
{
    std::optional<StaticConfig> config;
    // When config is empty: the line to write to the error stream, and the exit code.
    QString failure;
    int exitCode = 0;
};

MaterializedConfig materializeStaticConfig(const std::function<StaticConfig()> &build = buildStaticConfig,
    unsigned stackSize = kConfigThreadStackSize);

} // namespace corvane::host
