/*
 * Guards the native stores: read, write and remove check their arguments first and only then await
 * the matching virtual entry method. A rejected call yields an Error reply and never reaches the
 * implementation, which can therefore rely on non-empty names and a secret within the limit. The
 * name check returns a text, where empty means valid.
 */
#include "CredentialStore.h"

namespace corvane::host {

namespace {
// Empty names cannot address an entry in any of the native stores.
QString invalidArgument(const QString &service, const QString &account)
{
    // The service is tested first, so if both are empty only the service is reported.
    if (service.isEmpty())
        return QStringLiteral("Value of 'service' is invalid: must not be empty");
    if (account.isEmpty())
        return QStringLiteral("Value of 'account' is invalid: must not be empty");
    return {};
}
} // namespace

QString CredentialStore::entryError(const QString &service, const QString &account)
{
    return invalidArgument(service, account);
}

Task<CredentialReply> CredentialStore::read(const QString &service, const QString &account)
{
    if (const QString invalid = invalidArgument(service, account); !invalid.isEmpty())
        co_return CredentialReply::failure(invalid);
    co_return co_await readEntry(service, account);
}

Task<CredentialReply> CredentialStore::write(
    const QString &service, const QString &account, const QByteArray &secret)
{
    if (const QString invalid = invalidArgument(service, account); !invalid.isEmpty())
        co_return CredentialReply::failure(invalid);
    // Counts bytes, not characters: 2560 pass and 2561 fail, and a non-ASCII letter takes several
    // in UTF-8.
    if (secret.size() > kSecretLimit)
        co_return CredentialReply::failure(QString::fromLatin1(kTooLongError));
    co_return co_await writeEntry(service, account, secret);
}

Task<CredentialReply> CredentialStore::remove(const QString &service, const QString &account)
{
    if (const QString invalid = invalidArgument(service, account); !invalid.isEmpty())
        co_return CredentialReply::failure(invalid);
    co_return co_await removeEntry(service, account);
}

} // namespace corvane::host
