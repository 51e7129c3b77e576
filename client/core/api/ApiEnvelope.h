#pragma once

// The reply of every workspace-service call, and of every failure the client makes of
// a request: `code` "0000" is success; anything else is a failure whose `info` is shown.

#include "client/core/json/Json.h"

#include <QString>

namespace corvane::api {

namespace code {
inline constexpr const char *kSuccess = "0000";
inline constexpr const char *kTimeout = "TIMEOUT";
inline constexpr const char *kNetworkError = "NETWORK_ERROR";
inline constexpr const char *kCancelled = "CANCELLED";
inline constexpr const char *kUnauthorized = "401";
} // namespace code

struct ApiEnvelope
{
    QString code;
    QString info;
    Json data; // null in every envelope the client makes itself
    // The whole parsed reply, for the few callers that read members beyond the three.
    Json raw;

    bool ok() const { return code == QLatin1String(code::kSuccess); }

    static ApiEnvelope failure(const QString &code, const QString &info)
    {
        return { code, info, nullptr, nullptr };
    }
    // A parsed service reply as it is. A reply that is not an object has no code and
    // therefore reads as a failure.
    static ApiEnvelope fromReply(const Json &reply);
};

// A JSON value as JavaScript's String() would show it, with absent and null as ""
// (numbers without a trailing ".0", booleans as "true"/"false").
QString jsonText(const Json &value);

// Whether a parsed reply says the token was rejected: its code (lower-cased) is "401",
// "unauthorized", "invalid_token" or "token_expired", or its info contains "token
// expired", "invalid token" or "unauthorized" in any letter case.
bool isTokenRejected(const Json &reply);

} // namespace corvane::api
