/*
 * Fetches recent audit entries and turns one entry into display text. The coroutine returns the
 * raw JSON objects, and auditRow later formats them for a given language, so a change of language
 * needs no new request. Missing fields and unreadable times become empty text or a dash instead of
 * an error.
 */
#include "AuditLog.h"

#include "client/core/api/ApiEnvelope.h"
#include "client/core/api/Endpoints.h"

#include <QDateTime>
#include <QLocale>

namespace corvane::shell {

Task<QList<Json>> fetchRecentAuditLogs(api::ServiceClient *client, int limit)
{
    QList<Json> entries;
    if (!client)
        co_return entries;
    // Named locals: GCC 12 mishandles temporaries built inside a co_await expression.
    Json query = Json::object();
    query["limit"] = std::to_string(limit);
    const std::optional<Json> noBody;
    const api::ApiEnvelope reply = co_await client->call(api::endpoint::recentAuditLogs, noBody, query);
    if (!reply.ok() || !reply.data.is_array())
        co_return entries;
    // Elements that are not objects are dropped, so the list can be shorter than the reply.
    for (const Json &entry : reply.data) {
        if (entry.is_object())
            entries.append(entry);
    }
    co_return entries;
}

QString localDateTime(const QString &isoText, const QString &language)
{
    if (isoText.isEmpty())
        return {};
    // The form with milliseconds is tried first, then the plain one.
    QDateTime when = QDateTime::fromString(isoText, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(isoText, Qt::ISODate);
    if (!when.isValid())
        return {};
    // A text ending in Z is converted: 09:24:18Z shows as 17:24:18 on a machine at UTC+8. One
    // without an offset is already read as local time.
    when = when.toLocalTime();
    if (language == QLatin1String("en-US"))
        return QLocale(QLocale::English, QLocale::UnitedStates)
            .toString(when, QStringLiteral("M/d/yyyy, h:mm:ss AP"));
    return QLocale(QLocale::Chinese, QLocale::China).toString(when, QStringLiteral("yyyy/M/d HH:mm:ss"));
}

AuditRow auditRow(const Json &entry, const QString &language)
{
    AuditRow row;
    row.result = api::jsonText(entry.is_object() && entry.contains("result") ? entry["result"] : Json());
    // The match is exact and case-sensitive; other results, an empty one included, get the accent
    // tone.
    row.tone = row.result == QLatin1String("SUCCESS") ? QStringLiteral("success")
        : row.result == QLatin1String("BLOCKED")      ? QStringLiteral("danger")
                                                      : QStringLiteral("accent");
    auto field = [&entry](const char *name) {
        return entry.is_object() && entry.contains(name) ? api::jsonText(entry[name]) : QString();
    };
    auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    row.actionType = field("actionType");
    row.createdAt = localDateTime(field("createdAt"), language);
    // Passing the three values in one arg call replaces the markers in a single pass, so a value
    // that itself contains "%2" is left alone.
    row.meta = QStringLiteral("user: %1 · conn: %2 · ip: %3")
                   .arg(orDash(field("userId")), orDash(field("connectionId")), orDash(field("ipAddress")));
    row.detail = field("detail");
    return row;
}

} // namespace corvane::shell
