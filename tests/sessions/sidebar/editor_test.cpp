#include "SidebarFixture.h"

#include "client/ui/connections/ConnectionEditorDialog.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace corvane;
using namespace corvane::test;
using Field = ConnectionForm::Field;
using Tab = ConnectionForm::Tab;

namespace {

class EditorTest : public SidebarFixture
{
protected:
    EditorTest()
    {
        fake.route("POST", "/api/v1/ssh/test_connection", FakeResponse::envelope(nullptr));
        window = std::make_unique<QWidget>();
        window->resize(1180, 760);
        editor = new ConnectionEditorDialog(store.get(), &language, &theme, window.get());
    }
    void fill(const QString &name, const QString &host, const QString &user, const QString &password)
    {
        editor->nameField()->setText(name);
        editor->hostField()->setText(host);
        editor->usernameField()->setText(user);
        editor->passwordField()->setText(password);
    }
    Json lastTestBody() const { return fake.requests("POST", "/api/v1/ssh/test_connection").back().json(); }
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }

    ConnectionEditorDialog *editor;
};

} // namespace

TEST_F(EditorTest, ValidationShowsErrorsUnderFieldsAndBringsTheirTabForward)
{
    service.add({ { "connectionName", "bastion" } });
    service.add({ { "connectionName", "app" } });
    fetch();
    struct Case
    {
        const char *what;
        std::function<void()> setup;
        Tab tab;
        Field field;
        const char *key;
    };
    const std::vector<Case> cases {
        { "name and user name missing", [&] { fill("", "h", "", "pw"); }, Tab::Basic, Field::Username,
            "usernameRequired" },
        { "password missing on a new connection", [&] { fill("n", "h", "u", ""); }, Tab::Auth,
            Field::Password, "passwordRequired" },
        { "port out of range",
            [&] {
                fill("n", "h", "u", "pw");
                editor->portField()->setText("70000");
            },
            Tab::Basic, Field::Port, "invalidPort" },
        { "jump on without a choice",
            [&] {
                fill("n", "h", "u", "pw");
                editor->jumpSwitch()->setChecked(true);
            },
            Tab::Advanced, Field::JumpConnection, "jumpHostRequired" },
    };
    for (const Case &c : cases) {
        editor->openFor(std::nullopt);
        editor->findChild<QTabBar *>()->setCurrentIndex(1);
        c.setup();
        editor->save();
        EXPECT_EQ(editor->currentTab(), c.tab) << c.what;
        EXPECT_EQ(editor->fieldError(c.field), t(c.key)) << c.what;
        EXPECT_TRUE(editor->isVisible()) << c.what;
    }
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/create_connection"), 0) << "nothing is sent";

    // Reopening shows the defaults and no old errors.
    editor->openFor(std::nullopt);
    EXPECT_EQ(editor->fieldError(Field::JumpConnection), "");
    EXPECT_EQ(editor->timeoutSlider()->value(), 30);
    EXPECT_EQ(editor->keepaliveSlider()->value(), 60);
    EXPECT_EQ(editor->portField()->text(), "22");
}

TEST_F(EditorTest, EditingRulesForTheMethodAndTheJumpHost)
{
    service.add({ { "connectionName", "app" } });
    service.add({ { "connectionName", "bastion" } });
    fetch();
    editor->openFor("c1");
    // The edited connection is never offered as its own jump host.
    for (int i = 0; i < editor->jumpChoice()->count(); ++i)
        EXPECT_NE(editor->jumpChoice()->itemData(i).toString(), "c1");
    EXPECT_EQ(editor->jumpChoice()->count(), 2);

    // A blank password without a change of method is fine in edit mode...
    ConnectionForm form = ConnectionForm::forEdit(*store->find("c1"));
    EXPECT_TRUE(form.validate().isEmpty());
    // ...but switching to a key needs a key, and the connection cannot jump through itself.
    form.method = ConnectionForm::Method::PrivateKey;
    form.privateKey = "  \n ";
    form.jumpEnabled = true;
    form.jumpConnectionId = "c1";
    const auto errors = form.validate();
    EXPECT_EQ(errors.value(Field::PrivateKey), "privateKeyRequired");
    EXPECT_EQ(errors.value(Field::JumpConnection), "jumpHostCannotSelf");
    EXPECT_EQ(ConnectionForm::tabOfFirstError(errors), Tab::Auth);
    for (const auto &[typed, port] : std::vector<std::pair<QString, int>> {
             { "abc", 22 }, { "0", 22 }, { "2222", 2222 }, { "70000", 70000 } })
        EXPECT_EQ(ConnectionForm::portFromText(typed), port) << qPrintable(typed);

    // Typing letters into the port field gives 22.
    editor->portField()->clear();
    QTest::keyClicks(editor->portField(), "x");
    EXPECT_EQ(editor->portField()->text(), "22");
}

TEST_F(EditorTest, TestUsesStoredCredentialsAndSaveSendsNone)
{
    service.add({ { "connectionName", "bastion" } });
    service.add({ { "connectionName", "app" }, { "jumpEnabled", true }, { "jumpConnectionId", "c1" } });
    fetch();
    await(vault->saveConnectionCredential(
        "c1", vault::CredentialInput { 1, QString("jump-pw"), std::nullopt, true }));
    await(vault->saveConnectionCredential(
        "c2", vault::CredentialInput { 1, QString("stored"), std::nullopt, true }));
    editor->openFor("c2");
    editor->test();
    ASSERT_TRUE(waitUntil([&] { return !editor->busy() && !editor->noticeText().isEmpty(); }));
    EXPECT_EQ(editor->noticeText(), t("connectionTestSuccess"));
    EXPECT_EQ(lastTestBody()["password"], "stored");
    EXPECT_EQ(lastTestBody()["jumpPassword"], "jump-pw");
    EXPECT_EQ(lastTestBody()["connectionId"], "c2");

    fake.route(
        "POST", "/api/v1/ssh/test_connection", FakeResponse::envelope(nullptr, "500", "Permission denied"));
    editor->test();
    ASSERT_TRUE(waitUntil([&] { return editor->noticeText() == "Permission denied"; }));
    EXPECT_TRUE(editor->noticeIsError());

    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 5000));
    const Json saved = fake.requests("POST", "/api/v1/ssh/update_connection").back().json();
    EXPECT_FALSE(saved.contains("password"));
    EXPECT_EQ(stored("c2")->password, "stored") << "a blank password keeps the stored one";
}

TEST_F(EditorTest, SavingAnUnchangedEditKeepsTheAdvancedFields)
{
    // An update carries every field; one the editor did not load would be reset on the
    // service by a save that changed nothing.
    service.add({ { "connectionName", "app" }, { "connectTimeout", 45 }, { "keepaliveInterval", 0 },
        { "startupCommand", "cd /srv/app; source .env " } });
    service.add({ { "connectionName", "plain" } });
    fetch();
    await(vault->saveConnectionCredential(
        "c1", vault::CredentialInput { 1, QString("pw"), std::nullopt, true }));
    await(vault->saveConnectionCredential(
        "c2", vault::CredentialInput { 1, QString("pw"), std::nullopt, true }));

    struct Case
    {
        const char *id;
        int timeout, keepalive;
        std::optional<std::string> startup;
    };
    for (const Case &c : { Case { "c1", 45, 0, "cd /srv/app; source .env " }, Case { "c2", 30, 60, {} } }) {
        const size_t before = fake.requests("POST", "/api/v1/ssh/update_connection").size();
        editor->openFor(QString::fromLatin1(c.id));
        editor->save();
        ASSERT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 5000)) << c.id;
        const auto updates = fake.requests("POST", "/api/v1/ssh/update_connection");
        ASSERT_EQ(updates.size(), before + 1) << c.id;
        const Json body = updates.back().json();
        EXPECT_EQ(body["connectTimeout"], c.timeout) << c.id;
        EXPECT_EQ(body["keepaliveInterval"], c.keepalive) << c.id;
        if (c.startup)
            EXPECT_EQ(body["startupCommand"], *c.startup) << c.id;
        else
            EXPECT_FALSE(body.contains("startupCommand")) << c.id;
    }
}

TEST_F(EditorTest, SaveClosesAfter850MsAndEscapeWaitsWhileSubmitting)
{
    editor->openFor(std::nullopt);
    fill(" web ", " web.example.org ", "deploy", "s3cret");
    fake.route("POST", "/api/v1/ssh/create_connection", [this](const RecordedRequest &request) {
        FakeResponse response = FakeResponse::envelope(service.add(request.json()));
        response.headerDelayMs = 150;
        return response;
    });
    QElapsedTimer clock;
    clock.start();
    editor->save();
    EXPECT_TRUE(editor->busy());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(editor->isVisible()) << "Escape does nothing while submitting";
    ASSERT_TRUE(waitUntil([&] { return editor->noticeText() == t("connectionCreateSuccess"); }));
    const qint64 savedAt = clock.elapsed();
    EXPECT_TRUE(editor->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 5000));
    EXPECT_GE(clock.elapsed() - savedAt, 800);

    const Json body = fake.requests("POST", "/api/v1/ssh/create_connection").back().json();
    EXPECT_EQ(body["connectionName"], "web");
    EXPECT_EQ(body["host"], "web.example.org");
    EXPECT_FALSE(body.contains("password"));
    EXPECT_EQ(stored(store->connections().at(0).id)->password, "s3cret");

    // Idle again: Escape closes.
    editor->openFor(std::nullopt);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(EditorTest, FailedSaveShowsTheRegistryErrorAndStaysOpen)
{
    fake.route(
        "POST", "/api/v1/ssh/create_connection", FakeResponse::envelope(nullptr, "409", "Name already used"));
    editor->openFor(std::nullopt);
    fill("n", "h", "u", "pw");
    editor->save();
    ASSERT_TRUE(waitUntil([&] { return !editor->busy() && !editor->bannerText().isEmpty(); }));
    EXPECT_EQ(editor->bannerText(), "Name already used");
    EXPECT_TRUE(editor->isVisible());
}

// A secret the vault cannot store: the dialog stays open and says what became of the
// profile; saving again once the vault works never leaves two profiles.
TEST_F(EditorTest, ASecretTheVaultRefusesKeepsTheDialogOpenAndSavingAgainMakesOneProfile)
{
    const QString keyringError = "Platform failure: the keyring is locked";
    struct Case
    {
        const char *what;
        bool undoRefused;
        const char *messageKey;
        const char *titleKey; // after the failed save
    };
    for (const Case &c :
        { Case { "create undone", false, "connectionNotCreatedCredential", "sshModalCreateTitle" },
            Case { "undo refused", true, "connectionSavedWithoutCredential", "sshModalEditTitle" } }) {
        service.records = Json::array();
        if (c.undoRefused) // the cases run in this order: the service's own deletion first
            fake.route(
                "POST", "/api/v1/ssh/delete_connection", FakeResponse::envelope(nullptr, "500", "busy"));
        keyring.setWriteError(keyringError);
        editor->openFor(std::nullopt);
        fill("web", "web.example.org", "deploy", "s3cret");
        editor->save();
        ASSERT_TRUE(waitUntil([&] { return !editor->busy() && !editor->bannerText().isEmpty(); })) << c.what;
        EXPECT_EQ(editor->bannerText(), language.t(c.messageKey, { { "error", keyringError } })) << c.what;
        EXPECT_TRUE(editor->isVisible()) << c.what;
        EXPECT_EQ(editor->windowTitle(), t(c.titleKey)) << c.what;

        keyring.setWriteError({});
        editor->save();
        ASSERT_TRUE(waitUntil([&] { return !editor->isVisible(); }, 5000)) << c.what;
        ASSERT_EQ(service.records.size(), 1u) << c.what;
        const QString id = fromStd(service.records[0]["connectionId"]);
        EXPECT_EQ(stored(id)->password, "s3cret") << c.what;
        EXPECT_TRUE(keyring.secret("org.corvane.vault", "ssh-credentials").contains(id.toUtf8())) << c.what;
    }
}

TEST_F(EditorTest, KeyFromAFileFillsTheFieldOrSaysWhyNot)
{
    editor->openFor(std::nullopt);
    editor->privateKeyMethodButton()->click();
    const QByteArray key
        = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE=\n-----END OPENSSH PRIVATE KEY-----\n";
    EXPECT_TRUE(editor->loadKeyFile(writeFile("id_ed25519", key)));
    EXPECT_EQ(editor->privateKeyField()->toPlainText(), QString::fromUtf8(key).trimmed()) << "lines kept";

    EXPECT_FALSE(editor->loadKeyFile(writeFile("id_ed25519.pub", "ssh-ed25519 AAAAC3Nza user@host\n")));
    EXPECT_FALSE(editor->loadKeyFile(writeFile("big", QByteArray(100 * 1024, 'A'))));
    EXPECT_FALSE(editor->loadKeyFile(dir.filePath("missing")));
    EXPECT_EQ(editor->privateKeyField()->toPlainText(), QString::fromUtf8(key).trimmed())
        << "a bad file changes nothing";

    editor->setKeyFilePicker(
        [&](QWidget *) { return writeFile("putty.ppk", "PuTTY-User-Key-File-3: ssh-ed25519\n"); });
    for (QPushButton *button : editor->findChildren<QPushButton *>())
        if (button->text() == t("privateKeyFromFile"))
            button->click();
    EXPECT_TRUE(editor->privateKeyField()->toPlainText().startsWith("PuTTY-User-Key-File-3"));
}

TEST_F(EditorTest, EveryControlHasAnAccessibleNameAndFieldsHaveBuddies)
{
    service.add({});
    fetch();
    editor->openFor("c1");
    EXPECT_EQ(unnamedControls(editor), QStringList());
    for (QWidget *field : { static_cast<QWidget *>(editor->nameField()),
             static_cast<QWidget *>(editor->hostField()), static_cast<QWidget *>(editor->usernameField()),
             static_cast<QWidget *>(editor->passwordField()) }) {
        bool hasBuddy = false;
        for (QLabel *label : editor->findChildren<QLabel *>())
            hasBuddy |= label->buddy() == field;
        EXPECT_TRUE(hasBuddy) << qPrintable(field->accessibleName());
    }
}
