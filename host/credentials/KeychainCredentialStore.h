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
