/*
 * Walks the bytes of a listing reply once, from front to back, and fills the reply and its rows as
 * it goes. A cursor class supplies the JSON tokens; above it, one function each reads the
 * envelope, its data object and a single row, picking members by name and stepping over unknown
 * ones. Each step returns false when the input doesn't fit, and that result is passed straight up
 * without any attempt to recover.
 */
#include "client/sessions/files/ListingReader.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane::files {

namespace {

// Bounds the recursion of skip(), so that a deeply nested unknown member ends in a refusal instead
// of exhausting the stack.
constexpr int kMaxDepth = 64;

// A cursor over bytes it does not own: they must outlive the reader and any view it hands out. A
// failed read may leave the cursor partway through a token, so after false the caller gives up,
// except with take(), peek() and word(), which move past white space at most when they don't
// match.
class Reader
{
public:
    Reader(const char *begin, const char *end)
        : p(begin)
        , e(end)
    {
    }

    void space()
    {
        while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }
    bool take(char c)
    {
        space();
        if (p < e && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        space();
        return p < e && *p == c;
    }
    bool atEnd()
    {
        space();
        return p == e;
    }

    // The character after the word is not checked here. For "nullx" the word matches, and the
    // caller's next take() of a comma or closing bracket then fails on the "x".
    bool word(const char *text)
    {
        space();
        const std::size_t n = std::strlen(text);
        if (std::size_t(e - p) < n || std::memcmp(p, text, n) != 0)
            return false;
        p += n;
        return true;
    }

    // A string as raw UTF-8 bytes, escapes decoded. Plain strings (no escapes) are
    // handed out without a copy through `plain`.
    bool string(std::string_view &plain, std::string &decoded, bool &escaped)
    {
        space();
        if (p >= e || *p != '"')
            return false;
        ++p;
        const char *start = p;
        while (p < e && *p != '"' && *p != '\\') {
            // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
            // negative there and be refused as control characters.
            if (static_cast<unsigned char>(*p) < 0x20)
                return false;
            ++p;
        }
        if (p >= e)
            return false;
        if (*p == '"') {
            plain = std::string_view(start, std::size_t(p - start));
            escaped = false;
            ++p;
            return true;
        }
        // The first backslash ends the copy-free path. What was passed so far is copied, and the
        // loop below goes on from the backslash itself; `plain` is left unset.
        escaped = true;
        decoded.assign(start, std::size_t(p - start));
        while (p < e && *p != '"') {
            char c = *p++;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                decoded += c;
                continue;
            }
            if (p >= e)
                return false;
            char k = *p++;
            switch (k) {
            case '"':
            case '\\':
            case '/':
                decoded += k;
                break;
            case 'b':
                decoded += '\b';
                break;
            case 'f':
                decoded += '\f';
                break;
            case 'n':
                decoded += '\n';
                break;
            case 'r':
                decoded += '\r';
                break;
            case 't':
                decoded += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code))
                    return false;
                // Characters above U+FFFF arrive as two escapes, a high half followed at once by a
                // low half. Either half alone is refused.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (e - p < 2 || p[0] != '\\' || p[1] != 'u')
                        return false;
                    p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    // For D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200 is 0xF600, plus
                    // 0x10000 gives U+1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                utf8(decoded, code);
                break;
            }
            default:
                return false;
            }
        }
        if (p >= e)
            return false;
        ++p;
        return true;
    }

    bool text(QString &out)
    {
        std::string_view plain;
        bool escaped = false;
        if (!string(plain, m_scratch, escaped))
            return false;
        out = escaped ? QString::fromUtf8(m_scratch.data(), qsizetype(m_scratch.size()))
                      : QString::fromUtf8(plain.data(), qsizetype(plain.size()));
        return true;
    }

    // A key, compared without making a QString.
    bool key(std::string_view &name)
    {
        bool escaped = false;
        if (!string(name, m_key, escaped))
            return false;
        // The view now points into m_key, so the next escaped key overwrites it. Values decode
        // into m_scratch instead, which keeps a name intact while a string value is read.
        if (escaped)
            name = m_key;
        return take(':');
    }

    // Collects every character that could belong to a number, then lets the conversions judge the
    // run. `whole` holds the number only when `integral` is true; `value` is set in both cases.
    bool number(double &value, bool &integral, long long &whole)
    {
        space();
        const char *start = p;
        if (p < e && *p == '-')
            ++p;
        while (p < e
            && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-'))
            ++p;
        if (p == start)
            return false;
        auto [end, error] = std::from_chars(start, p, whole);
        // The whole run must be used up: for "1.5" the integer conversion stops at the dot, so the
        // number goes on to strtod, as does an integer too large for long long.
        integral = error == std::errc() && end == p;
        if (integral) {
            value = double(whole);
            return true;
        }
        // strtod needs a terminating NUL, which the run inside the body doesn't have.
        std::string copy(start, p);
        char *stop = nullptr;
        value = std::strtod(copy.c_str(), &stop);
        // Leftover characters mean a malformed run: "1-2" stops at the second "-" and is refused.
        return stop && *stop == '\0';
    }

    // Steps over one value of any kind, still checking its syntax, by calling itself for members
    // and elements. The outermost value has depth 0.
    bool skip(int depth = 0)
    {
        if (depth > kMaxDepth)
            return false;
        space();
        if (p >= e)
            return false;
        switch (*p) {
        case '"': {
            std::string_view plain;
            bool escaped = false;
            return string(plain, m_scratch, escaped);
        }
        case '{': {
            ++p;
            if (take('}'))
                return true;
            do {
                std::string_view name;
                if (!key(name) || !skip(depth + 1))
                    return false;
            } while (take(','));
            // A trailing comma fails before this point, because after each comma the loop demands
            // another key.
            return take('}');
        }
        case '[': {
            ++p;
            if (take(']'))
                return true;
            do {
                if (!skip(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        }
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default: {
            double value = 0;
            bool integral = false;
            long long whole = 0;
            return number(value, integral, whole);
        }
        }
    }

private:
    // Reads exactly four hex digits, shifting each into the low end: "00e9" gives 0xE9.
    bool hex4(unsigned &out)
    {
        if (e - p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    // Appends a code point as one to four bytes, with six bits in each byte after the first.
    // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29. The surrogate halves have already been
    // dealt with by string().
    static void utf8(std::string &out, unsigned code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    const char *p;
    const char *e;
    // Reused from string to string to save allocations; the contents last only until the next
    // escaped value.
    std::string m_scratch;
    std::string m_key;
};

// A string member that may also be null (read as empty).
bool optionalText(Reader &in, QString &out)
{
    if (in.word("null")) {
        out.clear();
        return true;
    }
    return in.text(out);
}

// Reads one row into a fresh node. Members may come in any order, absent ones keep their defaults,
// and a repeated one overwrites the earlier value.
bool readItem(Reader &in, FileNode &node)
{
    if (!in.take('{'))
        return false;
    if (in.take('}'))
        return true;
    do {
        std::string_view name;
        if (!in.key(name))
            return false;
        bool fine = true;
        if (name == "name") {
            fine = optionalText(in, node.name);
        } else if (name == "path") {
            fine = optionalText(in, node.path);
        } else if (name == "directory") {
            if (in.word("true"))
                node.directory = true;
            else if (in.word("false") || in.word("null"))
                node.directory = false;
            else
                fine = false;
        } else if (name == "size") {
            if (in.word("null")) {
                node.size.reset();
            } else {
                double value = 0;
                bool integral = false;
                long long whole = 0;
                fine = in.number(value, integral, whole);
                // A size written as "1e3" is not integral in form and comes through the double,
                // giving 1000.
                node.size = integral ? qint64(whole) : qint64(value);
            }
        } else {
            fine = in.skip();
        }
        if (!fine)
            return false;
    } while (in.take(','));
    return in.take('}');
}

// Reads the data object, including its opening brace, which the caller has only peeked at.
bool readData(Reader &in, DirectoryListing &listing)
{
    if (!in.take('{'))
        return false;
    if (in.take('}'))
        return true;
    do {
        std::string_view name;
        if (!in.key(name))
            return false;
        bool fine = true;
        if (name == "rootPath") {
            fine = optionalText(in, listing.rootPath);
        } else if (name == "homePath") {
            fine = optionalText(in, listing.homePath);
        } else if (name == "currentPath") {
            fine = optionalText(in, listing.currentPath);
        } else if (name == "items") {
            if (!in.take('['))
                return false;
            // A second "items" member replaces the rows of the first instead of adding to them.
            listing.items.clear();
            if (!in.take(']')) {
                do {
                    FileNode node;
                    if (!readItem(in, node))
                        return false;
                    listing.items.append(std::move(node));
                } while (in.take(','));
                if (!in.take(']'))
                    return false;
            }
        } else {
            fine = in.skip();
        }
        if (!fine)
            return false;
    } while (in.take(','));
    return in.take('}');
}

} // namespace

// True only if the entire body was understood. After false, `into` may hold part of a reply and
// must not be used.
bool readListingReply(const QByteArray &body, ListingReply &into)
{
    Reader in(body.constData(), body.constData() + body.size());
    // Clears what an earlier read left, since absent members are not written below.
    into = ListingReply {};
    if (!in.take('{'))
        return false;
    bool sawCode = false;
    if (!in.take('}')) {
        do {
            std::string_view name;
            if (!in.key(name))
                return false;
            bool fine = true;
            if (name == "code") {
                fine = in.text(into.code); // a numeric code is left to the general parser
                sawCode = fine;
            } else if (name == "info") {
                fine = optionalText(in, into.info);
            } else if (name == "data") {
                if (in.word("null")) {
                    into.hasData = false;
                } else if (in.peek('{')) {
                    into.hasData = true;
                    fine = readData(in, into.listing);
                } else {
                    // Data that is neither null nor an object, such as an array or a string, is
                    // not a listing.
                    return false;
                }
            } else {
                fine = in.skip();
            }
            if (!fine)
                return false;
        } while (in.take(','));
        if (!in.take('}'))
            return false;
    }
    // A reply without a "code" is refused, as is one with anything but white space after its
    // closing brace.
    return sawCode && in.atEnd();
}

} // namespace corvane::files
