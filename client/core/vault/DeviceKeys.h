#pragma once

// The device key pair of the cloud vault. The public key (a JSON Web Key) is kept in a
// table of the local storage file; the private key only in the OS credential store,
// which the host provides behind DeviceKeySecretStorage (never in plain storage).

#include "client/core/async/Task.h"
#include "client/core/json/Json.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct sqlite3;

namespace corvane::vault {

inline constexpr const char *kDeviceKeyId = "primary-device-key";
inline constexpr const char *kPublicKeyName = "primary-device-key:public";
inline constexpr const char *kPrivateKeyName = "primary-device-key:private";

struct SecretStorageResult
{
    bool ok = true;
    QString error;
};

class DeviceKeySecretStorage
{
public:
    virtual ~DeviceKeySecretStorage() = default;
    virtual Task<SecretStorageResult> savePrivateKey(QByteArray pkcs8) = 0;
};

// The "device-keys" table: key name -> JSON text.
class DeviceKeyTable
{
public:
    explicit DeviceKeyTable(sqlite3 *database);
    std::optional<Json> read(const QString &name) const;
    bool write(const QString &name, const Json &value);

private:
    sqlite3 *m_db;
};

} // namespace corvane::vault
