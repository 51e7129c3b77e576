#pragma once

// A multipart/form-data body parsed as it arrives, so an upload of any size streams
// through the service with a small, fixed buffer. Pieces may split the body anywhere,
// a boundary included.

#include <functional>
#include <string>
#include <string_view>

namespace corvane::server::files {

class MultipartReader
{
public:
    struct Handler
    {
        // A part begins; `name` is its form field name. Return false to refuse it.
        std::function<bool(const std::string &name, const std::string &filename)> begin;
        // Bytes of the current part's content; return false to stop.
        std::function<bool(std::string_view bytes)> data;
        // The current part ended (its closing boundary was seen).
        std::function<bool()> end;
    };

    // The boundary parameter of a Content-Type header, or empty when there is none.
    static std::string boundaryOf(const std::string &contentType);

    MultipartReader(std::string boundary, Handler handler);

    // False on malformed input or when a handler stopped; `error()` says why.
    bool feed(std::string_view bytes);
    // True once the closing boundary has been read.
    bool complete() const { return m_state == State::Done; }
    const std::string &error() const { return m_error; }

private:
    enum class State { Preamble, Headers, Body, AfterBoundary, Done, Failed };
    bool fail(const std::string &why);
    bool parseHeaders(const std::string &block);

    std::string m_delimiter; // "\r\n--" + boundary
    Handler m_handler;
    State m_state = State::Preamble;
    std::string m_buffer;
    std::string m_error;
};

} // namespace corvane::server::files
