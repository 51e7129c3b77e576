#include "host/credentials/CredentialDeviceKeyStorage.h"
#include "host/credentials/CredentialTokenStorage.h"
#include "host/credentials/KeychainCredentialStore.h"
#include "tests/support/Wait.h"

#include <QSet>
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

// Where the backend names a credential by its key alone (Windows), every entry the
// program uses must still be a credential of its own, and none may be just a connection
// id or a generic name another program could hold too.
TEST(KeychainKeys, EveryEntryHasANameOfItsOwn)
{
    using Naming = KeychainCredentialStore::KeyNaming;
    struct Case
    {
        QString service;
        QString account;
        QString windowsName;
    };
    const Case cases[] = {
        { "org.corvane.vault", "ssh-credentials", "org.corvane.vault/ssh-credentials" },
        { "org.tolvern.vault", "ssh-credentials", "org.tolvern.vault/ssh-credentials" },
        { "net.tolvern.vault", "ssh-credentials", "net.tolvern.vault/ssh-credentials" },
        { "org.tolvern.vault", "c-42", "org.tolvern.vault/c-42" },
        { "net.tolvern.vault", "c-42", "net.tolvern.vault/c-42" },
        { CredentialTokenStorage::kService, CredentialTokenStorage::kAccount,
            "org.corvane.session/tolvern_access_token" },
        { CredentialDeviceKeyStorage::kService, vault::kPrivateKeyName,
            QString(CredentialDeviceKeyStorage::kService) + "/" + vault::kPrivateKeyName },
        // A separator (or the escape sign) in a service cannot make two pairs meet.
        { "a/b", "c", "a%2Fb/c" },
        { "a", "b/c", "a/b/c" },
        { "a%2Fb", "c", "a%252Fb/c" },
    };
    QSet<QString> names;
    for (const Case &c : cases) {
        const QString name
            = KeychainCredentialStore::keychainKey(c.service, c.account, Naming::ServiceAndAccount);
        EXPECT_EQ(name, c.windowsName);
        EXPECT_FALSE(names.contains(name)) << qPrintable(name);
        names.insert(name);
        // The Secret Service and the Keychain keep the service apart: the names stay.
        EXPECT_EQ(KeychainCredentialStore::keychainKey(c.service, c.account, Naming::Account), c.account);
    }
#if defined(Q_OS_WIN)
    EXPECT_EQ(KeychainCredentialStore::platformKeyNaming(), Naming::ServiceAndAccount);
#else
    EXPECT_EQ(KeychainCredentialStore::platformKeyNaming(), Naming::Account);
#endif
}

} // namespace
