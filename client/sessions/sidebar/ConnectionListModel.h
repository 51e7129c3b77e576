#pragma once

// The connection list as an item model: the registry's records that pass the search and
// group filter, in registry order, plus the view state of each row (details expanded,
// deletion running). A change of one record repaints one row; only a change of the list
// or of the filter rebuilds the rows.

#include "client/core/connections/Connection.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <optional>

namespace corvane {

class ConnectionStore;
class LanguageStore;

class ConnectionListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StateRole, // int(ConnectionState)
        StatusLabelRole,
        SubtitleRole, // connectionSubtitle, or connectionAddress when expanded
        GroupTextRole,
        JumpRole,
        CurrentRole,
        ExpandedRole,
        DeletingRole,
    };

    ConnectionListModel(ConnectionStore *store, const LanguageStore *language, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setSearchText(const QString &text);
    QString searchText() const { return m_search; }
    // Takes any alias (see normalizeGroupFilter).
    void setGroupFilter(const QString &value);
    QString groupFilter() const { return m_groupFilter; }
    QStringList groupKeys() const;

    const Connection *connectionAt(int row) const;
    int rowOf(const QString &id) const;

    void setExpanded(const QString &id, bool expanded);
    bool isExpanded(const QString &id) const { return m_expanded.contains(id); }
    void setDeleting(const std::optional<QString> &id);
    std::optional<QString> deleting() const { return m_deleting; }

signals:
    void filterChanged();
    // The set of groups may have changed.
    void groupsChanged();

private:
    void rebuild();
    void onConnectionUpdated(const QString &id);
    void onCurrentChanged();
    void refreshRow(const QString &id);
    QString haystack(int storeIndex) const;

    ConnectionStore *m_store;
    const LanguageStore *m_language;
    QString m_search;
    QString m_loweredSearch;
    QString m_groupFilter;
    QVector<int> m_rows; // indices into the registry's list
    QHash<QString, int> m_rowOfId;
    mutable QVector<QString> m_haystacks; // per registry index; empty until first needed
    QSet<QString> m_expanded;
    std::optional<QString> m_deleting;
    std::optional<QString> m_current;
};

} // namespace corvane
