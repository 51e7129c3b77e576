#pragma once

// Keeps the cloud vault's device private key in the OS credential store (PKCS#8 DER as
// base64 text), the native counterpart of a non-exportable key object.

#include "CredentialStore.h"

#include "client/core/vault/DeviceKeys.h"

namespace corvane::host {

class CredentialDeviceKeyStorage : public vault::DeviceKeySecretStorage
{
public:
    static constexpr const char *kService = "org.corvane.vault.device-keys";

    explicit CredentialDeviceKeyStorage(CredentialStore *store)
        : m_store(store)
    {
    }

    Task<vault::SecretStorageResult> savePrivateKey(QByteArray pkcs8) override;

private:
    CredentialStore *m_store;
};

} // namespace corvane::host
