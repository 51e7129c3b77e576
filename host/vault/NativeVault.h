#pragma once

// The native credential vault: the SSH secrets of every connection, kept as one vault
// map (connection id -> credential JSON text) in the OS credential store. Older versions
// kept the map, or single credentials, under legacy service names; they are still read
// (and single credentials migrated).
//
// A credential store entry holds at most 2560 bytes (Windows' limit, applied on every
// platform), less than one RSA-4096 key. A map that fits stays what it always was: the
// map itself in the vault record. A larger one is cut into parts, each in an entry of its
// own under a fresh generation name, and the vault record then holds a small index that
// names the generation, the number of parts, their length and SHA-256. The index is
// written only after every part, and the parts it replaced are deleted only after it, so
// whatever moment a save stops at (or another process reads at), the record names a
// complete map: the old one or the new one.
//
// Operations run one at a time (coroutines would interleave at every store call
// otherwise). The map is cached after the first load and later loads are answered from
// the cache. Every read-modify-write (save, remove, migrate) reads the vault record
// again first: a second process (a deep link starts one) has its own cache, and
// building on a stale copy would drop whatever that process saved in between. A "no
// entry" answer for a record this process has already seen is not taken as an empty
// vault (a locked keyring answers that way): the cached map stays the base. The cache
// changes only with what the store confirmed: a successful read, write or deletion.

#include "client/core/async/AsyncMutex.h"
#include "host/credentials/CredentialStore.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane::host {

class CommandRegistry;

// Where the vault lives. Always the defaults in the program; tests against a real
// keyring use names of their own so they can never touch a user's vault.
struct VaultNames
{
    QString service = QStringLiteral("org.corvane.vault");
    QString account = QStringLiteral("ssh-credentials");
    QStringList legacyServices { QStringLiteral("org.tolvern.vault"), QStringLiteral("net.tolvern.vault") };
};

class NativeVault
{
public:
    static constexpr const char *kService = "org.corvane.vault";
    static constexpr const char *kAccount = "ssh-credentials";
    static constexpr const char *kNoStoreError
        = "No default store has been set, so cannot search or create entries";
    static constexpr const char *kPoisonedError = "poisoned lock: another task failed inside";
    // A bound on the parts of one map (640 KiB): far above any real set of keys, and it
    // keeps a runaway caller from filling the user's keyring.
    static constexpr int kMaxParts = 256;
    // Looked at in this order.
    static QStringList legacyServices();

    using VaultMap = QMap<QString, QString>;
    // Selects the credential store before each entry is addressed; null when none
    // could be selected.
    using StoreSelector = std::function<CredentialStore *()>;

    using Names = VaultNames;

    explicit NativeVault(StoreSelector selectStore, Names names = {});
    explicit NativeVault(CredentialStore *store, Names names = {});

    // Each throws CommandError with the text of what failed.
    Task<void> saveCredential(QString connectionId, QString credentialJson);
    Task<std::optional<QString>> loadCredential(QString connectionId);
    Task<void> removeCredential(QString connectionId);
    Task<int> migrateLegacyCredentials(QStringList connectionIds);

private:
    // Where the cached map came from. Record: it mirrors the vault record (read from it,
    // written to it, or the record was deliberately deleted). Fallback: there was no
    // vault record, so the map came from a legacy record or is the empty default.
    enum class Origin { Record, Fallback };
    // How the vault record held the map when this process last read or wrote it: the map
    // itself (no generation), or an index of `parts` entries under `generation`.
    struct Layout
    {
        QString generation;
        int parts = 0;
    };

    CredentialStore &selectStore() const;
    Task<VaultMap> loadVault(bool fromStore);
    Task<void> saveVault(VaultMap map);
    QString partAccount(const QString &generation, int part) const;
    // The map the parts of an index hold, or nullopt when a part is missing or they do
    // not match the index (another process replaced them meanwhile, or they were altered).
    Task<std::optional<QByteArray>> readParts(QString generation, int parts, qint64 bytes, QByteArray sha256);
    Task<void> removeParts(Layout layout);
    Task<void> removeQuietly(QString service, QString account);
    Task<void> removeLegacySingles(QString connectionId);

    std::optional<VaultMap> cachedMap();
    std::optional<Origin> cachedOrigin();
    void replaceCache(VaultMap map, Origin origin);

    StoreSelector m_selectStore;
    Names m_names;
    AsyncMutex m_commands;
    Layout m_layout; // only touched by commands, which run one at a time

    // The cache and its lock, held only while the cache is read or replaced.
    QMutex m_cacheLock;
    bool m_poisoned = false;
    std::optional<VaultMap> m_cache;
    Origin m_origin = Origin::Fallback;
};

// The four vault commands on the channel, and their names (for the permission set).
void registerVaultCommands(CommandRegistry &registry, NativeVault &vault);
QStringList vaultCommandNames();

} // namespace corvane::host
