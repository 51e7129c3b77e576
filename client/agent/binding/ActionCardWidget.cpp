/*
 * Builds the card for an action that needs the user's decision, or has had it, and carries out the
 * button they press. The constructor takes texts and tones from actionCardContent() and the
 * buttons from actionButtons(), adding the command block, info line and button row only when there
 * is something to put in them. A click leads to run(), which hands the stored action and the
 * button's kind to the handler coroutine. Copying only changes its button's label for a moment,
 * while the other kinds disable the buttons until the handler has returned.
 */
#include "ActionCardWidget.h"

#include "ActionCards.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {

// Tones not named here, such as "success" and "dim", get the normal text colour.
QString toneColor(const Palette &p, const QString &tone)
{
    if (tone == QLatin1String("danger"))
        return p.red;
    if (tone == QLatin1String("warning"))
        return p.yellow;
    if (tone == QLatin1String("accent"))
        return p.accent;
    return p.text;
}

// Sizes the command block to its wrapped lines (at most six) whenever its width changes.
class CommandFit : public QObject
{
public:
    // The block is the filter's parent, so Qt deletes the filter together with it.
    explicit CommandFit(QPlainTextEdit *block)
        : QObject(block)
    {
    }
    static void fit(QPlainTextEdit *block)
    {
        const QFontMetrics metrics(block->font());
        // The viewport follows the frame only after this event; the frame is already current.
        const int width
            = std::max(1, block->contentsRect().width() - 2 * int(block->document()->documentMargin()));
        // Estimates the characters per row from the width of 'm', which suits the fixed-width font
        // set on the block: 400 px at 8 px each gives 50. The lower bounds of 1 prevent a division
        // by zero and a count of zero before the block has a real size.
        const int perLine = std::max(1, width / std::max(1, metrics.horizontalAdvance(QLatin1Char('m'))));
        int lines = 0;
        // Rounds up per line: 120 characters at 50 per row give (120 + 49) / 50 = 3 rows. An empty
        // line would give 0 and is raised to 1.
        for (const QString &line : block->toPlainText().split(QLatin1Char('\n')))
            lines += std::max<int>(1, int((line.size() + perLine - 1) / perLine));
        const int shown = std::clamp(lines, 1, 6);
        block->setFixedHeight(metrics.lineSpacing() * shown + 16);
        // The bar is tied to the uncapped count, so it can appear only when rows are really
        // hidden.
        block->setVerticalScrollBarPolicy(lines > 6 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Changing the height causes another resize, but the height is computed from the width
        // alone, so the second pass arrives at the same value and it ends there. Returning false
        // lets the block handle the event too.
        if (event->type() == QEvent::Resize)
            fit(static_cast<QPlainTextEdit *>(watched));
        return false;
    }
};

// The buttons wrap onto further rows when the panel is narrow.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(int spacing)
        : m_spacing(spacing)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override
    {
        // A layout owns its items and must delete them; takeAt() returns null once the list is
        // empty, which ends the loop. The buttons themselves belong to the card.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // QList::value gives null for an index out of range, which is how Qt expects a layout to
    // signal the end of its items.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the code that places the buttons, so the height reported for a width matches
    // what setGeometry() later fills.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        // The largest single item sets the minimum, not the sum of all, because each button can
        // take a row of its own. This is what lets the card become narrow.
        QSize size;
        for (QLayoutItem *item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    int arrange(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // Wraps unless the item is first in its row, so one wider than the card still gets
            // placed. QRect::right() is one less than left plus width, hence the + 1. With width
            // 200, spacing 6 and three buttons of 80, they start at 0 and 86; the third would end
            // at 252 and moves down.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + m_spacing;
                rowHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        // The last row adds its height without spacing after it: two rows of 30 with spacing 6
        // make 66. With no items the result is 0.
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
    int m_spacing;
};

} // namespace

// A step without an action gets a default-constructed one, so the card can still be built. The
// action is stored by value, and this code does not update it after a decision.
ActionCardWidget::ActionCardWidget(
    const ChatViewContext &context, const AgentStep &step, AsyncActionHandler handler, QWidget *parent)
    : QFrame(parent)
    , m_context(context)
    , m_action(step.userActionRequired.value_or(UserActionRequest {}))
    , m_handler(std::move(handler))
{
    setObjectName(QStringLiteral("actionCard"));
    const Palette p = context.colors();
    const AgentTexts texts { context.language, {} };
    const ActionCardContent content = actionCardContent(step, texts);
    setProperty("tone", content.tone);
    setProperty("decided", m_action.decided());
    // The rule names the object because QLabel is itself a QFrame; a plain QFrame selector would
    // draw the border and background around the title and info labels as well.
    setStyleSheet(QStringLiteral("QFrame#actionCard { background-color: %1; border: 1px solid %2; "
                                 "border-left: 3px solid %2; border-radius: 8px; }")
                      .arg(p.bgTertiary, toneColor(p, content.tone)));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    auto *title = new QLabel(content.title, this);
    title->setObjectName(QStringLiteral("actionTitle"));
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setStyleSheet(
        QStringLiteral("font-weight: 600; color: %1;")
            .arg(content.textTone.isEmpty() ? toneColor(p, content.tone) : toneColor(p, content.textTone)));
    layout->addWidget(title);

    if (!content.command.isEmpty()) {
        auto *command = new QPlainTextEdit(this);
        command->setObjectName(QStringLiteral("actionCommand"));
        command->setReadOnly(true);
        command->setPlainText(content.command);
        command->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        command->setFont(mono);
        // Up to six lines (as wrapped at the card's width) without scrolling; a longer
        // command scrolls inside the block.
        command->document()->setDocumentMargin(4);
        // Text, font and document margin must be set before this point because fit() reads all
        // three. The direct call gives a first height without waiting for a resize event.
        command->installEventFilter(new CommandFit(command));
        CommandFit::fit(command);
        command->setStyleSheet(
            QStringLiteral("QPlainTextEdit#actionCommand { background-color: %1; border: 1px solid %2; "
                           "border-radius: 6px; color: %3; }")
                .arg(p.bgPrimary, p.border, p.text));
        command->setAccessibleName(content.command);
        layout->addWidget(command);
    }
    if (!content.info.isEmpty()) {
        auto *info = new QLabel(content.info, this);
        info->setObjectName(QStringLiteral("actionInfo"));
        info->setWordWrap(true);
        info->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->setStyleSheet(
            QStringLiteral("font-size: 11px; color: %1;")
                .arg(content.textTone.isEmpty() ? p.textDim : toneColor(p, content.textTone)));
        layout->addWidget(info);
    }

    const QList<ActionButton> buttons = actionButtons(m_action);
    if (!buttons.isEmpty()) {
        auto *row = new FlowLayout(6);
        for (const ActionButton &b : buttons) {
            auto *button = new QPushButton(context.t(b.textKey), this);
            button->setObjectName(QStringLiteral("actionButton"));
            button->setProperty("kind", b.kind);
            if (b.primary)
                button->setProperty("role", QStringLiteral("primary"));
            button->setAccessibleName(button->text());
            button->setCursor(Qt::PointingHandCursor);
            // The kind is copied into the lambda because b refers to an element of a list local to
            // the constructor. With the card as context, the connection ends when the card is
            // destroyed.
            connect(button, &QPushButton::clicked, this, [this, kind = b.kind] { run(kind); });
            row->addWidget(button);
            m_buttons.append(button);
        }
        layout->addLayout(row);
    }
    setAccessibleName(content.title);
}

void ActionCardWidget::run(const QString &kind)
{
    if (!m_handler)
        return;
    if (kind == QLatin1String("copy")) {
        // Copying is started and not awaited: the label changes at once, whatever the handler
        // reports, and the other buttons stay usable.
        m_handler(m_action, kind).detach();
        for (QPushButton *b : std::as_const(m_buttons)) {
            if (b->property("kind").toString() != kind)
                continue;
            b->setText(m_context.t(QStringLiteral("copied")));
            QPointer<QPushButton> button(b);
            // The timer has the button as its context, so the call is dropped if the button is
            // gone. The button is a child of the card, so the card still exists when the label is
            // set back after 1.5 seconds.
            QTimer::singleShot(1500, b, [this, button] {
                if (button)
                    button->setText(m_context.t(QStringLiteral("copyCommand")));
            });
        }
        return;
    }
    // One decision at a time: the buttons wait for the terminal write to return.
    for (QPushButton *b : std::as_const(m_buttons))
        b->setEnabled(false);
    // The lambda captures nothing and takes everything by value on purpose: parameters are copied
    // into the coroutine's frame, whereas captures would live in the lambda object, which is gone
    // once run() returns while the handler may still be suspended.
    auto runAndRelease = [](QPointer<ActionCardWidget> card, AsyncActionHandler handler,
                             UserActionRequest action, QString kind) -> Task<void> {
        co_await handler(action, kind);
        // The card may have been deleted during the wait, for example when the chat is rebuilt;
        // the QPointer is then null and no member may be touched.
        if (!card)
            co_return;
        // The buttons come back on whatever result the handler returned, so a card that is still
        // shown can be used again.
        for (QPushButton *b : std::as_const(card->m_buttons))
            b->setEnabled(true);
    };
    runAndRelease(QPointer<ActionCardWidget>(this), m_handler, m_action, kind).detach();
}

} // namespace corvane::agent
