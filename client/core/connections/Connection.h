#pragma once

// The client's record of one SSH connection profile, the request bodies the registry
// sends for it, and the helpers every view uses to show it.

#include "client/core/json/Json.h"

#include <QString>

#include <optional>

namespace corvane {

enum class ConnectionState { DISCONNECTED = 0, CONNECTED = 1, CONNECTING = 2, FAILED = 3 };
enum class AuthType { PASSWORD = 1, PRIVATE_KEY = 2 };

// Local group name of the connections that have none.
inline constexpr const char *kDefaultGroup = "default";

struct Connection
{
    QString id;
    QString name;
    QString host;
    int port = 22;
    QString username;
    AuthType authType = AuthType::PASSWORD;
    ConnectionState status = ConnectionState::DISCONNECTED;
    bool encrypted = false;
    QString group = QString::fromLatin1(kDefaultGroup);
    bool compression = false;
    bool strictHostKeyCheck = true;
    bool jumpEnabled = false;
    std::optional<QString> jumpConnectionId;
    // Kept from the service's record so that an edit sends them back unchanged: an update
    // carries every field, and a missing one would reset the stored value.
    int connectTimeout = 30; // seconds, 5..120
    int keepaliveInterval = 60; // seconds, 0 (off)..300
    std::optional<QString> startupCommand;
    qint64 createdAt = 0; // milliseconds since the epoch
    qint64 updatedAt = 0;

    // The service's record; `group` is the locally stored group (already normalised),
    // `nowMs` stands in for a missing updatedAt.
    static Connection fromService(const Json &record, const QString &group, qint64 nowMs);
};

// The body of create, update and test. Secrets (password, privateKey, the jump host's)
// are only ever sent with a test; the registry strips them, and rememberCredential,
// before create and update.
struct ConnectionRequest
{
    std::optional<QString> connectionId;
    QString connectionName;
    QString host;
    int port = 22;
    QString username;
    AuthType authType = AuthType::PASSWORD;
    std::optional<QString> password;
    std::optional<QString> privateKey;
    int connectTimeout = 30; // seconds, 5..120
    int keepaliveInterval = 60; // seconds, 0 (off)..300
    std::optional<QString> startupCommand;
    bool compression = false;
    bool strictHostKeyCheck = true;
    bool jumpEnabled = false;
    std::optional<QString> jumpConnectionId;
    std::optional<QString> jumpPassword;
    std::optional<QString> jumpPrivateKey;
    std::optional<bool> rememberCredential;

    // The JSON body; without secrets and rememberCredential unless `withSecrets`.
    Json toJson(bool withSecrets) const;
};

// A group name as it is stored: trimmed; "", "默认分组", "Default group" and "default"
// all become "default".
QString normalizeConnectionGroup(const QString &group);

QString connectionTitle(const Connection &connection);
QString connectionSubtitle(const Connection &connection);
QString connectionOptionLabel(const Connection &connection);
QString connectionAddress(const Connection &connection);

// The JavaScript truth of a JSON value (Boolean(value)): false, 0, NaN, "", null and
// absent are false; everything else, objects and lists included, is true.
bool jsonTruthy(const Json &value);
// A date-time given as ISO 8601 text or as milliseconds; nullopt when it is neither.
std::optional<qint64> jsonTimeMs(const Json &value);

} // namespace corvane
