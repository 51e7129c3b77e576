/*
 * Moves SSH credentials between memory, the host's vault and an encrypted cloud copy. Loads try
 * memory first and then the host, and remember what the host returned; saves go to memory first
 * and then to the host. An upload gathers the credentials of the given connections, seals them and
 * sends the record, while a restore opens the record and saves its entries through the normal
 * path. Uploads take turns on m_uploads, and background syncs share a batch while they wait. These
 * are coroutines, so the vault may be destroyed during a wait: members may be touched afterwards
 * only once ensureAlive has passed.
 */
#include "CredentialVault.h"

#include "client/core/json/Json.h"

#include "client/core/api/ServiceClient.h"
#include "client/core/crypto/Crypto.h"
#include "client/core/storage/LocalStorage.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>

namespace corvane::vault {

namespace {

// Resumes a coroutine only while the vault still exists.
void ensureAlive(const QPointer<CredentialVault> &self)
{
    // Throwing ends the coroutine before it can use a dangling this. The QPointer must be taken
    // before the wait, while the vault is known to exist.
    if (!self)
        throw OwnerDestroyed();
}

QString orFallback(const QString &info, const char *fallback)
{
    return info.isEmpty() ? QString::fromLatin1(fallback) : info;
}

QString parserMessage(const std::exception &error)
{
    return jsonErrorMessage(error);
}

// Bad JSON throws and a wrong shape gives an empty result; both become VaultError here, so callers
// handle one kind of failure.
StoredCredential parseCredentialText(const QString &text)
{
    Json value;
    try {
        value = Json::parse(text.toStdString());
    } catch (const Json::exception &e) {
        throw VaultError(QStringLiteral("Stored credential is not valid JSON: %1").arg(parserMessage(e)));
    }
    auto credential = StoredCredential::fromJson(value);
    if (!credential)
        throw VaultError(QStringLiteral("Stored credential is not a credential object"));
    return *credential;
}

} // namespace

// Shared by the syncCloudVault calls that joined it. The first of them to get the lock does the
// upload and sets done; the others then read uploaded or error instead of uploading again.
struct CredentialVault::SyncBatch
{
    QList<VaultConnection> connections; // the latest state asked for
    bool done = false;
    bool uploaded = false;
    std::exception_ptr error;
};

// The storage must not be null, since its connection is taken here, and it must outlive the vault.
// A null deviceSecrets is accepted until publishDeviceKey has to create a key.
CredentialVault::CredentialVault(HostChannel *host, api::ServiceClient *service, LocalStorage *storage,
    DeviceKeySecretStorage *deviceSecrets, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_service(service)
    , m_storage(storage)
    , m_deviceSecrets(deviceSecrets)
    , m_deviceKeys(storage->database())
{
}

CredentialVault::~CredentialVault()
{
    if (m_passphrase)
        m_passphrase->fill(QChar(0));
}

// ---- credentials ----

Task<void> CredentialVault::callVault(const char *command, Json args)
{
    const HostReply reply = co_await m_host->invoke(QString::fromLatin1(command), std::move(args));
    if (!reply.ok)
        throw VaultError(reply.error);
}

Task<void> CredentialVault::saveConnectionCredential(QString connectionId, CredentialInput input)
{
    if (!hasCredentialInput(input))
        co_return;
    const StoredCredential credential { input.authType, input.password, input.privateKey, std::nullopt };
    // Only an explicit false turns keeping off.
    co_await saveStoredCredential(connectionId, credential, input.rememberCredential != false);
}

Task<void> CredentialVault::saveStoredCredential(QString connectionId, StoredCredential credential, bool keep)
{
    // Memory is filled before the host is asked, so the credential serves this run even if the
    // host call fails, and no member is needed after the wait.
    remember(connectionId, credential);
    Json args = Json::object();
    args["connectionId"] = toStd(connectionId);
    if (keep) {
        args["credentialJson"] = toStd(dumpJson(credential.toJson()));
        co_await callVault("vault_save_credential", std::move(args));
    } else {
        // Nothing of it may outlive this run; the memory entry serves until then.
        co_await callVault("vault_remove_credential", std::move(args));
    }
}

Task<std::optional<StoredCredential>> CredentialVault::loadConnectionCredential(QString connectionId)
{
    if (auto it = m_memory.constFind(connectionId); it != m_memory.constEnd())
        co_return *it;
    QPointer<CredentialVault> self(this);
    Json args = Json::object();
    args["connectionId"] = toStd(connectionId);
    const HostReply reply = co_await m_host->invoke(QStringLiteral("vault_load_credential"), std::move(args));
    ensureAlive(self);
    if (!reply.ok)
        throw VaultError(reply.error);
    // A successful reply with no text, or with an empty one, means that nothing is stored for this
    // connection; it is not remembered, so the next load asks the host again.
    if (!reply.value.is_string() || reply.value.get<std::string>().empty())
        co_return std::nullopt;
    const StoredCredential credential = parseCredentialText(fromStd(reply.value.get<std::string>()));
    remember(connectionId, credential);
    co_return credential;
}

Task<void> CredentialVault::removeConnectionCredential(QString connectionId)
{
    m_memory.remove(connectionId);
    Json args = Json::object();
    args["connectionId"] = toStd(connectionId);
    co_await callVault("vault_remove_credential", std::move(args));
}

Task<QHash<QString, StoredCredential>> CredentialVault::loadCredentials(QStringList connectionIds)
{
    QPointer<CredentialVault> self(this);
    QHash<QString, StoredCredential> found;
    // Loads one after another. An id without a credential is simply absent from the result, while
    // a failed load ends the whole call with its error.
    for (const QString &id : std::as_const(connectionIds)) {
        auto credential = co_await loadConnectionCredential(id);
        ensureAlive(self);
        if (credential)
            found.insert(id, *credential);
    }
    co_return found;
}

Task<void> CredentialVault::saveCredentials(
    QList<QPair<QString, StoredCredential>> credentials, bool remember)
{
    QPointer<CredentialVault> self(this);
    // Named locals rather than temporaries in the co_await expression: GCC 12 mishandles
    // the lifetime of aggregate temporaries there.
    for (qsizetype i = 0; i < credentials.size(); ++i) {
        const QString id = credentials.at(i).first;
        const StoredCredential &credential = credentials.at(i).second;
        CredentialInput input;
        input.authType = credential.authType;
        input.password = credential.password;
        input.privateKey = credential.privateKey;
        input.rememberCredential = remember;
        // A failure stops the loop here, and the entries before it stay saved.
        co_await saveConnectionCredential(id, std::move(input));
        ensureAlive(self);
    }
}

Task<void> CredentialVault::migrateLegacyCredentials(QStringList connectionIds)
{
    if (m_migrationRequested || connectionIds.isEmpty())
        co_return;
    // Set before the wait, so a second call made meanwhile returns at once. A failed attempt is
    // not repeated in this run, but an empty list does not use up the attempt.
    m_migrationRequested = true;
    Json ids = Json::array();
    for (const auto &id : std::as_const(connectionIds))
        ids.push_back(toStd(id));
    Json args = Json::object();
    args["connectionIds"] = std::move(ids);
    const HostReply reply
        = co_await m_host->invoke(QStringLiteral("vault_migrate_legacy_credentials"), std::move(args));
    if (!reply.ok)
        qWarning().noquote() << "[vault] legacy credential migration failed:" << reply.error;
}

// ---- device id and key ----

QString CredentialVault::getVaultDeviceId()
{
    const QString key = QString::fromLatin1(kDeviceIdKey);
    // An empty stored value counts as missing and is replaced by a new id.
    if (auto stored = m_storage->getItem(key); stored && !stored->isEmpty())
        return *stored;
    const QString id = crypto::randomUuid();
    m_storage->setItem(key, id);
    return id;
}

Task<void> CredentialVault::publishDeviceKey()
{
    QPointer<CredentialVault> self(this);
    // A stored key skips the generation but is still sent below, so a call that failed at the
    // service can be repeated without making a new pair.
    std::optional<Json> publicKey = m_deviceKeys.read(QString::fromLatin1(kPublicKeyName));
    if (!publicKey || !publicKey->is_object()) {
        crypto::EcKeyPair pair = crypto::generateP256KeyPair();
        // The private key first: a public key in the table always has its private half
        // in the credential store, and a failure here leaves nothing half made.
        if (!m_deviceSecrets)
            throw VaultError(QStringLiteral("No credential store for the device key"));
        const SecretStorageResult saved = co_await m_deviceSecrets->savePrivateKey(pair.privateKeyPkcs8);
        crypto::wipe(pair.privateKeyPkcs8);
        ensureAlive(self);
        if (!saved.ok)
            throw VaultError(saved.error);
        if (!m_deviceKeys.write(QString::fromLatin1(kPublicKeyName), pair.publicJwk))
            throw VaultError(QStringLiteral("Cannot store the device public key"));
        publicKey = pair.publicJwk;
    }
    Json body = Json::object();
    body["keyId"] = kDeviceKeyId;
    body["publicKey"] = toStd(dumpJson(*publicKey));
    body["algorithm"] = "P-256-ECDH-A256GCM";
    body["deviceId"] = toStd(getVaultDeviceId());
    const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::credentialVaultKeys, body);
    ensureAlive(self);
    if (!reply.ok())
        throw VaultError(orFallback(reply.info, kKeySaveFailed));
}

// ---- cloud copy ----

Task<std::optional<Json>> CredentialVault::getCloudVault()
{
    const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::credentialVault);
    if (!reply.ok())
        throw VaultError(orFallback(reply.info, kLoadFailed));
    // Success with null data means that there is no cloud copy yet, which is not an error.
    if (reply.data.is_null())
        co_return std::nullopt;
    co_return reply.data;
}

// Takes its place in the upload queue and cuts off the waiting batch. Example: upload A runs, sync
// B waits, upload C is asked for, then sync D. The order becomes A, B, C, D; had D joined B's
// batch, C would have overwritten D's newer state.
Task<Json> CredentialVault::uploadCloudVault(QList<VaultConnection> connections, QString passphrase)
{
    QPointer<CredentialVault> self(this);
    // A background sync asked for after this upload must land after it, so it may no
    // longer join the batch queued before this one (that batch would upload its newer
    // state first, and this older one would end as the cloud copy).
    m_nextBatch.reset();
    auto turn = co_await m_uploads.lock();
    ensureAlive(self);
    co_return co_await uploadNow(std::move(connections), std::move(passphrase));
}

// Takes no lock itself, so the caller must hold m_uploads. Credentials are read when the turn
// comes, not when the upload was asked for, and a failed read ends the upload before anything is
// sent.
Task<Json> CredentialVault::uploadNow(QList<VaultConnection> connections, QString passphrase)
{
    QPointer<CredentialVault> self(this);
    QStringList ids;
    for (const auto &connection : std::as_const(connections))
        ids.append(connection.connectionId);
    const QHash<QString, StoredCredential> credentials = co_await loadCredentials(ids);
    ensureAlive(self);

    Json payload = Json::object();
    payload["version"] = 1;
    payload["exportedAt"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    Json list = Json::array();
    Json secrets = Json::object();
    for (const auto &connection : std::as_const(connections)) {
        Json entry = Json::object();
        entry["connectionId"] = toStd(connection.connectionId);
        entry["connectionName"] = toStd(connection.connectionName);
        entry["host"] = toStd(connection.host);
        entry["port"] = connection.port;
        entry["username"] = toStd(connection.username);
        entry["authType"] = connection.authType;
        list.push_back(std::move(entry));
        // A connection without a credential stays in the list but gets no entry here. The
        // connection id is the key that restoreCloudVault reads back.
        if (auto it = credentials.constFind(connection.connectionId); it != credentials.constEnd())
            secrets[toStd(connection.connectionId)] = it->toJson();
    }
    payload["connections"] = std::move(list);
    payload["credentials"] = std::move(secrets);

    Json record = co_await sealCloudVault(dumpJsonUtf8(payload), std::move(passphrase), getVaultDeviceId());
    ensureAlive(self);
    const api::ApiEnvelope reply = co_await m_service->call(api::endpoint::credentialVaultSave, record);
    ensureAlive(self);
    // Counted once the call has returned and before its result is checked, so a refused upload
    // counts too.
    ++m_uploadsSent;
    if (!reply.ok())
        throw VaultError(orFallback(reply.info, kSaveFailed));
    // A success that stored nothing: its info describes a success, not this failure.
    if (reply.data.is_null())
        throw VaultError(QString::fromLatin1(kSaveFailed));
    co_return reply.data;
}

// Returns the decrypted payload after saving its credentials, or nullopt when there is no cloud
// copy. The connections in the payload are not applied here; they are left to the caller.
Task<std::optional<Json>> CredentialVault::restoreCloudVault(QString passphrase)
{
    QPointer<CredentialVault> self(this);
    const std::optional<Json> record = co_await getCloudVault();
    ensureAlive(self);
    if (!record)
        co_return std::nullopt;
    QByteArray plaintext = co_await openCloudVaultRecord(*record, std::move(passphrase));
    ensureAlive(self);
    Json payload;
    try {
        payload = Json::parse(plaintext.constBegin(), plaintext.constEnd());
    } catch (const Json::exception &e) {
        // The throw below would skip the wipe that follows the try block, so this path needs its
        // own.
        crypto::wipe(plaintext);
        throw VaultError(QStringLiteral("Invalid credential vault contents: %1").arg(parserMessage(e)));
    }
    crypto::wipe(plaintext);
    // Every entry is checked before the first one is saved, so a payload with a bad
    // entry changes nothing here.
    QList<QPair<QString, StoredCredential>> restored;
    // A payload that is not an object gets end() and reaches the error in the else branch. An
    // object whose credentials are missing or null restores nothing and is still returned:
    // {"version":1} passes, [] throws.
    const auto credentials = payload.is_object() ? payload.find("credentials") : payload.end();
    if (credentials != payload.end() && !credentials->is_null()) {
        if (!credentials->is_object())
            throw VaultError(
                QStringLiteral("Invalid credential vault contents: credentials is not an object"));
        for (auto it = credentials->begin(); it != credentials->end(); ++it) {
            auto credential = StoredCredential::fromJson(it.value());
            if (!credential)
                throw VaultError(QStringLiteral("Invalid credential vault contents: bad credential for %1")
                                     .arg(fromStd(it.key())));
            restored.append(qMakePair(fromStd(it.key()), *credential));
        }
    } else if (!payload.is_object()) {
        throw VaultError(QStringLiteral("Invalid credential vault contents: not an object"));
    }
    // With remember set to true the entries go to the host's vault as well as to memory. They are
    // saved one by one, so a host failure can leave the earlier ones in place.
    co_await saveCredentials(std::move(restored), true);
    co_return payload;
}

// ---- sync switches ----

bool CredentialVault::isCloudSyncEnabled() const
{
    // A missing key gives an empty optional, which does not equal "1", so sync is off until it is
    // switched on.
    return m_storage->getItem(QString::fromLatin1(kSyncEnabledKey)) == QStringLiteral("1");
}

void CredentialVault::setCloudSync(bool enabled, const std::optional<QString> &passphrase)
{
    if (enabled) {
        m_storage->setItem(QString::fromLatin1(kSyncEnabledKey), QStringLiteral("1"));
        // Without a passphrase sync is on, but unless one is already held the vault stays locked
        // and syncCloudVault returns false until unlockCloudVault is called.
        if (passphrase)
            m_passphrase = *passphrase;
    } else {
        m_storage->removeItem(QString::fromLatin1(kSyncEnabledKey));
        lockCloudVault();
    }
}

void CredentialVault::unlockCloudVault(const QString &passphrase)
{
    m_passphrase = passphrase;
    // Unlocking also turns sync on, even if it was off before.
    m_storage->setItem(QString::fromLatin1(kSyncEnabledKey), QStringLiteral("1"));
}

void CredentialVault::lockCloudVault()
{
    if (m_passphrase)
        m_passphrase->fill(QChar(0));
    // An empty optional is what isCloudVaultUnlocked reports as locked. An upload already under
    // way has its own copy of the passphrase and goes on.
    m_passphrase.reset();
}

// Joins or opens a batch, waits for the lock, and uploads unless another member of the batch
// already has. Example: while an upload runs, one sync brings 2 connections and a later one brings
// 3; a single upload with the 3 follows, and both calls return true.
Task<bool> CredentialVault::syncCloudVault(QList<VaultConnection> connections)
{
    if (!isCloudSyncEnabled() || !isCloudVaultUnlocked())
        co_return false;
    QPointer<CredentialVault> self(this);
    // Requests that arrive while an upload runs join one batch; the batch uploads the
    // latest state once the running upload has finished.
    if (!m_nextBatch)
        m_nextBatch = std::make_shared<SyncBatch>();
    // The local pointer keeps the batch alive after m_nextBatch moves on. The list is replaced
    // rather than merged, so the last request to join decides what is sent.
    const std::shared_ptr<SyncBatch> batch = m_nextBatch;
    batch->connections = std::move(connections);

    auto turn = co_await m_uploads.lock();
    ensureAlive(self);
    if (!batch->done) {
        // The batch is closed before its upload starts, because a request arriving later could no
        // longer change what is sent and must open a new one. The comparison spares a newer batch,
        // opened after uploadCloudVault cut this one off.
        if (m_nextBatch == batch)
            m_nextBatch.reset();
        try {
            // Sync may have been turned off or locked while this waited.
            if (isCloudSyncEnabled() && m_passphrase) {
                co_await uploadNow(batch->connections, *m_passphrase);
                batch->uploaded = true;
            }
        } catch (const OwnerDestroyed &) {
            // Passed straight on instead of being stored: the vault is gone, and the other waiting
            // calls find that out through their own ensureAlive.
            throw;
        } catch (...) {
            // Kept in the batch so that each call that joined it fails with the same error, not
            // just the one that ran the upload.
            batch->error = std::current_exception();
        }
        batch->done = true;
    }
    if (batch->error)
        std::rethrow_exception(batch->error);
    // False here means that sync was turned off or locked while the batch waited, so nothing was
    // sent.
    co_return batch->uploaded;
}

} // namespace corvane::vault
