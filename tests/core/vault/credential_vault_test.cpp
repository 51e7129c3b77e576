/*
 * Checks the client's credential vault together with the host side: the client sends commands over
 * a channel, the registry runs them against the native vault, and that keeps its record in an
 * in-memory keyring. The service is a fake whose routes hold the single cloud record in a member.
 * Calling restart() replaces the client vault while keyring, storage and cloud record remain,
 * which tells remembered data from data of the current run. The later tests seal, restore and sync
 * the cloud copy, including the order in which uploads land.
 */
#include "../api/ServiceFixture.h"

#include "client/core/vault/CredentialVault.h"
#include "host/commands/CommandRegistry.h"
#include "host/credentials/CredentialDeviceKeyStorage.h"
#include "host/vault/NativeVault.h"

#include <QFile>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::vault;

namespace {

// The host as the client sees it, recording the commands it receives.
struct RecordingChannel : HostChannel
{
    explicit RecordingChannel(HostChannel &inner)
        : inner(inner)
    {
    }
    Task<HostReply> invoke(QString command, Json args) override
    {
        // The name is recorded before the call is passed on, because command is moved from on the
        // next line. A command that then fails is recorded too.
        commands.append(command);
        return inner.invoke(std::move(command), std::move(args));
    }
    Unsubscribe listen(const QString &event, EventHandler handler) override
    {
        return inner.listen(event, std::move(handler));
    }
    // Only a reference is held, so the inner channel must outlive this object.
    HostChannel &inner;
    QStringList commands;
};

// Service and account name the one keyring entry that holds the remembered credentials of all
// connections as a single JSON text.
const QString kVaultService = "org.corvane.vault";
const QString kVaultAccount = "ssh-credentials";

class CredentialVaultTest : public ServiceFixture
{
protected:
    CredentialVaultTest()
    {
        host::registerVaultCommands(registry, nativeVault);
        registry.grant(host::vaultCommandNames());
        restart();
        fake.route("PUT", "/api/v1/credential_vault", [this](const RecordedRequest &request) {
            // The body is kept as sent, while the answer is a copy with a time added. A caller
            // that handed back its own request instead of the answer would be noticed by the
            // missing time.
            cloud = request.json();
            Json stored = cloud;
            stored["updatedAt"] = "2026-12-15T03:00:00Z";
            return FakeResponse::envelope(stored);
        });
        // cloud is read when the request arrives, so a test can set or damage it between calls.
        // While it is null, the answer carries no record.
        fake.route("GET", "/api/v1/credential_vault",
            [this](const RecordedRequest &) { return FakeResponse::envelope(cloud); });
        fake.route("PUT", "/api/v1/credential_vault/keys/me", FakeResponse::envelope(Json::array()));
    }

    // A new run of the program: the host vault and the keyring stay, memory goes.
    void restart()
    {
        // The old vault is destroyed before the new one is built. Assignment alone would construct
        // the new vault first, and for a moment both would exist on the same channel and storage.
        vault.reset();
        vault = std::make_unique<CredentialVault>(&channel, client.get(), &storage, &deviceSecrets);
    }

    std::optional<StoredCredential> load(const QString &id)
    {
        return await(vault->loadConnectionCredential(id));
    }
    void save(const QString &id, const QString &password, std::optional<bool> remember = std::nullopt)
    {
        await(vault->saveConnectionCredential(id, CredentialInput { 1, password, std::nullopt, remember }));
    }
    QString hostVaultText() const { return QString::fromUtf8(keyring.secret(kVaultService, kVaultAccount)); }

    // Waits for the task and returns the message of its VaultError, or an empty text if it
    // succeeds. Other exceptions pass through to the test.
    template<typename T> QString errorOf(Task<T> &&task)
    {
        try {
            await(task);
        } catch (const VaultError &e) {
            return e.message();
        }
        return {};
    }
    // Opens the record as it lies on the fake service without going through the vault object, so
    // uploading is checked apart from restoring.
    Json decryptCloud(const QString &passphrase)
    {
        return Json::parse(await(openCloudVaultRecord(cloud, passphrase)).toStdString());
    }

    // Everything follows from the id: "a" gives "name a" at a.example.org, port 22, user root and
    // auth type 1. The upload test compares these values in full.
    static QList<VaultConnection> connections(const QStringList &ids)
    {
        QList<VaultConnection> list;
        for (const auto &id : ids)
            list.append({ id, "name " + id, id + ".example.org", 22, "root", 1 });
        return list;
    }

    // The order of these members matters. nativeVault and deviceSecrets point to keyring, and
    // channel refers to registry, so those two are declared first and destroyed later. The vault
    // uses channel and deviceSecrets and therefore comes after both.
    host::MemoryCredentialStore keyring;
    host::NativeVault nativeVault { &keyring };
    host::CommandRegistry registry;
    RecordingChannel channel { registry };
    host::CredentialDeviceKeyStorage deviceSecrets { &keyring };
    std::unique_ptr<CredentialVault> vault;
    Json cloud = nullptr;
};

StoredCredential password(const QString &text)
{
    return StoredCredential { 1, text, std::nullopt, std::nullopt };
}

} // namespace

TEST_F(CredentialVaultTest, RememberedCredentialsOutliveTheRunAndForgottenOnesDoNot)
{
    // No remember flag is given here, and that counts as remembering: the credential reaches the
    // host vault.
    save("kept", "pw1");
    // Remembered first, then saved again without remembering: the earlier copy goes.
    save("forgotten", "pw0");
    save("forgotten", "pw2", false);
    save("never", "pw3", false);
    // The value under each id is itself JSON kept as text, hence the escaped quotes. The other two
    // ids leave nothing behind in the record.
    EXPECT_EQ(hostVaultText(), R"({"kept":"{\"authType\":1,\"password\":\"pw1\"}"})");
    EXPECT_EQ(load("forgotten"), password("pw2")) << "still there for this run";
    EXPECT_EQ(load("never"), password("pw3"));

    restart();
    EXPECT_EQ(load("kept"), password("pw1"));
    EXPECT_EQ(load("forgotten"), std::nullopt);
    EXPECT_EQ(load("never"), std::nullopt);

    // The last remembered credential, forgotten: the vault record itself goes.
    save("kept", "pw1", false);
    EXPECT_FALSE(keyring.contains(kVaultService, kVaultAccount));
    EXPECT_EQ(load("kept"), password("pw1"));
    restart();
    EXPECT_EQ(load("kept"), std::nullopt);
    // Remembered once more, so that the host vault holds something the empty input below could
    // wrongly change.
    save("kept", "pw1");

    // An input without a password or key changes nothing anywhere.
    const int writes = keyring.writeCount();
    // The list is cleared so that a single command caused by the next save would show. The write
    // count watches the keyring in the same way.
    channel.commands.clear();
    await(vault->saveConnectionCredential("kept", CredentialInput { 1, QString(""), QString(""), true }));
    EXPECT_TRUE(channel.commands.isEmpty());
    EXPECT_EQ(keyring.writeCount(), writes);
    EXPECT_EQ(load("kept"), password("pw1"));

    await(vault->removeConnectionCredential("kept"));
    EXPECT_EQ(load("kept"), std::nullopt);
    EXPECT_FALSE(keyring.contains(kVaultService, kVaultAccount));
}

TEST_F(CredentialVaultTest, HostFailuresAndBadStoredJsonReachTheCaller)
{
    // The outer record is well formed, but the credential inside it breaks off within the
    // password, so the failure arises when that one credential is parsed.
    keyring.put(kVaultService, kVaultAccount, R"x({"c1":"{\"authType\":1,\"password\":\"hunter2)"})x");
    const QString bad = errorOf(vault->loadConnectionCredential("c1"));
    EXPECT_TRUE(bad.startsWith("Stored credential is not valid JSON")) << bad.toStdString();
    // A parser may quote its input in the error, and the password must not reach the message that
    // way.
    EXPECT_FALSE(bad.contains("hunter2"));

    restart();
    host::MemoryCredentialStore *store = &keyring;
    store->setUnavailable("Platform failure: keyring locked");
    // A native vault and a client vault of their own are used here, so nothing read earlier can
    // answer in place of the locked keyring.
    host::NativeVault fresh(store);
    host::CommandRegistry freshRegistry;
    host::registerVaultCommands(freshRegistry, fresh);
    freshRegistry.grant(host::vaultCommandNames());
    CredentialVault other(&freshRegistry, client.get(), &storage, &deviceSecrets);
    EXPECT_EQ(errorOf(other.loadConnectionCredential("c2")), "Platform failure: keyring locked");
    EXPECT_EQ(errorOf(other.saveConnectionCredential(
                  "c2", CredentialInput { 1, QString("x"), std::nullopt, std::nullopt })),
        "Platform failure: keyring locked");
}

TEST_F(CredentialVaultTest, LegacyMigrationIsAskedOnceWithTheFirstNonEmptyList)
{
    // The legacy form has one keyring entry per connection id under another service name, not one
    // record for all of them.
    keyring.put("org.tolvern.vault", "a", R"({"authType":1,"password":"a"})");
    keyring.put("org.tolvern.vault", "b", R"({"authType":1,"password":"b"})");
    await(vault->migrateLegacyCredentials({}));
    EXPECT_TRUE(channel.commands.isEmpty()) << "an empty list does not use up the request";
    await(vault->migrateLegacyCredentials({ "a" }));
    await(vault->migrateLegacyCredentials({ "b" }));
    // Three calls lead to one command, because the list with "a" uses up the request and "b" is
    // not migrated. This is compared before the loads below, since those go through the channel as
    // well.
    EXPECT_EQ(channel.commands, QStringList { "vault_migrate_legacy_credentials" });
    EXPECT_EQ(load("a"), password("a"));
    EXPECT_EQ(load("b"), std::nullopt);

    // A failing migration is swallowed.
    restart();
    keyring.setUnavailable("Platform failure: gone");
    EXPECT_NO_THROW(await(vault->migrateLegacyCredentials({ "b" })));
}

TEST_F(CredentialVaultTest, TheDeviceKeyIsMadeOnceAndItsPrivateHalfStaysInTheKeyring)
{
    const QString deviceId = vault->getVaultDeviceId();
    // 36 characters is the length of a UUID written with its hyphens. Asking again must give the
    // same id.
    EXPECT_EQ(deviceId.size(), 36);
    EXPECT_EQ(vault->getVaultDeviceId(), deviceId);

    await(vault->publishDeviceKey());
    // With a restart between the two uploads, the second must find the stored key instead of
    // making a new one.
    restart();
    await(vault->publishDeviceKey());
    const auto uploads = fake.requests("PUT", "/api/v1/credential_vault/keys/me");
    ASSERT_EQ(uploads.size(), 2u);
    const Json body = uploads[0].json();
    EXPECT_EQ(body["keyId"], "primary-device-key");
    EXPECT_EQ(body["algorithm"], "P-256-ECDH-A256GCM");
    EXPECT_EQ(body["deviceId"], deviceId.toStdString());
    const Json jwk = Json::parse(body["publicKey"].get<std::string>());
    EXPECT_EQ(jwk["kty"], "EC");
    // In a JWK for an elliptic curve key, "d" is the private value, so it must be absent from what
    // is uploaded.
    EXPECT_FALSE(jwk.contains("d"));
    EXPECT_EQ(uploads[1].json()["publicKey"], body["publicKey"]) << "the same key the second time";

    EXPECT_TRUE(keyring.contains(host::CredentialDeviceKeyStorage::kService, kPrivateKeyName));
    QByteArray everything;
    // The raw bytes on disk are searched. With write-ahead logging, SQLite can hold recent writes
    // in the "-wal" file before they reach the main one, so both are read, and one that cannot be
    // opened is skipped.
    for (const QString &path : { storage.filePath(), storage.filePath() + "-wal" }) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            everything += file.readAll();
    }
    // If nothing had been read, the search below would pass without having looked at anything.
    ASSERT_FALSE(everything.isEmpty());
    EXPECT_FALSE(
        everything.contains(keyring.secret(host::CredentialDeviceKeyStorage::kService, kPrivateKeyName)));

    // An error with an empty message makes the client fall back on its own text.
    fake.route("PUT", "/api/v1/credential_vault/keys/me", FakeResponse::envelope(nullptr, "500", ""));
    EXPECT_EQ(errorOf(vault->publishDeviceKey()), "Failed to save vault public key");
}

TEST_F(CredentialVaultTest, UploadSealsTheListedConnectionsAndTheirCredentials)
{
    save("a", "pw-a");
    await(vault->saveConnectionCredential(
        "b", CredentialInput { 2, std::nullopt, QString("KEY"), std::nullopt }));
    // "c" has no credential: it is listed among the connections but gets no entry under
    // credentials.
    const Json stored = await(vault->uploadCloudVault(connections({ "a", "b", "c" }), "phrase"));
    EXPECT_EQ(stored["updatedAt"], "2026-12-15T03:00:00Z") << "the service's record comes back";
    EXPECT_EQ(cloud["deviceId"], vault->getVaultDeviceId().toStdString());

    const Json payload = decryptCloud("phrase");
    EXPECT_EQ(payload["version"], 1);
    // The export time differs from run to run, so only its format is checked.
    EXPECT_TRUE(QDateTime::fromString(fromStd(payload["exportedAt"].get<std::string>()), Qt::ISODateWithMs)
                    .isValid());
    ASSERT_EQ(payload["connections"].size(), 3u);
    EXPECT_EQ(payload["connections"][0], Json::parse(R"({"connectionId":"a","connectionName":"name a",
        "host":"a.example.org","port":22,"username":"root","authType":1})"));
    EXPECT_EQ(payload["credentials"], Json::parse(R"({"a":{"authType":1,"password":"pw-a"},
        "b":{"authType":2,"privateKey":"KEY"}})"));

    // A successful answer without a record still counts as a failed save. The route after it sends
    // an error with a message, and that message reaches the caller unchanged.
    fake.route("PUT", "/api/v1/credential_vault", FakeResponse::envelope(nullptr));
    EXPECT_EQ(
        errorOf(vault->uploadCloudVault(connections({ "a" }), "phrase")), "Failed to save credential vault");
    fake.route("PUT", "/api/v1/credential_vault",
        FakeResponse::envelope(nullptr, "VAULT_TOO_LARGE", "Vault too large"));
    EXPECT_EQ(errorOf(vault->uploadCloudVault(connections({ "a" }), "phrase")), "Vault too large");
}

TEST_F(CredentialVaultTest, RestoreReplacesTheIdsItCarriesAndKeepsTheRest)
{
    save("a", "local-a");
    save("b", "b");
    // The cloud copy, as another device uploaded it: its own "a", and an "x" this
    // device never had.
    const Json payload = Json::parse(R"({"version":1,"exportedAt":"2026-12-15T02:00:00.000Z",
        "connections":[{"connectionId":"a"},{"connectionId":"x"}],
        "credentials":{"a":{"authType":1,"password":"cloud-a"},"x":{"authType":1,"password":"from-x"}}})");
    // The record is sealed under another device's id and put straight in the service's place,
    // without an upload by this vault.
    cloud = await(sealCloudVault(dumpJsonUtf8(payload), "phrase", "other-device"));
    restart();

    // The wrong passphrase is tried before the right one, so that the checks after it see the
    // local values as the failed restore left them.
    EXPECT_EQ(errorOf(vault->restoreCloudVault("wrong")), kDecryptError);
    EXPECT_EQ(load("a"), password("local-a")) << "a failed restore changes nothing";
    EXPECT_EQ(load("x"), std::nullopt);

    EXPECT_EQ(await(vault->restoreCloudVault("phrase")), payload);
    EXPECT_EQ(load("a"), password("cloud-a")) << "the cloud copy overwrites what this device had";
    EXPECT_EQ(load("x"), password("from-x"));
    EXPECT_EQ(load("b"), password("b"));
    // Another restart tells values written to the host vault from values held only in memory.
    restart();
    EXPECT_EQ(load("a"), password("cloud-a")) << "restored with remember on";
    EXPECT_EQ(load("x"), password("from-x"));
    EXPECT_EQ(load("b"), password("b"));
}

TEST_F(CredentialVaultTest, RestoreReportsAMissingOrDamagedCloudCopy)
{
    // A service without a record is an ordinary case and gives nullopt, not an error.
    EXPECT_EQ(await(vault->restoreCloudVault("phrase")), std::nullopt);

    save("a", "pw");
    await(vault->uploadCloudVault(connections({ "a" }), "phrase"));
    // The local value now differs from the uploaded "pw", so a restore that went ahead despite the
    // damaged record would show in the last check.
    save("a", "changed");
    cloud.erase("salt");
    EXPECT_EQ(
        errorOf(vault->restoreCloudVault("phrase")), "Invalid credential vault: the record has no salt");
    EXPECT_EQ(load("a"), password("changed"));

    fake.route("GET", "/api/v1/credential_vault", FakeResponse::envelope(nullptr, "500", ""));
    EXPECT_EQ(errorOf(vault->restoreCloudVault("phrase")), "Failed to load credential vault");
    // This error carries a message of its own, which is used in place of the general text above.
    fake.route("GET", "/api/v1/credential_vault", FakeResponse::envelope(nullptr, "403", "No vault for you"));
    EXPECT_EQ(errorOf(vault->getCloudVault()), "No vault for you");
}

TEST_F(CredentialVaultTest, SyncUploadsOnlyWhileOnAndUnlocked)
{
    // Sync is off until it is switched on, and asking for it then gives false without an error.
    EXPECT_FALSE(await(vault->syncCloudVault(connections({ "a" }))));
    vault->setCloudSync(true, QString("phrase"));
    EXPECT_TRUE(vault->isCloudSyncEnabled() && vault->isCloudVaultUnlocked());
    EXPECT_TRUE(await(vault->syncCloudVault(connections({ "a" }))));

    restart(); // sync stays on, but the passphrase is gone
    EXPECT_TRUE(vault->isCloudSyncEnabled());
    EXPECT_FALSE(vault->isCloudVaultUnlocked());
    EXPECT_FALSE(await(vault->syncCloudVault(connections({ "a" }))));
    // Three syncs have been asked for so far, and only the one made while sync was on and unlocked
    // was uploaded.
    EXPECT_EQ(fake.count("PUT", "/api/v1/credential_vault"), 1);

    vault->unlockCloudVault("phrase");
    EXPECT_TRUE(await(vault->syncCloudVault(connections({ "a" }))));
    // Switching sync off also forgets the passphrase, and the stored flag is removed instead of
    // being set to a false value.
    vault->setCloudSync(false);
    EXPECT_FALSE(vault->isCloudSyncEnabled() || vault->isCloudVaultUnlocked());
    EXPECT_FALSE(storage.getItem("tolvern_vault_sync_enabled").has_value());
    EXPECT_FALSE(await(vault->syncCloudVault(connections({ "a" }))));
    EXPECT_EQ(fake.count("PUT", "/api/v1/credential_vault"), 2);
}

// Quick edits start background syncs faster than uploads finish. Uploads never overlap,
// and the ones that pile up become a single upload of the latest state, so the cloud
// copy always ends at the newest list.
TEST_F(CredentialVaultTest, BackgroundSyncsNeverLandOutOfOrder)
{
    QList<Json> landed;
    fake.route("PUT", "/api/v1/credential_vault", [&](const RecordedRequest &request) {
        cloud = request.json();
        landed.append(cloud);
        FakeResponse response = FakeResponse::envelope(cloud);
        // The delayed answer keeps the first upload running while the other two syncs are asked
        // for.
        response.headerDelayMs = 150;
        return response;
    });
    vault->setCloudSync(true, QString("phrase"));
    auto first = vault->syncCloudVault(connections({ "a" }));
    auto second = vault->syncCloudVault(connections({ "a", "b" }));
    auto third = vault->syncCloudVault(connections({ "a", "b", "c" }));
    EXPECT_TRUE(await(first));
    // The second caller is told of success too, although its list was not uploaded by itself.
    EXPECT_TRUE(await(second));
    EXPECT_TRUE(await(third));
    // Three calls make two uploads: the list with "a" is already on its way, and the two syncs
    // waiting behind it become one upload with "a", "b" and "c".
    ASSERT_EQ(landed.size(), 2);
    EXPECT_EQ(decryptCloud("phrase")["connections"].size(), 3u) << "the newest list is the cloud copy";
}

// An explicit upload asked for while a background sync waits: a sync asked later must
// not join that waiting sync and so overtake the explicit upload.
TEST_F(CredentialVaultTest, AnExplicitUploadIsNeverOvertakenByALaterSync)
{
    QList<Json> landed;
    fake.route("PUT", "/api/v1/credential_vault", [&](const RecordedRequest &request) {
        cloud = request.json();
        landed.append(cloud);
        FakeResponse response = FakeResponse::envelope(cloud);
        response.headerDelayMs = 100;
        return response;
    });
    vault->setCloudSync(true, QString("phrase"));
    auto running = vault->uploadCloudVault(connections({ "a" }), "phrase");
    // This sync has to wait for the running upload, and the explicit upload asked for next queues
    // behind it.
    auto waitingSync = vault->syncCloudVault(connections({ "a" }));
    auto explicitUpload = vault->uploadCloudVault(connections({ "a", "b" }), "phrase");
    // Joining waitingSync would send these three connections ahead of the explicit upload, whose
    // two would then land last and replace them. So this sync needs an upload of its own.
    auto newestSync = vault->syncCloudVault(connections({ "a", "b", "c" }));
    await(running);
    EXPECT_TRUE(await(waitingSync));
    await(explicitUpload);
    EXPECT_TRUE(await(newestSync));

    QList<size_t> sizes;
    // Each record is opened to count its connections, as these are sealed inside. The first two
    // counts are both 1, from running and waitingSync, followed by 2 for the explicit upload and 3
    // for the newest sync.
    for (const Json &record : std::as_const(landed))
        sizes.append(
            Json::parse(await(openCloudVaultRecord(record, "phrase")).toStdString())["connections"].size());
    EXPECT_EQ(sizes, (QList<size_t> { 1, 1, 2, 3 })) << "in the order they were asked for";
}
