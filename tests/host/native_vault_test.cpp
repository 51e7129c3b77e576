#include "host/commands/CommandRegistry.h"
#include "host/credentials/KeychainCredentialStore.h"
#include "host/credentials/MemoryCredentialStore.h"
#include "host/vault/NativeVault.h"
#include "tests/support/Wait.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

namespace {

const QString kVault = NativeVault::kService;
const QString kAccount = NativeVault::kAccount;
const QString kOrg = "org.tolvern.vault";
const QString kNet = "net.tolvern.vault";

// One running program: a vault and the command channel in front of it.
struct Process
{
    NativeVault vault;
    CommandRegistry registry;

    explicit Process(CredentialStore *store)
        : vault(store)
    {
        registerVaultCommands(registry, vault);
        registry.grant(vaultCommandNames());
    }
    HostReply call(const QString &command, Json args)
    {
        return await(registry.invoke(command, std::move(args)));
    }
    HostReply save(const QString &id, const QString &json)
    {
        return call(
            "vault_save_credential", { { "connectionId", toStd(id) }, { "credentialJson", toStd(json) } });
    }
    HostReply load(const QString &id)
    {
        return call("vault_load_credential", { { "connectionId", toStd(id) } });
    }
    HostReply remove(const QString &id)
    {
        return call("vault_remove_credential", { { "connectionId", toStd(id) } });
    }
    HostReply migrate(const QStringList &ids)
    {
        Json list = Json::array();
        for (const auto &id : ids)
            list.push_back(toStd(id));
        return call("vault_migrate_legacy_credentials", { { "connectionIds", list } });
    }
};

struct NativeVaultTest : ::testing::Test
{
    MemoryCredentialStore store;
    std::unique_ptr<Process> process = std::make_unique<Process>(&store);

    void restart() { process = std::make_unique<Process>(&store); }
    Json storedMap() const { return Json::parse(store.secret(kVault, kAccount).toStdString()); }
    static Json map(std::initializer_list<std::pair<const char *, const char *>> members)
    {
        Json object = Json::object();
        for (const auto &[id, value] : members)
            object[id] = value;
        return object;
    }
    void putMap(const QString &service, const Json &object)
    {
        store.put(service, kAccount, QByteArray::fromStdString(object.dump()));
    }
};

::testing::AssertionResult hasValue(const HostReply &reply, const Json &value)
{
    if (!reply.ok)
        return ::testing::AssertionFailure() << "failed: " << reply.error.toStdString();
    if (reply.value != value)
        return ::testing::AssertionFailure() << "answered " << reply.value.dump() << ", not " << value.dump();
    return ::testing::AssertionSuccess();
}
#define EXPECT_VALUE(reply, value) EXPECT_TRUE(hasValue(reply, value))

} // namespace

TEST_F(NativeVaultTest, FirstStartHasNothingAndCachesTheEmptyMap)
{
    EXPECT_VALUE(process->load("c1"), nullptr);
    const int reads = store.readCount();
    EXPECT_VALUE(process->load("c2"), nullptr);
    EXPECT_EQ(store.readCount(), reads) << "later loads come from the cache";
    EXPECT_FALSE(store.contains(kVault, kAccount));
}

TEST_F(NativeVaultTest, SavesAndLoadsCredentialTextsUnparsed)
{
    EXPECT_VALUE(process->save("c1", R"({"authType":1,"password":"pw"})"), nullptr);
    EXPECT_VALUE(process->save("c2", ""), nullptr);
    EXPECT_VALUE(process->save("c1", "not json at all"), nullptr);
    EXPECT_VALUE(process->load("c1"), "not json at all");
    EXPECT_VALUE(process->load("c2"), "") << "an empty text is a value, not null";
    EXPECT_EQ(storedMap(), map({ { "c1", "not json at all" }, { "c2", "" } }));

    restart();
    EXPECT_VALUE(process->load("c1"), "not json at all");
}

TEST_F(NativeVaultTest, UnreachableStoreFailsEveryCommandAndChangesNothing)
{
    putMap(kVault, map({ { "c1", "one" } }));
    const QByteArray before = store.secret(kVault, kAccount);
    store.setUnavailable("Platform failure: keyring locked");
    for (const auto &reply : { process->load("c1"), process->save("c2", "x"), process->remove("c1"),
             process->migrate({ "c1" }) }) {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, "Platform failure: keyring locked");
    }
    store.setAvailable();
    EXPECT_EQ(store.secret(kVault, kAccount), before);
    EXPECT_VALUE(process->load("c1"), "one");
}

TEST_F(NativeVaultTest, NoSelectableStoreFailsWithItsText)
{
    NativeVault vault(static_cast<CredentialStore *>(nullptr));
    CommandRegistry registry;
    registerVaultCommands(registry, vault);
    registry.grant(vaultCommandNames());
    const auto reply = await(registry.invoke("vault_load_credential", { { "connectionId", "c1" } }));
    EXPECT_EQ(reply.error, "No default store has been set, so cannot search or create entries");
}

TEST_F(NativeVaultTest, FallsBackToTheFirstNonEmptyLegacyMapAndLeavesItInPlace)
{
    putMap(kOrg, Json::object()); // empty: passed over
    putMap(kNet, map({ { "old", "legacy" } }));
    EXPECT_VALUE(process->load("old"), "legacy");
    EXPECT_VALUE(process->save("new", "fresh"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "new", "fresh" }, { "old", "legacy" } }));
    EXPECT_TRUE(store.contains(kNet, kAccount)) << "a legacy record is never rewritten or deleted";

    // The first legacy service wins when both hold a map.
    MemoryCredentialStore both;
    both.put(kOrg, kAccount, R"({"a":"org"})");
    both.put(kNet, kAccount, R"({"a":"net"})");
    Process other(&both);
    EXPECT_VALUE(other.load("a"), "org");
}

TEST_F(NativeVaultTest, RemovingTheLastCredentialDeletesTheRecord)
{
    putMap(kOrg, map({ { "old", "legacy" } }));
    EXPECT_VALUE(process->save("c1", "one"), nullptr);
    store.put(kOrg, "c1", "single");
    store.put(kNet, "c1", "single");
    EXPECT_VALUE(process->remove("old"), nullptr);
    EXPECT_VALUE(process->remove("c1"), nullptr);
    EXPECT_FALSE(store.contains(kVault, kAccount));
    EXPECT_FALSE(store.contains(kOrg, "c1"));
    EXPECT_FALSE(store.contains(kNet, "c1"));
    EXPECT_VALUE(process->remove("never-there"), nullptr);

    EXPECT_VALUE(process->load("old"), nullptr) << "this run keeps the empty map";
    EXPECT_VALUE(process->save("c2", "two"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "c2", "two" } }))
        << "a removed credential does not come back from a legacy record";

    EXPECT_VALUE(process->remove("c2"), nullptr);
    restart();
    EXPECT_VALUE(process->load("old"), "legacy") << "after a restart the legacy record is read again";
}

TEST_F(NativeVaultTest, AFailedDeletionOfTheLastCredentialIsReported)
{
    EXPECT_VALUE(process->save("c1", "secret"), nullptr);
    store.setRemoveError("Platform failure: access denied");
    EXPECT_EQ(process->remove("c1").error, "Platform failure: access denied");
    EXPECT_VALUE(process->load("c1"), "secret") << "the cache still says what the store holds";

    store.setRemoveError({});
    EXPECT_VALUE(process->remove("c1"), nullptr);
    EXPECT_FALSE(store.contains(kVault, kAccount));
    restart();
    EXPECT_VALUE(process->load("c1"), nullptr);
}

TEST_F(NativeVaultTest, AMapOverTheSizeLimitIsRefusedAndTheOldOneStays)
{
    EXPECT_VALUE(process->save("c1", "one"), nullptr);
    const auto reply = process->save("c2", QString(2560, 'k'));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Value of 'secret' is longer than the platform limit of 2560 chars");
    EXPECT_VALUE(process->load("c2"), nullptr);
    EXPECT_VALUE(process->load("c1"), "one");
    EXPECT_EQ(storedMap(), map({ { "c1", "one" } }));
}

TEST_F(NativeVaultTest, AnUnreadableStoredMapIsAnErrorThatRevealsNoSecret)
{
    struct Case
    {
        const char *what;
        QByteArray secret;
        QString error;
    };
    const Case cases[] = {
        { "not UTF-8", QByteArray("{\"c1\":\"pw\xff\"}"), "invalid utf-8 sequence from index 9" },
        { "truncated JSON", QByteArray(R"({"c1":"{\"password\":\"hunter2)"), {} },
        { "not an object", QByteArray(R"(["hunter2"])"),
            "invalid type: the vault map must be a JSON object" },
        { "value not a text", QByteArray(R"({"c1":{"password":"hunter2"}})"),
            "invalid type: the vault map value of \"c1\" must be a text" },
    };
    for (const auto &c : cases) {
        MemoryCredentialStore bad;
        bad.put(kVault, kAccount, c.secret);
        Process process(&bad);
        const auto reply = process.save("c2", "two");
        EXPECT_FALSE(reply.ok) << c.what;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(reply.error, c.error) << c.what;
        }
        EXPECT_FALSE(reply.error.contains("hunter2")) << c.what << ": " << reply.error.toStdString();
        EXPECT_EQ(bad.secret(kVault, kAccount), c.secret) << c.what;
        EXPECT_FALSE(process.load("c1").ok) << c.what << ": nothing was cached";
    }
    // A legacy map that cannot be read stops the load too.
    MemoryCredentialStore legacy;
    legacy.put(kOrg, kAccount, "[]");
    legacy.put(kNet, kAccount, R"({"a":"b"})");
    EXPECT_FALSE(Process(&legacy).load("a").ok);
}

TEST_F(NativeVaultTest, MigratesLegacySinglesPreferringTheFirstService)
{
    store.put(kOrg, "both", "from-org");
    store.put(kNet, "both", "from-net");
    store.put(kNet, "net-only", "n");
    EXPECT_VALUE(process->migrate({ "both", "net-only", "absent", "both" }), 2);
    EXPECT_EQ(storedMap(), map({ { "both", "from-org" }, { "net-only", "n" } }));
    for (const auto &service : { kOrg, kNet }) {
        EXPECT_FALSE(store.contains(service, "both"));
        EXPECT_FALSE(store.contains(service, "net-only"));
    }
}

TEST_F(NativeVaultTest, MigrationOfIdsAlreadyInTheVaultOnlyCleansUp)
{
    EXPECT_VALUE(process->save("c1", "current"), nullptr);
    store.put(kOrg, "c1", "stale");
    store.put(kNet, "c1", "stale");
    const int writes = store.writeCount();
    EXPECT_VALUE(process->migrate({ "c1" }), 0);
    EXPECT_EQ(store.writeCount(), writes);
    EXPECT_FALSE(store.contains(kOrg, "c1"));
    EXPECT_FALSE(store.contains(kNet, "c1"));
    EXPECT_VALUE(process->load("c1"), "current");
    EXPECT_VALUE(process->migrate({}), 0);
}

TEST_F(NativeVaultTest, AFailedMigrationKeepsEveryLegacyCopy)
{
    // The save fails (too big): nothing is deleted.
    store.put(kOrg, "big", QByteArray(2600, 'x'));
    auto reply = process->migrate({ "big" });
    EXPECT_EQ(reply.error, "Value of 'secret' is longer than the platform limit of 2560 chars");
    EXPECT_TRUE(store.contains(kOrg, "big"));

    // A single credential that is not UTF-8 stops the command before the save.
    store.put(kOrg, "ok", "fine");
    store.put(kNet, "bad", "\xc3\x28");
    reply = process->migrate({ "ok", "bad" });
    EXPECT_EQ(reply.error, "invalid utf-8 sequence from index 0");
    EXPECT_TRUE(store.contains(kOrg, "ok"));
    EXPECT_FALSE(store.contains(kVault, kAccount));

    // An id that cannot name an entry stops it with the store's text.
    EXPECT_EQ(process->migrate({ "ok", "" }).error, "Value of 'account' is invalid: must not be empty");
    EXPECT_TRUE(store.contains(kOrg, "ok"));
}

TEST_F(NativeVaultTest, OverlappingCommandsRunOneAfterAnother)
{
    std::vector<Task<HostReply>> calls;
    for (int i = 0; i < 5; ++i)
        calls.push_back(process->registry.invoke("vault_save_credential",
            { { "connectionId", "c" + std::to_string(i) }, { "credentialJson", "v" } }));
    calls.push_back(process->registry.invoke("vault_remove_credential", { { "connectionId", "c0" } }));
    for (auto &call : calls)
        EXPECT_TRUE(await(call).ok);
    EXPECT_EQ(storedMap(), map({ { "c1", "v" }, { "c2", "v" }, { "c3", "v" }, { "c4", "v" } }));
}

// Two processes on one store (the second one started by a deep link): each keeps its
// own cache, yet neither may drop what the other saved.
TEST_F(NativeVaultTest, TwoProcessesDoNotLoseEachOthersSaves)
{
    Process second(&store);
    EXPECT_VALUE(process->save("a", "1"), nullptr);
    EXPECT_VALUE(second.load("a"), "1"); // the second process now has a cache too
    EXPECT_VALUE(process->save("b", "2"), nullptr);
    EXPECT_VALUE(second.save("c", "3"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "a", "1" }, { "b", "2" }, { "c", "3" } }));

    EXPECT_VALUE(process->remove("c"), nullptr);
    EXPECT_VALUE(second.save("d", "4"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "a", "1" }, { "b", "2" }, { "d", "4" } }));

    store.put(kOrg, "e", "5");
    EXPECT_VALUE(second.migrate({ "e" }), 1);
    EXPECT_VALUE(process->save("f", "6"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "a", "1" }, { "b", "2" }, { "d", "4" }, { "e", "5" }, { "f", "6" } }));

    // One process empties the vault and deletes the record. To the other, the missing
    // record looks exactly like a locked keyring, so it keeps building on what it last
    // saw: the last save of either process defines the vault, and nothing is wiped.
    for (const char *id : { "a", "b", "d", "e", "f" })
        EXPECT_VALUE(second.remove(id), nullptr);
    EXPECT_FALSE(store.contains(kVault, kAccount));
    EXPECT_VALUE(process->save("g", "7"), nullptr);
    EXPECT_EQ(storedMap(),
        map({ { "a", "1" }, { "b", "2" }, { "d", "4" }, { "e", "5" }, { "f", "6" }, { "g", "7" } }));
}

// A locked Secret Service reads as "no entry", and a dismissed unlock prompt followed by
// an accepted one makes the write after such a read succeed. Neither a save nor a remove
// may take that read as an empty vault.
TEST_F(NativeVaultTest, ANoEntryReadOfASeenRecordWipesNothing)
{
    EXPECT_VALUE(process->save("a", "1"), nullptr);
    EXPECT_VALUE(process->save("b", "2"), nullptr);
    putMap(kOrg, map({ { "legacy", "x" } }));

    store.setReadsMissing(true);
    EXPECT_VALUE(process->save("c", "3"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "a", "1" }, { "b", "2" }, { "c", "3" } }));
    EXPECT_VALUE(process->remove("a"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "b", "2" }, { "c", "3" } })) << "the record stays, minus one";

    // A write that fails after such a read leaves the cache as it was.
    store.setWriteError("Platform failure: the unlock prompt was dismissed");
    EXPECT_EQ(process->save("d", "4").error, "Platform failure: the unlock prompt was dismissed");
    EXPECT_VALUE(process->load("b"), "2");
    EXPECT_VALUE(process->load("d"), nullptr);

    store.setWriteError({});
    store.setReadsMissing(false);
    restart();
    EXPECT_VALUE(process->load("b"), "2");
    EXPECT_VALUE(process->load("c"), "3");
    EXPECT_VALUE(process->load("legacy"), nullptr);
}

// The whole vault through the real Secret Service of the private keyring session that
// ./dev test starts, under names of its own.
TEST(NativeVaultKeychain, RoundTripsThroughTheSecretService)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the private keyring session that ./dev test starts";
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    NativeVault::Names names;
    names.service = "org.corvane.test.vault." + tag;
    names.legacyServices = QStringList { "org.corvane.test.legacy." + tag };
    KeychainCredentialStore keychain;
    (void)await(keychain.write(names.legacyServices[0], "c2", R"({"authType":1,"password":"old"})"), 20000);

    NativeVault vault(&keychain, names);
    await(vault.saveCredential("c1", R"({"authType":1,"password":"pw"})"), 20000);
    EXPECT_EQ(await(vault.migrateLegacyCredentials({ "c2" }), 20000), 1);
    NativeVault restarted(&keychain, names);
    EXPECT_EQ(await(restarted.loadCredential("c1"), 20000), QString(R"({"authType":1,"password":"pw"})"));
    EXPECT_EQ(await(restarted.loadCredential("c2"), 20000), QString(R"({"authType":1,"password":"old"})"));
    EXPECT_TRUE(await(keychain.read(names.legacyServices[0], "c2"), 20000).noEntry());

    await(restarted.removeCredential("c1"), 20000);
    await(restarted.removeCredential("c2"), 20000);
    EXPECT_TRUE(await(keychain.read(names.service, names.account), 20000).noEntry());
}
