#pragma once

// Paints one connection row (fixed 78 pixels): status dot, name, status label, edit and
// delete buttons; the address with its details toggle; the jump badge and the group
// with its edit button. Only rows in view are ever painted, whatever the list's size.

#include <QStyledItemDelegate>

namespace corvane {

class LanguageStore;
class ThemeStore;

class ConnectionRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 78;

    enum class Part { None, Edit, Delete, Details, EditGroup };

    struct Layout
    {
        QRect card;
        QRect dot;
        QRect title;
        QRect edit;
        QRect remove;
        QRect subtitle;
        QRect details;
        QRect groupLine; // where the inline group editor goes
        QRect editGroup;
    };
    static Layout layout(const QRect &row);
    static Part partAt(const QRect &row, const QPoint &pos);

    ConnectionRowDelegate(const ThemeStore *theme, const LanguageStore *language, QObject *parent = nullptr);

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The angle of the delete spinner; the view advances it while a deletion runs.
    void setSpinnerAngle(qreal angle) { m_spinnerAngle = angle; }
    // The row whose group is being edited paints no group line (the editor covers it).
    void setEditingGroupRow(int row) { m_editingGroupRow = row; }

private:
    const ThemeStore *m_theme;
    const LanguageStore *m_language;
    qreal m_spinnerAngle = 0;
    int m_editingGroupRow = -1;
};

} // namespace corvane
