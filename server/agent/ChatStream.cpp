/*
 * Turns the raw bytes of a streamed chat reply into one ChatTurn. Bytes pass through feed(), which
 * cuts them into lines, then handleLine(), which gathers the data lines of an event, then
 * handleData(), which parses the event's JSON and adds its pieces to m_turn. m_buffer and m_data
 * carry unfinished lines and events from one feed() to the next, so chunks must arrive in order.
 * turn() can be called at any point and returns a tidied copy of what has accumulated.
 */
#include "server/agent/ChatStream.h"

namespace corvane::server::agent {

bool ChatStream::feed(const std::string &bytes)
{
    // A network read may end mid-line, so the unterminated tail stays in m_buffer until a later
    // call brings its newline.
    m_buffer += bytes;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = m_buffer.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = m_buffer.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        handleLine(line);
        start = end + 1;
    }
    m_buffer.erase(0, start);
    // m_error is not reset here, so once an error event has arrived each later call returns false
    // too.
    return m_error.empty();
}

void ChatStream::handleLine(const std::string &line)
{
    if (line.empty()) {
        // A blank line ends an event.
        if (!m_data.empty())
            handleData(m_data);
        m_data.clear();
        return;
    }
    if (line[0] == ':')
        return; // a comment (keep-alive)
    if (line.rfind("data:", 0) == 0) {
        std::string value = line.substr(5);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        // Several data lines in one event are joined with a newline: "a" then "b" gives "a\nb".
        if (!m_data.empty())
            m_data += '\n';
        m_data += value;
        // Some servers never send the blank line after the last event.
        if (value == "[DONE]") {
            handleData(m_data);
            m_data.clear();
        }
    }
}

void ChatStream::handleData(const std::string &data)
{
    if (data == "[DONE]") {
        m_done = true;
        return;
    }
    auto chunk = parseJson(data);
    if (!chunk || !chunk->is_object())
        return; // an unreadable chunk is skipped
    m_sawData = true;
    if (auto error = chunk->find("error"); error != chunk->end() && !error->is_null()) {
        m_error = error->is_object() ? stringField(*error, "message", error->dump()) : error->dump();
        if (m_error.empty())
            m_error = "The provider reported an error.";
        return;
    }
    auto choices = chunk->find("choices");
    if (choices == chunk->end() || !choices->is_array() || choices->empty())
        return;
    const Json &choice = (*choices)[0];
    if (auto reason = choice.find("finish_reason"); reason != choice.end() && reason->is_string())
        m_turn.finishReason = *reason;
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object())
        delta = choice.find("message"); // servers that answer in one chunk
    if (delta == choice.end() || !delta->is_object())
        return;
    if (auto content = delta->find("content"); content != delta->end() && content->is_string()) {
        const std::string &piece = content->get_ref<const std::string &>();
        if (!piece.empty()) {
            m_turn.content += piece;
            if (m_onText)
                m_onText(piece);
        }
    }
    auto calls = delta->find("tool_calls");
    if (calls == delta->end() || !calls->is_array())
        return;
    for (const auto &call : *calls) {
        if (!call.is_object())
            continue;
        // Without an index the call goes one past the last slot. A negative index becomes a huge
        // value in the cast, so the limit below drops it.
        std::size_t index = static_cast<std::size_t>(
            integerField(call, "index").value_or(static_cast<long long>(m_turn.toolCalls.size())));
        if (index > 64)
            continue;
        // A fragment with a new id but no index starts the next call.
        if (!call.contains("index") && !m_turn.toolCalls.empty() && stringField(call, "id").empty())
            index = m_turn.toolCalls.size() - 1;
        // Index 2 on an empty list creates slots 0 to 2; turn() later removes those still blank.
        if (index >= m_turn.toolCalls.size())
            m_turn.toolCalls.resize(index + 1);
        ToolCall &target = m_turn.toolCalls[index];
        if (std::string id = stringField(call, "id"); !id.empty())
            target.id = id;
        if (auto fn = call.find("function"); fn != call.end() && fn->is_object()) {
            // Name and arguments grow by appending, while the id is replaced, so the arguments may
            // be incomplete JSON until the stream ends.
            target.name += stringField(*fn, "name");
            if (auto arguments = fn->find("arguments"); arguments != fn->end()) {
                if (arguments->is_string())
                    target.arguments += arguments->get<std::string>();
                else if (arguments->is_object())
                    target.arguments += arguments->dump();
            }
        }
    }
}

ChatTurn ChatStream::turn() const
{
    ChatTurn turn = m_turn;
    int n = 0;
    // Ids are numbered by slot before blank slots are erased: if slot 0 is blank, a call without
    // an id in slot 1 gets "call_2".
    for (auto &call : turn.toolCalls) {
        ++n;
        if (call.id.empty())
            call.id = "call_" + std::to_string(n);
    }
    // Slots a server skipped carry nothing worth running.
    std::erase_if(turn.toolCalls, [](const ToolCall &c) { return c.name.empty() && c.arguments.empty(); });
    return turn;
}

} // namespace corvane::server::agent
