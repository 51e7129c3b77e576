#pragma once

// An in-memory credential store for tests: entries live in a map, and a test can make
// the store unreachable (every call fails with a given text), make only writes or only
// removals fail, make reads answer "no entry" as a locked Secret Service does, or count
// the calls.

#include "CredentialStore.h"

#include <QHash>
#include <QPair>

namespace corvane::host {

class MemoryCredentialStore : public CredentialStore
{
public:
    using Key = QPair<QString, QString>;

    // While set, every call fails with this text, as an unreachable store would.
    void setUnavailable(const QString &error) { m_unavailable = error; }
    void setAvailable() { m_unavailable.clear(); }
    // While set, every read answers "no entry" whatever is stored: a locked Secret
    // Service reads this way, and its next write may well succeed.
    void setReadsMissing(bool missing) { m_readsMissing = missing; }
    // While not empty, writes (or removals) fail with this text; other calls still work.
    void setWriteError(const QString &error) { m_writeError = error; }
    void setRemoveError(const QString &error) { m_removeError = error; }

    bool contains(const QString &service, const QString &account) const
    {
        return m_entries.contains({ service, account });
    }
    QByteArray secret(const QString &service, const QString &account) const
    {
        return m_entries.value({ service, account });
    }
    void put(const QString &service, const QString &account, const QByteArray &secret)
    {
        m_entries.insert({ service, account }, secret);
    }
    int writeCount() const { return m_writes; }
    int readCount() const { return m_reads; }

protected:
    Task<CredentialReply> readEntry(const QString &service, const QString &account) override;
    Task<CredentialReply> writeEntry(
        const QString &service, const QString &account, const QByteArray &secret) override;
    Task<CredentialReply> removeEntry(const QString &service, const QString &account) override;

private:
    QHash<Key, QByteArray> m_entries;
    QString m_unavailable;
    bool m_readsMissing = false;
    QString m_writeError;
    QString m_removeError;
    int m_writes = 0;
    int m_reads = 0;
};

} // namespace corvane::host
