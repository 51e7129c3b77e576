/*
 * Turns text into percent-encoded ASCII for URLs. Both encoders run one loop over the UTF-8 bytes
 * and differ in the punctuation kept and the form of a space. The query builder uses the %20 form
 * for names and values.
 */
#include "UrlEncoding.h"

#include "ApiEnvelope.h"

#include <cstring>

namespace corvane::api {

namespace {
const char kHex[] = "0123456789ABCDEF";

QByteArray percentEncode(const QString &text, const char *keep, bool spaceAsPlus)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // Worst case is three output bytes per input byte, so the appends never outgrow this.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alnum
            = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        // strchr also matches the terminating zero of `keep`, so without the zero test a NUL would
        // go out raw.
        if (alnum || (byte < 0x80 && byte != 0 && std::strchr(keep, char(byte)))) {
            out.append(char(byte));
        } else if (spaceAsPlus && byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            // High half first: "é" is C3 A9 in UTF-8 and becomes "%C3%A9".
            out.append(kHex[byte >> 4]);
            out.append(kHex[byte & 0xF]);
        }
    }
    return out;
}
} // namespace

QByteArray encodeUriComponent(const QString &text)
{
    return percentEncode(text, "-_.!~*'()", false);
}

QByteArray formEncode(const QString &text)
{
    return percentEncode(text, "*-._", true);
}

QByteArray buildQueryString(const Json &query)
{
    if (!query.is_object())
        return {};
    QByteArray joined;
    for (const auto &[name, value] : query.items()) {
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty()))
            continue;
        // Tests the output, not the position, so a dropped first member leaves no leading "&".
        if (!joined.isEmpty())
            joined.append('&');
        joined.append(encodeUriComponent(fromStd(name)));
        joined.append('=');
        joined.append(encodeUriComponent(jsonText(value)));
    }
    return joined;
}

} // namespace corvane::api
