#include "server/agent/Masking.h"

#include "server/util/Utf8.h"

#include <cctype>
#include <regex>
#include <vector>

namespace corvane::server::agent {

namespace {
constexpr const char *kMask = "******";

// PEM private keys, found by hand: a regular expression over a whole block recurses deeply.
std::string maskKeyBlocks(const std::string &text)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t begin = text.find("-----BEGIN ", at);
        if (begin == std::string::npos)
            break;
        std::size_t headerEnd = text.find("-----", begin + 11);
        if (headerEnd == std::string::npos)
            break;
        std::string label = text.substr(begin + 11, headerEnd - begin - 11);
        if (label.find("PRIVATE KEY") == std::string::npos || label.size() > 40) {
            out += text.substr(at, headerEnd + 5 - at);
            at = headerEnd + 5;
            continue;
        }
        out += text.substr(at, headerEnd + 5 - at);
        std::string footer = "-----END " + label + "-----";
        std::size_t end = text.find(footer, headerEnd + 5);
        out += "\n[private key masked]\n";
        if (end == std::string::npos) {
            at = text.size(); // cut off: mask the rest
            break;
        }
        out += footer;
        at = end + footer.size();
    }
    out += text.substr(std::min(at, text.size()));
    return out;
}

bool isBase64Character(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
}

// Key material printed without its armour (the body alone, reversed, in pieces): long runs
// of base64 text with upper case, lower case and digits mixed, as random bytes have them.
// Hex digests (one case) and paths (which start with "/") are kept; so is the body of a
// public key in its "ssh-... AAAA..." line, which is no secret.
bool mayBeKeyMaterial(const std::string &run)
{
    if (run.empty() || run[0] == '/' || run.rfind("AAAA", 0) == 0)
        return false;
    return true;
}

bool mixedCharacters(const std::string &run)
{
    int upper = 0, lower = 0, digits = 0;
    for (char c : run) {
        upper += std::isupper(static_cast<unsigned char>(c)) ? 1 : 0;
        lower += std::islower(static_cast<unsigned char>(c)) ? 1 : 0;
        digits += std::isdigit(static_cast<unsigned char>(c)) ? 1 : 0;
    }
    return upper >= 3 && lower >= 3 && digits >= 2;
}

std::string maskKeyMaterial(const std::string &text)
{
    // Whole lines of base64 first: a key folded into short lines is one block of them.
    std::vector<std::pair<std::size_t, std::size_t>> lines; // start, length
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(start, end - start);
        start = end + 1;
    }
    std::vector<bool> masked(lines.size(), false);
    auto pureBase64 = [&](std::size_t k) {
        auto [start, length] = lines[k];
        std::size_t end = start + length;
        while (end > start && (text[end - 1] == '\r' || text[end - 1] == ' '))
            --end;
        while (start < end && text[start] == ' ')
            ++start;
        if (end - start < 8)
            return false;
        for (std::size_t i = start; i < end; ++i) {
            if (!isBase64Character(text[i]))
                return false;
        }
        return true;
    };
    for (std::size_t k = 0; k < lines.size();) {
        std::size_t j = k;
        std::string block;
        while (j < lines.size() && pureBase64(j)) {
            block += text.substr(lines[j].first, lines[j].second);
            ++j;
        }
        // Folded text has lines of one width; a listing of names does not.
        bool oneWidth = j - k >= 2;
        for (std::size_t m = k; oneWidth && m + 1 < j; ++m)
            oneWidth = lines[m].second == lines[k].second && lines[m + 1].second <= lines[k].second;
        if (oneWidth && block.size() >= 160 && mayBeKeyMaterial(block) && mixedCharacters(block)) {
            for (std::size_t m = k; m < j; ++m)
                masked[m] = true;
        }
        k = j > k ? j : k + 1;
    }
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k)
            out += '\n';
        if (masked[k]) {
            out += "[key material masked]";
            continue;
        }
        // Then long runs inside a line.
        std::string line = text.substr(lines[k].first, lines[k].second);
        for (std::size_t i = 0; i < line.size();) {
            if (!isBase64Character(line[i])) {
                out += line[i++];
                continue;
            }
            std::size_t end = i;
            while (end < line.size() && isBase64Character(line[end]))
                ++end;
            std::string run = line.substr(i, end - i);
            // Random text has a "/" every 64 characters or so; a path has short pieces.
            std::size_t longestPiece = 0;
            for (std::size_t at = 0; at < run.size();) {
                std::size_t slash = std::min(run.find('/', at), run.size());
                longestPiece = std::max(longestPiece, slash - at);
                at = slash + 1;
            }
            bool key
                = run.size() >= 40 && longestPiece >= 32 && mayBeKeyMaterial(run) && mixedCharacters(run);
            out += key ? std::string(kMask) : run;
            i = end;
        }
    }
    return out;
}
} // namespace

std::string maskSecrets(const std::string &input)
{
    std::string text = maskKeyMaterial(maskKeyBlocks(input));
    static const std::regex keyValue(
        R"(((?:password|passwd|pwd|passphrase|secret|token|api[_-]?key|access[_-]?key|secret[_-]?key|private[_-]?key|client[_-]?secret|credentials?)[A-Za-z0-9_-]*["']?\s*[:=]\s*["']?)([^\s"',;&]+))",
        std::regex::icase);
    static const std::regex authorization(
        R"(((?:bearer|basic|token)\s+)([A-Za-z0-9._~+/=-]{8,}))", std::regex::icase);
    static const std::regex urlPassword(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^\s:/@]+:)([^\s@/]+)(@))");
    static const std::regex accessKeys(
        R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b|\bgh[pousr]_[A-Za-z0-9]{30,}\b|\bsk-[A-Za-z0-9_-]{20,}\b|\bxox[abprs]-[A-Za-z0-9-]{10,}\b|\bAIza[0-9A-Za-z_-]{35}\b)");
    // NAME_KEY=, DB_PASS=, GITHUB_TOKEN: ... (a keyword at the end of a name made of parts).
    static const std::regex namedSecret(
        R"((\b(?:[A-Za-z0-9]+[_-])+(?:key|token|secret|pass[a-z]*|pwd|auth)\b["']?\s*[:=]\s*["']?)([^\s"',;&]+))",
        std::regex::icase);
    static const std::regex shapes(
        R"(\b[sr]k_(?:live|test)_[A-Za-z0-9]{8,}|\bgithub_pat_[A-Za-z0-9_]{20,}|\bglpat-[A-Za-z0-9_-]{16,}|\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})");
    // Database clients take the password glued to -p; sshpass takes it after -p.
    static const std::regex clientPassword(
        R"((\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlshow|mysqlcheck|mariadb|mariadb-dump|mariadb-admin)\b[^\n]{0,300}?\s-p["']?)([^\s"']+))");
    static const std::regex sshpass(R"((\bsshpass\b[^\n]{0,300}?\s-p\s*["']?)([^\s"']+))");
    static const std::regex urlToken(R"(([a-zA-Z][a-zA-Z0-9+.-]*://)([^\s:/@]{16,})(@))");
    text = std::regex_replace(text, keyValue, std::string("$1") + kMask);
    text = std::regex_replace(text, namedSecret, std::string("$1") + kMask);
    text = std::regex_replace(text, shapes, kMask);
    text = std::regex_replace(text, clientPassword, std::string("$1") + kMask);
    text = std::regex_replace(text, sshpass, std::string("$1") + kMask);
    text = std::regex_replace(text, urlToken, std::string("$1") + kMask + "$3");
    text = std::regex_replace(text, authorization, std::string("$1") + kMask);
    text = std::regex_replace(text, urlPassword, std::string("$1") + kMask + "$3");
    text = std::regex_replace(text, accessKeys, kMask);
    return text;
}

std::string headAndTail(const std::string &text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t half = maxBytes / 2;
    std::string head = utf8Prefix(text, half);
    std::size_t tailStart = text.size() - half;
    // Move forward to the start of a character.
    while (tailStart < text.size() && (static_cast<unsigned char>(text[tailStart]) & 0xC0) == 0x80)
        ++tailStart;
    std::size_t omitted = tailStart - head.size();
    return head + "\n... [" + std::to_string(omitted) + " bytes of output omitted] ...\n"
        + text.substr(tailStart);
}

} // namespace corvane::server::agent
