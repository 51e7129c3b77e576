#pragma once

// The account's recent audit entries, as the settings dialog lists them.

#include "client/core/api/ServiceClient.h"
#include "client/core/async/Task.h"
#include "client/core/json/Json.h"

#include <QList>
#include <QString>

namespace corvane::shell {

// GET /api/v1/audit_logs/recent?limit=N. Any failure gives an empty list.
Task<QList<Json>> fetchRecentAuditLogs(api::ServiceClient *client, int limit = 20);

// One entry as the list draws it.
struct AuditRow
{
    QString result;
    QString tone; // "success" for SUCCESS, "danger" for BLOCKED, else "accent"
    QString actionType;
    QString createdAt; // local date and time in the language's locale; "" when absent
    QString meta; // "user: … · conn: … · ip: …", "-" for what is absent
    QString detail; // line breaks kept
};
AuditRow auditRow(const Json &entry, const QString &language);

// An ISO date-time as local date and time: "5/27/2026, 9:24:18 AM" for "en-US",
// "2026/5/27 09:24:18" otherwise. "" when it does not parse.
QString localDateTime(const QString &isoText, const QString &language);

} // namespace corvane::shell
