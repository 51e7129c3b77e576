#pragma once

// Randomness and digests from OpenSSL: tokens, ids and the hashes the service stores
// instead of tokens.

#include <string>
#include <string_view>

namespace corvane::server {

// Cryptographically secure random bytes; throws when the generator fails.
std::string randomBytes(std::size_t count);
// 256-bit random token in URL-safe base64 without padding.
std::string randomToken();
// Random version-4 UUID in its canonical text form.
std::string randomUuid();
std::string sha256(std::string_view data); // raw 32 bytes
std::string sha256Hex(std::string_view data);
std::string base64(std::string_view data);
// Constant-time comparison for secrets of equal length.
bool secureEquals(std::string_view a, std::string_view b);
// Overwrites the bytes of `secret` in a way the compiler cannot leave out.
void wipeSecret(std::string &secret);

} // namespace corvane::server
