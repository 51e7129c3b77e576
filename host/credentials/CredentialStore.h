#pragma once

// The operating system's credential store, addressed by (service, account). All calls
// are asynchronous because the real stores (Secret Service over D-Bus, Windows
// Credential Manager through QtKeychain's worker) answer asynchronously.
//
// The secret size limit is enforced here, in front of every implementation, so the
// program behaves the same on every platform whatever the native store would accept.

#include "client/core/async/Task.h"

#include <QByteArray>
#include <QString>

namespace corvane::host {

enum class CredentialStatus {
    Ok,
    NoEntry, // the store answered: there is no such entry (not a failure)
    Error, // the store failed; `error` says why
};

struct CredentialReply
{
    CredentialStatus status = CredentialStatus::Ok;
    QByteArray secret; // for reads that succeeded
    QString error; // for Error

    bool ok() const { return status == CredentialStatus::Ok; }
    bool noEntry() const { return status == CredentialStatus::NoEntry; }
    static CredentialReply success(QByteArray secret = {})
    {
        return { CredentialStatus::Ok, std::move(secret), {} };
    }
    static CredentialReply missing() { return { CredentialStatus::NoEntry, {}, {} }; }
    static CredentialReply failure(QString text) { return { CredentialStatus::Error, {}, std::move(text) }; }
};

class CredentialStore
{
public:
    static constexpr qsizetype kSecretLimit = 2560;
    static constexpr const char *kTooLongError
        = "Value of 'secret' is longer than the platform limit of 2560 chars";

    virtual ~CredentialStore() = default;

    Task<CredentialReply> read(const QString &service, const QString &account);
    Task<CredentialReply> write(const QString &service, const QString &account, const QByteArray &secret);
    Task<CredentialReply> remove(const QString &service, const QString &account);

    // Why (service, account) cannot address an entry, or empty when it can. The same
    // check runs in front of every call; callers that must tell an unusable address
    // from a failed read ask first.
    static QString entryError(const QString &service, const QString &account);

protected:
    virtual Task<CredentialReply> readEntry(const QString &service, const QString &account) = 0;
    virtual Task<CredentialReply> writeEntry(
        const QString &service, const QString &account, const QByteArray &secret)
        = 0;
    virtual Task<CredentialReply> removeEntry(const QString &service, const QString &account) = 0;
};

} // namespace corvane::host
