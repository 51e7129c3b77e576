/*
 * Turns UTF-8 bytes into code points one character at a time, both to judge whether a file's first
 * bytes are text and to cut a window of text measured in UTF-16 units. Both uses share one strict
 * decoder, so they agree on what is malformed. In the window, feed() carries a cut character over
 * to the next call and passes each decoded one to put(), which skips, keeps or refuses it.
 */
#include "server/files/TextDecode.h"

namespace corvane::server::files {

namespace {

enum class Step { Char, Bad, Short };

// Decodes one character at the start of `bytes`: its code point and length, a malformed
// byte (length 1), or Short when the bytes end inside a character that could still be
// completed.
Step decodeOne(std::string_view bytes, char32_t &cp, std::size_t &length)
{
    // Callers pass at least one byte, since the lead is read unchecked; the cast keeps bytes from
    // 0x80 up from turning negative.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(0);
    length = 1;
    if (lead < 0x80) {
        cp = lead;
        return Step::Char;
    }
    std::size_t need;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return Step::Bad;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= bytes.size())
            return Step::Short;
        unsigned char next = byte(i);
        if ((next & 0xC0) != 0x80)
            return Step::Bad;
        cp = (cp << 6) | (next & 0x3F);
        // Reject overlong forms, surrogates and values past U+10FFFF as soon as the
        // second byte tells, so a cut sequence is judged the same way a whole one is.
        if (i == 1) {
            if ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F)
                || (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F))
                return Step::Bad;
        }
    }
    if (cp < min)
        return Step::Bad;
    length = need;
    return Step::Char;
}

} // namespace

bool looksBinary(std::string_view head, bool wholeFile)
{
    std::size_t i = 0;
    while (i < head.size()) {
        if (head[i] == '\0')
            return true;
        char32_t cp;
        std::size_t length;
        Step step = decodeOne(head.substr(i), cp, length);
        if (step == Step::Bad)
            return true;
        if (step == Step::Short)
            return wholeFile;
        i += length;
    }
    return false;
}

Utf16Window::Utf16Window(std::uint64_t skipUnits, std::uint64_t maxUnits, std::uint64_t maxBytes)
    : m_skip(skipUnits)
    , m_maxUnits(maxUnits)
    , m_maxBytes(maxBytes)
{
}

void Utf16Window::put(char32_t cp, std::string_view raw)
{
    std::uint64_t units = cp >= 0x10000 ? 2 : 1;
    // The test uses the character's start: with a skip of 1, a leading surrogate pair is dropped
    // whole and m_units becomes 2.
    if (m_units < m_skip) {
        m_units += units;
        return;
    }
    std::string_view out = cp == 0xFFFD && raw.size() == 1 ? std::string_view("\xEF\xBF\xBD") : raw;
    // Full is set only by a character that does not fit: with 2 of 3 units taken, a pair would
    // make 4 and is refused, while text ending exactly at the limit leaves it false.
    if (m_taken + units > m_maxUnits || m_text.size() + out.size() > m_maxBytes) {
        m_full = true;
        return;
    }
    m_units += units;
    m_taken += units;
    m_text.append(out);
}

bool Utf16Window::feed(std::string_view bytes, bool last)
{
    if (m_full)
        return false;
    std::string joined;
    // `bytes` is made to view `joined`, which must therefore live until the loop ends.
    if (!m_pending.empty()) {
        joined = m_pending + std::string(bytes);
        bytes = joined;
        m_pending.clear();
    }
    std::size_t i = 0;
    while (i < bytes.size() && !m_full) {
        char32_t cp;
        std::size_t length;
        Step step = decodeOne(bytes.substr(i), cp, length);
        if (step == Step::Short && !last) {
            m_pending.assign(bytes.substr(i));
            break;
        }
        // At the end of the stream a cut character lands here too, byte by byte: a final E2 82
        // gives two U+FFFD.
        if (step != Step::Char) {
            put(0xFFFD, bytes.substr(i, 1));
            i += 1;
            continue;
        }
        put(cp, bytes.substr(i, length));
        i += length;
    }
    return !m_full;
}

} // namespace corvane::server::files
