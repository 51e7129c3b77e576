/*
 * Shows one chat message with the steps of its run and updates it in place as newer versions
 * arrive. setMessage compares the new version with the stored one and passes on to the body, the
 * images and the footer what each has to redraw. For a run, updateSteps keeps a window of
 * StepViews over the newest steps and fills it over several turns of the event loop. Each StepView
 * rebuilds its content when its step differs and paints its own piece of the timeline.
 */
#include "ChatMessageWidget.h"

#include "MarkdownView.h"
#include "MessageImages.h"

#include "client/agent/StepPresentation.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {

// Limits for the opened detail of a tool card, the raw result of a step without a tool name, and
// progress text. Errors and the text of a "result" step are not cut.
constexpr qsizetype kDetailLimit = 2000;
constexpr qsizetype kToolResultLimit = 500;
constexpr qsizetype kProgressLimit = 300;

// Forces plain text, so markup in the output of a tool or agent appears as typed instead of being
// rendered. The role becomes a dynamic property that a style sheet can select on; null sets none.
QLabel *label(const QString &text, const char *role, QWidget *parent, bool wrap = true)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    if (role)
        l->setProperty("role", QString::fromLatin1(role));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// A tone not named here falls back to the dim text colour.
QString toneColor(const Palette &p, const QString &tone)
{
    if (tone == QLatin1String("danger"))
        return p.red;
    if (tone == QLatin1String("success"))
        return p.green;
    if (tone == QLatin1String("warning"))
        return p.yellow;
    if (tone == QLatin1String("accent"))
        return p.accent;
    return p.textDim;
}

MarkdownColors markdownColors(const Palette &p)
{
    return { p.text, p.textDim, p.accent, p.bgPrimary, p.bgTertiary, p.border };
}

MarkdownView *markdownView(const ChatViewContext &context, QWidget *parent)
{
    auto *view = new MarkdownView(parent);
    view->setObjectName(QStringLiteral("chatMarkdown"));
    view->setColors(markdownColors(context.colors()));
    view->setLabels(context.t(QStringLiteral("copyCommand")), context.t(QStringLiteral("copied")));
    view->openUrl = context.openUrl;
    view->copyText = context.copyText;
    return view;
}

// Views are made on demand by a factory that keeps a pointer to the context, so the context passed
// in must outlive the blocks. A temporary would leave that pointer dangling.
MarkdownBlocks *markdownBlocks(const ChatViewContext &context, QWidget *parent)
{
    auto *blocks = new MarkdownBlocks(
        [context = &context](QWidget *owner) { return markdownView(*context, owner); }, parent);
    blocks->setObjectName(QStringLiteral("chatMarkdownBlocks"));
    return blocks;
}

QPlainTextEdit *monoBlock(const QString &text, QWidget *parent)
{
    auto *block = new QPlainTextEdit(parent);
    block->setObjectName(QStringLiteral("chatMono"));
    block->setReadOnly(true);
    block->setPlainText(text);
    block->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    block->setFont(mono);
    // One row more than the text has lines, at most 12: a text with three line breaks gets 5 rows.
    // Wrapped lines are not counted, so longer content scrolls inside the block.
    const int lines = std::min<int>(12, int(text.count(QLatin1Char('\n'))) + 2);
    block->setFixedHeight(QFontMetrics(mono).lineSpacing() * lines + 14);
    return block;
}

} // namespace

// Three dots that take turns lighting up. The timer runs only between show and hide, so a hidden
// indicator does not wake the event loop.
TypingDots::TypingDots(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(30, 12);
}

void TypingDots::showEvent(QShowEvent *)
{
    // A show event can arrive again without a hide in between; a second timer would overwrite the
    // id of the first, which could then no longer be stopped.
    if (!m_timer)
        m_timer = startTimer(160);
}

void TypingDots::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void TypingDots::timerEvent(QTimerEvent *)
{
    // One round through the three dots takes 3 x 160 = 480 ms.
    m_phase = (m_phase + 1) % 3;
    update();
}

void TypingDots::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor base = palette().color(QPalette::Highlight);
    for (int i = 0; i < 3; ++i) {
        QColor c = base;
        c.setAlphaF(i == m_phase ? 1.0 : 0.35);
        painter.setBrush(c);
        // Centres at 5, 15 and 25 with a radius of 3 fit the fixed size of 30 by 12.
        painter.drawEllipse(QPointF(5 + i * 10, 6), 3, 3);
    }
}

StepView::StepView(const ChatViewContext &context, const QString &messageId, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_messageId(messageId)
    , m_layout(new QVBoxLayout(this))
{
    // Room on the left for the timeline mark and its line.
    m_layout->setContentsMargins(22, 2, 0, 8);
    m_layout->setSpacing(4);
}

// Ends in one of three ways: nothing for an unchanged step, a repaint when only its place at the
// end changed, or a full rebuild. When step 5 arrives, the view of step 4 only gains its line
// downwards.
void StepView::setStep(const AgentStep &step, bool last)
{
    // m_hasStep is needed because a fresh view holds a default step, which might equal the first
    // one it is given.
    if (m_hasStep && step == m_step && last == m_last)
        return;
    const bool lastOnly = m_hasStep && step == m_step;
    m_step = step;
    m_hasStep = true;
    m_last = last;
    if (lastOnly) {
        update(); // only the timeline line changes
        return;
    }
    rebuild();
}

// Throws the old content away and builds it anew from m_step. What has to survive a rebuild, such
// as whether the details are open, is a member of the view and not a state of the child widgets.
void StepView::rebuild()
{
    delete m_body;
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(4);
    m_layout->addWidget(m_body);

    const Palette colors = m_context.colors();
    const AgentTexts texts { m_context.language, {} };
    const StepBadge badge = stepBadge(m_step);
    // Kept for paintEvent, so the badge text and the timeline mark share one colour.
    m_markColor = toneColor(colors, badge.tone);

    auto *head = new QLabel(m_body);
    head->setObjectName(QStringLiteral("stepHead"));
    head->setTextFormat(Qt::RichText);
    // This label is rich text, unlike those from label(), so the step's texts are escaped; a "<"
    // in them would otherwise start a tag.
    head->setText(
        QStringLiteral("<span style=\"font-weight:600\">%1</span>&nbsp;&nbsp;"
                       "<span style=\"color:%2;font-size:small;font-weight:600\">%3</span>&nbsp;&nbsp;"
                       "<span style=\"color:%4;font-size:small\">#%5</span>")
            .arg(stepLabel(m_step, texts).toHtmlEscaped(), m_markColor,
                stepBadgeText(badge, texts).toHtmlEscaped(), colors.textDim)
            .arg(m_step.stepIndex));
    body->addWidget(head);

    const QString detail = stepDetail(m_step);
    const bool success = m_step.status.value_or(QString()) == QLatin1String("success");
    // Only a step with status "success" gets a summary; a missing status counts as not successful.
    const std::optional<QString> summary = success ? resultSummary(detail) : std::nullopt;
    // A step with a tool name becomes a card with its detail folded away. One without shows its
    // result, content and error directly in the body.
    if (m_step.toolName && !m_step.toolName->isEmpty()) {
        auto *card = new QFrame(m_body);
        card->setObjectName(QStringLiteral("toolCard"));
        auto *cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(10, 8, 10, 8);
        cardLayout->setSpacing(4);
        auto *titleRow = new QHBoxLayout;
        auto *title = label(toolTitle(m_step, texts), nullptr, card);
        title->setObjectName(QStringLiteral("toolTitle"));
        titleRow->addWidget(title, 1);
        QToolButton *toggle = nullptr;
        if (!detail.isEmpty()) {
            toggle = new QToolButton(card);
            toggle->setObjectName(QStringLiteral("linkButton"));
            toggle->setText(
                m_context.t(m_detailsOpen ? QStringLiteral("hideDetails") : QStringLiteral("showDetails")));
            toggle->setAccessibleName(toggle->text());
            toggle->setCursor(Qt::PointingHandCursor);
            titleRow->addWidget(toggle, 0, Qt::AlignTop);
        }
        cardLayout->addLayout(titleRow);
        auto *name = label(*m_step.toolName, "dim", card, false);
        name->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        cardLayout->addWidget(name);
        if (toggle) {
            // The block is created only while the details are open, so a long run of folded steps
            // carries no text editors.
            if (m_detailsOpen)
                cardLayout->addWidget(monoBlock(cutText(detail, kDetailLimit), card));
            connect(toggle, &QToolButton::clicked, this, [this] {
                m_detailsOpen = !m_detailsOpen;
                rebuild();
            });
        }
        body->addWidget(card);
        if (m_step.userActionRequired) {
            // A missing factory and a factory that returns null both lead to the plain card.
            QWidget *actionCard = m_context.actionCard
                ? m_context.actionCard(m_messageId, m_step, m_context.actionHandler, m_body)
                : nullptr;
            if (!actionCard) {
                // The plain card: what the agent waits for. Its buttons arrive with the
                // action handler.
                auto *plain = new QFrame(m_body);
                plain->setObjectName(QStringLiteral("actionCard"));
                auto *l = new QVBoxLayout(plain);
                l->setContentsMargins(10, 8, 10, 8);
                l->setSpacing(4);
                const UserActionRequest &action = *m_step.userActionRequired;
                if (!action.title.isEmpty())
                    l->addWidget(label(action.title, nullptr, plain));
                if (!action.command.isEmpty()) {
                    auto *command = label(action.command, nullptr, plain);
                    command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
                    l->addWidget(command);
                }
                // The reason given with the action wins; the reason of the step itself stands in
                // when that one is empty.
                const QString reason
                    = !action.reason.isEmpty() ? action.reason : m_step.reason.value_or(QString());
                if (!reason.isEmpty())
                    l->addWidget(label(reason, "dim", plain));
                actionCard = plain;
            }
            body->addWidget(actionCard);
        }
        // Stands below the card, so the outcome is readable while the details are folded.
        if (summary) {
            auto *s = label(*summary, "success", m_body);
            s->setObjectName(QStringLiteral("resultSummary"));
            body->addWidget(s);
        }
    } else {
        if (m_step.toolResult && !m_step.toolResult->isEmpty()) {
            // A summary takes the place of the raw result, which is shown only when there is none.
            if (summary) {
                auto *s = label(*summary, "success", m_body);
                s->setObjectName(QStringLiteral("resultSummary"));
                body->addWidget(s);
            } else {
                body->addWidget(monoBlock(cutText(*m_step.toolResult, kToolResultLimit), m_body));
            }
        }
        const QString content = m_step.content.value_or(QString());
        if (!content.isEmpty()) {
            // Only a "result" step is rendered as Markdown and in full; other content is a
            // progress note, dimmed and cut.
            if (m_step.stepType == QLatin1String("result")) {
                auto *view = markdownBlocks(m_context, m_body);
                view->setMarkdown(content);
                body->addWidget(view);
            } else {
                body->addWidget(label(cutText(content, kProgressLimit), "dim", m_body));
            }
        }
        if (m_step.error && !m_step.error->isEmpty()) {
            auto *error = label(*m_step.error, nullptr, m_body);
            error->setObjectName(QStringLiteral("errorBox"));
            body->addWidget(error);
        }
    }
    // The mark and the line are painted on this widget and not on the body, so they need a repaint
    // of their own when the colour changes.
    update();
}

// Paints in the left margin of 22 pixels that the layout keeps free.
void StepView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Grey stands in until the first rebuild has chosen a colour.
    const QColor mark(m_markColor.isEmpty() ? QStringLiteral("#888888") : m_markColor);
    // The line starts under the mark and runs to the bottom edge. The steps layout has no spacing,
    // so it continues into the next view; the last step has nothing to lead to.
    if (!m_last && m_step.stepIndex > 0) {
        QColor line = mark;
        line.setAlphaF(0.35);
        painter.setPen(QPen(line, 2));
        painter.drawLine(QPointF(8, 16), QPointF(8, height()));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(mark);
    painter.drawEllipse(QPointF(8, 10), 4.5, 4.5);
}

// The speaker is fixed here for the life of the widget: build() arranges header, bubble and footer
// by it, and setMessage does not look at the role again.
ChatMessageWidget::ChatMessageWidget(
    const ChatViewContext &context, const AgentMessage &message, QWidget *parent)
    : QFrame(parent)
    , m_context(context)
    , m_message(settledPause(message, AgentTexts { context.language, {} }))
    , m_isUser(message.role == QLatin1String("user"))
{
    build();
}

void ChatMessageWidget::build()
{
    setObjectName(QStringLiteral("chatMessage"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(4);

    // Header: who speaks.
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    if (m_isUser) {
        header->addStretch(1);
        auto *role = label(m_context.t(QStringLiteral("userRole")), "dim", this, false);
        header->addWidget(role);
        auto *icon = new QLabel(QStringLiteral("●"), this);
        icon->setObjectName(QStringLiteral("userIcon"));
        header->addWidget(icon);
    } else {
        auto *icon = new QLabel(QStringLiteral("◆"), this);
        icon->setObjectName(QStringLiteral("agentIcon"));
        header->addWidget(icon);
        header->addWidget(label(m_context.t(QStringLiteral("aiAssistantRole")), nullptr, this, false));
        auto *tag = new QLabel(QStringLiteral("RUNBOOK"), this);
        tag->setObjectName(QStringLiteral("runbookTag"));
        header->addWidget(tag);
        header->addStretch(1);
    }
    m_layout->addLayout(header);

    // Body.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_card = new QFrame(this);
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(12, 10, 12, 10);
    m_cardLayout->setSpacing(6);
    // The stretch pushes a user's bubble to the right, where resizeEvent limits its width; the
    // agent's card takes the whole row.
    if (m_isUser) {
        row->addStretch(1);
        row->addWidget(m_card);
    } else {
        row->addWidget(m_card, 1);
    }
    m_layout->addLayout(row);
    m_imagesRow = new QHBoxLayout;
    m_imagesRow->setContentsMargins(0, 0, 0, 0);
    m_layout->addLayout(m_imagesRow);

    // Footer: time and copy.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    m_time = label(QString(), "dim", this, false);
    m_time->setObjectName(QStringLiteral("messageTime"));
    m_copy = new QToolButton(this);
    m_copy->setObjectName(QStringLiteral("linkButton"));
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QToolButton::clicked, this, &ChatMessageWidget::copyMessage);
    if (m_isUser) {
        footer->addStretch(1);
        footer->addWidget(m_copy);
        footer->addWidget(m_time);
    } else {
        footer->addWidget(m_time);
        footer->addWidget(m_copy);
        footer->addStretch(1);
    }
    m_layout->addLayout(footer);
    // These come last because they fill the card, the image row and the footer widgets created
    // above.
    updateBody();
    updateImages();
    updateFooter();
}

// Takes a newer version of the same message, often many times during a run, and redoes only the
// parts that changed.
void ChatMessageWidget::setMessage(const AgentMessage &stored)
{
    // The constructor applies the same step, so both sides of the comparisons below have the same
    // form.
    const AgentMessage message = settledPause(stored, AgentTexts { m_context.language, {} });
    // Compared before m_message is overwritten, since the old values are gone after that.
    const bool stepsChanged = message.steps != m_message.steps;
    const bool contentChanged = message.content != m_message.content;
    const bool imagesChanged = message.attachments != m_message.attachments;
    m_message = message;
    if (stepsChanged || contentChanged)
        updateBody();
    if (imagesChanged)
        updateImages();
    // The time has no change flag of its own, so the footer is refreshed on every call.
    updateFooter();
}

// Moves the card between its states: waiting, text, and steps with or without text below. Parts
// are created when first needed and afterwards hidden rather than deleted, so a message can change
// state in any direction.
void ChatMessageWidget::updateBody()
{
    const bool withSteps = m_message.hasSteps();
    const QString cardName = withSteps ? QStringLiteral("stepsCard")
        : m_isUser                     ? QStringLiteral("userBubble")
                                       : QStringLiteral("assistantBubble");
    // Style sheet rules that select by object name are not applied again when the name changes, so
    // the card is polished anew. On the first call the name is still empty and there is no earlier
    // style to replace.
    if (m_card->objectName() != cardName) {
        const bool polished = !m_card->objectName().isEmpty();
        m_card->setObjectName(cardName);
        if (polished) {
            m_card->style()->unpolish(m_card);
            m_card->style()->polish(m_card);
        }
    }

    if (withSteps)
        updateSteps();
    else if (m_stepsBox)
        m_stepsBox->hide();

    // An agent message with no steps, text or attachments is one whose answer has not begun; the
    // dots go as soon as any of these arrives.
    const bool thinking
        = !m_isUser && !withSteps && m_message.content.isEmpty() && m_message.attachments.isEmpty();
    if (thinking && !m_thinking) {
        m_thinking = new QWidget(m_card);
        auto *l = new QHBoxLayout(m_thinking);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new TypingDots(m_thinking));
        l->addWidget(label(m_context.t(QStringLiteral("thinkingEllipsis")), "dim", m_thinking, false));
        l->addStretch(1);
        m_cardLayout->addWidget(m_thinking);
    }
    if (m_thinking)
        m_thinking->setVisible(thinking);

    // Without steps, any text is shown. With them, showsContentBelowSteps decides whether the text
    // appears under the list.
    const bool showText = withSteps ? showsContentBelowSteps(m_message) : !m_message.content.isEmpty();
    if (withSteps) {
        if (!m_rule) {
            m_rule = new QFrame(m_card);
            m_rule->setObjectName(QStringLiteral("rule"));
            m_rule->setFixedHeight(1);
            m_cardLayout->addWidget(m_rule);
        }
        m_rule->setVisible(showText);
    } else if (m_rule) {
        m_rule->hide();
    }
    if (showText && !m_markdown) {
        m_markdown = markdownBlocks(m_context, m_card);
        // Lets a short user message keep a narrow bubble instead of stretching to the full width.
        if (m_isUser && !withSteps)
            m_markdown->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        m_cardLayout->addWidget(m_markdown);
    }
    if (m_markdown) {
        m_markdown->setVisible(showText);
        // A hidden view is not updated; it gets the current text on the call that shows it again.
        if (showText)
            m_markdown->setMarkdown(m_message.content);
    }
}

// Brings the step views in line with the message. Throughout, m_stepViews[k] belongs to step
// m_viewsFrom + k, so any view added or removed in front has to move m_viewsFrom with it. The
// steps must be set: one caller checks hasSteps(), the others m_message.steps.
void ChatMessageWidget::updateSteps()
{
    if (!m_stepsBox) {
        m_stepsBox = new QWidget(m_card);
        m_stepsLayout = new QVBoxLayout(m_stepsBox);
        m_stepsLayout->setContentsMargins(0, 0, 0, 0);
        m_stepsLayout->setSpacing(0);
        m_earlier = new QToolButton(m_stepsBox);
        m_earlier->setObjectName(QStringLiteral("earlierSteps"));
        m_earlier->setCursor(Qt::PointingHandCursor);
        m_earlier->setFocusPolicy(Qt::StrongFocus);
        m_earlier->hide();
        connect(m_earlier, &QToolButton::clicked, this, &ChatMessageWidget::showEarlierSteps);
        m_stepsLayout->addWidget(m_earlier, 0, Qt::AlignLeft);
        // Position 0 keeps the steps above whatever the card already holds.
        m_cardLayout->insertWidget(0, m_stepsBox);
        // Taken from the context once; after that only showEarlierSteps changes it.
        m_stepWindow = m_context.visibleSteps;
    }
    const StepList &steps = *m_message.steps;
    const qsizetype total = steps.size();
    // The first step inside the window: 100 steps and a window of 30 give 70. A window of 0 starts
    // at step 0 and shows them all.
    const qsizetype from = m_stepWindow > 0 ? std::max<qsizetype>(0, total - m_stepWindow) : 0;

    // Views that left the window: above it as the run goes on, below the end when the
    // list shrank.
    bool removed = false;
    // If views 70 to 99 exist and the run grows to 103 steps, `from` becomes 73 and three views go
    // at the front; the 27 left need three more below.
    while (!m_stepViews.isEmpty() && m_viewsFrom < from) {
        delete m_stepViews.takeFirst();
        ++m_viewsFrom;
        removed = true;
    }
    while (!m_stepViews.isEmpty() && m_viewsFrom + m_stepViews.size() > total) {
        delete m_stepViews.takeLast();
        removed = true;
    }
    // A burst that moved the window past every view: start again from the newest step.
    qsizetype below = total - m_viewsFrom - m_stepViews.size();
    // Also taken when no views are left, as on the first call or after the list shrank, where
    // m_viewsFrom may no longer fit. Setting it to the total makes the code below build upwards
    // from the end.
    if (m_stepViews.isEmpty() || below > kStepsPerTurn) {
        removed = removed || !m_stepViews.isEmpty();
        qDeleteAll(m_stepViews);
        m_stepViews.clear();
        m_viewsFrom = total;
        below = 0;
    }

    // At most kStepsPerTurn new views per turn of the event loop, the newest first: a
    // burst of steps, or a press on the button, fills the window over a few turns
    // instead of freezing the window for one long one.
    const qsizetype above = std::min<qsizetype>(m_viewsFrom - from, kStepsPerTurn - below);
    // New step views are shown together with the box: each one shown on its own would
    // lay out every step before it again.
    const bool adding = below + above > 1;
    if (adding)
        m_stepsBox->hide();
    // These are at most kStepsPerTurn, because a larger gap was reset above.
    for (qsizetype i = m_viewsFrom + m_stepViews.size(); i < total; ++i) {
        auto *view = new StepView(m_context, m_message.id, m_stepsBox);
        m_stepsLayout->addWidget(view);
        m_stepViews.append(view);
    }
    // Older steps: above the first view, below the button.
    for (qsizetype n = 0; n < above; ++n) {
        auto *view = new StepView(m_context, m_message.id, m_stepsBox);
        m_stepsLayout->insertWidget(1, view);
        m_stepViews.prepend(view);
        --m_viewsFrom;
    }
    // Gives new views their step and old ones any change. Unchanged views return at once, and the
    // former last view learns that it is no longer last.
    for (qsizetype k = 0; k < m_stepViews.size(); ++k)
        m_stepViews[k]->setStep(steps[m_viewsFrom + k], m_viewsFrom + k == total - 1);
    // The window is not full yet, so another turn is queued. The flag allows one pending call at a
    // time, however often the message changes meanwhile, and the queue ends when m_viewsFrom
    // reaches `from`.
    if (m_viewsFrom > from && !m_fillQueued) {
        m_fillQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_fillQueued = false;
            // The message may have lost its steps before the timer fired.
            if (m_message.steps)
                updateSteps();
        });
    }

    // Counts the steps outside the window, not those inside it that still wait for their view, so
    // the number does not flicker while the window fills.
    if (from > 0) {
        const QString text = m_context.t(
            QStringLiteral("earlierSteps"), { { QStringLiteral("count"), QString::number(from) } });
        if (m_earlier->text() != text) {
            m_earlier->setText(text);
            m_earlier->setAccessibleName(text);
        }
    }
    m_earlier->setVisible(from > 0);
    // The box may have been hidden just above, or earlier by updateBody when the message had no
    // steps.
    if (adding || m_stepsBox->isHidden())
        m_stepsBox->show();
    // The list sizes a message by its height for the list's width, which each widget
    // caches: views that came or went change it, so the cached heights up to the list go.
    if (below + above > 0 || removed) {
        m_stepsBox->updateGeometry();
        m_card->updateGeometry();
        updateGeometry();
    }
}

// Replaces the whole block of images, because messageImages builds it from the complete attachment
// list.
void ChatMessageWidget::updateImages()
{
    delete m_images;
    // Three to a row fit the narrowest panel beside a user's bubble.
    m_images = messageImages(m_context, m_message.attachments, 3, this);
    if (!m_images)
        return;
    // Deleting the old block removed its own layout item but not the stretch beside it; without
    // this, stretches would pile up with each change.
    while (m_imagesRow->count())
        delete m_imagesRow->takeAt(0);
    if (m_isUser)
        m_imagesRow->addStretch(1);
    m_imagesRow->addWidget(m_images);
    if (!m_isUser)
        m_imagesRow->addStretch(1);
}

// Widens the window by one batch. With 100 steps, a window of 30 and a batch of 50, the first
// press gives 80 and leaves 20 steps hidden; the second is capped at 100 and the button goes.
void ChatMessageWidget::showEarlierSteps()
{
    // A window of 0 or less already shows every step.
    if (m_stepWindow <= 0 || !m_message.steps)
        return;
    // A batch below 1 counts as 1, so each press on the button reveals something.
    m_stepWindow = int(std::min<qsizetype>(
        m_message.steps->size(), qsizetype(m_stepWindow) + std::max(1, m_context.earlierStepsBatch)));
    updateSteps();
}

void ChatMessageWidget::updateFooter()
{
    m_time->setText(
        messageTime(m_message.timestamp, m_context.language ? m_context.language->language() : QString()));
    // A message without text, such as one with only steps or images, has nothing to copy.
    m_copy->setVisible(!m_message.content.isEmpty());
    const QString tip = m_context.t(QStringLiteral("copyMessage"));
    // Nonzero while "copied" is on display. A running message refreshes its footer again and
    // again, and this keeps those calls from wiping out the confirmation early.
    if (!m_copyGeneration) {
        m_copy->setText(tip);
        m_copy->setToolTip(tip);
        m_copy->setAccessibleName(tip);
    }
}

// Confirms only a copy that worked: without a copyText callback, or when it returns false, the
// button stays as it is.
void ChatMessageWidget::copyMessage()
{
    if (!m_context.copyText || !m_context.copyText(m_message.content))
        return;
    // The counter tells presses apart. After a second press within 1.5 seconds, the timer of the
    // first finds 2 instead of 1 and does nothing, so the confirmation lasts its full time from
    // the latest press.
    const int generation = ++m_copyGeneration;
    m_copy->setText(m_context.t(QStringLiteral("copied")));
    m_copy->setToolTip(m_context.t(QStringLiteral("copied")));
    m_copy->setAccessibleName(m_copy->toolTip());
    QPointer<ChatMessageWidget> self(this);
    QTimer::singleShot(1500, this, [self, generation] {
        if (!self || self->m_copyGeneration != generation)
            return;
        // Back to 0 before the refresh, or updateFooter would leave "copied" on the button.
        self->m_copyGeneration = 0;
        self->updateFooter();
    });
}

// Keeps a user's bubble at 82 percent of the message width, so 500 pixels allow 410, but never
// below 80. Messages with steps are left unlimited.
void ChatMessageWidget::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (m_isUser && !m_message.hasSteps())
        m_card->setMaximumWidth(std::max(80, int(event->size().width() * 0.82)));
}

} // namespace corvane::agent
