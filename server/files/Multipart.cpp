/*
 * Splits a form body into parts with a state machine fed one chunk at a time. Each feed appends to
 * a shared buffer and loops through the states until the bytes run out, so a state that lacks
 * input simply returns true and resumes on the next call. For an accepted part the handler sees
 * begin, then data zero or more times, then end; after a failure no further callback comes. A true
 * result from feed does not mean the form is whole, so the caller must check complete() after the
 * last chunk.
 */
#include "server/files/Multipart.h"

#include <algorithm>
#include <cctype>

namespace corvane::server::files {

namespace {
// Caps what may pile up before the first boundary as well as in a part's headers; it is tested
// only while the awaited terminator is still missing.
constexpr std::size_t kMaxHeaderBlock = 16 * 1024;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of `key=` in a header's parameters ("; name=\"file\""), unquoted.
std::string parameter(const std::string &header, const std::string &key)
{
    // Keys are matched in the lowered copy but values are cut from the original, since a boundary
    // or file name must keep its case. Lowering keeps the length, so offsets agree in both.
    std::string low = lower(header);
    std::size_t at = 0;
    while ((at = low.find(key + "=", at)) != std::string::npos) {
        // Looking for "name" also hits the tail of "filename="; the 'e' before that match rules it
        // out and the search moves on.
        bool boundaryBefore = at == 0 || low[at - 1] == ';' || low[at - 1] == ' ' || low[at - 1] == '\t';
        if (!boundaryBefore) {
            at += key.size();
            continue;
        }
        std::size_t start = at + key.size() + 1;
        if (start < header.size() && header[start] == '"') {
            std::string value;
            // A backslash is dropped and the character after it kept, so "a\"b" gives a"b. A
            // missing closing quote takes the rest of the header.
            for (std::size_t i = start + 1; i < header.size() && header[i] != '"'; ++i) {
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                value += header[i];
            }
            return value;
        }
        std::size_t end = header.find(';', start);
        std::string value = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        return value;
    }
    return {};
}
} // namespace

std::string MultipartReader::boundaryOf(const std::string &contentType)
{
    if (lower(contentType).rfind("multipart/form-data", 0) != 0)
        return {};
    return parameter(contentType, "boundary");
}

MultipartReader::MultipartReader(std::string boundary, Handler handler)
    : m_delimiter("\r\n--" + boundary)
    , m_handler(std::move(handler))
    // The first boundary has no line break before it; pretending one was there lets
    // a single search find every boundary.
    , m_buffer("\r\n")
{
}

bool MultipartReader::fail(const std::string &why)
{
    m_state = State::Failed;
    m_error = why;
    return false;
}

// Takes the header lines without the blank line that ends them, so the last one has no line break
// and runs to the end of the block.
bool MultipartReader::parseHeaders(const std::string &block)
{
    std::string name, filename;
    bool disposition = false;
    std::size_t start = 0;
    while (start < block.size()) {
        std::size_t end = block.find("\r\n", start);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(start, end - start);
        start = end + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        if (lower(line.substr(0, colon)) == "content-disposition") {
            disposition = true;
            std::string value = line.substr(colon + 1);
            name = parameter(value, "name");
            filename = parameter(value, "filename");
        }
    }
    if (!disposition)
        return fail("A part of the form has no Content-Disposition");
    if (m_handler.begin && !m_handler.begin(name, filename))
        return fail("Unexpected form field: " + name);
    return true;
}

bool MultipartReader::feed(std::string_view bytes)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true; // the epilogue is ignored
    m_buffer.append(bytes);
    for (;;) {
        switch (m_state) {
        case State::Preamble: {
            auto at = m_buffer.find(m_delimiter);
            if (at == std::string::npos) {
                if (m_buffer.size() > kMaxHeaderBlock)
                    return fail("The form has no boundary");
                return true;
            }
            m_buffer.erase(0, at + m_delimiter.size());
            m_state = State::AfterBoundary;
            break;
        }
        case State::AfterBoundary:
            if (m_buffer.size() < 2)
                return true;
            // Two bytes decide what follows a boundary: "--" closes the form, a line break opens
            // another part.
            if (m_buffer.compare(0, 2, "--") == 0) {
                m_state = State::Done;
                m_buffer.clear();
                return true;
            }
            if (m_buffer.compare(0, 2, "\r\n") != 0)
                return fail("Malformed form boundary");
            m_buffer.erase(0, 2);
            m_state = State::Headers;
            break;
        case State::Headers: {
            auto at = m_buffer.find("\r\n\r\n");
            if (at == std::string::npos) {
                if (m_buffer.size() > kMaxHeaderBlock)
                    return fail("The headers of a form part are too long");
                return true;
            }
            std::string block = m_buffer.substr(0, at);
            m_buffer.erase(0, at + 4);
            if (!parseHeaders(block))
                return false;
            m_state = State::Body;
            break;
        }
        case State::Body: {
            auto at = m_buffer.find(m_delimiter);
            if (at == std::string::npos) {
                // Everything but a tail that could be the start of the delimiter is
                // content for sure.
                std::size_t keep = std::min(m_buffer.size(), m_delimiter.size() - 1);
                std::size_t safe = m_buffer.size() - keep;
                if (safe > 0) {
                    // The view points into the buffer and is valid only during the call, because
                    // the erase below moves the bytes.
                    if (m_handler.data && !m_handler.data(std::string_view(m_buffer).substr(0, safe)))
                        return fail("The upload was stopped");
                    m_buffer.erase(0, safe);
                }
                return true;
            }
            // An empty part has its delimiter at 0: data is skipped, yet end is still called.
            if (at > 0 && m_handler.data && !m_handler.data(std::string_view(m_buffer).substr(0, at)))
                return fail("The upload was stopped");
            m_buffer.erase(0, at + m_delimiter.size());
            if (m_handler.end && !m_handler.end())
                return fail("The upload was stopped");
            m_state = State::AfterBoundary;
            break;
        }
        case State::Done:
        case State::Failed:
            return m_state == State::Done;
        }
    }
}

} // namespace corvane::server::files
