#include "host/credentials/KeychainCredentialStore.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

// Runs with a session bus address that leads nowhere, as on a desktop without a
// Secret Service: every call fails with a text that names the missing keyring, and
// nothing is written anywhere else. The address is set before anything in this
// process touches D-Bus, which reads it once on first use (so this test has its own
// program).
TEST(KeychainWithoutBus, FailsWithAPlainKeyringError)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus");
    KeychainCredentialStore store;
    const auto write = await(store.write("org.corvane.test.nobus", "account", "secret"), 20000);
    ASSERT_EQ(write.status, CredentialStatus::Error);
    EXPECT_TRUE(write.error.contains("GNOME Keyring or KWallet")) << qPrintable(write.error);
    const auto read = await(store.read("org.corvane.test.nobus", "account"), 20000);
    ASSERT_EQ(read.status, CredentialStatus::Error) << "a store that cannot answer is not 'no entry'";
    EXPECT_TRUE(read.error.contains("GNOME Keyring or KWallet")) << qPrintable(read.error);
}
