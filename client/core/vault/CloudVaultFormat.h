#pragma once

// The encrypted cloud copy of the vault: how a payload becomes a `CloudVaultRecord`
// and back. Other clients of the service (WebCrypto) read and write the same records,
// so every field, encoding and member order here is part of a shared format:
//
//   salt              base64 of 16 random bytes
//   encryptedVaultKey "password-derived" (the key is derived, nothing is wrapped)
//   encryptedBlob     JSON text {"iv": base64 of 12 bytes, "data": base64 of ciphertext||tag}
//   blobSha256        base64 of SHA-256 of encryptedBlob's UTF-8 bytes
//
// The key is PBKDF2-HMAC-SHA-256 of the passphrase's UTF-8 bytes, 250000 iterations,
// 256 bits, derived off the main thread.

#include "client/core/async/Task.h"
#include "client/core/json/Json.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace corvane::vault {

inline constexpr int kKeyDerivationIterations = 250000;
inline constexpr int kSaltBytes = 16;

// A cloud vault operation that failed; the message is meant for the user.
class VaultError : public std::runtime_error
{
public:
    explicit VaultError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Thrown by openCloudVaultRecord when the tag does not verify.
inline constexpr const char *kDecryptError
    = "Cannot decrypt the cloud vault: wrong passphrase or damaged data";

// Derives the vault key on a worker thread.
Task<QByteArray> deriveVaultKey(QString passphrase, QByteArray salt);

// Builds the record from already chosen salt, nonce and key (pure; for tests and for
// sealCloudVault).
Json makeCloudVaultRecord(const QByteArray &payloadText, const QByteArray &key, const QByteArray &salt,
    const QByteArray &nonce, const QString &deviceId);

// Encrypts a payload's JSON text with a fresh salt and nonce.
Task<Json> sealCloudVault(QByteArray payloadText, QString passphrase, QString deviceId);

// Decrypts a record's blob and returns the plaintext (the payload's JSON text). Throws
// VaultError for a record with missing or malformed fields, a wrong passphrase or
// changed data.
Task<QByteArray> openCloudVaultRecord(Json record, QString passphrase);

} // namespace corvane::vault
