#pragma once

// Keeps the API key of the agent's model provider in the OS credential store.

#include "CredentialStore.h"

#include "client/core/prefs/ModelKeyStorage.h"

namespace corvane::host {

class CredentialModelKeyStorage : public ModelKeyStorage
{
public:
    static constexpr const char *kService = "org.corvane.agent-model";
    static constexpr const char *kAccount = "api-key";

    explicit CredentialModelKeyStorage(CredentialStore *store)
        : m_store(store)
    {
    }

    Task<ModelKeyResult> load() override;
    Task<ModelKeyResult> save(const QString &key) override;
    Task<ModelKeyResult> erase() override;

private:
    CredentialStore *m_store;
};

} // namespace corvane::host
