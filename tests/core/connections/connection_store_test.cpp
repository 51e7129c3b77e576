#include "ConnectionFixture.h"

#include "client/core/connections/ConnectionGroups.h"
#include "client/core/connections/ConnectionTransfer.h"

using namespace corvane;
using namespace corvane::test;

namespace {

class ConnectionStoreTest : public ConnectionFixture
{
protected:
    QString addConnected(Json fields = Json::object())
    {
        fields["status"] = 1;
        return fromStd(service.add(fields)["connectionId"]);
    }
    int connectRequests() const { return fake.count("POST", "/api/v1/ssh/connect"); }
    Json lastConnectBody() const { return fake.requests("POST", "/api/v1/ssh/connect").back().json(); }
    void savePassword(const QString &id, const QString &password)
    {
        await(
            vault->saveConnectionCredential(id, vault::CredentialInput { 1, password, std::nullopt, true }));
    }
};

} // namespace

TEST_F(ConnectionStoreTest, RecordsAreConvertedFromTheServiceWithTheLocalGroup)
{
    storage.setItem(ConnectionGroups::kStorageKey, R"({"c1": "  Web  ", "c2": "Default group"})");
    service.add({ { "strictHostKeyCheck", false }, { "compression", true }, { "jumpEnabled", 1 },
        { "jumpConnectionId", "c2" }, { "updatedAt", 1767605400000 } });
    service.add({ { "connectionName", "  " }, { "username", " admin " }, { "jumpConnectionId", "" },
        { "authType", 2 } });
    const QDateTime fixed(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    store->setClock([fixed] { return fixed; });
    fetch();

    ASSERT_EQ(store->connections().size(), 2);
    const Connection &a = store->connections().at(0);
    EXPECT_EQ(a.group, "Web");
    EXPECT_FALSE(a.strictHostKeyCheck);
    EXPECT_TRUE(a.compression);
    EXPECT_TRUE(a.jumpEnabled);
    EXPECT_EQ(a.jumpConnectionId, std::optional<QString>("c2"));
    EXPECT_EQ(a.createdAt, 1767605400000);
    EXPECT_EQ(a.updatedAt, 1767605400000);

    const Connection &b = store->connections().at(1);
    EXPECT_EQ(b.group, "default");
    EXPECT_TRUE(b.strictHostKeyCheck) << "absent means true";
    EXPECT_FALSE(b.compression);
    EXPECT_EQ(b.jumpConnectionId, std::nullopt) << "empty counts as absent";
    EXPECT_EQ(b.authType, AuthType::PRIVATE_KEY);
    EXPECT_EQ(b.updatedAt, fixed.toMSecsSinceEpoch()) << "the time of the conversion";
    EXPECT_EQ(connectionTitle(b), "admin");
    EXPECT_EQ(connectionSubtitle(b), " admin  · SSH 22");
    EXPECT_EQ(connectionAddress(a), "root@10.0.0.1:22");
    EXPECT_EQ(connectionOptionLabel(a), "srv (root · SSH 22)");
}

TEST_F(ConnectionStoreTest, FailedFetchKeepsTheListAndReportsTheServiceText)
{
    service.add({});
    fetch();
    fake.route(
        "GET", "/api/v1/ssh/connection_list", FakeResponse::envelope(nullptr, "500", "database locked"));
    fetch();
    EXPECT_EQ(error(), "database locked");
    EXPECT_EQ(store->connections().size(), 1);
    EXPECT_FALSE(store->loading());

    fake.route("GET", "/api/v1/ssh/connection_list", FakeResponse::envelope(nullptr, "500", ""));
    fetch();
    EXPECT_EQ(error(), t("fetchConnectionsFailed"));
}

TEST_F(ConnectionStoreTest, SessionsLeftOpenAreClosedOncePerRun)
{
    const QString open = addConnected();
    service.add({});
    fetch({ true });
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/disconnect"), 1);
    EXPECT_EQ(fake.requests("POST", "/api/v1/ssh/disconnect").front().queryValue("connectionId"), open);
    EXPECT_EQ(state(open), ConnectionState::DISCONNECTED);

    (*service.find(open))["status"] = 1;
    fetch({ true });
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/disconnect"), 1) << "only the first fetch of the run resets";
    EXPECT_EQ(state(open), ConnectionState::CONNECTED);
}

TEST_F(ConnectionStoreTest, ConnectUsesTheStoredCredentialAndAConnectedRecordSendsNothing)
{
    const QString id = fromStd(service.add({})["connectionId"]);
    fetch();
    savePassword(id, "s3cret");
    EXPECT_TRUE(await(store->connect(id)));
    EXPECT_EQ(state(id), ConnectionState::CONNECTED);
    EXPECT_EQ(lastConnectBody(), Json::parse(R"({"authType":1,"password":"s3cret"})"));
    EXPECT_TRUE(dialogs.prompts.empty());

    EXPECT_TRUE(await(store->connect(id)));
    EXPECT_EQ(connectRequests(), 1);
}

TEST_F(ConnectionStoreTest, ConcurrentConnectsShareOneRequestAndOneResult)
{
    const QString id = fromStd(service.add({})["connectionId"]);
    fetch();
    savePassword(id, "pw");
    service.connectDelayMs = 200;
    service.connectCode = "5001";
    service.connectInfo = "Authentication failed";
    Task<bool> first = store->connect(id);
    Task<bool> second = store->connect(id);
    EXPECT_EQ(state(id), ConnectionState::CONNECTING);
    EXPECT_FALSE(await(first));
    EXPECT_FALSE(await(second));
    EXPECT_EQ(connectRequests(), 1);
    EXPECT_EQ(state(id), ConnectionState::FAILED);
    EXPECT_EQ(error(), "Authentication failed");

    // Once it has ended, the next connect is a new attempt.
    service.connectCode = "0000";
    EXPECT_TRUE(await(store->connect(id)));
    EXPECT_EQ(connectRequests(), 2);
}

TEST_F(ConnectionStoreTest, CancelledPromptLeavesTheRecordDisconnectedAndSendsNothing)
{
    const QString id = fromStd(service.add({ { "connectionName", "db" } })["connectionId"]);
    fetch();
    dialogs.promptAnswers = { std::nullopt };
    EXPECT_FALSE(await(store->connect(id)));
    EXPECT_EQ(state(id), ConnectionState::DISCONNECTED);
    EXPECT_EQ(error(), t("credentialMissingEditConnection"));
    EXPECT_EQ(connectRequests(), 0);
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_TRUE(dialogs.prompts[0].masked);
    EXPECT_TRUE(dialogs.prompts[0].message.contains("db"));

    dialogs.promptAnswers = { QString("   ") };
    EXPECT_FALSE(await(store->connect(id))) << "blanks only mean no answer";
    EXPECT_EQ(connectRequests(), 0);
}

// A pasted key spans lines; the prompt must be multi-line, the key arrives with its line
// breaks (trimmed at the ends only) and is kept in the vault for the next connect.
TEST_F(ConnectionStoreTest, PromptedPrivateKeyKeepsItsLinesAndIsSavedBeforeUse)
{
    const QString id = fromStd(service.add({ { "authType", 2 } })["connectionId"]);
    fetch();
    const QString key
        = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----";
    dialogs.promptAnswers = { "\n" + key + "\n\n" };
    EXPECT_TRUE(await(store->connect(id)));
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_TRUE(dialogs.prompts[0].multiLine);
    EXPECT_FALSE(dialogs.prompts[0].masked);
    EXPECT_EQ(lastConnectBody()["privateKey"], toStd(key));
    EXPECT_EQ(stored(id)->privateKey, key);
}

TEST_F(ConnectionStoreTest, JumpHostCredentialsTravelWithTheConnect)
{
    const QString jump = fromStd(service.add({ { "connectionName", "bastion" } })["connectionId"]);
    const QString target = fromStd(service.add({ { "connectionName", "app" }, { "jumpEnabled", true },
        { "jumpConnectionId", toStd(jump) } })["connectionId"]);
    fetch();
    savePassword(target, "target-pw");
    dialogs.promptAnswers = { QString("jump-pw") };
    EXPECT_TRUE(await(store->connect(target)));
    ASSERT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_TRUE(dialogs.prompts[0].message.contains("app → bastion"));
    EXPECT_EQ(lastConnectBody(),
        Json::parse(R"({"authType":1,"password":"target-pw","jumpAuthType":1,"jumpPassword":"jump-pw"})"));
}

// An encrypted key: once the service says so, the connect asks for the passphrase (hidden
// while typed), asks again when it was wrong, and keeps it with the key only when the user
// agrees; then the next connect asks nothing. Declined, nothing is kept; cancelled, the
// connect fails with the service's words.
TEST_F(ConnectionStoreTest, AnEncryptedKeyAsksForItsPassphraseAndKeepsItOnlyWhenAllowed)
{
    service.keyPassphrase = "open sesame";
    const QString key = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----";
    auto addKeyed = [&](const char *name) {
        const QString id
            = fromStd(service.add({ { "authType", 2 }, { "connectionName", name } })["connectionId"]);
        fetch();
        await(vault->saveConnectionCredential(id, vault::CredentialInput { 2, std::nullopt, key, true }));
        return id;
    };
    const QString kept = addKeyed("db");
    dialogs.promptAnswers = { QString("wrong"), QString("open sesame") };
    dialogs.confirmAnswers = { true };
    EXPECT_TRUE(await(store->connect(kept)));
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_TRUE(dialogs.prompts[0].masked && dialogs.prompts[1].masked);
    EXPECT_EQ(
        dialogs.prompts[0].message, language.t(QStringLiteral("keyPassphrasePrompt"), { { "label", "db" } }));
    EXPECT_EQ(
        dialogs.prompts[1].message, language.t(QStringLiteral("keyPassphraseWrong"), { { "label", "db" } }));
    ASSERT_EQ(dialogs.confirms.size(), 1u);
    EXPECT_EQ(stored(kept)->passphrase, "open sesame");
    EXPECT_EQ(stored(kept)->privateKey, key);
    await(store->disconnect(kept));
    EXPECT_TRUE(await(store->connect(kept)));
    EXPECT_EQ(dialogs.prompts.size(), 2u) << "asked once, remembered";
    EXPECT_EQ(lastConnectBody()["passphrase"], "open sesame");

    const QString declined = addKeyed("web");
    dialogs.promptAnswers = { QString("open sesame") };
    dialogs.confirmAnswers = { false };
    EXPECT_TRUE(await(store->connect(declined)));
    EXPECT_FALSE(stored(declined)->passphrase.has_value());

    const QString cancelled = addKeyed("cache");
    dialogs.promptAnswers = { std::nullopt };
    EXPECT_FALSE(await(store->connect(cancelled)));
    EXPECT_EQ(state(cancelled), ConnectionState::FAILED);
    EXPECT_TRUE(error().startsWith("The private key is protected by a passphrase")) << error().toStdString();
}

TEST_F(ConnectionStoreTest, DeletedJumpHostFailsWithoutAskingForItsCredential)
{
    const QString target
        = fromStd(service.add({ { "jumpEnabled", true }, { "jumpConnectionId", "gone" } })["connectionId"]);
    fetch();
    savePassword(target, "pw");
    EXPECT_FALSE(await(store->connect(target)));
    EXPECT_EQ(error(), t("jumpCredentialMissingEditConnection"));
    EXPECT_EQ(state(target), ConnectionState::DISCONNECTED);
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_EQ(connectRequests(), 0);
}

TEST_F(ConnectionStoreTest, ConnectOfAnUnknownIdAndDisconnectFailures)
{
    EXPECT_FALSE(await(store->connect("nope")));
    EXPECT_EQ(error(), t("connectionNotFound"));

    const QString id = addConnected();
    fetch();
    fake.route("POST", "/api/v1/ssh/disconnect", FakeResponse::envelope(nullptr, "500", ""));
    EXPECT_FALSE(await(store->disconnect(id)));
    EXPECT_EQ(error(), t("disconnectFailed"));
    EXPECT_EQ(state(id), ConnectionState::CONNECTED);
}

TEST_F(ConnectionStoreTest, CreateSendsNoSecretAndKeepsItInTheVault)
{
    ConnectionRequest request;
    request.connectionName = "web";
    request.host = "web.example.org";
    request.username = "deploy";
    request.password = "pw";
    request.rememberCredential = true;
    EXPECT_TRUE(await(store->createConnection(request)));
    const Json body = fake.requests("POST", "/api/v1/ssh/create_connection").back().json();
    EXPECT_FALSE(body.contains("password"));
    EXPECT_FALSE(body.contains("rememberCredential"));
    ASSERT_EQ(store->connections().size(), 1);
    const QString id = store->connections().at(0).id;
    EXPECT_EQ(store->currentConnectionId(), id);
    EXPECT_EQ(stored(id)->password, "pw");
}

TEST_F(ConnectionStoreTest, UpdateWithABlankSecretKeepsTheStoredOne)
{
    const QString id = fromStd(service.add({})["connectionId"]);
    fetch();
    savePassword(id, "old");
    ConnectionRequest request;
    request.connectionId = id;
    request.connectionName = "renamed";
    request.host = "10.0.0.1";
    request.username = "root";
    request.password = "";
    EXPECT_TRUE(await(store->updateConnection(request)));
    EXPECT_EQ(stored(id)->password, "old");
    EXPECT_EQ(store->find(id)->name, "renamed");
    EXPECT_EQ(store->currentConnectionId(), std::nullopt) << "an update does not select";

    request.password = "new";
    EXPECT_TRUE(await(store->updateConnection(request)));
    EXPECT_EQ(stored(id)->password, "new");

    fake.route("POST", "/api/v1/ssh/update_connection", FakeResponse::envelope(nullptr, "409", ""));
    EXPECT_FALSE(await(store->updateConnection(request)));
    EXPECT_EQ(error(), t("updateConnectionFailed"));
}

TEST_F(ConnectionStoreTest, RemovingTheCurrentConnectionClearsTheSelectionAndTheCredential)
{
    const QString id = fromStd(service.add({})["connectionId"]);
    fetch();
    savePassword(id, "pw");
    store->selectConnection(id);
    await(store->removeConnection(id));
    EXPECT_TRUE(store->connections().isEmpty());
    EXPECT_EQ(store->currentConnectionId(), std::nullopt);
    ASSERT_TRUE(waitUntil(
        [&] { return !keyring.secret("org.corvane.vault", "ssh-credentials").contains(id.toUtf8()); }));
}

TEST_F(ConnectionStoreTest, GroupsAreNormalisedAndStoredOnThisDeviceOnly)
{
    const QString id = fromStd(service.add({})["connectionId"]);
    fetch();
    for (const auto &[given, expected] : std::vector<std::pair<QString, QString>> { { "  Prod ", "Prod" },
             { "默认分组", "default" }, { "Default group", "default" }, { "", "default" },
             { " default ", "default" }, { "Default", "Default" } }) {
        store->setConnectionGroup(id, given);
        EXPECT_EQ(store->find(id)->group, expected) << qPrintable(given);
        EXPECT_EQ(ConnectionGroups(&storage).groupOf(id), expected) << qPrintable(given);
    }
    storage.setItem(ConnectionGroups::kStorageKey, "{not json");
    fetch();
    EXPECT_EQ(store->find(id)->group, "default");
}

TEST_F(ConnectionStoreTest, ExportListsProfilesWithoutSecretsInTheDocumentedShape)
{
    service.add({ { "connectionName", "a" }, { "jumpEnabled", true }, { "jumpConnectionId", "c9" } });
    service.add({ { "connectionName", "b" }, { "port", 2222 }, { "authType", 2 } });
    fetch();
    store->setConnectionGroup("c2", "Ops");
    store->setClock([] { return QDateTime(QDate(2026, 1, 5), QTime(9, 30), Qt::UTC); });
    EXPECT_EQ(store->exportConnections(), QString(R"({
  "version": 1,
  "exportedAt": "2026-01-05T09:30:00.000Z",
  "connections": [
    {
      "connectionName": "a",
      "host": "10.0.0.1",
      "port": 22,
      "username": "root",
      "authType": 1,
      "group": "default",
      "jumpEnabled": true,
      "jumpConnectionId": "c9"
    },
    {
      "connectionName": "b",
      "host": "10.0.0.1",
      "port": 2222,
      "username": "root",
      "authType": 2,
      "group": "Ops",
      "jumpEnabled": false
    }
  ]
})"));
}

TEST_F(ConnectionStoreTest, ExportThenImportOnAnotherDeviceRecreatesEverythingButSecrets)
{
    // The jump host comes after the connection that uses it, and the other device's
    // service gives out ids of its own.
    service.add({ { "connectionName", "app" }, { "jumpEnabled", true }, { "jumpConnectionId", "c2" } });
    service.add(
        { { "connectionName", "bastion" }, { "port", 2200 }, { "username", "ann" }, { "authType", 2 } });
    fetch();
    savePassword("c1", "never-exported");
    store->setConnectionGroup("c2", "Ops");
    const QString exported = store->exportConnections();
    EXPECT_FALSE(exported.contains("never-exported"));
    EXPECT_EQ(Json::parse(exported.toStdString())["connections"][0]["jumpConnectionName"], "bastion");

    // Another device: a fresh service list and fresh local storage.
    QTemporaryDir otherDir;
    LocalStorage otherStorage(otherDir.filePath("storage.sqlite"));
    service.records = Json::array();
    service.nextId = 50;
    ConnectionStore other(client.get(), nullptr, &otherStorage, &language, &dialogs);
    const ImportCounts counts = await(other.importConnections(exported));
    EXPECT_EQ(counts.success, 2);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(counts.problems, QStringList());
    ASSERT_EQ(other.connections().size(), 2);
    const Connection &app = other.connections().at(0);
    const Connection &bastion = other.connections().at(1);
    EXPECT_EQ(std::tuple(bastion.name, bastion.host, bastion.port, bastion.username, bastion.authType,
                  bastion.group, bastion.jumpEnabled),
        std::tuple(QString("bastion"), QString("10.0.0.1"), 2200, QString("ann"), AuthType::PRIVATE_KEY,
            QString("Ops"), false));
    EXPECT_TRUE(app.jumpEnabled);
    EXPECT_EQ(app.jumpConnectionId, bastion.id) << "the jump host this device gave an id to";
    for (const auto &request : fake.requests("POST", "/api/v1/ssh/create_connection"))
        EXPECT_FALSE(request.json().contains("password"));

    // Importing the same file again creates nothing twice.
    const ImportCounts again = await(other.importConnections(exported));
    EXPECT_EQ(std::tuple(again.success, again.failed, again.skipped), std::tuple(0, 0, 2));
    EXPECT_EQ(service.records.size(), 2u);
}

TEST_F(ConnectionStoreTest, AnImportedJumpHostThatCannotBeFoundIsNamedAndTheEntryStillImports)
{
    const QString local = fromStd(service.add({ { "connectionName", "here" } })["connectionId"]);
    fetch();
    const QString file = QString(R"([
      {"connectionName": "lost", "host": "a.example", "username": "u", "jumpEnabled": true,
       "jumpConnectionName": "gone", "jumpConnectionId": "%1"},
      {"connectionName": "old file", "host": "b.example", "username": "u", "jumpEnabled": true,
       "jumpConnectionId": "%1"},
      {"connectionName": "foreign id", "host": "c.example", "username": "u", "jumpEnabled": true,
       "jumpConnectionId": "elsewhere-7"}
    ])")
                             .arg(local);
    const ImportCounts counts = await(store->importConnections(file));
    EXPECT_EQ(counts.success, 3);
    const auto problem = [&](const char *name, const char *jump) {
        return language.t("importEntryProblem",
            { { "name", name }, { "reason", language.t("importJumpHostNotFound", { { "jump", jump } }) } });
    };
    EXPECT_EQ(
        counts.problems, QStringList({ problem("lost", "gone"), problem("foreign id", "elsewhere-7") }));
    auto byName = [&](const QString &name) {
        for (const auto &c : store->connections())
            if (c.name == name)
                return c;
        return Connection {};
    };
    EXPECT_FALSE(byName("lost").jumpEnabled) << "a name is not resolved through an id of another device";
    EXPECT_FALSE(byName("foreign id").jumpEnabled);
    EXPECT_EQ(byName("old file").jumpConnectionId, local)
        << "an older file, read on the device that wrote it";
}

// The vault refusing a secret (a locked or full keyring) after the service created the
// profile: the save is undone, or, when it cannot be, says the profile exists without a
// stored secret; saving or importing again never makes a second profile.
TEST_F(ConnectionStoreTest, ASecretTheVaultCannotStoreLeavesOneOutcome)
{
    const QString keyringError = "Platform failure: the keyring is locked";
    ConnectionRequest request;
    request.connectionName = "web";
    request.host = "web.example.org";
    request.username = "deploy";
    request.password = "pw";

    // Undone on the service.
    keyring.setWriteError(keyringError);
    ConnectionSaveResult result = await(store->saveConnection(request, false));
    EXPECT_EQ(result.outcome, ConnectionSaveResult::Outcome::Failed);
    EXPECT_EQ(error(), language.t("connectionNotCreatedCredential", { { "error", keyringError } }));
    EXPECT_TRUE(service.records.empty());
    EXPECT_TRUE(store->connections().isEmpty());
    keyring.setWriteError({});
    EXPECT_TRUE(await(store->createConnection(request)));
    ASSERT_EQ(service.records.size(), 1u);
    EXPECT_EQ(stored(store->connections().at(0).id)->password, "pw");

    // The undo refused: the profile stays, known by id, and the message says so.
    service.records = Json::array();
    fake.route("POST", "/api/v1/ssh/delete_connection", FakeResponse::envelope(nullptr, "500", "busy"));
    keyring.setWriteError(keyringError);
    result = await(store->saveConnection(request, false));
    EXPECT_EQ(result.outcome, ConnectionSaveResult::Outcome::SavedWithoutCredential);
    EXPECT_EQ(error(), language.t("connectionSavedWithoutCredential", { { "error", keyringError } }));
    ASSERT_NE(store->find(result.connectionId), nullptr);
    EXPECT_EQ(stored(result.connectionId)->password, "pw") << "kept for this run";
    keyring.setWriteError({});
    request.connectionId = result.connectionId;
    EXPECT_TRUE(await(store->saveConnection(request, true)).saved());
    EXPECT_EQ(service.records.size(), 1u);
    EXPECT_TRUE(
        keyring.secret("org.corvane.vault", "ssh-credentials").contains(result.connectionId.toUtf8()));

    // An update whose new secret the vault refuses.
    keyring.setWriteError(keyringError);
    request.password = "new";
    result = await(store->saveConnection(request, true));
    EXPECT_EQ(result.outcome, ConnectionSaveResult::Outcome::SavedWithoutCredential);
    EXPECT_EQ(error(), language.t("connectionSavedWithoutCredential", { { "error", keyringError } }));
}

TEST_F(ConnectionStoreTest, ReimportingAfterTheVaultRefusedASecretCreatesEachEntryOnce)
{
    const QString keyringError = "Platform failure: the keyring is locked";
    const QString file = R"([
      {"connectionName": "plain", "host": "a.example", "username": "u"},
      {"connectionName": "keyed", "host": "b.example", "username": "u", "password": "pw"}
    ])";
    keyring.setWriteError(keyringError);
    ImportCounts counts = await(store->importConnections(file));
    EXPECT_EQ(std::tuple(counts.success, counts.failed), std::tuple(1, 1));
    EXPECT_EQ(counts.problems,
        QStringList { language.t("importEntryProblem",
            { { "name", "keyed" },
                { "reason",
                    language.t("connectionNotCreatedCredential", { { "error", keyringError } }) } }) });
    EXPECT_EQ(service.records.size(), 1u);

    keyring.setWriteError({});
    counts = await(store->importConnections(file));
    EXPECT_EQ(std::tuple(counts.success, counts.failed, counts.skipped), std::tuple(1, 0, 1));
    EXPECT_EQ(service.records.size(), 2u);
    const Connection &keyed = store->connections().at(1);
    EXPECT_EQ(keyed.name, "keyed");
    EXPECT_EQ(stored(keyed.id)->password, "pw");

    // A profile that exists without a stored secret (an earlier run could not store it)
    // takes the file's secret; one with a secret keeps its own.
    const QString plain = store->connections().at(0).id;
    await(vault->removeConnectionCredential(keyed.id));
    savePassword(plain, "mine");
    counts = await(store->importConnections(R"([
      {"connectionName": "plain", "host": "a.example", "username": "u", "password": "theirs"},
      {"connectionName": "keyed", "host": "b.example", "username": "u", "password": "pw2"}
    ])"));
    EXPECT_EQ(std::tuple(counts.success, counts.skipped), std::tuple(0, 2));
    EXPECT_EQ(stored(plain)->password, "mine");
    EXPECT_EQ(stored(store->connections().at(1).id)->password, "pw2");
}

// Many more secrets than one credential store entry holds, remembered across a restart:
// new vault objects, client and host, over the same credential store.
TEST_F(ConnectionStoreTest, AnRsa4096KeyAndFiftyPasswordsAreRememberedAcrossARestart)
{
    QString pem = "-----BEGIN RSA PRIVATE KEY-----\n";
    for (int line = 0; line < 50; ++line)
        pem += QString(64, QChar('A' + line % 26)) + "\n";
    pem += QString(44, 'z') + "\n-----END RSA PRIVATE KEY-----";
    ConnectionRequest key;
    key.connectionName = "key";
    key.host = "k.example";
    key.username = "root";
    key.authType = AuthType::PRIVATE_KEY;
    key.privateKey = pem;
    ASSERT_TRUE(await(store->createConnection(key))) << qPrintable(error());
    for (int i = 0; i < 50; ++i) {
        ConnectionRequest request;
        request.connectionName = QString("host %1").arg(i);
        request.host = QString("h%1.example").arg(i);
        request.username = "root";
        request.password = QString("password of host %1").arg(i);
        ASSERT_TRUE(await(store->createConnection(request))) << i << ": " << qPrintable(error());
    }
    const QList<Connection> created = store->connections();
    ASSERT_EQ(created.size(), 51);

    store.reset();
    vault.reset();
    host::NativeVault restartedHost(&keyring);
    host::CommandRegistry restartedRegistry;
    host::registerVaultCommands(restartedRegistry, restartedHost);
    restartedRegistry.grant(host::vaultCommandNames());
    vault::CredentialVault restarted(&restartedRegistry, client.get(), &storage, nullptr);
    for (const Connection &c : created) {
        const auto credential = await(restarted.loadConnectionCredential(c.id));
        ASSERT_TRUE(credential) << qPrintable(c.name);
        if (c.name == "key")
            EXPECT_EQ(credential->privateKey, pem);
        else
            EXPECT_EQ(credential->password, "password of " + c.name);
    }
}

TEST_F(ConnectionStoreTest, ImportCountsBadEntriesAndImportsTheRest)
{
    const QString file = R"([
      {"host": "a.example", "username": "root"},
      {"host": "", "username": "root"},
      {"host": "b.example"},
      {"name": "zero", "host": "c.example", "username": "u", "port": 0, "group": "Default group"},
      {"name": "text", "host": "d.example", "username": "u", "port": "abc", "group": " 默认分组 "},
      {"name": "string", "host": "e.example", "username": "u", "port": "2222", "authType": "2"},
      {"name": "too big", "host": "f.example", "username": "u", "port": 70000},
      {"name": "keyed", "host": "g.example", "username": "u", "password": "pw", "group": "Lab"},
      "not an object"
    ])";
    const ImportCounts counts = await(store->importConnections(file));
    EXPECT_EQ(counts.success, 5);
    EXPECT_EQ(counts.failed, 4);
    ASSERT_EQ(store->connections().size(), 5);
    const auto &list = store->connections();
    EXPECT_EQ(list.at(0).name, "a.example") << "the host names an unnamed entry";
    EXPECT_EQ(list.at(1).port, 22);
    EXPECT_EQ(list.at(1).group, "default");
    EXPECT_EQ(list.at(2).port, 22);
    EXPECT_EQ(list.at(2).group, "default");
    EXPECT_EQ(list.at(3).port, 2222);
    EXPECT_EQ(list.at(3).authType, AuthType::PRIVATE_KEY);
    EXPECT_EQ(list.at(4).group, "Lab");
    EXPECT_EQ(stored(list.at(4).id)->password, "pw");
    for (const auto &request : fake.requests("POST", "/api/v1/ssh/create_connection"))
        EXPECT_FALSE(request.json().contains("password")) << "a secret in the file is never sent";
}

TEST_F(ConnectionStoreTest, ImportOfAFileThatIsNotAListOfConnections)
{
    struct Case
    {
        const char *text;
        const char *errorKey;
    };
    for (const Case &c :
        { Case { "{oops", "importJsonInvalid" }, Case { R"({"items": []})", "importConnectionsArrayMissing" },
            Case { R"({"connections": {}})", "importConnectionsArrayMissing" },
            Case { "42", "importConnectionsArrayMissing" } }) {
        const ImportCounts counts = await(store->importConnections(c.text));
        EXPECT_EQ(counts.success, 0) << c.text;
        EXPECT_EQ(counts.failed, 1) << c.text;
        EXPECT_EQ(error(), t(c.errorKey)) << c.text;
    }
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/create_connection"), 0);
    const ImportCounts bare = await(store->importConnections(R"([{"host": "h", "username": "u"}])"));
    EXPECT_EQ(bare.success, 1);
}

TEST_F(ConnectionStoreTest, HeartbeatBringsInChangesOfPolledRecordsOnly)
{
    const QString live = addConnected();
    const QString idle = fromStd(service.add({})["connectionId"]);
    fetch();
    (*service.find(live))["jumpConnectionId"] = "c7";
    (*service.find(idle))["status"] = 1;
    store->setHeartbeatInterval(20);
    store->startHeartbeat();
    ASSERT_TRUE(
        waitUntil([&] { return store->find(live)->jumpConnectionId == std::optional<QString>("c7"); }));
    EXPECT_EQ(state(live), ConnectionState::CONNECTED) << "only the jump host changed";
    EXPECT_EQ(state(idle), ConnectionState::DISCONNECTED) << "disconnected records are not polled";
    for (const auto &request : fake.requests("GET", "/api/v1/ssh/get_connection"))
        EXPECT_EQ(request.queryValue("connectionId"), live);

    (*service.find(live))["status"] = 0;
    ASSERT_TRUE(waitUntil([&] { return state(live) == ConnectionState::DISCONNECTED; }));
    store->stopHeartbeat();
    EXPECT_FALSE(store->heartbeatRunning());
}

// Rounds slower than the interval overlap; a round whose record vanished (a fetch
// replaced the list meanwhile) writes nothing into another record.
TEST_F(ConnectionStoreTest, SlowHeartbeatRoundsDoNotCorruptTheList)
{
    const QString a = addConnected();
    const QString b = addConnected();
    fetch();
    service.getDelayMs = 80;
    (*service.find(a))["status"] = 3;
    store->setHeartbeatInterval(10);
    store->startHeartbeat();
    ASSERT_TRUE(waitUntil([&] { return fake.count("GET", "/api/v1/ssh/get_connection") >= 2; }));
    service.records.erase(service.records.begin()); // a is deleted elsewhere
    fetch();
    ASSERT_TRUE(waitUntil([&] { return fake.count("GET", "/api/v1/ssh/get_connection") >= 6; }));
    store->stopHeartbeat();
    ASSERT_EQ(store->connections().size(), 1);
    EXPECT_EQ(store->connections().at(0).id, b);
    EXPECT_EQ(state(b), ConnectionState::CONNECTED);
}

TEST_F(ConnectionStoreTest, ResetEmptiesTheStore)
{
    service.add({});
    fetch();
    store->selectConnection("c1");
    await(store->connect("missing"));
    store->reset();
    EXPECT_TRUE(store->connections().isEmpty());
    EXPECT_EQ(store->currentConnectionId(), std::nullopt);
    EXPECT_EQ(store->error(), std::nullopt);
}
