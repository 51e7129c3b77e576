#pragma once

// Where the API key of the agent's model provider is kept between runs: the operating
// system's credential store, never the preference storage or a settings file. The host
// provides the implementation (CredentialModelKeyStorage over its CredentialStore); the
// client only sees this seam.

#include "client/core/async/Task.h"

#include <QString>

#include <optional>

namespace corvane {

struct ModelKeyResult
{
    bool ok = true;
    std::optional<QString> key; // for loads: nullopt when nothing is stored
    QString error; // when !ok; never contains the key
};

class ModelKeyStorage
{
public:
    virtual ~ModelKeyStorage() = default;
    virtual Task<ModelKeyResult> load() = 0;
    virtual Task<ModelKeyResult> save(const QString &key) = 0;
    // Removing a key that is not there is not an error.
    virtual Task<ModelKeyResult> erase() = 0;
};

} // namespace corvane
