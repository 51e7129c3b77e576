/*
 * Reduces a parsed reply to the text and data that callers test. The envelope and the token check
 * both read members through one helper, which turns whatever JSON type arrives into text, so a
 * numeric 401 and the string "401" compare alike. A reply that is not an object gives empty text.
 */
#include "ApiEnvelope.h"

#include <cmath>

namespace corvane::api {

QString jsonText(const Json &value)
{
    if (value.is_null() || value.is_discarded())
        return {};
    if (value.is_string())
        return fromStd(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // JavaScript prints whole numbers without a fraction: 2.0 -> "2".
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e21)
            return QString::number(qint64(number));
        if (!std::isfinite(number))
            return std::isnan(number)
                ? QStringLiteral("NaN")
                : (number > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
    }
    // Integers, fractions, arrays and objects end here as their JSON text: 401 gives "401", 2.5
    // gives "2.5".
    return fromStd(value.dump());
}

namespace {
QString member(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it == object.end() ? QString() : jsonText(*it);
}
} // namespace

ApiEnvelope ApiEnvelope::fromReply(const Json &reply)
{
    ApiEnvelope envelope { member(reply, "code"), member(reply, "info"), nullptr, reply };
    if (reply.is_object()) {
        // Without this member data stays null, while a missing code stays empty and so never reads
        // as success.
        if (auto it = reply.find("data"); it != reply.end())
            envelope.data = *it;
    }
    return envelope;
}

bool isTokenRejected(const Json &reply)
{
    const QString code = member(reply, "code").toLower();
    const QString info = member(reply, "info").toLower();
    static const QLatin1String kCodes[] = { QLatin1String("401"), QLatin1String("unauthorized"),
        QLatin1String("invalid_token"), QLatin1String("token_expired") };
    for (const auto &rejected : kCodes)
        if (code == rejected)
            return true;
    // The code must match whole, but info matches on a part: "Error: Invalid token supplied"
    // counts as rejected.
    return info.contains(QLatin1String("token expired")) || info.contains(QLatin1String("invalid token"))
        || info.contains(QLatin1String("unauthorized"));
}

} // namespace corvane::api
