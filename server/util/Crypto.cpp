/*
 * Draws random bytes and computes digests and encodings through OpenSSL. Tokens and UUIDs are both
 * built from randomBytes(), so a generator failure reaches their callers as an exception. Strings
 * serve as byte buffers here and may contain zero bytes.
 */
#include "server/util/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace corvane::server {

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("random generator failed");
    return out;
}

std::string randomToken()
{
    std::string text = base64(randomBytes(32));
    for (char &c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    // 32 bytes encode to 44 characters ending in one '=', so 43 remain.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

std::string randomUuid()
{
    std::string bytes = randomBytes(16);
    // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: A7 turns into 47, and FF into BF.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string sha256(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view data)
{
    std::string digest = sha256(data);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : digest) {
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string base64(std::string_view data)
{
    // EVP_EncodeBlock() also writes a terminating NUL, hence the extra byte: 32 bytes of input
    // need 4 * 11 + 1 = 45, and n comes back as 44.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
        reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool secureEquals(std::string_view a, std::string_view b)
{
    // Sizes are compared first because CRYPTO_memcmp() reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Call this before clearing the string: it covers the current size() bytes and leaves the length
// as it was.
void wipeSecret(std::string &secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
}

void wipeBytes(void *data, std::size_t size)
{
    if (data && size)
        OPENSSL_cleanse(data, size);
}

} // namespace corvane::server
