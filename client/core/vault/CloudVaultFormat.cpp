/*
 * Turns a payload text into an encrypted record and back with a key derived from a passphrase.
 * Sealing draws a salt, derives the key, draws a nonce and builds the record; opening checks and
 * decodes the fields, derives the same key from the stored salt and decrypts. The iv and data sit
 * inside a JSON text that is itself a string field of the record, so opening parses twice.
 * Malformed input and failed decryption surface as VaultError.
 */
#include "CloudVaultFormat.h"

#include "client/core/async/Background.h"
#include "client/core/crypto/Crypto.h"

namespace corvane::vault {

namespace {

// A non-object is mapped to end(), so it fails with the same message as a missing or non-text
// field.
QByteArray decodeBase64Field(const Json &object, const char *name, const char *owner)
{
    auto it = object.is_object() ? object.find(name) : object.end();
    if (it == object.end() || !it->is_string())
        throw VaultError(QStringLiteral("Invalid credential vault: %1 has no %2")
                             .arg(QLatin1String(owner), QLatin1String(name)));
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(it->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw VaultError(
            QStringLiteral("Invalid credential vault: %1 is not base64").arg(QLatin1String(name)));
    return decoded.decoded;
}

} // namespace

Task<QByteArray> deriveVaultKey(QString passphrase, QByteArray salt)
{
    // The lambda owns its copies, so the worker does not depend on the caller's variables; it is
    // mutable so that the password bytes can be wiped after use.
    return runInBackground([password = passphrase.toUtf8(), salt]() mutable {
        QByteArray key = crypto::pbkdf2Sha256(password, salt, kKeyDerivationIterations, crypto::kAesKeyBytes);
        crypto::wipe(password);
        return key;
    });
}

Json makeCloudVaultRecord(const QByteArray &payloadText, const QByteArray &key, const QByteArray &salt,
    const QByteArray &nonce, const QString &deviceId)
{
    const QByteArray sealed = crypto::aesGcmEncrypt(key, nonce, payloadText);
    Json blob = Json::object();
    blob["iv"] = nonce.toBase64().toStdString();
    blob["data"] = sealed.toBase64().toStdString();
    // Serialized once, because the hash must cover exactly the bytes stored in encryptedBlob.
    const QByteArray blobText = dumpJsonUtf8(blob);

    Json record = Json::object();
    record["scopeType"] = "user";
    record["vaultVersion"] = 1;
    record["salt"] = salt.toBase64().toStdString();
    record["encryptedVaultKey"] = "password-derived";
    record["encryptedBlob"] = blobText.toStdString();
    record["blobSha256"] = crypto::sha256(blobText).toBase64().toStdString();
    record["deviceId"] = toStd(deviceId);
    return record;
}

Task<Json> sealCloudVault(QByteArray payloadText, QString passphrase, QString deviceId)
{
    const QByteArray salt = crypto::randomBytes(kSaltBytes);
    QByteArray key = co_await deriveVaultKey(std::move(passphrase), salt);
    // AES-GCM must not see the same nonce twice under one key, so a new one is drawn for each
    // seal.
    const QByteArray nonce = crypto::randomBytes(crypto::kGcmNonceBytes);
    Json record = makeCloudVaultRecord(payloadText, key, salt, nonce, deviceId);
    crypto::wipe(key);
    crypto::wipe(payloadText);
    co_return record;
}

Task<QByteArray> openCloudVaultRecord(Json record, QString passphrase)
{
    if (!record.is_object())
        throw VaultError(QStringLiteral("Invalid credential vault: the record is not an object"));
    const QByteArray salt = decodeBase64Field(record, "salt", "the record");
    auto blobIt = record.find("encryptedBlob");
    if (blobIt == record.end() || !blobIt->is_string())
        throw VaultError(QStringLiteral("Invalid credential vault: the record has no encryptedBlob"));
    const auto blob = parseJson(QByteArray::fromStdString(blobIt->get<std::string>()));
    if (!blob || !blob->is_object())
        throw VaultError(QStringLiteral("Invalid credential vault: encryptedBlob is not a JSON object"));
    // Both fields are decoded before the key is derived, so a malformed record fails without the
    // cost of 250000 iterations.
    const QByteArray nonce = decodeBase64Field(*blob, "iv", "encryptedBlob");
    const QByteArray sealed = decodeBase64Field(*blob, "data", "encryptedBlob");

    QByteArray key = co_await deriveVaultKey(std::move(passphrase), salt);
    auto plaintext = crypto::aesGcmDecrypt(key, nonce, sealed);
    crypto::wipe(key);
    // A failed tag check looks the same for a wrong passphrase and for altered data, hence one
    // message for both.
    if (!plaintext)
        throw VaultError(QString::fromLatin1(kDecryptError));
    co_return std::move(*plaintext);
}

} // namespace corvane::vault
