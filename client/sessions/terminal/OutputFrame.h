#pragma once

// The output frame of the terminal socket, {"type":"output","output":"..."}, carries
// nearly every byte a terminal receives. A general JSON parser (text to UTF-8, a
// document, then back to UTF-16) costs more per byte than everything else on the
// client's path, so a frame of exactly that shape is unescaped here in one pass; any
// other frame, or one this cannot read, goes to the general parser.

#include <QString>
#include <QStringView>

#include <optional>

namespace corvane::terminal {

namespace detail {
inline int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace detail

// The text of an output frame, or nothing when `frame` is not one in the service's form.
inline std::optional<QString> outputFrameText(QStringView frame)
{
    static constexpr QStringView prefix = u"{\"type\":\"output\",\"output\":\"";
    static constexpr QStringView suffix = u"\"}";
    if (frame.size() < prefix.size() + suffix.size() || !frame.startsWith(prefix) || !frame.endsWith(suffix))
        return std::nullopt;
    const QStringView body = frame.sliced(prefix.size(), frame.size() - prefix.size() - suffix.size());
    QString text;
    text.reserve(body.size());
    const QChar *data = body.data();
    const qsizetype n = body.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c == '"' || c < 0x20)
            return std::nullopt; // not valid inside a JSON string: let the parser decide
        if (c != '\\')
            continue;
        text.append(data + runStart, i - runStart);
        if (++i >= n)
            return std::nullopt;
        switch (data[i].unicode()) {
        case '"':
            text += QLatin1Char('"');
            break;
        case '\\':
            text += QLatin1Char('\\');
            break;
        case '/':
            text += QLatin1Char('/');
            break;
        case 'b':
            text += QLatin1Char('\b');
            break;
        case 'f':
            text += QLatin1Char('\f');
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'u': {
            if (i + 4 >= n)
                return std::nullopt;
            int value = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = detail::hexValue(data[i + k]);
                if (digit < 0)
                    return std::nullopt;
                value = value * 16 + digit;
            }
            // The service escapes control characters only; escaped surrogates (which
            // must come in valid pairs) are left to the parser.
            if (value >= 0xD800 && value <= 0xDFFF)
                return std::nullopt;
            text += QChar(static_cast<char16_t>(value));
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
        runStart = i + 1;
    }
    text.append(data + runStart, n - runStart);
    return text;
}

} // namespace corvane::terminal
