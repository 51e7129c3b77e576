#include "server/util/Utf8.h"

#include <cstdint>
#include <cstring>

namespace corvane::server {

namespace {
// Expected length of a sequence from its lead byte; 0 when the byte cannot lead.
int sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool validContinuation(unsigned char lead, int index, unsigned char byte)
{
    if ((byte & 0xC0) != 0x80)
        return false;
    if (index == 1) {
        // Reject overlong forms, surrogates and code points above U+10FFFF.
        if (lead == 0xE0 && byte < 0xA0)
            return false;
        if (lead == 0xED && byte > 0x9F)
            return false;
        if (lead == 0xF0 && byte < 0x90)
            return false;
        if (lead == 0xF4 && byte > 0x8F)
            return false;
    }
    return true;
}
} // namespace

std::size_t completeUtf8Prefix(std::string_view bytes)
{
    std::size_t n = bytes.size();
    // Only the last three bytes can belong to an unfinished character.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        auto byte = static_cast<unsigned char>(bytes[n - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        int length = sequenceLength(byte);
        if (length > static_cast<int>(back)) {
            for (std::size_t i = 1; i < back; ++i) {
                if (!validContinuation(
                        byte, static_cast<int>(i), static_cast<unsigned char>(bytes[n - back + i])))
                    return n; // malformed anyway: sanitising handles it now
            }
            return n - back;
        }
        return n;
    }
    return n;
}

namespace {
// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none.
std::size_t validSequenceAt(std::string_view bytes, std::size_t i)
{
    auto lead = static_cast<unsigned char>(bytes[i]);
    int length = sequenceLength(lead);
    if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        if (!validContinuation(lead, k, static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)])))
            return 0;
    }
    return static_cast<std::size_t>(length);
}

// Index of the first byte that is not part of valid UTF-8 (bytes.size() when all is).
// Terminal output is mostly ASCII, so it is skipped eight bytes at a time.
std::size_t firstInvalid(std::string_view bytes, std::size_t i)
{
    const char *data = bytes.data();
    std::size_t n = bytes.size();
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i < n && static_cast<unsigned char>(data[i]) < 0x80) {
            ++i;
            continue;
        }
        if (i >= n)
            break;
        std::size_t length = validSequenceAt(bytes, i);
        if (length == 0)
            return i;
        i += length;
    }
    return n;
}
} // namespace

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = firstInvalid(bytes, i);
        out.append(bytes.data() + i, bad - i);
        if (bad >= bytes.size())
            break;
        out += "\xEF\xBF\xBD";
        i = bad + 1;
    }
    return out;
}

void sanitizeUtf8InPlace(std::string &text)
{
    if (firstInvalid(text, 0) < text.size())
        text = sanitizeUtf8(std::string_view(text));
}

std::string utf8Prefix(const std::string &text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace corvane::server
