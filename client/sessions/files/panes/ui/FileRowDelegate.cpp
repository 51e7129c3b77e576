/*
 * Draws a file row from the model's roles, left to right: background card, arrow, icon, then size
 * and name, with the hover button last. Two running edges tie the steps together: x grows as parts
 * are placed on the left, right shrinks as the button and the size claim room, and the name gets
 * what remains between them. Hovered row, drop target and spinner angle are state set from
 * outside; their setters do not repaint, so the view must be updated after a change.
 */
#include "FileRowDelegate.h"

#include "FileIcons.h"

#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/files/FileTypes.h"
#include "client/sessions/files/panes/FileRoles.h"
#include "client/sessions/sidebar/SidebarIcons.h"

#include <QPainter>

namespace corvane::files {

FileRowDelegate::FileRowDelegate(Mode mode, const ThemeStore *theme, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_mode(mode)
    , m_theme(theme)
{
}

// Works from the row's geometry alone; paint() decides whether a button is shown. For a row at 0,0
// of 200 by 34, right() is 199, so the button starts at x 169, y 5.
QRect FileRowDelegate::buttonRect(const QRect &row)
{
    return QRect(row.right() - 30, row.top() + (row.height() - 24) / 2, 24, 24);
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void FileRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Palette &c = m_theme->colors();
    const QRect row = option.rect;
    const bool directory = index.data(DirectoryRole).toBool();
    const bool parentRow = index.data(ParentRowRole).toBool();
    // Either source counts as hover: the style's mouse-over state or the row number handed in,
    // where -1 matches no row.
    const bool hovered = (option.state & QStyle::State_MouseOver) || index.row() == m_hoveredRow;
    const bool focused = option.state & QStyle::State_HasFocus;
    const bool highlighted = index.data(HighlightedRole).toBool();
    const QString path = index.data(PathRole).toString();
    // An empty target path frames nothing. The parent row stays unframed even when its path
    // matches.
    const bool dropTarget = !m_dropTarget.isEmpty() && directory && !parentRow && path == m_dropTarget;

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(row).adjusted(4, 1, -4, -1);
    if (highlighted || hovered || dropTarget || focused) {
        QColor fill(highlighted || dropTarget ? c.accent : c.bgTertiary);
        // A row that is both highlighted and the drop target takes the drop target's stronger tint
        // and dashed frame.
        if (highlighted || dropTarget)
            fill.setAlphaF(dropTarget ? 0.22 : 0.16);
        p->setPen(dropTarget ? QPen(QColor(c.accent), 1, Qt::DashLine)
                : focused    ? QPen(QColor(c.accent), 1)
                             : Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(card, 6, 6);
    }

    int x = row.left() + 10;
    if (m_mode == Mode::Tree) {
        // At depth 2 the arrow starts 38 pixels in (10 + 2 * 14), the icon at 54 and the name at
        // 80. Files draw no arrow but still skip its width, so their icons line up with those of
        // folders at the same depth.
        x += index.data(DepthRole).toInt() * kIndent;
        const QRectF arrow(x, row.top() + (row.height() - 14) / 2.0, 14, 14);
        if (directory) {
            const QColor dim(c.textDim);
            if (index.data(LoadingRole).toBool())
                sidebar::drawGlyph(*p, sidebar::Glyph::Spinner, arrow, QColor(c.accent), m_spinner);
            else
                drawFileGlyph(*p, FileGlyph::Chevron, arrow, dim, index.data(ExpandedRole).toBool() ? 90 : 0);
        }
        x += 16;
    }
    const QRectF icon(x, row.top() + (row.height() - 18) / 2.0, 18, 18);
    if (parentRow)
        drawFileGlyph(*p, FileGlyph::Upload, icon, QColor(c.textDim));
    else
        drawFileGlyph(*p, directory ? FileGlyph::Folder : FileGlyph::File, icon,
            QColor(directory ? c.yellow : c.textDim));
    x += 26;

    const bool showButton = hovered && !parentRow && (m_mode == Mode::Tree || !directory);
    int right = row.right() - 10;
    if (showButton)
        right = buttonRect(row).left() - 6;
    if (m_mode == Mode::List && !directory) {
        const QVariant size = index.data(SizeRole);
        if (size.isValid()) {
            QFont small = option.font;
            // A font sized in pixels reports a point size of -1, so each unit is scaled on its
            // own.
            if (small.pointSizeF() > 0)
                small.setPointSizeF(small.pointSizeF() * 0.9);
            else if (small.pixelSize() > 0)
                small.setPixelSize(std::max(9, small.pixelSize() - 1));
            p->setFont(small);
            p->setPen(QColor(c.textDim));
            const QString label = formatFileSize(size.toLongLong());
            const int width = p->fontMetrics().horizontalAdvance(label);
            p->drawText(QRect(right - width, row.top(), width, row.height()),
                Qt::AlignVCenter | Qt::AlignRight, label);
            right -= width + 10;
        }
    }

    p->setFont(option.font);
    const bool hidden = index.data(HiddenRole).toBool();
    p->setPen(hidden    ? QColor(QString::fromLatin1(kHiddenColor))
            : parentRow ? QColor(c.textDim)
                        : QColor(c.text));
    // The clamp keeps the width from going negative when a deep indent or a narrow pane leaves no
    // room. Eliding in the middle keeps the start of the name and its extension readable.
    const QRect text(x, row.top(), std::max(0, right - x), row.height());
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
        p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, text.width()));

    if (showButton) {
        const QRect button = buttonRect(row);
        QColor fill(c.accent);
        fill.setAlphaF(0.14);
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(QRectF(button), 5, 5);
        drawFileGlyph(*p, m_mode == Mode::Tree ? FileGlyph::Plus : FileGlyph::Download,
            QRectF(button).adjusted(4, 4, -4, -4), QColor(c.accent));
    }
    p->restore();
}

} // namespace corvane::files
