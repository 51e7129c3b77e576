#pragma once

// Keeps the client's access token in the OS credential store, under the same name the
// client once used in its plain storage.

#include "CredentialStore.h"

#include "client/core/api/AccessTokenStorage.h"

namespace corvane::host {

class CredentialTokenStorage : public api::AccessTokenStorage
{
public:
    static constexpr const char *kService = "org.corvane.session";
    static constexpr const char *kAccount = "tolvern_access_token";

    explicit CredentialTokenStorage(CredentialStore *store)
        : m_store(store)
    {
    }

    Task<api::TokenStorageResult> load() override;
    Task<api::TokenStorageResult> save(const QString &token) override;
    Task<api::TokenStorageResult> erase() override;

private:
    CredentialStore *m_store;
};

} // namespace corvane::host
