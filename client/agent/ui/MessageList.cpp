/*
 * Keeps a session's full message list beside a hash of widgets built for its tail, with
 * m_firstBuilt marking where that tail begins. The scroll bar drives the rest: a range change,
 * which follows layout, restores the reader's place or moves to the end, and a value change
 * decides whether the end is still followed. From the insertion of older widgets until the range
 * changes or a timer runs out, m_keepPlace holds back further batches and leaves m_follow alone.
 */
#include "MessageList.h"

#include "ChatMessageWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {
constexpr int kFollowSlack = 32; // px from the end that still count as "at the end"
constexpr int kOlderTrigger = 160; // px from the top that build older messages
} // namespace

MessageList::MessageList(const ChatViewContext &context, QWidget *parent)
    : QScrollArea(parent)
    , m_context(context)
    , m_content(new QWidget)
    , m_layout(new QVBoxLayout(m_content))
{
    setObjectName(QStringLiteral("messageList"));
    m_content->setObjectName(QStringLiteral("messageListContent"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_layout->setContentsMargins(14, 12, 14, 12);
    m_layout->setSpacing(10);

    m_thinking = new QFrame(m_content);
    m_thinking->setObjectName(QStringLiteral("assistantBubble"));
    auto *thinkingLayout = new QHBoxLayout(m_thinking);
    thinkingLayout->setContentsMargins(12, 8, 12, 8);
    thinkingLayout->addWidget(new TypingDots(m_thinking));
    auto *text = new QLabel(context.t(QStringLiteral("thinkingEllipsis")), m_thinking);
    text->setProperty("role", QStringLiteral("dim"));
    thinkingLayout->addWidget(text);
    thinkingLayout->addStretch(1);
    m_thinking->hide();
    m_layout->addWidget(m_thinking);
    m_layout->addStretch(1);
    setWidget(m_content);

    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &MessageList::onRangeChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageList::onScrolled);
}

ChatMessageWidget *MessageList::build(const AgentMessage &message)
{
    auto *widget = new ChatMessageWidget(m_context, message, m_content);
    m_widgets.insert(message.id, widget);
    return widget;
}

// Replaces all widgets. With 50 messages m_firstBuilt becomes 38, and messages 38 to 49 take
// layout places 0 to 11, ahead of the thinking bubble.
void MessageList::setMessages(const QList<AgentMessage> &messages)
{
    setUpdatesEnabled(false);
    qDeleteAll(m_widgets);
    m_widgets.clear();
    m_messages = messages;
    m_firstBuilt = std::max<qsizetype>(0, m_messages.size() - kInitialBatch);
    for (qsizetype i = m_firstBuilt; i < m_messages.size(); ++i)
        m_layout->insertWidget(int(i - m_firstBuilt), build(m_messages[i]));
    setUpdatesEnabled(true);
    scrollToEnd();
}

void MessageList::appendMessage(const AgentMessage &message)
{
    // An id that already has a widget is ignored, so a message built by setMessages isn't shown
    // twice.
    if (m_widgets.contains(message.id))
        return;
    m_messages.append(message);
    // Before the thinking bubble and the stretch.
    m_layout->insertWidget(m_layout->count() - 2, build(message));
}

void MessageList::updateMessage(const AgentMessage &message)
{
    // The stored copy changes even when no widget exists yet, so buildOlder later shows the
    // current text.
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it) {
        if (it->id == message.id) {
            *it = message;
            break;
        }
    }
    if (ChatMessageWidget *widget = m_widgets.value(message.id))
        widget->setMessage(message);
}

void MessageList::setThinking(bool thinking)
{
    m_thinking->setVisible(thinking);
}

bool MessageList::isThinking() const
{
    // isHidden reads the bubble's own flag; isVisible would also be false while a parent is
    // hidden.
    return !m_thinking->isHidden();
}

void MessageList::scrollToEnd()
{
    m_follow = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MessageList::buildOlder()
{
    if (m_firstBuilt <= 0 || m_keepPlace)
        return;
    const qsizetype from = std::max<qsizetype>(0, m_firstBuilt - kOlderBatch);
    m_keepPlace = true;
    m_anchorValue = verticalScrollBar()->value();
    m_anchorMax = verticalScrollBar()->maximum();
    // Going backwards and inserting at 0 keeps the order: from 38, messages 37 down to 18 end up
    // with 18 on top.
    for (qsizetype i = m_firstBuilt - 1; i >= from; --i)
        m_layout->insertWidget(0, build(m_messages[i]));
    m_firstBuilt = from;
    // The range grows once the layout has run; until then nothing moves.
    QTimer::singleShot(200, this, [this] {
        // If the range never changed, the hold is released here, or no further batch could be
        // built.
        if (!m_keepPlace)
            return;
        m_keepPlace = false;
        maybeBuildOlder();
    });
}

void MessageList::onRangeChanged(int, int max)
{
    if (m_keepPlace) {
        if (max == m_anchorMax)
            return; // not laid out yet
        // A view at 100 of 2000 goes to 1600 when the range grows to 3500. The flag is cleared
        // afterwards, so onScrolled ignores this move.
        verticalScrollBar()->setValue(m_anchorValue + (max - m_anchorMax));
        m_keepPlace = false;
    } else if (m_follow) {
        verticalScrollBar()->setValue(max);
    }
    QTimer::singleShot(0, this, &MessageList::maybeBuildOlder);
}

void MessageList::onScrolled(int value)
{
    if (m_keepPlace)
        return;
    // With a maximum of 1000, a value of 968 or more still follows the end.
    m_follow = value >= verticalScrollBar()->maximum() - kFollowSlack;
    maybeBuildOlder();
}

void MessageList::maybeBuildOlder()
{
    if (!m_keepPlace && m_firstBuilt > 0 && verticalScrollBar()->value() < kOlderTrigger)
        buildOlder();
}

void MessageList::wheelEvent(QWheelEvent *event)
{
    QScrollArea::wheelEvent(event);
    maybeBuildOlder();
}

} // namespace corvane::agent
