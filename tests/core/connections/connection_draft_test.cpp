// The editor's workflow without any widget: what the dialog shows comes from here.

#include "ConnectionFixture.h"

#include "client/core/connections/ConnectionDraft.h"

using namespace corvane;
using namespace corvane::test;
using Field = ConnectionForm::Field;
using Tab = ConnectionForm::Tab;

namespace {

class ConnectionDraftTest : public ConnectionFixture
{
protected:
    ConnectionDraftTest()
    {
        fake.route("POST", "/api/v1/ssh/test_connection", FakeResponse::envelope(nullptr));
        draft.setCloseDelay(0);
        QObject::connect(&draft, &ConnectionDraft::tabRequested, [this](Tab tab) { tabs.push_back(tab); });
        QObject::connect(&draft, &ConnectionDraft::finished, [this] { ++finished; });
    }
    void fill()
    {
        draft.form().name = "web";
        draft.form().host = "web.example.org";
        draft.form().username = "deploy";
        draft.form().password = "s3cret";
    }

    ConnectionDraft draft { store.get() };
    std::vector<Tab> tabs;
    int finished = 0;
};

} // namespace

TEST_F(ConnectionDraftTest, ValidatesTestsAndSavesWithoutAView)
{
    draft.open(std::nullopt);
    await(draft.save());
    EXPECT_EQ(draft.errors().value(Field::Name), "connectionNameRequired");
    EXPECT_EQ(tabs, std::vector<Tab> { Tab::Basic });
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/create_connection"), 0);

    fill();
    await(draft.test());
    EXPECT_TRUE(draft.errors().isEmpty());
    EXPECT_EQ(draft.notice().text, t("connectionTestSuccess"));
    EXPECT_EQ(fake.requests("POST", "/api/v1/ssh/test_connection").back().json()["password"], "s3cret");

    await(draft.save());
    EXPECT_EQ(draft.notice().text, t("connectionCreateSuccess"));
    EXPECT_FALSE(draft.notice().error);
    EXPECT_EQ(draft.form().password, "") << "the secret is in the vault, not in the form";
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_EQ(stored(store->connections().at(0).id)->password, "s3cret");
}

// A late answer belongs to the opening that asked: after the draft was opened again, it
// changes nothing of the new opening's state and closes nothing.
TEST_F(ConnectionDraftTest, AResultOfAnEarlierOpeningIsDropped)
{
    // The first answer comes while the second save still waits for its own.
    int creates = 0;
    fake.route("POST", "/api/v1/ssh/create_connection", [&](const RecordedRequest &request) {
        FakeResponse response = FakeResponse::envelope(service.add(request.json()));
        response.headerDelayMs = ++creates == 1 ? 50 : 1000;
        return response;
    });
    draft.open(std::nullopt);
    fill();
    Task<void> saving = draft.save();
    EXPECT_TRUE(draft.submitting());
    draft.open(std::nullopt);
    EXPECT_FALSE(draft.busy());
    fill();
    Task<void> again = draft.save(); // the new opening's own save, still running below
    await(saving);
    EXPECT_TRUE(draft.submitting()) << "the earlier save does not end this one";
    EXPECT_EQ(draft.notice().text, "");
    await(again);
    EXPECT_EQ(draft.notice().text, t("connectionCreateSuccess"));
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1) << "only the new opening's save closes";
}

// A key with a passphrase: the test asks for it (hidden while typed), asks again when it
// was wrong, and then passes; cancelled, the notice keeps the service's words.
TEST_F(ConnectionDraftTest, TestingAnEncryptedKeyAsksForItsPassphrase)
{
    fake.route("POST", "/api/v1/ssh/test_connection", [](const RecordedRequest &request) {
        const Json body = request.json();
        if (!body.contains("passphrase"))
            return FakeResponse::envelope(nullptr, "SSH_KEY_PASSPHRASE_REQUIRED",
                "The private key is protected by a passphrase (deploy@web.example.org:22). Enter it to "
                "connect.");
        if (body["passphrase"] != "open sesame")
            return FakeResponse::envelope(nullptr, "SSH_KEY_PASSPHRASE_WRONG",
                "The passphrase does not open the private key for deploy@web.example.org:22.");
        return FakeResponse::envelope(nullptr);
    });
    draft.open(std::nullopt);
    fill();
    draft.form().method = ConnectionForm::Method::PrivateKey;
    draft.form().privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----";
    dialogs.promptAnswers = { QString("wrong"), QString("open sesame") };
    await(draft.test());
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_TRUE(dialogs.prompts[0].masked && dialogs.prompts[1].masked);
    EXPECT_EQ(dialogs.prompts[0].message,
        language.t(QStringLiteral("keyPassphrasePrompt"), { { "label", "web" } }));
    EXPECT_EQ(
        dialogs.prompts[1].message, language.t(QStringLiteral("keyPassphraseWrong"), { { "label", "web" } }));
    EXPECT_EQ(draft.notice().text, t("connectionTestSuccess"));
    EXPECT_FALSE(draft.notice().error);

    dialogs.promptAnswers = { std::nullopt };
    await(draft.test());
    EXPECT_TRUE(draft.notice().error);
    EXPECT_TRUE(draft.notice().text.startsWith("The private key is protected by a passphrase"))
        << draft.notice().text.toStdString();
}
