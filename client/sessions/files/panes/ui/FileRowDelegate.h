#pragma once

// Paints one row of a file pane at a fixed height: the tree's indentation, arrow or
// spinner, the icon, the name (hidden entries in dark gold), the size in the directory
// list, the highlight of the active file or selected directory, the drop-target frame,
// and the row's button on hover ("+" attaches to the chat in the tree, a download
// arrow in the list).

#include <QStyledItemDelegate>

namespace corvane {
class ThemeStore;
}

namespace corvane::files {

class FileRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class Mode { Tree, List };
    static constexpr int kRowHeight = 34;
    static constexpr int kIndent = 14;
    static constexpr const char *kHiddenColor = "#b8860b";

    FileRowDelegate(Mode mode, const ThemeStore *theme, QObject *parent = nullptr);

    // The hover button of a row; empty where a row has none.
    static QRect buttonRect(const QRect &row);
    void setHoveredRow(int row) { m_hoveredRow = row; }
    void setDropTargetPath(const QString &path) { m_dropTarget = path; }
    // The angle of the spinner of folders being listed.
    void setSpinnerAngle(qreal angle) { m_spinner = angle; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Mode m_mode;
    const ThemeStore *m_theme;
    int m_hoveredRow = -1;
    QString m_dropTarget;
    qreal m_spinner = 0;
};

} // namespace corvane::files
