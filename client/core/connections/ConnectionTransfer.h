#pragma once

// The connection export file and the reading of import files. The file carries the
// profile fields and the local group, never an id, a state or (on export) a secret.

#include "Connection.h"

#include "client/core/vault/StoredCredential.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace corvane {

// {"version": 1, "exportedAt": ISO time in UTC, "connections": [...]}, in list order.
Json buildConnectionExport(const QList<Connection> &connections, const QDateTime &now);

// UTC time as ISO 8601 with milliseconds and "Z" (2026-01-05T09:30:00.000Z).
QString isoTimeUtc(const QDateTime &time);

struct ImportList
{
    enum class Error { None, InvalidJson, ArrayMissing };
    Error error = Error::None;
    Json entries = Json::array();
};

// The entries of an import file: the parsed value when it is a list, else its
// "connections" member.
ImportList readImportList(const QString &text);

struct ImportEntry
{
    Json createBody; // connectionName, host, port, username, authType, jumpEnabled[, jumpConnectionId]
    QString group; // normalised
    std::optional<vault::CredentialInput> credential; // only when the entry carries a secret
};

// One entry as it will be created; nullopt when it cannot be (no host, user name or
// name, a port outside 1..65535, or not an object).
std::optional<ImportEntry> readImportEntry(const Json &entry);

} // namespace corvane
