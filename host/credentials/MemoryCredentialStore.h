#pragma once

// An in-memory credential store for tests: entries live in a map, and a test can make
// the store unreachable (every call fails with a given text), make only writes or only
// removals fail, make reads answer "no entry" as a locked Secret Service does, or count
// the calls. A test can also let a number of writes succeed and fail the rest (a crash
// midway through a multi-entry save), and look at every state the store passes through.

#include "CredentialStore.h"

#include <QHash>
#include <QPair>
#include <QStringList>

#include <functional>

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
    // The next `count` writes succeed, every later one fails with `error`; a negative
    // count turns this off.
    void failWritesAfter(int count, const QString &error)
    {
        m_writesBeforeFailure = count;
        m_lateWriteError = error;
    }
    // Called after every write or removal that changed the store, with the store as it
    // is then (a copy of it is a snapshot another process could read).
    void setObserver(std::function<void(const MemoryCredentialStore &)> observer)
    {
        m_observer = std::move(observer);
    }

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
    // The entries alone, as another process would find them.
    MemoryCredentialStore snapshot() const
    {
        MemoryCredentialStore copy;
        copy.m_entries = m_entries;
        return copy;
    }
    // The accounts that hold an entry under `service`, sorted.
    QStringList accounts(const QString &service) const
    {
        QStringList found;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            if (it.key().first == service)
                found.append(it.key().second);
        found.sort();
        return found;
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
    int m_writesBeforeFailure = -1;
    QString m_lateWriteError;
    std::function<void(const MemoryCredentialStore &)> m_observer;
};

} // namespace corvane::host
