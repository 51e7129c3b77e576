/*
 * Serves entries from a hash after checking the failures a test has switched on. The checks run
 * from broad to narrow, so an unavailable store hides the write and remove errors. A call that
 * fails leaves the entries unchanged and does not reach the observer.
 */
#include "MemoryCredentialStore.h"

namespace corvane::host {

Task<CredentialReply> MemoryCredentialStore::readEntry(const QString &service, const QString &account)
{
    // Counted before any check, so failed and missing reads count too.
    ++m_reads;
    if (!m_unavailable.isEmpty())
        co_return CredentialReply::failure(m_unavailable);
    auto it = m_entries.constFind({ service, account });
    if (m_readsMissing || it == m_entries.constEnd())
        co_return CredentialReply::missing();
    co_return CredentialReply::success(*it);
}

Task<CredentialReply> MemoryCredentialStore::writeEntry(
    const QString &service, const QString &account, const QByteArray &secret)
{
    if (!m_unavailable.isEmpty())
        co_return CredentialReply::failure(m_unavailable);
    if (!m_writeError.isEmpty())
        co_return CredentialReply::failure(m_writeError);
    // With a count of 2, two writes lower it to 1 and 0; it then stays at 0 and every later write
    // fails. Negative values skip both tests.
    if (m_writesBeforeFailure == 0)
        co_return CredentialReply::failure(m_lateWriteError);
    if (m_writesBeforeFailure > 0)
        --m_writesBeforeFailure;
    ++m_writes;
    m_entries.insert({ service, account }, secret);
    if (m_observer)
        m_observer(*this);
    co_return CredentialReply::success();
}

Task<CredentialReply> MemoryCredentialStore::removeEntry(const QString &service, const QString &account)
{
    if (!m_unavailable.isEmpty())
        co_return CredentialReply::failure(m_unavailable);
    if (!m_removeError.isEmpty())
        co_return CredentialReply::failure(m_removeError);
    if (!m_entries.remove({ service, account }))
        co_return CredentialReply::missing();
    if (m_observer)
        m_observer(*this);
    co_return CredentialReply::success();
}

} // namespace corvane::host
