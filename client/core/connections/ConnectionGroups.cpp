/*
 * Loads and saves the map of group names as one JSON text, rewriting it whole on each change, so
 * callers read, modify and write back.
 */
#include "ConnectionGroups.h"

#include "Connection.h"

#include "client/core/json/Json.h"
#include "client/core/storage/LocalStorage.h"

#include <algorithm>

namespace corvane {

QHash<QString, QString> ConnectionGroups::read() const
{
    QHash<QString, QString> groups;
    const auto text = m_storage->getItem(QString::fromLatin1(kStorageKey));
    if (!text)
        return groups;
    const auto parsed = parseJson(*text);
    if (!parsed || !parsed->is_object())
        return groups;
    for (const auto &[id, group] : parsed->items()) {
        if (group.is_string())
            groups.insert(fromStd(id), fromStd(group.get<std::string>()));
    }
    return groups;
}

void ConnectionGroups::write(const QHash<QString, QString> &groups)
{
    QStringList ids = groups.keys();
    // QHash has no fixed order; sorting makes equal maps produce equal text.
    std::sort(ids.begin(), ids.end());
    Json object = Json::object();
    for (const auto &id : std::as_const(ids))
        object[toStd(id)] = toStd(groups.value(id));
    m_storage->setItem(QString::fromLatin1(kStorageKey), dumpJson(object));
}

QString ConnectionGroups::groupOf(const QString &connectionId) const
{
    // Parses the stored text on each call, so for many ids read() once instead.
    return normalizeConnectionGroup(read().value(connectionId));
}

} // namespace corvane
