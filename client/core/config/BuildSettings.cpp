/*
 * Supplies the version and the two base URLs, reading the environment on each call, so an override
 * is not cached.
 */
#include "BuildSettings.h"

#include <corvane/BuildSettings.h>

namespace corvane::build {

namespace {
QString settingOrOverride(const char *variable, const char *builtIn)
{
    // A blank override counts as unset: "  " trims to empty and the built-in URL is used.
    // serviceUrlOverridden and webUrlOverridden trim the same way to agree.
    const QString overridden = qEnvironmentVariable(variable).trimmed();
    return stripTrailingSlashes(overridden.isEmpty() ? QString::fromUtf8(builtIn) : overridden);
}
} // namespace

QString version()
{
    return QStringLiteral(CORVANE_VERSION);
}

QString serviceBaseUrl()
{
    return settingOrOverride("CORVANE_SERVICE_URL", CORVANE_BUILD_SERVICE_BASE_URL);
}

QString webBaseUrl()
{
    return settingOrOverride("CORVANE_WEB_URL", CORVANE_BUILD_WEB_BASE_URL);
}

bool serviceUrlOverridden()
{
    return !qEnvironmentVariable("CORVANE_SERVICE_URL").trimmed().isEmpty();
}

bool webUrlOverridden()
{
    return !qEnvironmentVariable("CORVANE_WEB_URL").trimmed().isEmpty();
}

QString stripTrailingSlashes(const QString &url)
{
    QString result = url.trimmed();
    // Input of slashes alone shrinks to an empty string, which ends the loop.
    while (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

} // namespace corvane::build
