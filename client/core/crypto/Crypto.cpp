/*
 * Wraps OpenSSL calls for random data, hashing, key derivation, AES-GCM and P-256 key agreement in
 * functions that take and return byte arrays. The functions keep no state between calls: each
 * builds the contexts it needs and holds them in owning pointers, so a throw or early return still
 * frees them. A failed OpenSSL call becomes a CryptoError through check, except in aesGcmDecrypt,
 * which answers nullopt. For key agreement, one side's generateP256KeyPair supplies the public JWK
 * that the other side passes to deriveP256SharedSecret with its own private key.
 */
#include "Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QRandomGenerator>
#include <QUuid>

#include <memory>

namespace corvane::crypto {

namespace {

// The free function is a template argument, so the deleter has no state. unique_ptr does not call
// it for null, so a failed allocation can be stored first and checked afterwards.
template<auto Free> struct Deleter
{
    template<typename T> void operator()(T *p) const { Free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// data() detaches a shared array first, so writing through this pointer cannot change another
// copy. The const overload below reads without copying.
unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}
const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// Callers chain steps with && in the argument, so the first failing step stops those after it
// before this throws.
void check(bool ok, const char *what)
{
    if (!ok)
        throw CryptoError(what);
}

QByteArray base64Url(const QByteArray &data)
{
    // JWK members use the URL alphabet without padding: 32 bytes become 43 characters.
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray coordinate(const EVP_PKEY *key, const char *name)
{
    BIGNUM *raw = nullptr;
    check(EVP_PKEY_get_bn_param(key, name, &raw) == 1, "cannot read the public key");
    // The call above allocated the number, so it is given an owner before the next check can
    // throw.
    BigNum value(raw);
    QByteArray out(32, '\0');
    // Padding keeps the leading zero bytes. A coordinate whose top byte is 0 would otherwise come
    // out as 31 bytes and no longer be a valid JWK coordinate.
    check(BN_bn2binpad(value.get(), bytes(out), 32) == 32, "cannot read the public key");
    return out;
}

PKey publicKeyFromJwk(const Json &jwk)
{
    if (!jwk.is_object() || stringField(jwk, "kty") != QLatin1String("EC")
        || stringField(jwk, "crv") != QLatin1String("P-256"))
        throw CryptoError("not a P-256 public key");
    const auto decode = [&](const char *name) {
        // Without the abort option Qt skips characters outside the alphabet, and a damaged
        // coordinate could still decode to something.
        const auto result = QByteArray::fromBase64Encoding(stringField(jwk, name).toLatin1(),
            QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!result || result.decoded.size() != 32)
            throw CryptoError("not a P-256 public key");
        return result.decoded;
    };
    // The uncompressed point form: the byte 04, then x and y, 65 bytes in all.
    QByteArray point = QByteArray(1, '\x04') + decode("x") + decode("y");
    ParamBuild build(OSSL_PARAM_BLD_new());
    check(build
            && OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1
            && OSSL_PARAM_BLD_push_octet_string(
                   build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())
                == 1,
        "cannot build the public key");
    // The builder holds just a pointer to `point` until this call copies the bytes, so `point`
    // must stay alive and unchanged up to here.
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1
            && EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
        "not a P-256 public key");
    PKey key(raw);
    // fromdata does not check that the point lies on the curve.
    PKeyCtx checkCtx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    check(checkCtx && EVP_PKEY_public_check(checkCtx.get()) == 1, "not a P-256 public key");
    return key;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    // A failure throws, so the zero-filled buffer is never handed out as random data.
    check(RAND_bytes(bytes(out), count) == 1, "the random generator failed");
    return out;
}

QString randomUuid()
{
    // Ids come from the operating system's generator (getrandom on Linux), which is as
    // unpredictable as OpenSSL's and costs nothing to start: the first RAND_bytes sets
    // up OpenSSL's providers and random pool, megabytes of a program that needs no other
    // cryptography until the user works with the vault.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray raw(reinterpret_cast<const char *>(words), sizeof words);
    // The masks overwrite six of the 128 random bits and leave 122: 0xAB in byte 6 becomes 0x4B,
    // and 0xFF in byte 8 becomes 0xBF.
    raw[6] = char((raw[6] & 0x0F) | 0x40); // version 4
    raw[8] = char((raw[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces);
}

QByteArray sha256(const QByteArray &data)
{
    QByteArray out(32, '\0');
    unsigned int length = 0;
    check(EVP_Digest(data.constData(), size_t(data.size()), bytes(out), &length, EVP_sha256(), nullptr) == 1,
        "SHA-256 failed");
    return out;
}

// The same password bytes, salt, iteration count and length always give the same key, so whoever
// needs the key again must keep the salt and count.
QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int keyBytes)
{
    QByteArray key(keyBytes, '\0');
    check(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()),
              iterations, EVP_sha256(), keyBytes, bytes(key))
            == 1,
        "key derivation failed");
    return key;
}

// The caller supplies the nonce and must never use one twice with the same key, since GCM then
// loses both secrecy and integrity. Ten bytes of plaintext give 26 bytes of output; empty
// plaintext gives the tag alone.
QByteArray aesGcmEncrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &plaintext)
{
    check(key.size() == kAesKeyBytes && nonce.size() == kGcmNonceBytes, "wrong AES-GCM key or nonce size");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(plaintext.size() + kGcmTagBytes, '\0');
    int length = 0, finalLength = 0;
    // The tag exists only after the final step, so it is fetched last and written directly behind
    // the ciphertext.
    check(ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1
            && EVP_EncryptUpdate(ctx.get(), bytes(out), &length, bytes(plaintext), int(plaintext.size())) == 1
            && EVP_EncryptFinal_ex(ctx.get(), bytes(out) + length, &finalLength) == 1
            && EVP_CIPHER_CTX_ctrl(
                   ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, bytes(out) + length + finalLength)
                == 1,
        "encryption failed");
    out.resize(length + finalLength + kGcmTagBytes);
    return out;
}

std::optional<QByteArray> aesGcmDecrypt(
    const QByteArray &key, const QByteArray &nonce, const QByteArray &sealed)
{
    // Input shorter than a tag would make the ciphertext length below negative. Exactly 16 bytes
    // is allowed and stands for an empty plaintext.
    if (key.size() != kAesKeyBytes || nonce.size() != kGcmNonceBytes || sealed.size() < kGcmTagBytes)
        return std::nullopt;
    const qsizetype cipherLength = sealed.size() - kGcmTagBytes;
    QByteArray tag = sealed.right(kGcmTagBytes);
    QByteArray out(cipherLength, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0, finalLength = 0;
    // The update step writes plaintext before anything is verified; the tag is compared in the
    // final step and must be set before it. On failure the unverified bytes are therefore wiped,
    // not returned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(sealed), int(cipherLength)) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, bytes(tag)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(out) + length, &finalLength) != 1) {
        wipe(out);
        return std::nullopt;
    }
    out.resize(length + finalLength);
    return out;
}

EcKeyPair generateP256KeyPair()
{
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(bool(key), "key generation failed");
    Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
    check(bool(info), "key export failed");
    // With a null target the call only measures the encoding, so the buffer can be sized before
    // the second call fills it.
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    check(length > 0, "key export failed");
    EcKeyPair pair;
    pair.privateKeyPkcs8.resize(length);
    // The encoder advances the pointer it is given, hence a separate cursor.
    unsigned char *cursor = bytes(pair.privateKeyPkcs8);
    check(i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) == length, "key export failed");
    // Member order as WebCrypto exports it.
    pair.publicJwk = Json::object();
    pair.publicJwk["crv"] = "P-256";
    pair.publicJwk["ext"] = true;
    pair.publicJwk["key_ops"] = Json::array();
    pair.publicJwk["kty"] = "EC";
    pair.publicJwk["x"] = base64Url(coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_X)).toStdString();
    pair.publicJwk["y"] = base64Url(coordinate(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y)).toStdString();
    return pair;
}

QByteArray deriveP256SharedSecret(const QByteArray &privateKeyPkcs8, const Json &peerPublicJwk)
{
    const unsigned char *cursor = bytes(privateKeyPkcs8);
    PKey own(d2i_AutoPrivateKey(nullptr, &cursor, long(privateKeyPkcs8.size())));
    check(bool(own), "not a private key");
    PKey peer = publicKeyFromJwk(peerPublicJwk);
    PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    // The first derive call reports the size needed and the second writes the secret and sets
    // `length` to the bytes produced. The result is the raw agreed value, with no hash or key
    // derivation applied.
    size_t length = 0;
    check(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1
            && EVP_PKEY_derive(ctx.get(), nullptr, &length) == 1,
        "key agreement failed");
    QByteArray secret(qsizetype(length), '\0');
    check(EVP_PKEY_derive(ctx.get(), bytes(secret), &length) == 1, "key agreement failed");
    secret.resize(qsizetype(length));
    return secret;
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
// released. The array ends empty in either case.
void wipe(QByteArray &secret)
{
    // Only a buffer this array owns alone: writing through data() would otherwise copy
    // it first and wipe the copy.
    if (secret.isDetached())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

} // namespace corvane::crypto
