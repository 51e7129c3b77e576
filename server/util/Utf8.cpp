#include "server/util/Utf8.h"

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

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        int length = sequenceLength(lead);
        bool ok = length > 0 && i + static_cast<std::size_t>(length) <= bytes.size();
        for (int k = 1; ok && k < length; ++k)
            ok = validContinuation(
                lead, k, static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]));
        if (ok) {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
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
