/*
 * Checks the rules a credential store applies before and around its storage, using the in-memory
 * store. Each call yields a status and, on failure, an error text; an absent entry has its own
 * status, apart from errors.
 */
#include "host/credentials/MemoryCredentialStore.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

TEST(CredentialStore, SizeLimitIsEnforcedInFrontOfTheStore)
{
    MemoryCredentialStore store;
    const QByteArray atLimit(CredentialStore::kSecretLimit, 'x');
    EXPECT_TRUE(await(store.write("svc", "acc", atLimit)).ok());
    // One byte over the limit, 2561 in all, while exactly 2560 was accepted above.
    const auto tooLong = await(store.write("svc", "acc", atLimit + 'y'));
    EXPECT_EQ(tooLong.status, CredentialStatus::Error);
    EXPECT_EQ(tooLong.error, "Value of 'secret' is longer than the platform limit of 2560 chars");
    EXPECT_EQ(store.secret("svc", "acc"), atLimit) << "a refused write changes nothing";
    // The refused write never reached the storage, so only the first one is counted.
    EXPECT_EQ(store.writeCount(), 1);
}

TEST(CredentialStore, MissingEntryIsNotAFailure)
{
    MemoryCredentialStore store;
    EXPECT_TRUE(await(store.read("svc", "none")).noEntry());
    EXPECT_TRUE(await(store.remove("svc", "none")).noEntry());
    store.setUnavailable("Platform failure: no keyring");
    const auto failed = await(store.read("svc", "none"));
    EXPECT_EQ(failed.status, CredentialStatus::Error);
    EXPECT_EQ(failed.error, "Platform failure: no keyring");
    // The store is still unavailable here, yet the empty service name is what gets reported, so
    // names are checked first.
    EXPECT_EQ(await(store.read("", "acc")).error, "Value of 'service' is invalid: must not be empty");
}
