#pragma once

// The sidebar's rules over the connection registry: group keys and their display, the
// group filter's choices and aliases, the search match, and which connection the file
// panes should follow.

#include "client/core/connections/Connection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class ConnectionStore;
class LanguageStore;

namespace sidebar {

inline constexpr const char *kAllGroups = "__all__";

// A connection's group as a filter key: the trimmed text, or "default" when it is empty
// or (in any letter case) "默认分组", "default group" or "default".
QString groupKey(const QString &group);
// The default group shows as t(defaultGroup); others as their key.
QString groupDisplay(const QString &key, const LanguageStore &language);
// The distinct keys of all connections, sorted by their display text (locale-aware);
// just "default" when there are none.
QStringList groupKeys(const QList<Connection> &connections, const LanguageStore &language);
// "全部分组" and "All groups" mean all groups; a default-group alias means "default".
QString normalizeGroupFilter(const QString &value);

// The lower-cased text a search looks in: name, host, user name and displayed group.
QString searchHaystack(const Connection &connection, const LanguageStore &language);
bool matchesFilter(const Connection &connection, const QString &haystack, const QString &groupFilter,
    const QString &loweredSearch);

// The current connection when it is connected; else the first connected one in list
// order; else the first one; else none.
std::optional<QString> preferredConnectionId(const ConnectionStore &store);
// The explorer's own connection when it is connected, else the preferred one.
std::optional<QString> explorerConnectionId(
    const ConnectionStore &store, const std::optional<QString> &explorerActiveId);

} // namespace sidebar
} // namespace corvane
