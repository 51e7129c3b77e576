#pragma once

// The streamed reply of the chat-completions protocol: server-sent events whose `data:`
// lines carry JSON chunks with text deltas and tool-call fragments, ended by
// `data: [DONE]`. Fed with bytes as they arrive, in pieces split anywhere.

#include "server/util/Json.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane::server::agent {

struct ToolCall
{
    std::string id;
    std::string name;
    std::string arguments; // JSON text as the model wrote it
};

struct ChatTurn
{
    std::string content;
    std::vector<ToolCall> toolCalls;
    std::string finishReason;
};

class ChatStream
{
public:
    using TextHandler = std::function<void(const std::string &delta)>;
    explicit ChatStream(TextHandler onText)
        : m_onText(std::move(onText))
    {
    }

    // False once the stream said something unusable (an `error` chunk); see error().
    bool feed(const std::string &bytes);
    bool done() const { return m_done; }
    bool sawData() const { return m_sawData; }
    const std::string &error() const { return m_error; }
    // The turn so far; tool calls without an id get one.
    ChatTurn turn() const;

private:
    void handleLine(const std::string &line);
    void handleData(const std::string &data);

    TextHandler m_onText;
    std::string m_buffer;
    std::string m_data;
    ChatTurn m_turn;
    bool m_done = false;
    bool m_sawData = false;
    std::string m_error;
};

} // namespace corvane::server::agent
