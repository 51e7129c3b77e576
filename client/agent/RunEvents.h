#pragma once

// Reading an agent run: the newline-delimited JSON framing of the streamed reply, and
// the fold of its events into text and partial steps. Both are free of the network, so
// the live reader, the replay of stored runs and the tests share them.

#include "AgentTypes.h"

#include <QByteArray>
#include <QHash>
#include <QStringDecoder>

#include <functional>

namespace corvane::agent {

// Splits a byte stream into complete lines on the byte '\n' and decodes each as UTF-8.
// Only the unfinished last line is kept; a character split across chunks is whole again
// once its line is complete.
class LineFramer
{
public:
    // Calls `line` for every complete line of `chunk`, in order, until it returns false
    // (the reader was aborted inside a callback).
    void feed(const QByteArray &chunk, const std::function<bool(const QString &line)> &line);
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    QByteArray m_pending;
    QStringDecoder m_decoder { QStringDecoder::Utf8 };
};

// One run's state: the step counter, the tool calls seen, the answer so far.
class RunEventFolder
{
public:
    enum class Mode {
        Live, // a streaming run: text events, end-of-stream rule
        Replay, // stored events of a finished run: steps only
    };
    struct Sink
    {
        std::function<void(const AgentStep &)> onStep;
        std::function<void(const QString &)> onText;
        // The service has no model to run the agent with (live runs only).
        std::function<void()> onModelMissing;
    };

    RunEventFolder(Mode mode, AgentTexts texts, Sink sink);

    void handle(const Json &event);
    // A trimmed line of the stream: skipped when empty or not a JSON object.
    void handleLine(const QString &line);
    // The live end of the body: the interruption step when the run ended after steps
    // but without any answer. Returns the answer text for onDone.
    QString finish(const QString &runLanguage);

    const QString &answer() const { return m_answer; }
    bool doneSeen() const { return m_doneSeen; }
    bool modelMissing() const { return m_modelMissing; }
    // How the run ended: "success" (done), "failure" (error), "stopped" (cancelled), or
    // empty while no end has been seen.
    const QString &outcome() const { return m_outcome; }

private:
    void emitStep(const AgentStep &step);
    void setAnswer(const QString &text);
    void showAnswer(const QString &text);
    void emitResult(
        const QString &status, std::optional<QString> content, std::optional<QString> error = std::nullopt);
    void onToolCall(const Json &event);
    void onToolResult(const Json &event);
    void onUserAction(const Json &event);
    void onRoundEnd(const Json &event);
    void onDone(const Json &event);
    void onError(const Json &event);

    Mode m_mode;
    AgentTexts m_texts;
    Sink m_sink;
    int m_counter = 0;
    QHash<QString, int> m_toolCalls;
    QString m_answer;
    bool m_doneSeen = false;
    bool m_stepEmitted = false;
    bool m_modelMissing = false;
    QString m_outcome;
};

// Stored events of one run folded into its steps, as the live run showed them.
// `answer`, when given, receives the run's answer text (a run that failed before any
// step has nothing else to show).
StepList rebuildStepsFromEvents(
    const QList<Json> &events, const AgentTexts &texts = {}, QString *answer = nullptr);

} // namespace corvane::agent
