/*
 * Reduces free-text connection fields to values the sidebar can compare. Group names typed as an
 * alias, in another letter case or with stray spaces go through groupKey, and the key list, the
 * filter value and the match test build on it, so both sides of a comparison have the same form.
 * The functions keep no state: the caller normalises the filter, lower-cases the search and passes
 * in the haystack. Ids are returned as copies, so they stay usable after the store's list changes.
 */
#include "ConnectionFilter.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace corvane::sidebar {

namespace {

// Expects text that is already trimmed, since a lone space would not count as empty here.
bool isDefaultAlias(const QString &trimmed)
{
    const QString lower = trimmed.toLower();
    return lower.isEmpty() || lower == QStringLiteral("默认分组") || lower == QLatin1String("default group")
        || lower == QLatin1String(kDefaultGroup);
}

} // namespace

QString groupKey(const QString &group)
{
    const QString trimmed = group.trimmed();
    return isDefaultAlias(trimmed) ? QString::fromLatin1(kDefaultGroup) : trimmed;
}

QString groupDisplay(const QString &key, const LanguageStore &language)
{
    return key == QLatin1String(kDefaultGroup) ? language.t(QStringLiteral("defaultGroup")) : key;
}

QStringList groupKeys(const QList<Connection> &connections, const LanguageStore &language)
{
    if (connections.isEmpty())
        return { QString::fromLatin1(kDefaultGroup) };
    // Keys keep their letter case, so "Web " and "Web" give one entry while "web" and "Web" give
    // two.
    QSet<QString> seen;
    QStringList keys;
    for (const auto &connection : connections) {
        const QString key = groupKey(connection.group);
        if (!seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    }
    // The order follows the translated text, so it has to be worked out again after a language
    // change.
    QCollator collator;
    std::sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) {
        return collator.compare(groupDisplay(a, language), groupDisplay(b, language)) < 0;
    });
    return keys;
}

QString normalizeGroupFilter(const QString &value)
{
    // These spellings are compared exactly; other text is taken as a group name.
    if (value == QLatin1String(kAllGroups) || value == QStringLiteral("全部分组")
        || value == QLatin1String("All groups"))
        return QString::fromLatin1(kAllGroups);
    return groupKey(value);
}

QString searchHaystack(const Connection &connection, const LanguageStore &language)
{
    return (connection.name + QLatin1Char(' ') + connection.host + QLatin1Char(' ') + connection.username
        + QLatin1Char(' ') + groupDisplay(groupKey(connection.group), language))
        .toLower();
}

bool matchesFilter(const Connection &connection, const QString &haystack, const QString &groupFilter,
    const QString &loweredSearch)
{
    // The filter must already be normalised, as it is compared with a key. With an empty search
    // the haystack is not read and may be empty.
    if (groupFilter != QLatin1String(kAllGroups) && groupKey(connection.group) != groupFilter)
        return false;
    return loweredSearch.isEmpty() || haystack.contains(loweredSearch);
}

std::optional<QString> preferredConnectionId(const ConnectionStore &store)
{
    if (const Connection *current = store.currentConnection();
        current && current->status == ConnectionState::CONNECTED)
        return current->id;
    const auto &list = store.connections();
    for (const auto &connection : list)
        if (connection.status == ConnectionState::CONNECTED)
            return connection.id;
    // The result may therefore be a connection that is not connected; callers must check its
    // status.
    if (!list.isEmpty())
        return list.first().id;
    return std::nullopt;
}

std::optional<QString> explorerConnectionId(
    const ConnectionStore &store, const std::optional<QString> &explorerActiveId)
{
    if (explorerActiveId) {
        // A remembered id may no longer be in the store; the null result then leads to the
        // preferred connection.
        const Connection *active = store.find(*explorerActiveId);
        if (active && active->status == ConnectionState::CONNECTED)
            return active->id;
    }
    return preferredConnectionId(store);
}

} // namespace corvane::sidebar
