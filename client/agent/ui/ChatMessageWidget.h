#pragma once

// One message of the chat: its header, the card of its steps or its bubble, and its
// footer. Updating a message re-lays only this widget, and of its steps only those
// that changed; of a long run only the newest steps have widgets, older ones are
// revealed in batches on request.

#include "ChatContext.h"

#include "client/agent/ChatHistory.h"

#include <QFrame>
#include <QList>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace corvane::agent {

class MarkdownBlocks;

// Three dots that pulse while the agent thinks.
class TypingDots : public QWidget
{
    Q_OBJECT
public:
    explicit TypingDots(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 30, 12 }; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    int m_timer = 0;
    int m_phase = 0;
};

class StepView : public QWidget
{
    Q_OBJECT
public:
    StepView(const ChatViewContext &context, const QString &messageId, QWidget *parent = nullptr);
    void setStep(const AgentStep &step, bool last);
    const AgentStep &step() const { return m_step; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();

    const ChatViewContext &m_context;
    QString m_messageId;
    AgentStep m_step;
    bool m_hasStep = false;
    bool m_last = false;
    bool m_detailsOpen = false;
    QString m_markColor;
    QVBoxLayout *m_layout;
    QWidget *m_body = nullptr;
};

class ChatMessageWidget : public QFrame
{
    Q_OBJECT
public:
    // New step views built per turn of the event loop; the rest follow on the next turns.
    static constexpr qsizetype kStepsPerTurn = 8;

    ChatMessageWidget(const ChatViewContext &context, const AgentMessage &message, QWidget *parent = nullptr);

    void setMessage(const AgentMessage &message);
    // The message as shown: a pause the user has decided reads the decision.
    const AgentMessage &message() const { return m_message; }
    // The index of the first step with a widget, and how many have one.
    qsizetype firstShownStep() const { return m_viewsFrom; }
    qsizetype shownStepCount() const { return m_stepViews.size(); }
    void showEarlierSteps();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void updateBody();
    void updateSteps();
    void updateFooter();
    void updateImages();
    void copyMessage();

    const ChatViewContext &m_context;
    AgentMessage m_message;
    bool m_isUser = false;
    QVBoxLayout *m_layout = nullptr;
    QFrame *m_card = nullptr; // bubble or steps card
    QVBoxLayout *m_cardLayout = nullptr;
    QWidget *m_stepsBox = nullptr;
    QVBoxLayout *m_stepsLayout = nullptr;
    QList<StepView *> m_stepViews; // the steps from m_viewsFrom on
    qsizetype m_viewsFrom = 0;
    int m_stepWindow = 0; // how many of the newest steps are shown
    QToolButton *m_earlier = nullptr;
    bool m_fillQueued = false;
    QFrame *m_rule = nullptr;
    MarkdownBlocks *m_markdown = nullptr;
    QWidget *m_thinking = nullptr;
    QHBoxLayout *m_imagesRow = nullptr;
    QWidget *m_images = nullptr; // previews of the pasted images
    QLabel *m_time = nullptr;
    QToolButton *m_copy = nullptr;
    int m_copyGeneration = 0;
};

} // namespace corvane::agent
