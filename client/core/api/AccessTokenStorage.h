#pragma once

// Where the access token is kept between runs: protected per-user storage (the
// operating system's credential store), never the plain preference storage. The host
// provides the implementation (CredentialTokenStorage over its CredentialStore); the
// client only sees this seam.

#include "client/core/async/Task.h"

#include <QString>

#include <optional>

namespace corvane::api {

struct TokenStorageResult
{
    bool ok = true;
    std::optional<QString> token; // for loads: nullopt when nothing is stored
    QString error; // when !ok; never contains the token
};

class AccessTokenStorage
{
public:
    virtual ~AccessTokenStorage() = default;
    virtual Task<TokenStorageResult> load() = 0;
    virtual Task<TokenStorageResult> save(const QString &token) = 0;
    // Removing a token that is not there is not an error.
    virtual Task<TokenStorageResult> erase() = 0;
};

} // namespace corvane::api
