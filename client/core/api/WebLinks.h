#pragma once

// Links into the product web site, opened in the system browser. All are absolute
// URLs on the build's web-site base URL; the Chinese pages live under "/zh".

#include <QString>

namespace corvane::api {

inline constexpr const char *kAuthCallback = "tolvern://auth/callback";
inline constexpr const char *kLinkSource = "tolvern-client";

// Pages for webPageUrl().
namespace page {
inline constexpr const char *kAccountSettings = "/settings";
inline constexpr const char *kBilling = "/settings/billing";
inline constexpr const char *kHome = "/";
inline constexpr const char *kPrivacyPolicy = "/privacy-policy";
inline constexpr const char *kTermsOfService = "/terms-of-service";
} // namespace page

// "/zh/desktop-auth" or "/desktop-auth" ?redirect=tolvern://auth/callback[&request_id=]
QString desktopAuthUrl(const QString &language, const QString &requestId = {});
// "/zh/pricing" or "/pricing" ?source=tolvern-client
QString pricingUrl(const QString &language);
// "/zh" + path or path, ?source=tolvern-client
QString webPageUrl(const QString &language, const QString &path);

} // namespace corvane::api
