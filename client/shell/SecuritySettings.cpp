/*
 * Keeps what the security section shows and starts the work behind it: reading the cloud record
 * and the audit entries, switching sync, uploading and restoring. The work runs in detached
 * coroutines that hold copies of their arguments and touch this object only after checking that it
 * still exists. Reads belong to a visit: enter() and leave() bump m_visit, and an answer from an
 * earlier visit is dropped. Uploads and restores are not bound to a visit and may finish after
 * leave(); m_busy lets one of them run at a time.
 */
#include "SecuritySettings.h"

#include "AuditLog.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/vault/CredentialVault.h"

#include <QDebug>

namespace corvane::shell {

SecuritySettings::SecuritySettings(vault::CredentialVault *vault, api::ServiceClient *client,
    const LanguageStore *language, ConnectionList connections, QObject *parent)
    : QObject(parent)
    , m_vault(vault)
    , m_client(client)
    , m_language(language)
    , m_connections(std::move(connections))
{
}

QString SecuritySettings::t(const char *key) const
{
    return m_language->t(QString::fromLatin1(key));
}

// The message itself is the state: it counts as a success when it equals the current translation
// of one of these two keys. A new success text has to be added here; vaultSyncEnabled is not among
// them.
bool SecuritySettings::messageIsSuccess() const
{
    return !m_message.isEmpty()
        && (m_message == t("vaultUploadSuccess") || m_message == t("vaultRestoreSuccess"));
}

// The lock state matters only while sync is on; with sync off the answer is vaultSyncDisabled even
// for an unlocked vault.
QString SecuritySettings::syncStateKey() const
{
    if (!m_syncEnabled)
        return QStringLiteral("vaultSyncDisabled");
    return m_unlocked ? QStringLiteral("vaultUnlocked") : QStringLiteral("vaultLocked");
}

void SecuritySettings::setMessage(const QString &message)
{
    m_message = message;
    emit changed();
}

void SecuritySettings::enter()
{
    m_active = true;
    // The reads below remember this number. Enter, leave and enter again give 1, 2 and 3, so an
    // answer from visit 1 fails against 3 although m_active is true again.
    const quint64 visit = ++m_visit;
    if (m_vault) {
        m_syncEnabled = m_vault->isCloudSyncEnabled();
        m_unlocked = m_vault->isCloudVaultUnlocked();
    }
    m_auditLoading = true;
    emit changed();

    QPointer<SecuritySettings> self(this);
    auto current = [self, visit] { return self && self->m_active && self->m_visit == visit; };
    if (m_vault) {
        // The lambda captures nothing and takes parameters instead: parameters are copied into the
        // coroutine's frame, while captures would live in the closure, which is gone once enter()
        // returns.
        auto readRecord = [](QPointer<vault::CredentialVault> vault, std::function<bool()> current,
                              QPointer<SecuritySettings> self) -> Task<void> {
            Json record = nullptr;
            try {
                if (vault) {
                    const std::optional<Json> found = co_await vault->getCloudVault();
                    if (found)
                        record = *found;
                }
            } catch (const OwnerDestroyed &) {
                // Caught ahead of the general handler, so that a destroyed owner ends the
                // coroutine here instead of counting as an empty record.
                throw;
            } catch (const std::exception &) {
                // No record to show: the status reads "no cloud vault yet".
            }
            // A true result implies that self is not null. A failed or empty read then stores
            // null, replacing a record from an earlier visit.
            if (!current())
                co_return;
            self->m_record = record;
            emit self->changed();
        };
        readRecord(m_vault, current, self).detach();
    }
    auto readAudit = [](QPointer<api::ServiceClient> client, std::function<bool()> current,
                         QPointer<SecuritySettings> self) -> Task<void> {
        const QList<Json> entries = co_await fetchRecentAuditLogs(client, 20);
        if (!current())
            co_return;
        self->m_audit = entries;
        self->m_auditLoading = false;
        emit self->changed();
    };
    readAudit(m_client, current, self).detach();
}

void SecuritySettings::leave()
{
    m_active = false;
    ++m_visit;
    // An audit answer still under way will be dropped and would not reset this flag, so it is
    // reset here.
    m_auditLoading = false;
}

// Switching off needs no passphrase and also locks the vault. Switching on does not wait for the
// device key: a failure to publish it goes to the log, and the switch stays on.
void SecuritySettings::setSync(bool on)
{
    if (on && m_passphrase.isEmpty()) {
        setMessage(t("vaultPasswordRequired"));
        return;
    }
    if (!m_vault)
        return;
    if (!on) {
        m_vault->setCloudSync(false);
        m_vault->lockCloudVault();
        m_syncEnabled = false;
        m_unlocked = false;
        setMessage(QString());
        return;
    }
    m_vault->setCloudSync(true, m_passphrase);
    auto publish = [](QPointer<vault::CredentialVault> vault) -> Task<void> {
        try {
            if (vault)
                co_await vault->publishDeviceKey();
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &failure) {
            qWarning().noquote() << "[settings] device key not published:" << failure.what();
        }
    };
    publish(m_vault).detach();
    m_syncEnabled = true;
    m_unlocked = true;
    setMessage(t("vaultSyncEnabled"));
}

void SecuritySettings::upload()
{
    if (m_busy)
        return;
    if (m_passphrase.isEmpty()) {
        setMessage(t("vaultPasswordRequired"));
        return;
    }
    if (!m_vault)
        return;
    m_busy = true;
    setMessage(QString());
    auto run = [](QPointer<SecuritySettings> self, QPointer<vault::CredentialVault> vault, QString passphrase,
                   QList<vault::VaultConnection> connections) -> Task<void> {
        QString message;
        Json record = nullptr;
        bool ok = false;
        try {
            // The vault can be destroyed during a wait, so it is tested before its next use.
            // Unlocking and turning sync on follow the finished upload, so a failed one changes
            // neither.
            co_await vault->publishDeviceKey();
            if (!vault)
                throw OwnerDestroyed();
            record = co_await vault->uploadCloudVault(connections, passphrase);
            if (!vault)
                throw OwnerDestroyed();
            vault->unlockCloudVault(passphrase);
            vault->setCloudSync(true, passphrase);
            ok = true;
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &failure) {
            message = QString::fromUtf8(failure.what());
        }
        if (!self)
            co_return;
        if (ok) {
            self->m_syncEnabled = true;
            self->m_unlocked = true;
            self->m_record = record;
            message = self->t("vaultUploadSuccess");
        } else if (message.isEmpty()) {
            message = self->t("requestFailed");
        }
        // Cleared before setMessage(), whose changed() signal may lead a slot to read busy().
        self->m_busy = false;
        self->setMessage(message);
    };
    // The passphrase and the connections are taken now, so edits made during the upload do not
    // affect it. Without a ConnectionList, an empty list is uploaded.
    run(this, m_vault, m_passphrase, m_connections ? m_connections() : QList<vault::VaultConnection>())
        .detach();
}

void SecuritySettings::restore()
{
    if (m_busy)
        return;
    if (m_passphrase.isEmpty()) {
        setMessage(t("vaultPasswordRequired"));
        return;
    }
    if (!m_vault)
        return;
    m_busy = true;
    setMessage(QString());
    auto run = [](QPointer<SecuritySettings> self, QPointer<vault::CredentialVault> vault,
                   QString passphrase) -> Task<void> {
        QString message;
        bool failed = false;
        // Tells three outcomes apart together with failed: an exception sets failed, a missing
        // payload means that no cloud copy was found, and a present one unlocks the vault and
        // turns sync on. The first two leave the sync and lock state as it was.
        std::optional<Json> payload;
        try {
            co_await vault->publishDeviceKey();
            if (!vault)
                throw OwnerDestroyed();
            payload = co_await vault->restoreCloudVault(passphrase);
            if (!vault)
                throw OwnerDestroyed();
            if (payload) {
                vault->unlockCloudVault(passphrase);
                vault->setCloudSync(true, passphrase);
            }
        } catch (const OwnerDestroyed &) {
            throw;
        } catch (const std::exception &failure) {
            failed = true;
            message = QString::fromUtf8(failure.what());
        }
        if (!self)
            co_return;
        if (failed) {
            if (message.isEmpty())
                message = self->t("vaultRestoreFailed");
        } else if (payload) {
            self->m_syncEnabled = true;
            self->m_unlocked = true;
            message = self->t("vaultRestoreSuccess");
        } else {
            message = self->t("vaultNotFound");
        }
        self->m_busy = false;
        self->setMessage(message);
    };
    run(this, m_vault, m_passphrase).detach();
}

} // namespace corvane::shell
