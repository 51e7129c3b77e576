#pragma once

// The scrolling list of a session's messages. Only the newest messages are built when a
// session opens; older ones are built in batches as the user scrolls up to them, with
// the view held still. The list follows a streaming answer to its end unless the user
// has scrolled up to read.

#include "ChatContext.h"

#include "client/agent/ChatHistory.h"

#include <QHash>
#include <QScrollArea>

class QVBoxLayout;

namespace corvane::agent {

class ChatMessageWidget;

class MessageList : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int kInitialBatch = 12;
    static constexpr int kOlderBatch = 20;

    explicit MessageList(const ChatViewContext &context, QWidget *parent = nullptr);

    void setMessages(const QList<AgentMessage> &messages);
    void appendMessage(const AgentMessage &message);
    void updateMessage(const AgentMessage &message);
    void setThinking(bool thinking);
    bool isThinking() const;
    // Back to following the end (a new message was sent, a session opened).
    void scrollToEnd();

    int builtCount() const { return int(m_widgets.size()); }
    int messageCount() const { return int(m_messages.size()); }
    bool followsEnd() const { return m_follow; }

private:
    ChatMessageWidget *build(const AgentMessage &message);
    void buildOlder();
    // Older messages are built while the view sits near the top, also when nothing
    // scrolls any more (the top reached, a page not yet full).
    void maybeBuildOlder();
    void wheelEvent(QWheelEvent *event) override;
    void onRangeChanged(int min, int max);
    void onScrolled(int value);

    const ChatViewContext &m_context;
    QWidget *m_content;
    QVBoxLayout *m_layout;
    QWidget *m_thinking;
    QList<AgentMessage> m_messages;
    QHash<QString, ChatMessageWidget *> m_widgets;
    qsizetype m_firstBuilt = 0; // index in m_messages of the oldest built message
    bool m_follow = true;
    // Set while older messages are put above the view: the view keeps its place.
    bool m_keepPlace = false;
    int m_anchorValue = 0;
    int m_anchorMax = 0;
};

} // namespace corvane::agent
