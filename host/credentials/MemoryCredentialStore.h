#pragma once

// An in-memory credential store for tests: entries live in a map, and a test can make
// the store unreachable (every call fails with a given text) or count the calls.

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
    int m_writes = 0;
    int m_reads = 0;
};

} // namespace corvane::host
