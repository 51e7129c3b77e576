#include "ActionCardWidget.h"

#include "ActionCards.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {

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

} // namespace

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
        // Up to six lines without scrolling; a longer command scrolls inside the block.
        command->document()->setDocumentMargin(4);
        const int lines = std::min<int>(6, int(content.command.count(QLatin1Char('\n'))) + 1);
        command->setFixedHeight(QFontMetrics(mono).lineSpacing() * lines + 20);
        if (lines == 1 && content.command.size() < 60)
            command->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        for (const ActionButton &b : buttons) {
            auto *button = new QPushButton(context.t(b.textKey), this);
            button->setObjectName(QStringLiteral("actionButton"));
            button->setProperty("kind", b.kind);
            if (b.primary)
                button->setProperty("role", QStringLiteral("primary"));
            button->setAccessibleName(button->text());
            button->setCursor(Qt::PointingHandCursor);
            connect(button, &QPushButton::clicked, this, [this, kind = b.kind] { run(kind); });
            row->addWidget(button);
            m_buttons.append(button);
        }
        row->addStretch(1);
        layout->addLayout(row);
    }
    setAccessibleName(content.title);
}

void ActionCardWidget::run(const QString &kind)
{
    if (!m_handler)
        return;
    if (kind == QLatin1String("copy")) {
        m_handler(m_action, kind).detach();
        for (QPushButton *b : std::as_const(m_buttons)) {
            if (b->property("kind").toString() != kind)
                continue;
            b->setText(m_context.t(QStringLiteral("copied")));
            QPointer<QPushButton> button(b);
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
    auto runAndRelease = [](QPointer<ActionCardWidget> card, AsyncActionHandler handler,
                             UserActionRequest action, QString kind) -> Task<void> {
        co_await handler(action, kind);
        if (!card)
            co_return;
        for (QPushButton *b : std::as_const(card->m_buttons))
            b->setEnabled(true);
    };
    runAndRelease(QPointer<ActionCardWidget>(this), m_handler, m_action, kind).detach();
}

} // namespace corvane::agent
