#pragma once

// Text of remote files as the client sees it. The client holds text as UTF-16 and counts
// chunk offsets in UTF-16 code units, so the service decodes a file's bytes the same way
// every time (malformed bytes become U+FFFD, one unit each) and counts units while it
// decodes: a chunk that starts where the client's text ends lines up exactly.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::server::files {

// True when `head` (the first bytes of a file) holds a NUL byte or malformed UTF-8. A
// character cut by the end of `head` counts as text unless the file ends there.
bool looksBinary(std::string_view head, bool wholeFile);

// Decodes a byte stream fed in pieces split anywhere, keeping the UTF-8 of the
// characters whose UTF-16 position lies in [skipUnits, skipUnits + maxUnits), and never
// cutting a character (a surrogate pair is kept whole or left out whole).
class Utf16Window
{
public:
    Utf16Window(std::uint64_t skipUnits, std::uint64_t maxUnits, std::uint64_t maxBytes = UINT64_MAX);

    // Feeds more bytes; `last` marks the end of the file. Returns false once the window
    // is full (the rest of the stream does not matter any more).
    bool feed(std::string_view bytes, bool last = false);

    const std::string &text() const { return m_text; }
    // Units before the window and inside it, as decoded so far.
    std::uint64_t unitsSeen() const { return m_units; }
    // True when the window filled up before the stream ended: more text follows.
    bool full() const { return m_full; }

private:
    void put(char32_t cp, std::string_view raw);

    std::uint64_t m_skip;
    std::uint64_t m_maxUnits;
    std::uint64_t m_maxBytes;
    std::uint64_t m_units = 0;
    std::uint64_t m_taken = 0;
    std::string m_pending; // the start of a character cut by the end of the last piece
    std::string m_text;
    bool m_full = false;
};

} // namespace corvane::server::files
