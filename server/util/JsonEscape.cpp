/*
 * Builds JSON string bodies by copying in runs: bytes that need no escape are appended together,
 * and each one that does is replaced on its own. A table filled at compile time reduces the test
 * for each byte to one lookup.
 */
#include "server/util/JsonEscape.h"

#include <cstdint>
#include <cstring>

namespace corvane::server {

namespace {
// True for the bytes JSON needs escaped: control characters, '"' and '\'.
constexpr bool needsEscape(unsigned char c)
{
    // Bytes from 0x80 up are left alone, so multi-byte UTF-8 passes through unchanged.
    return c < 0x20 || c == '"' || c == '\\';
}

struct EscapeTable
{
    bool escape[256] {};
    constexpr EscapeTable()
    {
        for (int c = 0; c < 256; ++c)
            escape[c] = needsEscape(static_cast<unsigned char>(c));
    }
};
constexpr EscapeTable kTable;
} // namespace

void appendJsonEscaped(std::string &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    // `text` must not point into `out`, whose buffer may move here.
    out.reserve(out.size() + text.size() + text.size() / 8 + 16);
    const char *data = text.data();
    std::size_t n = text.size();
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (!kTable.escape[c])
            continue;
        // For a"b the quote at i = 1 flushes the a, and the next run starts at 2.
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            char escaped[6] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
            out.append(escaped, 6);
        }
        }
    }
    // Adds the run after the last escape, which is empty when the text ends in one.
    out.append(data + runStart, n - runStart);
}

} // namespace corvane::server
