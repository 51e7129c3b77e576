#pragma once

// Randomness and digests from OpenSSL: tokens, ids and the hashes the service stores
// instead of tokens.

#include <cstddef>
#include <memory>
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
void wipeBytes(void *data, std::size_t size);

// Memory that is overwritten before it goes back to the heap, for buffers a secret passes
// through on its way to a string that is wiped in turn: the bytes of a connect request sit
// in the connection's read buffer and the parser's body, and a freed block keeps them for
// anything that later reads the heap.
template<class T> struct WipingAllocator
{
    using value_type = T;
    WipingAllocator() = default;
    template<class U> WipingAllocator(const WipingAllocator<U> &) noexcept { }
    T *allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T *data, std::size_t count) noexcept
    {
        wipeBytes(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }
    template<class U> bool operator==(const WipingAllocator<U> &) const noexcept { return true; }
};

} // namespace corvane::server
