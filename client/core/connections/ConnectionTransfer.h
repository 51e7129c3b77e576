#pragma once

// The connection export file and the reading of import files. The file carries the
// profile fields and the local group, never an id, a state or (on export) a secret.

#include "Connection.h"

#include "client/core/vault/StoredCredential.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace corvane {

// {"version": 1, "exportedAt": ISO time in UTC, "connections": [...]}, in list order. A
// jump host is named by its connection name ("jumpConnectionName"), which the importing
// device resolves; the id beside it ("jumpConnectionId", kept for readers that know only
// it) means something on this device alone.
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
    // connectionName, host, port, username, authType; jumpEnabled false. The jump host is
    // set once every entry exists, because it may be one of them.
    Json createBody;
    QString group; // normalised
    std::optional<vault::CredentialInput> credential; // only when the entry carries a secret
    bool jumpEnabled = false;
    QString jumpConnectionName; // trimmed; empty in files of older versions
    QString jumpConnectionId; // as the exporting device knew it

    QString name() const;
    // Whether `connection` is the profile this entry describes (an import run twice).
    bool describes(const Connection &connection) const;
};

// One entry as it will be created; nullopt when it cannot be (no host, user name or
// name, a port outside 1..65535, or not an object).
std::optional<ImportEntry> readImportEntry(const Json &entry);

} // namespace corvane
