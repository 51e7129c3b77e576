#pragma once

// The local grouping of connections: connection id -> group name, kept as one JSON
// object in the local storage. Groups exist only on this device and are never sent to
// the service.

#include <QHash>
#include <QString>

namespace corvane {

class LocalStorage;

class ConnectionGroups
{
public:
    static constexpr const char *kStorageKey = "tolvern_connection_groups";

    explicit ConnectionGroups(LocalStorage *storage)
        : m_storage(storage)
    {
    }

    // The stored map; a stored text that is not a JSON object reads as empty, and
    // members that are not text are skipped.
    QHash<QString, QString> read() const;
    // Writes the whole map, members in a stable (sorted) order.
    void write(const QHash<QString, QString> &groups);
    // The normalised group of one id ("default" when none is stored).
    QString groupOf(const QString &connectionId) const;

private:
    LocalStorage *m_storage;
};

} // namespace corvane
