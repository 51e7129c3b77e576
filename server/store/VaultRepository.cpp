/*
 * Keeps one encrypted vault record for the account and a list of device public keys. Incoming
 * records are checked field by field before anything is written, and a refusal returns null with
 * the reason in `error`. The time of the last save lives in its own column and is added to the
 * JSON only on the way out.
 */
#include "server/store/VaultRepository.h"

#include "server/db/Database.h"
#include "server/util/Crypto.h"
#include "server/util/Time.h"

namespace corvane::server {

namespace {
constexpr std::size_t kMaxField = 512 * 1024;

// is_string() has to come before get_ref(), which throws on another type. Sizes are counted in
// bytes, and an empty string counts as missing.
bool isText(const Json &record, const char *key, std::size_t maxSize = kMaxField)
{
    auto it = record.find(key);
    return it != record.end() && it->is_string() && !it->get_ref<const std::string &>().empty()
        && it->get_ref<const std::string &>().size() <= maxSize;
}
} // namespace

VaultRepository::VaultRepository(Database &db)
    : m_db(db)
{
}

Json VaultRepository::vault()
{
    auto guard = m_db.lock();
    Statement s(m_db.handle(), "SELECT record_json, updated_at FROM credential_vault WHERE scope = 'user'");
    if (!s.step())
        return nullptr;
    // A stored text that does not parse to an object is reported like a missing vault, as null, so
    // callers have a single case to handle.
    auto record = parseJson(s.text(0));
    if (!record || !record->is_object())
        return nullptr;
    (*record)["updatedAt"] = isoTime(s.integer(1));
    return *record;
}

Json VaultRepository::saveVault(const Json &body, std::string &error)
{
    if (!body.is_object()) {
        error = "Vault record must be a JSON object";
        return nullptr;
    }
    // Checked in this order, and the first field that fails is the one named. The code further
    // down reads these fields as strings without testing them again.
    for (const char *key : { "salt", "encryptedVaultKey", "encryptedBlob", "blobSha256", "deviceId" }) {
        if (!isText(body, key)) {
            error = std::string("Vault record field ") + key + " is missing or too large";
            return nullptr;
        }
    }
    // Only whole JSON numbers pass: 3 is accepted, while 3.0 and "3" are refused.
    if (!body.contains("vaultVersion") || !body["vaultVersion"].is_number_integer()) {
        error = "Vault record field vaultVersion must be a number";
        return nullptr;
    }
    // A digest that does not match its blob means the upload was damaged on the way;
    // storing it would replace a good cloud copy with one that can never be opened.
    const std::string &blob = body["encryptedBlob"].get_ref<const std::string &>();
    // The hash covers the text of encryptedBlob exactly as sent, without decoding it first, and is
    // compared in base64, not hex. A client has to compute blobSha256 the same way.
    if (base64(sha256(blob)) != body["blobSha256"].get<std::string>()) {
        error = "Vault record digest does not match its encrypted blob";
        return nullptr;
    }
    // Built from named fields, so anything else in the body is dropped. A new field must be added
    // here or it will not survive a save.
    Json stored = {
        { "scopeType", "user" },
        { "vaultVersion", body["vaultVersion"] },
        { "salt", body["salt"] },
        { "encryptedVaultKey", body["encryptedVaultKey"] },
        { "encryptedBlob", body["encryptedBlob"] },
        { "blobSha256", body["blobSha256"] },
        { "deviceId", body["deviceId"] },
    };
    std::int64_t now = nowMs();
    // The scope is fixed to 'user', so a second save replaces the first and there is never more
    // than one such row.
    m_db.run("INSERT INTO credential_vault (scope, record_json, updated_at) VALUES ('user', ?, ?) "
             "ON CONFLICT(scope) DO UPDATE SET record_json = excluded.record_json, updated_at = "
             "excluded.updated_at",
        { dumpJson(stored), now });
    stored["updatedAt"] = isoTime(now);
    return stored;
}

Json VaultRepository::saveDeviceKey(const Json &body, std::string &error)
{
    if (!body.is_object() || !isText(body, "keyId", 200) || !isText(body, "publicKey", 16 * 1024)
        || !isText(body, "algorithm", 200) || !isText(body, "deviceId", 200)) {
        error = "Device key record needs keyId, publicKey, algorithm and deviceId";
        return nullptr;
    }
    // Held over the write and the read, so the returned list includes the key just stored.
    auto guard = m_db.lock();
    // A key is identified by device and key id together: sending the same pair again replaces its
    // public key, while the same keyId from another device gets a row of its own.
    m_db.run(
        "INSERT INTO vault_device_keys (device_id, key_id, public_key, algorithm, updated_at) "
        "VALUES (?, ?, ?, ?, ?) ON CONFLICT(device_id, key_id) DO UPDATE SET "
        "public_key = excluded.public_key, algorithm = excluded.algorithm, updated_at = excluded.updated_at",
        { body["deviceId"].get<std::string>(), body["keyId"].get<std::string>(),
            body["publicKey"].get<std::string>(), body["algorithm"].get<std::string>(), nowMs() });
    // Sorted by last save, oldest first, so a key that is stored again moves towards the end of
    // the list.
    Statement s(m_db.handle(),
        "SELECT device_id, key_id, public_key, algorithm, updated_at FROM vault_device_keys ORDER BY "
        "updated_at");
    Json list = Json::array();
    while (s.step()) {
        list.push_back({ { "deviceId", s.text(0) }, { "keyId", s.text(1) }, { "publicKey", s.text(2) },
            { "algorithm", s.text(3) }, { "updatedAt", isoTime(s.integer(4)) } });
    }
    return list;
}

} // namespace corvane::server
