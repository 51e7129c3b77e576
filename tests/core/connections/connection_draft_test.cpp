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
