#pragma once

// A service client wired to a FakeService, with its own storage, language store and an
// in-memory credential store behind the real token adapter.

#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/net/OriginPolicy.h"
#include "client/core/storage/LocalStorage.h"
#include "host/credentials/CredentialTokenStorage.h"
#include "host/credentials/MemoryCredentialStore.h"
#include "tests/support/FakeService.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace corvane::test {

class ServiceFixture : public ::testing::Test
{
protected:
    ServiceFixture()
        : storage(dir.filePath("storage.sqlite"))
        , language(&storage)
        , tokens(&credentials)
    {
        makeClient();
    }

    // The build's policy allows only the build's own bases; the tests talk to a fake on
    // loopback and name other https services.
    static bool testOriginCheck(const QUrl &url)
    {
        return url.scheme() == QLatin1String("https") || OriginPolicy::isLoopbackHost(url.host());
    }

    void makeClient()
    {
        client = std::make_unique<api::ServiceClient>(&storage, &tokens, &language, testOriginCheck);
        client->saveServerBaseUrl(fake.baseUrl());
        client->setUnauthorizedHandler([this] { ++signOuts; });
    }

    bool tokenStored() const
    {
        return credentials.contains(
            host::CredentialTokenStorage::kService, host::CredentialTokenStorage::kAccount);
    }
    QByteArray storedToken() const
    {
        return credentials.secret(
            host::CredentialTokenStorage::kService, host::CredentialTokenStorage::kAccount);
    }
    void flush() { await(client->flushTokenWrites()); }

    QTemporaryDir dir;
    LocalStorage storage;
    LanguageStore language;
    host::MemoryCredentialStore credentials;
    host::CredentialTokenStorage tokens;
    FakeService fake;
    std::unique_ptr<api::ServiceClient> client;
    int signOuts = 0;
};

} // namespace corvane::test
