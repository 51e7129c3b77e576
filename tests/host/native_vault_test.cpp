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

namespace {

// The size of a PKCS#1 PEM of an RSA-4096 key: 3243 characters in 64-character lines.
QString rsa4096Pem()
{
    QString body;
    for (int i = 0; body.size() < 3180; ++i)
        body += QChar(QLatin1Char(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7 + 3) % 64]));
    QString pem = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (qsizetype at = 0; at < body.size(); at += 64)
        pem += body.mid(at, 64) + "\n";
    return pem + "-----END RSA PRIVATE KEY-----";
}

QString keyCredential(const QString &pem)
{
    Json credential = { { "authType", 2 }, { "privateKey", toStd(pem) } };
    return fromStd(credential.dump());
}

using Members = std::map<QString, QString>;

// A vault larger than one credential store entry: an RSA-4096 key and 50 passwords.
Members largeVault()
{
    Members members { { "key", keyCredential(rsa4096Pem()) } };
    for (int i = 0; i < 50; ++i)
        members[QString("pw%1").arg(i)]
            = QString(R"({"authType":1,"password":"password-number-%1-of-fifty"})").arg(i);
    return members;
}

// What a fresh process reading `store` finds for `ids`; an id without a value is left out,
// a failed load is reported under "!".
Members readBack(MemoryCredentialStore &store, const QStringList &ids)
{
    Process reader(&store);
    Members found;
    for (const QString &id : ids) {
        const HostReply reply = reader.load(id);
        if (!reply.ok)
            found["!"] = reply.error;
        else if (reply.value.is_string())
            found[id] = fromStd(reply.value.get<std::string>());
    }
    return found;
}

QStringList idsOf(const Members &members)
{
    QStringList ids;
    for (const auto &member : members)
        ids.append(member.first);
    return ids;
}

} // namespace

TEST_F(NativeVaultTest, AVaultOfAnySizeSurvivesARestartInEntriesWithinTheLimit)
{
    putMap(kVault, map({ { "old", "today's single record" } })); // read as before
    Members expected = largeVault();
    expected["old"] = "today's single record";
    for (const auto &[id, value] : largeVault())
        EXPECT_VALUE(process->save(id, value), nullptr) << qPrintable(id);
    for (const QString &account : store.accounts(kVault))
        EXPECT_LE(store.secret(kVault, account).size(), 2560) << qPrintable(account);
    EXPECT_GT(store.accounts(kVault).size(), 1);

    restart();
    EXPECT_EQ(readBack(store, idsOf(expected)), expected);

    // Shrunk back to a map that fits, the vault is one record again and leaves no part
    // behind; emptied, it leaves nothing at all.
    for (const auto &[id, value] : largeVault())
        EXPECT_VALUE(process->remove(id), nullptr);
    EXPECT_EQ(store.accounts(kVault), QStringList { kAccount });
    EXPECT_EQ(storedMap(), map({ { "old", "today's single record" } }));
    EXPECT_VALUE(process->save("key", keyCredential(rsa4096Pem())), nullptr);
    EXPECT_VALUE(process->remove("old"), nullptr);
    EXPECT_VALUE(process->remove("key"), nullptr);
    EXPECT_EQ(store.accounts(kVault), QStringList());
}

// Every state the store passes through while a large vault is saved, grown, shrunk or
// emptied is what a crash at that moment would leave, and what another process may read:
// each must read as the whole map before or the whole map after, never a mix or an error.
TEST_F(NativeVaultTest, EveryIntermediateStateReadsAsTheOldOrTheNewMap)
{
    Members current;
    std::vector<MemoryCredentialStore> states;
    store.setObserver([&](const MemoryCredentialStore &now) { states.push_back(now.snapshot()); });
    auto step = [&](const char *what, const Members &next, const std::function<void()> &change) {
        states.clear();
        change();
        QStringList ids = idsOf(current) + idsOf(next);
        ids.removeDuplicates();
        ASSERT_FALSE(states.empty()) << what;
        for (size_t i = 0; i < states.size(); ++i) {
            const Members seen = readBack(states[i], ids);
            EXPECT_TRUE(seen == current || seen == next)
                << what << ", state " << i << " of " << states.size();
        }
        EXPECT_EQ(readBack(store, ids), next) << what;
        current = next;
    };
    const Members large = largeVault();
    step("grown from nothing", { { "key", large.at("key") } },
        [&] { EXPECT_VALUE(process->save("key", large.at("key")), nullptr); });
    Members more = current;
    more["pw0"] = large.at("pw0");
    step("grown further", more, [&] { EXPECT_VALUE(process->save("pw0", large.at("pw0")), nullptr); });
    step("shrunk to one record", { { "pw0", large.at("pw0") } },
        [&] { EXPECT_VALUE(process->remove("key"), nullptr); });
    step("grown again", more, [&] { EXPECT_VALUE(process->save("key", large.at("key")), nullptr); });
    step("shrunk to the key alone", { { "key", large.at("key") } },
        [&] { EXPECT_VALUE(process->remove("pw0"), nullptr); });
    step("emptied", {}, [&] { EXPECT_VALUE(process->remove("key"), nullptr); });
}

// A save that fails part-way (the store refuses its n-th write: a crash, a full or locked
// store) leaves the previous map readable, in this process and after a restart.
TEST_F(NativeVaultTest, ASaveThatFailsPartWayLeavesThePreviousMap)
{
    const Members large = largeVault();
    const Members before { { "key", large.at("key") }, { "pw0", large.at("pw0") } };
    for (const auto &[id, value] : before)
        EXPECT_VALUE(process->save(id, value), nullptr);
    QStringList ids = idsOf(large);

    for (int okWrites = 0;; ++okWrites) {
        store.failWritesAfter(okWrites, "Platform failure: disk full");
        const HostReply reply = process->save("pw1", large.at("pw1"));
        store.failWritesAfter(-1, {});
        if (reply.ok) {
            EXPECT_GE(okWrites, 3) << "a large map takes several writes";
            break;
        }
        EXPECT_EQ(reply.error, "Platform failure: disk full");
        EXPECT_EQ(readBack(store, ids), before) << "after " << okWrites << " writes, restarted";
        EXPECT_VALUE(process->load("pw1"), nullptr) << "after " << okWrites << " writes, same process";
        EXPECT_VALUE(process->load("key"), toStd(large.at("key")));
        ASSERT_LT(okWrites, 20);
    }
    Members after = before;
    after["pw1"] = large.at("pw1");
    EXPECT_EQ(readBack(store, ids), after);
}

// The bound on parts keeps a runaway caller from filling the keyring; what it refuses
// leaves the vault as it was.
TEST_F(NativeVaultTest, AMapBeyondTheBoundOnPartsIsRefusedAndTheOldOneStays)
{
    EXPECT_VALUE(process->save("c1", "one"), nullptr);
    const int writes = store.writeCount();
    const auto reply = process->save("huge", QString(NativeVault::kMaxParts * 2560, 'k'));
    EXPECT_EQ(reply.error, "The vault map is longer than its limit of 655360 bytes");
    EXPECT_EQ(store.writeCount(), writes);
    EXPECT_VALUE(process->load("huge"), nullptr);
    EXPECT_EQ(storedMap(), map({ { "c1", "one" } }));
}

// The credential store holds what the vault keeps; an index that names parts which are
// not there (or do not match) must fail the load, never read as a smaller vault.
TEST_F(NativeVaultTest, AMissingOrAlteredPartFailsTheLoadInsteadOfLosingCredentials)
{
    const Members large = largeVault();
    EXPECT_VALUE(process->save("key", large.at("key")), nullptr);
    QStringList parts = store.accounts(kVault);
    parts.removeAll(kAccount);
    ASSERT_FALSE(parts.isEmpty());

    MemoryCredentialStore altered = store.snapshot();
    QByteArray part = altered.secret(kVault, parts.first());
    part[10] = part[10] == 'A' ? 'B' : 'A';
    altered.put(kVault, parts.first(), part);
    MemoryCredentialStore missing = store.snapshot();
    (void)await(missing.remove(kVault, parts.last()));
    for (MemoryCredentialStore *broken : { &altered, &missing }) {
        Process reader(broken);
        EXPECT_FALSE(reader.load("key").ok);
        EXPECT_FALSE(reader.save("other", "x").ok) << "a save never builds on a partial map";
        EXPECT_FALSE(reader.load("key").error.contains("PRIVATE KEY"));
    }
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
    // The save fails: nothing is deleted.
    store.put(kOrg, "big", QByteArray(2600, 'x'));
    store.setWriteError("Platform failure: disk full");
    auto reply = process->migrate({ "big" });
    EXPECT_EQ(reply.error, "Platform failure: disk full");
    EXPECT_TRUE(store.contains(kOrg, "big"));
    store.setWriteError({});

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
    await(vault.saveCredential("key", keyCredential(rsa4096Pem())), 20000); // more than one entry holds
    NativeVault restarted(&keychain, names);
    EXPECT_EQ(await(restarted.loadCredential("key"), 20000), keyCredential(rsa4096Pem()));
    await(restarted.removeCredential("key"), 20000);
    EXPECT_EQ(await(restarted.loadCredential("c1"), 20000), QString(R"({"authType":1,"password":"pw"})"));
    EXPECT_EQ(await(restarted.loadCredential("c2"), 20000), QString(R"({"authType":1,"password":"old"})"));
    EXPECT_TRUE(await(keychain.read(names.legacyServices[0], "c2"), 20000).noEntry());

    await(restarted.removeCredential("c1"), 20000);
    await(restarted.removeCredential("c2"), 20000);
    EXPECT_TRUE(await(keychain.read(names.service, names.account), 20000).noEntry());
}
