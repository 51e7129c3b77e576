#include "server/agent/Masking.h"

#include "server/util/Utf8.h"

#include <regex>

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
} // namespace

std::string maskSecrets(const std::string &input)
{
    std::string text = maskKeyBlocks(input);
    static const std::regex keyValue(
        R"(((?:password|passwd|pwd|passphrase|secret|token|api[_-]?key|access[_-]?key|secret[_-]?key|private[_-]?key|client[_-]?secret|credentials?)[A-Za-z0-9_-]*["']?\s*[:=]\s*["']?)([^\s"',;&]+))",
        std::regex::icase);
    static const std::regex authorization(
        R"(((?:bearer|basic|token)\s+)([A-Za-z0-9._~+/=-]{8,}))", std::regex::icase);
    static const std::regex urlPassword(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^\s:/@]+:)([^\s@/]+)(@))");
    static const std::regex accessKeys(
        R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b|\bgh[pousr]_[A-Za-z0-9]{30,}\b|\bsk-[A-Za-z0-9_-]{20,}\b|\bxox[abprs]-[A-Za-z0-9-]{10,}\b|\bAIza[0-9A-Za-z_-]{35}\b)");
    text = std::regex_replace(text, keyValue, std::string("$1") + kMask);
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
