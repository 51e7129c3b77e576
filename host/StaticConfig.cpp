#include "StaticConfig.h"

#include "client/core/config/BuildSettings.h"

namespace corvane::host {

StaticConfig buildStaticConfig()
{
    StaticConfig config;
    config.productName = QString::fromUtf8(build::kProductName);
    config.version = build::version();
    config.identifier = QString::fromUtf8(build::kIdentifier);
    return config;
}

} // namespace corvane::host
