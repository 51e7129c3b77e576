#pragma once

// The cryptography of the cloud vault and the device key, on OpenSSL 3. Every output
// is byte-compatible with WebCrypto (other clients of the service use it): AES-GCM
// output is the ciphertext followed by the 16-byte tag, and a P-256 public key is a
// JSON Web Key with 32-byte coordinates.

#include "client/core/json/Json.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace corvane::crypto {

class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kAesKeyBytes = 32;
inline constexpr int kGcmNonceBytes = 12;
inline constexpr int kGcmTagBytes = 16;

QByteArray randomBytes(int count);
// A random version-4 UUID in its lower-case text form.
QString randomUuid();
QByteArray sha256(const QByteArray &data);

// PBKDF2 with HMAC-SHA-256. Blocking: 250000 iterations take tens of milliseconds, so
// callers on the main thread run it through runInBackground.
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int keyBytes);

// AES-256-GCM with a 12-byte nonce, no additional data; returns ciphertext || tag.
QByteArray aesGcmEncrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext);
// nullopt when the tag does not verify (wrong key, or the data was changed).
std::optional<QByteArray> aesGcmDecrypt(
    const QByteArray &key, const QByteArray &nonce, const QByteArray &sealed);

// An ECDH key pair on P-256: the private key as PKCS#8 DER (for the OS credential
// store only) and the public key as a JSON Web Key in WebCrypto's export form.
struct EcKeyPair
{
    QByteArray privateKeyPkcs8;
    Json publicJwk;
};
EcKeyPair generateP256KeyPair();

// The ECDH shared secret (32 bytes) of our private key and a peer's public JWK.
QByteArray deriveP256SharedSecret(const QByteArray &privateKeyPkcs8, const Json &peerPublicJwk);

// Overwrites a secret's bytes before the buffer is let go.
void wipe(QByteArray &secret);

} // namespace corvane::crypto
