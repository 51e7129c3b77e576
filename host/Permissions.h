#pragma once

// The host commands the client may call through the command channel; any other name is
// refused before it reaches a handler.

#include <QStringList>

namespace corvane::host::command {

// Vault.
inline constexpr const char *kVaultSaveCredential = "vault_save_credential";
inline constexpr const char *kVaultLoadCredential = "vault_load_credential";
inline constexpr const char *kVaultRemoveCredential = "vault_remove_credential";
inline constexpr const char *kVaultMigrateLegacyCredentials = "vault_migrate_legacy_credentials";
// URL opener: only mailto, tel, http and https URLs; revealing a file in its folder.
inline constexpr const char *kOpenerOpenUrl = "opener_open_url";
inline constexpr const char *kOpenerRevealItemInDir = "opener_reveal_item_in_dir";
// Deep links: reading the start-up URLs only (no registering of schemes).
inline constexpr const char *kDeepLinkGetCurrent = "deep_link_get_current";
// Process: restart only (exit is not granted).
inline constexpr const char *kProcessRestart = "process_restart";
// Updates.
inline constexpr const char *kUpdaterCheck = "updater_check";
inline constexpr const char *kUpdaterDownload = "updater_download";
inline constexpr const char *kUpdaterInstall = "updater_install";
inline constexpr const char *kUpdaterDownloadAndInstall = "updater_download_and_install";

} // namespace corvane::host::command

namespace corvane::host {

inline QStringList grantedCommands()
{
    using namespace command;
    QStringList names;
    for (const char *name : { kVaultSaveCredential, kVaultLoadCredential, kVaultRemoveCredential,
             kVaultMigrateLegacyCredentials, kOpenerOpenUrl, kOpenerRevealItemInDir, kDeepLinkGetCurrent,
             kProcessRestart, kUpdaterCheck, kUpdaterDownload, kUpdaterInstall, kUpdaterDownloadAndInstall })
        names.append(QString::fromLatin1(name));
    return names;
}

} // namespace corvane::host
