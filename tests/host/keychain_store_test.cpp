#include "host/credentials/KeychainCredentialStore.h"
#include "tests/support/Wait.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

namespace {

class KeychainStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the private keyring session that ./dev test starts";
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            (void)await(store.remove(service, "account"), 20000);
    }

    // A fresh service per test run so reruns never see each other's entries.
    const QString service = "org.corvane.test." + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainCredentialStore store;
};

TEST_F(KeychainStore, RoundTripsThroughTheSecretService)
{
    EXPECT_TRUE(await(store.read(service, "account"), 20000).noEntry());

    // Bytes that are not UTF-8 and a NUL survive unchanged, as does the full limit.
    const QByteArray binary("\x00\xff\xfe{\"a\":1}\xc3", 12);
    ASSERT_TRUE(await(store.write(service, "account", binary), 20000).ok());
    auto read = await(store.read(service, "account"), 20000);
    ASSERT_TRUE(read.ok()) << qPrintable(read.error);
    EXPECT_EQ(read.secret, binary);

    const QByteArray atLimit(CredentialStore::kSecretLimit, 'k');
    ASSERT_TRUE(await(store.write(service, "account", atLimit), 20000).ok()) << "overwrite";
    EXPECT_EQ(await(store.read(service, "account"), 20000).secret, atLimit);
    EXPECT_EQ(await(store.write(service, "account", atLimit + 'x'), 20000).error,
        "Value of 'secret' is longer than the platform limit of 2560 chars");
    EXPECT_EQ(await(store.read(service, "account"), 20000).secret, atLimit) << "refused write kept";

    EXPECT_TRUE(await(store.read(service, "other"), 20000).noEntry()) << "accounts are separate";
    EXPECT_TRUE(await(store.remove(service, "account"), 20000).ok());
    EXPECT_TRUE(await(store.read(service, "account"), 20000).noEntry());
    // The Secret Service does not tell a missing entry from a deleted one on removal.
    EXPECT_NE(await(store.remove(service, "account"), 20000).status, CredentialStatus::Error);
}

TEST(KeychainErrorText, NamesTheMissingKeyring)
{
    struct Case
    {
        QKeychain::Error error;
        QString detail;
        QString prefix;
    };
    const Case cases[] = {
        { QKeychain::NoBackendAvailable, "No keychain service available",
            "Couldn't access platform storage: " },
        { QKeychain::AccessDenied, "Access denied", "Couldn't access platform storage: " },
        { QKeychain::OtherError, "Cannot create an item in a locked collection", "Platform failure: " },
        { QKeychain::OtherError, "Cannot autolaunch D-Bus without X11 $DISPLAY", "Platform failure: " },
        { QKeychain::OtherError, "Could not connect: No such file or directory", "Platform failure: " },
    };
    for (const Case &c : cases) {
        const QString text = KeychainCredentialStore::describeError(c.error, c.detail);
        EXPECT_TRUE(text.startsWith(c.prefix + c.detail)) << qPrintable(text);
        EXPECT_TRUE(text.contains("GNOME Keyring or KWallet")) << qPrintable(text);
    }
}

} // namespace
