// The connection registry, the sidebar and the editor against the local workspace service
// and a real OpenSSH server: create a connection in the editor, test it, save it (the
// secret goes to the vault, never into the profile), connect from the list with the
// stored secret, disconnect; and the readable failures of an unreachable host, a wrong
// password and a changed host key. Needs root for the throw-away sshd (skips otherwise).

#include "SidebarFixture.h"

#include "client/ui/connections/ConnectionEditorDialog.h"
#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/SuiteSshd.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::test;

namespace {

class ConnectionsE2E : public SuiteSshd<SidebarFixture>
{
protected:
    void SetUp() override
    {
        SuiteSshd::SetUp();
        if (IsSkipped())
            return;
        harness = std::make_unique<ServiceHarness>();
        client->saveServerBaseUrl(QString::fromStdString(harness->baseUrl()));
        client->saveAccessToken(QString::fromStdString(harness->token()));
    }
    void TearDown() override
    {
        sidebar = nullptr;
        window.reset();
        store.reset();
        harness.reset();
    }
    // A fresh run of the client over the same keyring and host vault: nothing in memory.
    void restartClient()
    {
        store.reset();
        vault = std::make_unique<vault::CredentialVault>(&registry, client.get(), &storage, nullptr);
        store = std::make_unique<ConnectionStore>(client.get(), vault.get(), &storage, &language, &dialogs);
    }
    QString createInEditor(ConnectionEditorDialog *editor, int port, const QString &password)
    {
        editor->openFor(std::nullopt);
        editor->nameField()->setText("sshd on loopback");
        editor->hostField()->setText("127.0.0.1");
        editor->portField()->setText(QString::number(port));
        editor->usernameField()->setText(QString::fromStdString(sshd()->user()));
        editor->passwordField()->setText(password);
        editor->save();
        EXPECT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 20000))
            << editor->bannerText().toStdString();
        return store->connections().isEmpty() ? QString() : store->connections().back().id;
    }
    QString rowStatus(const QString &id)
    {
        auto *model = sidebar->connectionList()->model();
        return model->index(model->rowOf(id)).data(ConnectionListModel::StatusLabelRole).toString();
    }

    std::unique_ptr<ServiceHarness> harness;
};

} // namespace

TEST_F(ConnectionsE2E, CreateTestSaveConnectFromTheListAndDisconnect)
{
    const QString password = QString::fromStdString(sshd()->password());
    makeSidebar();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    sidebar->openEditor(std::nullopt);
    ConnectionEditorDialog *editor = sidebar->editor();
    editor->nameField()->setText("sshd on loopback");
    editor->hostField()->setText("127.0.0.1");
    editor->portField()->setText(QString::number(sshd()->port()));
    editor->usernameField()->setText(QString::fromStdString(sshd()->user()));
    editor->passwordField()->setText(password);
    editor->test();
    ASSERT_TRUE(waitUntil([&] { return !editor->busy(); }, 20000));
    EXPECT_EQ(editor->noticeText(), t("connectionTestSuccess"));

    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 20000)) << editor->bannerText().toStdString();
    ASSERT_EQ(store->connections().size(), 1);
    const QString id = store->connections().at(0).id;

    // The secret is in the host vault, and nowhere in the service's profile.
    EXPECT_TRUE(keyring.secret("org.corvane.vault", "ssh-credentials").contains(password.toUtf8()));
    const auto profile = harness->get("/api/v1/ssh/get_connection?connectionId=" + id.toStdString());
    EXPECT_EQ(profile.value("code", ""), "0000");
    EXPECT_EQ(profile.dump().find(sshd()->password()), std::string::npos);

    // Next run: the list connects with the stored secret, without asking.
    sidebar = nullptr;
    window.reset();
    restartClient();
    makeSidebar();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return store->connections().size() == 1; }));
    sidebar->connectionList()->activate(id);
    ASSERT_TRUE(waitUntil([&] { return state(id) == ConnectionState::CONNECTED; }, 20000))
        << error().toStdString();
    EXPECT_TRUE(dialogs.prompts.empty());
    EXPECT_EQ(rowStatus(id), t("connected"));
    EXPECT_EQ(harness->get("/api/v1/ssh/get_connection?connectionId=" + id.toStdString())["data"].value(
                  "status", -1),
        1);

    EXPECT_TRUE(await(store->disconnect(id)));
    EXPECT_EQ(rowStatus(id), t("disconnected"));
    EXPECT_EQ(harness->get("/api/v1/ssh/get_connection?connectionId=" + id.toStdString())["data"].value(
                  "status", -1),
        0);
}

TEST_F(ConnectionsE2E, FailuresEndInAReadableMessageInTheRowAndTheBanner)
{
    makeSidebar();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    auto *editor = new ConnectionEditorDialog(store.get(), &language, &theme, window.get());
    auto *errorLine = sidebar->connectionList()->findChild<QWidget *>("sidebarError");

    struct Case
    {
        const char *what;
        int port;
        QString password;
        std::function<void()> before;
    };
    std::string why;
    const std::vector<Case> cases {
        { "unreachable host", 1, QString::fromStdString(sshd()->password()), [] {} },
        { "wrong password", sshd()->port(), "not-the-password", [] {} },
        { "changed host key", sshd()->port(), QString::fromStdString(sshd()->password()),
            [&] { ASSERT_TRUE(sshd()->restartWithNewHostKey(why)) << why; } },
    };
    for (const Case &c : cases) {
        const QString id = createInEditor(editor, c.port, c.password);
        ASSERT_FALSE(id.isEmpty()) << c.what;
        if (std::string(c.what) == "changed host key") {
            // Pin the first key, then change it.
            ASSERT_TRUE(await(store->connect(id), 20000)) << error().toStdString();
            ASSERT_TRUE(await(store->disconnect(id)));
            c.before();
        }
        sidebar->connectionList()->activate(id);
        ASSERT_TRUE(waitUntil([&] { return state(id) == ConnectionState::FAILED; }, 30000)) << c.what;
        EXPECT_EQ(rowStatus(id), t("connectionFailed")) << c.what;
        const QString message = error();
        EXPECT_FALSE(message.isEmpty()) << c.what;
        EXPECT_NE(message, t("connectFailed")) << c.what << ": the service's own words";
        ASSERT_TRUE(waitUntil([&] { return errorLine->isVisible(); })) << c.what;
        EXPECT_TRUE(errorLine->findChild<QLabel *>()->text() == message) << c.what;
        std::fprintf(stderr, "[e2e] %s: %s\n", c.what, qPrintable(message));
        // The editor's banner shows the same registry error.
        editor->openFor(id);
        EXPECT_EQ(editor->bannerText(), message) << c.what;
        editor->reject();
    }
}

// More secrets than one credential store entry holds, through the local service and a
// real sshd: an RSA-4096 key and 50 password connections, saved, then a new run of client
// and host vault over the same credential store connects with them without asking.
TEST_F(ConnectionsE2E, AnRsa4096KeyAndFiftyPasswordsAreRememberedAcrossARestart)
{
    QTemporaryDir keyDir;
    const QString keyPath = keyDir.filePath("id_rsa");
    QProcess keygen;
    keygen.start("/usr/bin/ssh-keygen", { "-q", "-t", "rsa", "-b", "4096", "-N", "", "-f", keyPath });
    ASSERT_TRUE(keygen.waitForFinished(60000) && keygen.exitCode() == 0);
    QFile pub(keyPath + ".pub"), authorized(QString::fromStdString(sshd()->folder() + "/authorized_keys"));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly) && authorized.open(QIODevice::Append));
    authorized.write(pub.readAll());
    authorized.close();
    QFile keyFile(keyPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QString pem = QString::fromUtf8(keyFile.readAll()).trimmed();
    ASSERT_GT(pem.toUtf8().size(), 2560) << "more than one credential store entry holds";

    fetch();
    ConnectionRequest key;
    key.connectionName = "rsa-4096";
    key.host = "127.0.0.1";
    key.port = sshd()->port();
    key.username = QString::fromStdString(sshd()->user());
    key.authType = AuthType::PRIVATE_KEY;
    key.privateKey = pem;
    ASSERT_TRUE(await(store->createConnection(key), 20000)) << error().toStdString();
    const QString keyId = *store->currentConnectionId();
    QString lastPasswordId;
    for (int i = 0; i < 50; ++i) {
        ConnectionRequest request = key;
        request.connectionName = QString("password %1").arg(i);
        request.authType = AuthType::PASSWORD;
        request.privateKey.reset();
        request.password = QString::fromStdString(sshd()->password());
        ASSERT_TRUE(await(store->createConnection(request), 20000)) << i << ": " << error().toStdString();
        lastPasswordId = *store->currentConnectionId();
    }

    // The next run: new vault objects on both sides of the host channel, same store.
    store.reset();
    vault.reset();
    host::NativeVault hostVault(&keyring);
    host::CommandRegistry channel;
    host::registerVaultCommands(channel, hostVault);
    channel.grant(host::vaultCommandNames());
    vault = std::make_unique<vault::CredentialVault>(&channel, client.get(), &storage, nullptr);
    store = std::make_unique<ConnectionStore>(client.get(), vault.get(), &storage, &language, &dialogs);
    fetch();
    ASSERT_EQ(store->connections().size(), 51);
    for (const QString &id : { keyId, lastPasswordId }) {
        EXPECT_TRUE(await(store->connect(id), 30000)) << error().toStdString();
        EXPECT_TRUE(await(store->disconnect(id), 20000));
    }
    EXPECT_TRUE(dialogs.prompts.empty()) << "every secret came from the vault";
    for (const Connection &c : store->connections())
        EXPECT_TRUE(await(vault->loadConnectionCredential(c.id))) << c.name.toStdString();
    store.reset();
    vault.reset();
}
