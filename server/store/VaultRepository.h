#pragma once

// The cloud copy of the credential vault and the devices' public keys. The vault record
// is stored as the client sent it: it is encrypted on the device and the service never
// sees a key that opens it.

#include "server/util/Json.h"

#include <string>

namespace corvane::server {

class Database;

class VaultRepository
{
public:
    explicit VaultRepository(Database &db);

    // The stored `CloudVaultRecord` with its `updatedAt`, or null.
    Json vault();
    // Checks and stores a record; returns the stored record, or null with `error` set.
    Json saveVault(const Json &record, std::string &error);
    // Stores a `DeviceKeyRecord`; returns every stored device key, or null with `error`.
    Json saveDeviceKey(const Json &record, std::string &error);

private:
    Database &m_db;
};

} // namespace corvane::server
