/*
 * Fills the configuration from build constants and embedded resources, and throws if the entry
 * document is absent or the policy does not allow the service URL; fields not assigned here keep
 * the defaults of their structs.
 */
#include "StaticConfig.h"

#include "client/core/config/BuildSettings.h"
#include "host/Permissions.h"

#include <QDebug>

#include <stdexcept>

namespace corvane::host {

StaticConfig buildStaticConfig()
{
    StaticConfig config;
    config.productName = QString::fromUtf8(build::kProductName);
    config.version = build::version();
    config.identifier = QString::fromUtf8(build::kIdentifier);
    config.entryDocument = QStringLiteral("index.html");
    config.deepLinkSchemes = { QStringLiteral("tolvern") };
    config.grantedCommands = grantedCommands();

    config.assets = AssetTable::fromResources();
    if (!config.assets.contains(QString::fromLatin1(AssetTable::kEntryDocument)))
        throw std::runtime_error("the embedded asset table has no entry document");

    // The policy reads the update endpoints as they stand now, so they must be filled in before
    // this call.
    config.originPolicy = OriginPolicy::fromBuildSettings(config.updates.endpoints);
    if (!config.originPolicy.allows(QUrl(build::serviceBaseUrl())))
        throw std::runtime_error(
            "the workspace service base URL is not an https URL: " + build::serviceBaseUrl().toStdString());
    // Unlike the two checks above, a refused base only logs a warning.
    for (const QString &refused : config.originPolicy.refusedBases())
        qWarning().noquote() << "[config] not an allowed origin, requests to it will be refused:" << refused;
    return config;
}

} // namespace corvane::host
