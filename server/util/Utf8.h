#pragma once

// Output from a shell is a byte stream that may split a character anywhere; JSON
// frames need whole, valid UTF-8.

#include <string>
#include <string_view>

namespace corvane::server {

// Length of the longest prefix of `bytes` that does not end inside a character that
// later bytes could still complete.
std::size_t completeUtf8Prefix(std::string_view bytes);
// Valid UTF-8: every malformed sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
// The same in place; text that is valid already (the usual case) is not copied.
void sanitizeUtf8InPlace(std::string &text);
// At most `maxBytes` bytes of valid UTF-8 `text`, never cutting a character.
std::string utf8Prefix(const std::string &text, std::size_t maxBytes);

} // namespace corvane::server
