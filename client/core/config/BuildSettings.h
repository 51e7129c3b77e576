#pragma once

// The build's fixed settings: edition, distribution and the two base URLs. The base
// URLs come from CMake cache settings; for development and tests the environment
// variables CORVANE_SERVICE_URL and CORVANE_WEB_URL replace them. Every trailing "/"
// is removed when a URL is read.

#include <QString>

namespace corvane::build {

inline constexpr const char *kEdition = "international";
inline constexpr const char *kDistribution = "direct";
inline constexpr const char *kProductName = "Corvane Desktop";
inline constexpr const char *kIdentifier = "org.corvane";

QString version();
QString serviceBaseUrl();
QString webBaseUrl();
// True when the development override replaces the compiled-in URL in this run.
bool serviceUrlOverridden();
bool webUrlOverridden();

// "https://x.org///" -> "https://x.org"; surrounding blanks are dropped too.
QString stripTrailingSlashes(const QString &url);

} // namespace corvane::build
