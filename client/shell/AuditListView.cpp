/*
 * Lays audit entries out as a column of boxes. A call of show throws away what the previous call
 * built and fills the layout afresh for the loading, empty or filled state. The text and tone of a
 * row come from auditRow, so this widget does no JSON reading of its own.
 */
#include "AuditListView.h"

#include "AuditLog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane::shell {

namespace {

// Entries come from the service: always plain text, never rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

AuditListView::AuditListView(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("auditList"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
}

void AuditListView::show(const QList<Json> &entries, bool loading, const QString &language,
    const QString &loadingText, const QString &emptyText)
{
    // takeAt hands over the layout item but not the widget it manages. Deleting the item alone
    // would leave the old widget on screen as a child of this one.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Counts entry boxes alone, so the loading label and the empty box leave rowCount at 0.
    m_rows = 0;
    // Loading does not end the method: entries passed along with it are still drawn below the
    // label.
    if (loading) {
        auto *label = new QLabel(loadingText, this);
        label->setProperty("role", QStringLiteral("dim"));
        m_layout->addWidget(label);
    }
    if (!loading && entries.isEmpty()) {
        auto *box = new QFrame(this);
        box->setProperty("box", true);
        auto *label = new QLabel(emptyText, box);
        label->setProperty("role", QStringLiteral("dim"));
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(14, 12, 14, 12);
        layout->addWidget(label);
        m_layout->addWidget(box);
        return;
    }
    for (const Json &entry : entries) {
        const AuditRow row = auditRow(entry, language);
        auto *box = new QFrame(this);
        box->setProperty("box", true);
        box->setObjectName(QStringLiteral("auditEntry"));
        auto *badge = plainLabel(row.result, box);
        badge->setObjectName(QStringLiteral("auditBadge"));
        // Set before the label is first shown, so a style rule on the tone applies without a
        // repolish.
        badge->setProperty("tone", row.tone);
        auto *action = plainLabel(row.actionType, box);
        action->setStyleSheet(QStringLiteral("font-weight: 600;"));
        auto *time = plainLabel(row.createdAt, box);
        time->setObjectName(QStringLiteral("auditTime"));
        auto *meta = plainLabel(row.meta, box);
        meta->setObjectName(QStringLiteral("auditMeta"));
        meta->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(badge);
        top->addWidget(action);
        // The stretch takes the spare width and pushes the time to the right edge.
        top->addStretch(1);
        top->addWidget(time);
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(4);
        layout->addLayout(top);
        layout->addWidget(meta);
        if (!row.detail.isEmpty()) {
            auto *detail = plainLabel(row.detail, box);
            detail->setObjectName(QStringLiteral("auditDetail"));
            detail->setWordWrap(true);
            detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(detail);
        }
        // The frame has no text itself, so a screen reader gets result, action and time joined
        // into one name.
        box->setAccessibleName(
            row.result + QLatin1Char(' ') + row.actionType + QLatin1Char(' ') + row.createdAt);
        m_layout->addWidget(box);
        ++m_rows;
    }
}

} // namespace corvane::shell
