/*
 * Checks the crypto helpers and the cloud vault record format from the bottom up: first against
 * fixed answers and random round trips, then through whole records. Later tests use the primitives
 * as a yardstick, recomputing a vault key or a sealed blob by hand and comparing it with what the
 * vault functions return. Vault sealing, opening and key derivation yield tasks, which the tests
 * resolve with await. The last group hands JSON requests to a Node child process, so that records
 * and keys made on one side are used on the other.
 */
#include "client/core/crypto/Crypto.h"
#include "client/core/vault/CloudVaultFormat.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

using namespace corvane;
using namespace corvane::crypto;
using corvane::test::await;

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}
} // namespace

TEST(Crypto, KnownAnswers)
{
    EXPECT_EQ(sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 7914, section 11.
    EXPECT_EQ(pbkdf2Sha256("passwd", "salt", 1, 64).toHex(),
        "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // The published GCM test vectors 13 and 14 (AES-256, zero key and nonce).
    const QByteArray key(32, '\0'), nonce(12, '\0');
    // With an empty plaintext the output is just the 16-byte tag, hence 32 hex digits. The next
    // case has 16 bytes of ciphertext followed by the tag, hence 64.
    EXPECT_EQ(aesGcmEncrypt(key, nonce, {}).toHex(), "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_EQ(aesGcmEncrypt(key, nonce, QByteArray(16, '\0')).toHex(),
        "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(
        aesGcmDecrypt(key, nonce, hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")),
        QByteArray(16, '\0'));
}

// Flips single bits, then swaps the key, then the nonce, and finally truncates the input. Each
// must give an empty result rather than altered plaintext.
TEST(Crypto, AnyChangeToTheSealedDataOrKeyFailsDecryption)
{
    const QByteArray key = randomBytes(32), nonce = randomBytes(12);
    const QByteArray sealed = aesGcmEncrypt(key, nonce, "the secret");
    // GCM adds no padding: 10 bytes of text stay 10 bytes, and the 16-byte tag follows them.
    ASSERT_EQ(sealed.size(), 10 + 16);
    // Stops the test here if the untouched data does not open, since the failures expected below
    // would then prove nothing.
    ASSERT_EQ(aesGcmDecrypt(key, nonce, sealed), QByteArray("the secret"));
    // Offsets 0 and 9 are the first and last ciphertext bytes; 10 and 25 are the first and last
    // tag bytes.
    for (qsizetype at : { qsizetype(0), qsizetype(9), qsizetype(10), sealed.size() - 1 }) {
        QByteArray changed = sealed;
        changed[at] = char(changed[at] ^ 1);
        EXPECT_FALSE(aesGcmDecrypt(key, nonce, changed)) << "byte " << at;
    }
    EXPECT_FALSE(aesGcmDecrypt(randomBytes(32), nonce, sealed));
    EXPECT_FALSE(aesGcmDecrypt(key, randomBytes(12), sealed));
    // 15 bytes is one short of a tag, so this input must be refused on length, before any
    // ciphertext could exist.
    EXPECT_FALSE(aesGcmDecrypt(key, nonce, sealed.left(15)));
}

TEST(Crypto, UuidsAreRandomVersion4)
{
    // The fixed 4 is the version digit. The [89ab] digit carries the variant, whose top two bits
    // are 10. Upper-case hex would not match.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const QString a = randomUuid(), b = randomUuid();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

TEST(Crypto, KeyPairsAgreeOnASharedSecret)
{
    const EcKeyPair alice = generateP256KeyPair(), bob = generateP256KeyPair();
    EXPECT_EQ(stringField(alice.publicJwk, "kty"), "EC");
    EXPECT_EQ(stringField(alice.publicJwk, "crv"), "P-256");
    // 32 bytes are 256 bits, which need 43 base64url characters of 6 bits without trailing "=". A
    // coordinate with leading zero bytes must keep them, or the length would vary from key to key.
    EXPECT_EQ(stringField(alice.publicJwk, "x").size(), 43) << "32 bytes, padded, base64url";
    EXPECT_FALSE(alice.publicJwk.contains("d")) << "the public key holds no private part";
    const QByteArray secret = deriveP256SharedSecret(alice.privateKeyPkcs8, bob.publicJwk);
    EXPECT_EQ(secret.size(), 32);
    // Each side combines its own private key with the other's public key; both must reach the same
    // bytes.
    EXPECT_EQ(secret, deriveP256SharedSecret(bob.privateKeyPkcs8, alice.publicJwk));

    Json offCurve = bob.publicJwk;
    // Reusing x as y leaves a well-formed JWK whose point is, for practically every x, not on
    // P-256. Deriving from it must throw instead of returning a secret.
    offCurve["y"] = offCurve["x"];
    EXPECT_THROW(deriveP256SharedSecret(alice.privateKeyPkcs8, offCurve), CryptoError);
}

// The derivation runs on a worker thread: the event loop keeps turning meanwhile, so
// the window keeps repainting.
TEST(CloudVaultFormat, KeyDerivationLeavesTheEventLoopFree)
{
    int ticks = 0;
    QTimer timer;
    timer.setInterval(2);
    // The timer belongs to this thread, so it fires only while this thread's event loop runs. That
    // makes the count a measure of how free the loop was, and it needs no lock.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QElapsedTimer clock;
    clock.start();
    auto derivation = vault::deriveVaultKey("correct horse", "0123456789abcdef");
    // Checked before the loop gets a turn: a derivation done inline would already be finished
    // here.
    EXPECT_FALSE(derivation.isDone()) << "it must not run on the calling thread";
    const QByteArray key = await(derivation);
    const qint64 elapsed = clock.elapsed();
    std::cout << "[ measure  ] PBKDF2-HMAC-SHA-256 x250000: " << elapsed << " ms, " << ticks
              << " event-loop timer ticks meanwhile\n";
    // Pins the parameters: 250000 rounds, a 32-byte key, and the salt's characters used as they
    // are, without decoding. Changing any of them would leave existing records unopenable.
    EXPECT_EQ(key, pbkdf2Sha256("correct horse", "0123456789abcdef", 250000, 32));
    EXPECT_GE(ticks, 3);
}

namespace {

Task<Json> seal(const QByteArray &payload, const QString &passphrase)
{
    return vault::sealCloudVault(payload, passphrase, "device-1");
}

// Returns the message of the VaultError raised by opening, or an empty string if the record opens.
// Other exception types pass through and fail the test.
QString openError(Json record, const QString &passphrase)
{
    try {
        await(vault::openCloudVaultRecord(std::move(record), passphrase));
    } catch (const vault::VaultError &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(CloudVaultFormat, RecordHasTheSharedLayout)
{
    // Fixed key, salt and nonce make the record reproducible, so it can be compared exactly.
    const QByteArray key(32, 'k'), salt(16, 's'), nonce(12, 'n');
    const Json record = vault::makeCloudVaultRecord("{\"version\":1}", key, salt, nonce, "dev");
    // The names are collected in iteration order and compared as a sequence, so a reordered member
    // fails just as a missing one does.
    std::vector<std::string> names;
    for (const auto &[name, _] : record.items())
        names.push_back(name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "scopeType", "vaultVersion", "salt", "encryptedVaultKey", "encryptedBlob",
            "blobSha256", "deviceId" }));
    EXPECT_EQ(record["scopeType"], "user");
    EXPECT_EQ(record["vaultVersion"], 1);
    EXPECT_EQ(record["salt"], salt.toBase64().toStdString());
    EXPECT_EQ(record["encryptedVaultKey"], "password-derived");
    const QByteArray sealed = aesGcmEncrypt(key, nonce, "{\"version\":1}");
    // The blob is a string that holds JSON, compared character for character: iv first, then data,
    // with no spaces. The order matters because blobSha256 is taken over this very text, not over
    // the ciphertext.
    const std::string blob = "{\"iv\":\"" + nonce.toBase64().toStdString() + "\",\"data\":\""
        + sealed.toBase64().toStdString() + "\"}";
    EXPECT_EQ(record["encryptedBlob"], blob);
    EXPECT_EQ(record["blobSha256"], sha256(QByteArray::fromStdString(blob)).toBase64().toStdString());
    EXPECT_EQ(record["deviceId"], "dev");
}

TEST(CloudVaultFormat, SealsWithFreshSaltAndNonceAndOpensOnlyWithThePassphrase)
{
    const QByteArray payload = R"({"version":1,"credentials":{"c1":{"authType":1,"password":"pw"}}})";
    auto first = seal(payload, "pass phrase ü");
    // Same payload and passphrase as the first call, so any difference between the records has to
    // come from the salt and the nonce.
    auto second = seal(payload, "pass phrase ü");
    const Json a = await(first), b = await(second);
    EXPECT_NE(a["salt"], b["salt"]);
    EXPECT_NE(Json::parse(a["encryptedBlob"].get<std::string>())["iv"],
        Json::parse(b["encryptedBlob"].get<std::string>())["iv"]);
    EXPECT_EQ(await(vault::openCloudVaultRecord(a, "pass phrase ü")), payload);
    EXPECT_EQ(openError(a, "pass phrase u"), vault::kDecryptError);
}

TEST(CloudVaultFormat, DamagedRecordsAreRefusedWithAReason)
{
    const Json good = await(seal("{}", "pw"));
    Json blob = Json::parse(good["encryptedBlob"].get<std::string>());
    // The changed blob is dumped back to text because the record stores it as a string. blobSha256
    // keeps the value of the good blob.
    auto withBlob = [&](const Json &changed) {
        Json record = good;
        record["encryptedBlob"] = changed.dump();
        return record;
    };
    auto without = [&](const char *name) {
        Json record = good;
        record.erase(name);
        return record;
    };
    QByteArray data = QByteArray::fromBase64(QByteArray::fromStdString(blob["data"].get<std::string>()));
    // The payload "{}" gives 18 bytes, 2 of ciphertext and 16 of tag, so index 0 lies in the
    // ciphertext and the last index, 17, in the tag.
    data[0] = char(data[0] ^ 0x80);
    Json tamperedData = blob;
    tamperedData["data"] = data.toBase64().toStdString();
    // Decoded afresh from the good blob, so that this case carries the tag change alone and not
    // the ciphertext change above.
    data = QByteArray::fromBase64(QByteArray::fromStdString(blob["data"].get<std::string>()));
    data[data.size() - 1] = char(data[data.size() - 1] ^ 0x01);
    Json tamperedTag = blob;
    tamperedTag["data"] = data.toBase64().toStdString();
    Json noIv = blob;
    noIv.erase("iv");

    const struct
    {
        const char *what;
        Json record;
        QString error;
    } cases[] = {
        { "no salt", without("salt"), "Invalid credential vault: the record has no salt" },
        { "no blob", without("encryptedBlob"), "Invalid credential vault: the record has no encryptedBlob" },
        { "blob not JSON",
            [&] {
                Json r = good;
                r["encryptedBlob"] = "{";
                return r;
            }(),
            "Invalid credential vault: encryptedBlob is not a JSON object" },
        { "no iv", withBlob(noIv), "Invalid credential vault: encryptedBlob has no iv" },
        { "salt not base64",
            [&] {
                Json r = good;
                r["salt"] = "***";
                return r;
            }(),
            "Invalid credential vault: salt is not base64" },
        { "tampered ciphertext", withBlob(tamperedData), vault::kDecryptError },
        { "tampered tag", withBlob(tamperedTag), vault::kDecryptError },
        { "not an object", Json("record"), "Invalid credential vault: the record is not an object" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(openError(c.record, "pw"), c.error) << c.what;
}

// ---- WebCrypto interoperability, against Node's crypto.subtle ----

namespace {

// Sends one request on the peer's standard input and returns the JSON it prints. A missing node, a
// timeout or an unparsable answer throws, which fails the calling test; errors the peer reports as
// JSON are left to the caller.
Json askWebCrypto(const Json &request)
{
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty())
        throw std::runtime_error("node is not installed (./dev setup installs it)");
    QProcess process;
    process.start(node, { QStringLiteral(QT_TESTCASE_SOURCEDIR "/webcrypto_peer.mjs") });
    process.write(QByteArray::fromStdString(request.dump()));
    // Closing the channel gives the peer end of input, which tells it that the request is
    // complete.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        throw std::runtime_error("node did not answer");
    const QByteArray out = process.readAllStandardOutput();
    auto answer = parseJson(out);
    if (!answer)
        throw std::runtime_error(
            "node answered: " + out.toStdString() + process.readAllStandardError().toStdString());
    return *answer;
}

} // namespace

TEST(WebCryptoInterop, WebCryptoOpensOurRecord)
{
    const QByteArray payload
        = R"({"version":1,"exportedAt":"2026-01-01T00:00:00.000Z","credentials":{"c1":{"authType":1,"password":"pässwörd"}}})";
    const Json record = await(seal(payload, "pass phrase ü"));
    const Json answer
        = askWebCrypto({ { "mode", "open" }, { "record", record }, { "passphrase", "pass phrase ü" } });
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["plaintext"], payload.toStdString());
    EXPECT_EQ(answer["blobSha256"], record["blobSha256"]);
}

TEST(WebCryptoInterop, WeOpenWebCryptosRecord)
{
    const Json payload = { { "version", 1 },
        { "credentials", { { "c1", { { "authType", 2 }, { "privateKey", "-----BEGIN-----\nkey\n" } } } } } };
    const Json record = askWebCrypto({ { "mode", "seal" }, { "payload", payload },
        { "passphrase", "pass phrase ü" }, { "deviceId", "web" } });
    ASSERT_FALSE(record.contains("error")) << record.dump();
    const QByteArray plaintext = await(vault::openCloudVaultRecord(record, "pass phrase ü"));
    // Compared as parsed JSON, because whitespace and escaping may differ between the two
    // serializers.
    EXPECT_EQ(Json::parse(plaintext.toStdString()), payload);
    EXPECT_EQ(openError(record, "wrong"), vault::kDecryptError);
}

TEST(WebCryptoInterop, DeviceKeysAreUsableOnBothSides)
{
    const EcKeyPair ours = generateP256KeyPair();
    const Json answer = askWebCrypto({ { "mode", "key" }, { "jwk", ours.publicJwk } });
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    // Member order differs between WebCrypto implementations; the members must not.
    EXPECT_EQ(
        nlohmann::json::parse(answer["reexported"].dump()), nlohmann::json::parse(ours.publicJwk.dump()))
        << "WebCrypto exports the same JWK";
    // The peer's public key with our private key must give the secret the peer computed from our
    // public JWK.
    EXPECT_EQ(deriveP256SharedSecret(ours.privateKeyPkcs8, answer["peerJwk"]).toBase64().toStdString(),
        answer["sharedSecret"]);
}
