#pragma once

// The client side of the credential vault. SSH secrets live in three places:
//  - memory, for the running program (also the ones the user chose not to remember);
//  - the host's native vault, through the host command channel;
//  - optionally an encrypted cloud copy on the workspace service, sealed with a key
//    derived from a passphrase that never leaves this device (CloudVaultFormat.h).
//
// Operations that fail throw VaultError with a message for the user (the host's or the
// service's text when they give one).
//
// Uploads never overlap: they run one after another in the order they were asked for,
// so an older upload can never land after a newer one. Background syncs that pile up
// behind a running upload are merged into one upload of the latest state, as long as
// no explicit upload was asked for in between (a sync asked later queues behind it).

#include "CloudVaultFormat.h"
#include "DeviceKeys.h"
#include "StoredCredential.h"

#include "client/core/async/AsyncMutex.h"
#include "client/core/host/HostChannel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace corvane {
class LocalStorage;
namespace api {
class ServiceClient;
}
} // namespace corvane

namespace corvane::vault {

// A QObject only so that coroutines can tell, after a wait, whether the vault is still
// there; it has no signals (and no Q_OBJECT: moc cannot read the coroutine headers).
class CredentialVault : public QObject
{
public:
    static constexpr const char *kDeviceIdKey = "tolvern_vault_device_id";
    static constexpr const char *kSyncEnabledKey = "tolvern_vault_sync_enabled";
    static constexpr const char *kLoadFailed = "Failed to load credential vault";
    static constexpr const char *kSaveFailed = "Failed to save credential vault";
    static constexpr const char *kKeySaveFailed = "Failed to save vault public key";

    CredentialVault(HostChannel *host, api::ServiceClient *service, LocalStorage *storage,
        DeviceKeySecretStorage *deviceSecrets, QObject *parent = nullptr);
    ~CredentialVault() override;

    // --- credentials ---
    Task<void> saveConnectionCredential(QString connectionId, CredentialInput input);
    // A whole credential, passphrase included; `keep` false holds it for this run only.
    Task<void> saveStoredCredential(QString connectionId, StoredCredential credential, bool keep);
    static bool hasCredentialInput(const CredentialInput &input) { return vault::hasCredentialInput(input); }
    Task<std::optional<StoredCredential>> loadConnectionCredential(QString connectionId);
    Task<void> removeConnectionCredential(QString connectionId);
    // Drops the memory copy only (the profile it belonged to was undone before its
    // secret reached the host vault).
    void forgetInMemory(const QString &connectionId) { m_memory.remove(connectionId); }
    Task<QHash<QString, StoredCredential>> loadCredentials(QStringList connectionIds);
    Task<void> saveCredentials(QList<QPair<QString, StoredCredential>> credentials, bool remember = true);
    // Once per run, with the first non-empty list; never fails.
    Task<void> migrateLegacyCredentials(QStringList connectionIds);

    // --- cloud copy ---
    QString getVaultDeviceId();
    Task<void> publishDeviceKey();
    Task<std::optional<Json>> getCloudVault();
    Task<Json> uploadCloudVault(QList<VaultConnection> connections, QString passphrase);
    Task<std::optional<Json>> restoreCloudVault(QString passphrase);

    bool isCloudSyncEnabled() const;
    bool isCloudVaultUnlocked() const { return m_passphrase.has_value(); }
    void setCloudSync(bool enabled, const std::optional<QString> &passphrase = std::nullopt);
    void unlockCloudVault(const QString &passphrase);
    void lockCloudVault();
    // Uploads when sync is on and unlocked; true when an upload (this one's or a later
    // request's, merged with it) was made.
    Task<bool> syncCloudVault(QList<VaultConnection> connections);

    // For tests: how many uploads reached the service.
    int uploadsSent() const { return m_uploadsSent; }

private:
    struct SyncBatch;

    Task<Json> uploadNow(QList<VaultConnection> connections, QString passphrase);
    Task<void> callVault(const char *command, Json args);
    void remember(const QString &id, const StoredCredential &credential) { m_memory.insert(id, credential); }

    HostChannel *m_host;
    api::ServiceClient *m_service;
    LocalStorage *m_storage;
    DeviceKeySecretStorage *m_deviceSecrets;
    DeviceKeyTable m_deviceKeys;

    QHash<QString, StoredCredential> m_memory;
    bool m_migrationRequested = false;
    std::optional<QString> m_passphrase;

    AsyncMutex m_uploads;
    std::shared_ptr<SyncBatch> m_nextBatch;
    int m_uploadsSent = 0;
};

} // namespace corvane::vault
