#pragma once

// The operating system's credential store through QtKeychain: Windows Credential
// Manager, the Secret Service on Linux (GNOME Keyring, KWallet), the macOS Keychain.
//
// Secrets go to the system store or nowhere: the insecure file fallback of QtKeychain
// stays off, so a machine without a usable keyring gets a plain error that says what
// is missing instead of a secret written in clear text.

#include "CredentialStore.h"

namespace corvane::host {

class KeychainCredentialStore : public CredentialStore
{
public:
    // How (service, account) becomes the key QtKeychain is given. Its Windows backend
    // names a credential by that key alone and ignores the service, so there the key
    // must carry both: otherwise the vault record and the legacy records would all be
    // the one credential "ssh-credentials", and a legacy single credential would be any
    // credential named like the connection id. The Secret Service and the macOS
    // Keychain keep the service as an attribute of its own, so there it is the account.
    enum class KeyNaming { Account, ServiceAndAccount };
    static KeyNaming platformKeyNaming();
    // With ServiceAndAccount: "<service>/<account>", where a '/' or '%' in the service
    // is written as "%2F" / "%25", so that no two pairs share a name.
    static QString keychainKey(const QString &service, const QString &account, KeyNaming naming);

    // The error text for a QtKeychain error code (QKeychain::Error as an int, so the
    // header stays free of QtKeychain) and its detail text. Public for tests.
    static QString describeError(int keychainError, const QString &detail);

protected:
    Task<CredentialReply> readEntry(const QString &service, const QString &account) override;
    Task<CredentialReply> writeEntry(
        const QString &service, const QString &account, const QByteArray &secret) override;
    Task<CredentialReply> removeEntry(const QString &service, const QString &account) override;
};

} // namespace corvane::host
