/*
 * Draws a connection row and answers which painted button lies under a point. Both jobs start from
 * layout(), which derives the rectangles from the row rectangle alone, so what is drawn and what
 * can be clicked stay aligned. Row data comes from the model's roles and colours from the theme at
 * each paint, while the spinner angle and the row under group editing are pushed in through
 * setters. The delegate does not request repaints itself, so whoever changes those two values has
 * to update the view.
 */
#include "ConnectionRowDelegate.h"

#include "ConnectionListModel.h"
#include "SidebarIcons.h"

#include "client/core/connections/Connection.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

using sidebar::Glyph;

// For a row at 0,0 that is 300 wide and 78 high, the card covers x 6 to 293 and y 3 to 74. Delete
// then starts at x 263, Edit at 239, and the title runs from 34 to 234, leaving four pixels before
// Edit. The three right-hand buttons stack at y 9, 32 and 53 without touching.
ConnectionRowDelegate::Layout ConnectionRowDelegate::layout(const QRect &row)
{
    Layout l;
    l.card = row.adjusted(6, 3, -6, -3);
    const int left = l.card.left() + 12;
    const int right = l.card.right() - 8;
    const int top = l.card.top() + 7;
    l.remove = QRect(right - 22, top - 1, 22, 22);
    l.edit = QRect(l.remove.left() - 24, top - 1, 22, 22);
    l.dot = QRect(left, top + 6, 8, 8);
    l.title = QRect(left + 16, top, l.edit.left() - left - 20, 20);
    l.details = QRect(right - 22, top + 22, 22, 20);
    l.subtitle = QRect(left + 16, top + 23, l.details.left() - left - 20, 18);
    l.editGroup = QRect(right - 22, top + 43, 22, 20);
    // Spans the full width including the edit-group button, so an editor placed here covers that
    // button too.
    l.groupLine = QRect(left + 16, top + 43, right - left - 16, 20);
    return l;
}

// The button rectangles do not overlap, so the order of the tests does not matter. The dot, texts
// and card margins all count as None, which the view treats as a click on the row itself.
ConnectionRowDelegate::Part ConnectionRowDelegate::partAt(const QRect &row, const QPoint &pos)
{
    const Layout l = layout(row);
    if (l.edit.contains(pos))
        return Part::Edit;
    if (l.remove.contains(pos))
        return Part::Delete;
    if (l.details.contains(pos))
        return Part::Details;
    if (l.editGroup.contains(pos))
        return Part::EditGroup;
    return Part::None;
}

ConnectionRowDelegate::ConnectionRowDelegate(
    const ThemeStore *theme, const LanguageStore *language, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
    , m_language(language)
{
}

// The height must stay the same for each index, because the view is set to uniform item sizes.
QSize ConnectionRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

// Paints from the option and the roles directly, without the base class, so no native selection
// background appears. The highlighted card follows CurrentRole, while the dotted ring follows the
// view's keyboard focus; the two can sit on different rows.
void ConnectionRowDelegate::paint(
    QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Palette &c = m_theme->colors();
    const Layout l = layout(option.rect);
    const bool current = index.data(ConnectionListModel::CurrentRole).toBool();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool focused = option.state & QStyle::State_HasFocus;
    const auto state = ConnectionState(index.data(ConnectionListModel::StateRole).toInt());

    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // Card.
    QColor fill = QColor(current || hovered ? c.bgTertiary : c.bgSecondary);
    QColor edge = QColor(current ? c.accent : c.border);
    if (!current && !hovered)
        edge.setAlphaF(0.6);
    p->setPen(QPen(edge, 1));
    p->setBrush(fill);
    // The half-pixel inset puts the one-pixel pen on pixel centres, which keeps the straight edges
    // crisp under antialiasing.
    p->drawRoundedRect(QRectF(l.card).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (current) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(l.card.left() + 1, l.card.top() + 10, 3, l.card.height() - 20), 1.5, 1.5);
        p->fillPath(bar, QColor(c.accent));
    }
    if (focused) {
        p->setPen(QPen(QColor(c.accent), 1, Qt::DotLine));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(l.card).adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
    }

    // Line 1: dot, name, status.
    QColor stateColor;
    // The chosen colour serves the dot, the status text and, at 16 percent opacity, the pill
    // behind that text.
    switch (state) {
    case ConnectionState::CONNECTED:
        stateColor = QColor(c.green);
        break;
    case ConnectionState::CONNECTING:
        stateColor = QColor(c.yellow);
        break;
    case ConnectionState::FAILED:
        stateColor = QColor(c.red);
        break;
    case ConnectionState::DISCONNECTED:
        stateColor = QColor(c.textDim);
        break;
    }
    p->setPen(Qt::NoPen);
    p->setBrush(stateColor);
    p->drawEllipse(l.dot);

    QFont base = option.font;
    QFont titleFont = base;
    titleFont.setWeight(QFont::DemiBold);
    QFont small = base;
    // A font sized in points reports a pixel size of -1 and gets 11 here. Otherwise it is two
    // pixels smaller but at least 10: 13 gives 11, and 11 gives 10.
    small.setPixelSize(qMax(10, base.pixelSize() > 0 ? base.pixelSize() - 2 : 11));

    const QString status = index.data(ConnectionListModel::StatusLabelRole).toString();
    const QFontMetrics smallMetrics(small);
    const int statusWidth = smallMetrics.horizontalAdvance(status) + 14;
    const QFontMetrics titleMetrics(titleFont);
    // The title gives way so that the status stays whole. With a title area of 201 and a status
    // width of 74, the name may use 121 pixels; the pill then ends at 34 + 121 + 8 + 74 = 237,
    // short of Edit at 239. The floor of 20 keeps the width positive in very narrow rows.
    const QString title = titleMetrics.elidedText(
        index.data(Qt::DisplayRole).toString(), Qt::ElideRight, qMax(20, l.title.width() - statusWidth - 6));
    p->setFont(titleFont);
    p->setPen(QColor(c.text));
    p->drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, title);
    const int titleEnd = l.title.left() + titleMetrics.horizontalAdvance(title) + 8;
    const QRect pill(titleEnd, l.title.top() + 2, statusWidth, 16);
    QColor pillFill = stateColor;
    pillFill.setAlphaF(0.16);
    p->setPen(Qt::NoPen);
    p->setBrush(pillFill);
    p->drawRoundedRect(pill, 8, 8);
    p->setFont(small);
    p->setPen(stateColor);
    p->drawText(pill, Qt::AlignCenter, status);

    const QColor iconColor(c.textDim);
    // The spinner takes the bin's place while a deletion runs, but partAt still reports Delete for
    // that spot.
    if (index.data(ConnectionListModel::DeletingRole).toBool())
        sidebar::drawGlyph(
            *p, Glyph::Spinner, QRectF(l.remove).adjusted(4, 4, -4, -4), QColor(c.red), m_spinnerAngle);
    else
        sidebar::drawGlyph(*p, Glyph::Delete, QRectF(l.remove).adjusted(4, 4, -4, -4), iconColor);
    sidebar::drawGlyph(*p, Glyph::Edit, QRectF(l.edit).adjusted(4, 4, -4, -4), iconColor);

    // Line 2: address and details toggle.
    p->setFont(small);
    p->setPen(QColor(c.textDim));
    // Eliding in the middle keeps both the start and the end of the address readable.
    p->drawText(l.subtitle, Qt::AlignLeft | Qt::AlignVCenter,
        smallMetrics.elidedText(
            index.data(ConnectionListModel::SubtitleRole).toString(), Qt::ElideMiddle, l.subtitle.width()));
    const bool expanded = index.data(ConnectionListModel::ExpandedRole).toBool();
    sidebar::drawGlyph(*p, expanded ? Glyph::ChevronUp : Glyph::ChevronDown,
        QRectF(l.details).adjusted(5, 4, -5, -4), iconColor);

    // Line 3: jump badge, group.
    if (index.row() != m_editingGroupRow) {
        // Running left edge of the line: the jump badge pushes it right, and the label, tag and
        // group name are placed from there.
        int x = l.groupLine.left();
        if (index.data(ConnectionListModel::JumpRole).toBool()) {
            const QString jump = m_language->t(QStringLiteral("jumpHostBadge"));
            const QRect badge(x, l.groupLine.top() + 2, smallMetrics.horizontalAdvance(jump) + 12, 16);
            QColor accent(c.accent);
            accent.setAlphaF(0.18);
            p->setPen(Qt::NoPen);
            p->setBrush(accent);
            p->drawRoundedRect(badge, 4, 4);
            p->setPen(QColor(c.accent));
            p->drawText(badge, Qt::AlignCenter, jump);
            x = badge.right() + 8;
        }
        const QString label = m_language->t(QStringLiteral("groupLabel"));
        p->setPen(QColor(c.textDim));
        const QRect labelRect(
            x, l.groupLine.top(), smallMetrics.horizontalAdvance(label) + 6, l.groupLine.height());
        p->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, label);
        sidebar::drawGlyph(
            *p, Glyph::Tag, QRectF(labelRect.right() + 2, l.groupLine.top() + 5, 10, 10), iconColor);
        // Starts past the ten-pixel tag icon and ends four pixels before the edit button, whatever
        // the width of the badge and label.
        const QRect groupRect(labelRect.right() + 16, l.groupLine.top(),
            l.editGroup.left() - labelRect.right() - 20, l.groupLine.height());
        p->setPen(QColor(c.text));
        p->drawText(groupRect, Qt::AlignLeft | Qt::AlignVCenter,
            smallMetrics.elidedText(index.data(ConnectionListModel::GroupTextRole).toString(), Qt::ElideRight,
                groupRect.width()));
        sidebar::drawGlyph(*p, Glyph::Edit, QRectF(l.editGroup).adjusted(6, 5, -6, -5), iconColor);
    }
    p->restore();
}

} // namespace corvane
