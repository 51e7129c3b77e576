#pragma once

// The secret of one connection, as the vault keeps it: its JSON text is what the host
// vault stores and what the encrypted cloud copy carries, so members keep the order
// authType, password, privateKey, passphrase and absent ones are left out.

#include "client/core/json/Json.h"

#include <QString>

#include <optional>

namespace corvane::vault {

struct StoredCredential
{
    int authType = 1; // 1 password, 2 private key
    std::optional<QString> password;
    std::optional<QString> privateKey;
    // Opens an encrypted private key; kept only when the user chose to remember it.
    std::optional<QString> passphrase;

    bool hasSecret() const
    {
        return (password && !password->isEmpty()) || (privateKey && !privateKey->isEmpty());
    }
    Json toJson() const;
    // nullopt when `value` is not an object with a numeric authType.
    static std::optional<StoredCredential> fromJson(const Json &value);
    friend bool operator==(const StoredCredential &, const StoredCredential &) = default;
};

// What a connection form or request hands to saveConnectionCredential.
struct CredentialInput
{
    int authType = 1;
    std::optional<QString> password;
    std::optional<QString> privateKey;
    std::optional<bool> rememberCredential; // only an explicit false forgets on exit
};

bool hasCredentialInput(const CredentialInput &input);

// The connection fields the cloud copy lists next to the credentials.
struct VaultConnection
{
    QString connectionId;
    QString connectionName;
    QString host;
    int port = 22;
    QString username;
    int authType = 1;
};

} // namespace corvane::vault
