/*
 * Maps the registry's list to rows without copying records: m_rows holds registry indices and
 * m_rowOfId is its inverse by id, both refilled by rebuild. List, language and filter changes
 * reset the model, while a change to one record or to a row's view state goes through refreshRow
 * as dataChanged. The search texts are cached by registry index, so the cache is emptied before a
 * rebuild whenever the list or the language changes. Expanded, deleting and current state is kept
 * by id and so survives a reset.
 */
#include "ConnectionListModel.h"

#include "ConnectionFilter.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"

namespace corvane {

namespace {

// Returns a LanguageStore key, not text to show. DISCONNECTED leaves the switch and shares the
// final return, which also covers a value outside the enum.
const char *statusKey(ConnectionState state)
{
    switch (state) {
    case ConnectionState::CONNECTED:
        return "connected";
    case ConnectionState::CONNECTING:
        return "connecting";
    case ConnectionState::FAILED:
        return "connectionFailed";
    case ConnectionState::DISCONNECTED:
        break;
    }
    return "disconnected";
}

} // namespace

ConnectionListModel::ConnectionListModel(
    ConnectionStore *store, const LanguageStore *language, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_language(language)
    , m_groupFilter(QString::fromLatin1(sidebar::kAllGroups))
    , m_current(store->currentConnectionId())
{
    // Cached texts belong to list positions, and a changed list may put another record at the same
    // position. They must go before rebuild reads them.
    connect(store, &ConnectionStore::connectionsChanged, this, [this] {
        m_haystacks.clear();
        rebuild();
        emit groupsChanged();
    });
    connect(store, &ConnectionStore::connectionUpdated, this, &ConnectionListModel::onConnectionUpdated);
    connect(
        store, &ConnectionStore::currentConnectionIdChanged, this, &ConnectionListModel::onCurrentChanged);
    connect(language, &LanguageStore::languageChanged, this, [this] {
        // The default group's display text is part of what a search looks in.
        m_haystacks.clear();
        rebuild();
        emit groupsChanged();
    });
    rebuild();
}

int ConnectionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

const Connection *ConnectionListModel::connectionAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    const int storeIndex = m_rows.at(row);
    const auto &list = m_store->connections();
    // The stored index can be past the end if a view asks after the list has shrunk and before
    // rebuild has run. The pointer leads into the store's list, so use it at once and do not keep
    // it.
    return storeIndex < list.size() ? &list.at(storeIndex) : nullptr;
}

int ConnectionListModel::rowOf(const QString &id) const
{
    // Gives -1 for an unknown id and also for a connection the filter hides.
    return m_rowOfId.value(id, -1);
}

QVariant ConnectionListModel::data(const QModelIndex &index, int role) const
{
    const Connection *c = index.isValid() ? connectionAt(index.row()) : nullptr;
    if (!c)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return connectionTitle(*c);
    case Qt::AccessibleTextRole:
        return connectionTitle(*c) + QStringLiteral(", ")
            + m_language->t(QLatin1String(statusKey(c->status)));
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
        return connectionAddress(*c) + QStringLiteral(" · ") + m_language->t(QStringLiteral("groupLabel"))
            + QStringLiteral(": ") + sidebar::groupDisplay(sidebar::groupKey(c->group), *m_language);
    case IdRole:
        return c->id;
    case StateRole:
        return int(c->status);
    case StatusLabelRole:
        return m_language->t(QLatin1String(statusKey(c->status)));
    case SubtitleRole:
        return m_expanded.contains(c->id) ? connectionAddress(*c) : connectionSubtitle(*c);
    case GroupTextRole:
        return sidebar::groupDisplay(sidebar::groupKey(c->group), *m_language);
    case JumpRole:
        return c->jumpEnabled;
    case CurrentRole:
        return m_current == c->id;
    case ExpandedRole:
        return m_expanded.contains(c->id);
    case DeletingRole:
        return m_deleting == c->id;
    default:
        return {};
    }
}

QString ConnectionListModel::haystack(int storeIndex) const
{
    const auto &list = m_store->connections();
    // A different size means the cache was cleared or never filled. It starts again with one empty
    // string per record.
    if (m_haystacks.size() != list.size())
        m_haystacks = QVector<QString>(list.size());
    QString &cached = m_haystacks[storeIndex];
    // Empty can stand for "not built yet" because a built text holds at least the three separating
    // spaces.
    if (cached.isEmpty())
        cached = sidebar::searchHaystack(list.at(storeIndex), *m_language);
    return cached;
}

void ConnectionListModel::rebuild()
{
    // Rows and lookup change together between the two reset calls, so views drop their old indexes
    // before asking for data again.
    beginResetModel();
    m_rows.clear();
    m_rowOfId.clear();
    const auto &list = m_store->connections();
    for (int i = 0; i < list.size(); ++i) {
        const Connection &c = list.at(i);
        // The haystack is built only when a search needs it.
        const QString text = m_loweredSearch.isEmpty() ? QString() : haystack(i);
        if (sidebar::matchesFilter(c, text, m_groupFilter, m_loweredSearch)) {
            // The size before the append is the new row's number. If registry indices 1 and 3
            // pass, m_rows becomes {1, 3} and their ids map to rows 0 and 1.
            m_rowOfId.insert(c.id, int(m_rows.size()));
            m_rows.append(i);
        }
    }
    endResetModel();
}

void ConnectionListModel::setSearchText(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    // Typing a space after "web" changes the stored text but not the lowered one, so the signal
    // goes out without a reset that would disturb the view.
    const QString lowered = text.trimmed().toLower();
    if (lowered != m_loweredSearch) {
        m_loweredSearch = lowered;
        rebuild();
    }
    emit filterChanged();
}

void ConnectionListModel::setGroupFilter(const QString &value)
{
    // Normalising before the comparison makes an alias of the current filter a no-op.
    const QString normalised = sidebar::normalizeGroupFilter(value);
    if (normalised == m_groupFilter)
        return;
    m_groupFilter = normalised;
    rebuild();
    emit filterChanged();
}

QStringList ConnectionListModel::groupKeys() const
{
    return sidebar::groupKeys(m_store->connections(), *m_language);
}

void ConnectionListModel::onConnectionUpdated(const QString &id)
{
    const auto &list = m_store->connections();
    int storeIndex = -1;
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).id == id) {
            storeIndex = i;
            break;
        }
    if (storeIndex < 0)
        return;
    // The record's name, host or group may have changed, so its cached text is stale. The bound
    // check covers a cache that is still empty because no search has run.
    if (storeIndex < m_haystacks.size())
        m_haystacks[storeIndex].clear();
    const Connection &c = list.at(storeIndex);
    const bool shown = m_rowOfId.contains(id);
    const QString text = m_loweredSearch.isEmpty() ? QString() : haystack(storeIndex);
    // The change may move the record into or out of the filter, which shifts the rows after it.
    // That needs a full rebuild; otherwise one repaint is enough.
    if (shown != sidebar::matchesFilter(c, text, m_groupFilter, m_loweredSearch)) {
        rebuild();
        emit groupsChanged();
        return;
    }
    refreshRow(id);
    emit groupsChanged();
}

void ConnectionListModel::onCurrentChanged()
{
    // Both the row that loses the mark and the row that gains it need a repaint. The new id is
    // stored first because data() reads m_current while views handle dataChanged.
    const std::optional<QString> previous = m_current;
    m_current = m_store->currentConnectionId();
    if (previous)
        refreshRow(*previous);
    if (m_current)
        refreshRow(*m_current);
}

void ConnectionListModel::refreshRow(const QString &id)
{
    const int row = rowOf(id);
    // Hidden connections have no row, so callers can pass an id without checking the filter.
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}

void ConnectionListModel::setExpanded(const QString &id, bool expanded)
{
    if (expanded)
        m_expanded.insert(id);
    else
        m_expanded.remove(id);
    refreshRow(id);
}

void ConnectionListModel::setDeleting(const std::optional<QString> &id)
{
    const std::optional<QString> previous = m_deleting;
    // Set before the repaints, since data() compares against it.
    m_deleting = id;
    if (previous)
        refreshRow(*previous);
    if (id)
        refreshRow(*id);
}

} // namespace corvane
