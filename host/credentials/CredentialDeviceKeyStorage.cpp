/*
 * Encodes the private key as base64, writes it to the credential store and turns the reply into a
 * storage result.
 */
#include "CredentialDeviceKeyStorage.h"

#include "client/core/crypto/Crypto.h"

namespace corvane::host {

Task<vault::SecretStorageResult> CredentialDeviceKeyStorage::savePrivateKey(QByteArray pkcs8)
{
    QByteArray text = pkcs8.toBase64();
    crypto::wipe(pkcs8);
    const CredentialReply reply = co_await m_store->write(
        QString::fromLatin1(kService), QString::fromLatin1(vault::kPrivateKeyName), text);
    // Wiped after the awaited write, which needs the text.
    crypto::wipe(text);
    co_return vault::SecretStorageResult { reply.ok(), reply.error };
}

} // namespace corvane::host
