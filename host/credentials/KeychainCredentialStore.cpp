#include "KeychainCredentialStore.h"

#include "client/core/async/Awaiters.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace corvane::host {

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename JobType> using JobPtr = std::unique_ptr<JobType, JobDeleter>;

template<typename JobType> JobPtr<JobType> makeJob(const QString &service, const QString &account)
{
    // Owned here rather than auto-deleted, so the results can be read after the
    // coroutine resumes (which happens on a later turn of the event loop).
    JobPtr<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    job->setKey(
        KeychainCredentialStore::keychainKey(service, account, KeychainCredentialStore::platformKeyNaming()));
    return job;
}

Task<void> run(QKeychain::Job *job)
{
    auto done = nextSignal(job, &QKeychain::Job::finished);
    job->start();
    co_await done;
}

// Text the user can act on when the platform has no usable keyring. Only Linux
// desktops can lack one; Windows and macOS always have their store.
QString keyringHint()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return QStringLiteral(" (a Secret Service keyring such as GNOME Keyring or KWallet must be running "
                          "and unlocked; Corvane keeps secrets nowhere else)");
#else
    return {};
#endif
}

} // namespace

KeychainCredentialStore::KeyNaming KeychainCredentialStore::platformKeyNaming()
{
#if defined(Q_OS_WIN)
    return KeyNaming::ServiceAndAccount;
#else
    return KeyNaming::Account;
#endif
}

QString KeychainCredentialStore::keychainKey(const QString &service, const QString &account, KeyNaming naming)
{
    if (naming == KeyNaming::Account)
        return account;
    QString escaped = service;
    escaped.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('/'), QLatin1String("%2F"));
    return escaped + QLatin1Char('/') + account;
}

QString KeychainCredentialStore::describeError(int keychainError, const QString &detail)
{
    const QString shownDetail = detail.isEmpty() ? QStringLiteral("unknown error") : detail;
    switch (static_cast<QKeychain::Error>(keychainError)) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("Couldn't access platform storage: ") + shownDetail + keyringHint();
    default:
        // On Linux every other failure comes from D-Bus or the Secret Service itself
        // ("Could not connect", a locked collection, no autolaunch), so the hint applies.
        return QStringLiteral("Platform failure: ") + shownDetail + keyringHint();
    }
}

Task<CredentialReply> KeychainCredentialStore::readEntry(const QString &service, const QString &account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return CredentialReply::success(job->binaryData());
    case QKeychain::EntryNotFound:
        co_return CredentialReply::missing();
    default:
        co_return CredentialReply::failure(describeError(job->error(), job->errorString()));
    }
}

Task<CredentialReply> KeychainCredentialStore::writeEntry(
    const QString &service, const QString &account, const QByteArray &secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(secret);
    co_await run(job.get());
    if (job->error() == QKeychain::NoError)
        co_return CredentialReply::success();
    co_return CredentialReply::failure(describeError(job->error(), job->errorString()));
}

Task<CredentialReply> KeychainCredentialStore::removeEntry(const QString &service, const QString &account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return CredentialReply::success();
    case QKeychain::EntryNotFound:
        co_return CredentialReply::missing();
    default:
        co_return CredentialReply::failure(describeError(job->error(), job->errorString()));
    }
}

} // namespace corvane::host
