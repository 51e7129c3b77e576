#include "SidebarFixture.h"

#include "client/sessions/sidebar/ConnectionFilter.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace corvane;
using namespace corvane::test;

namespace {

class SidebarTest : public SidebarFixture
{
protected:
    void addThree()
    {
        service.add({ { "connectionName", "web-01" }, { "host", "10.0.0.11" }, { "status", 1 } });
        service.add({ { "connectionName", "db-01" }, { "host", "10.0.0.21" } });
        service.add({ { "connectionName", "cache" }, { "host", "10.0.0.31" } });
    }
};

} // namespace

TEST(SidebarGroups, KeysFiltersAndAliases)
{
    using namespace sidebar;
    for (const auto &[given, key] : std::vector<std::pair<QString, QString>> { { "Default", "default" },
             { "  default ", "default" }, { "默认分组", "default" }, { "DEFAULT GROUP", "default" },
             { "", "default" }, { " Ops ", "Ops" } })
        EXPECT_EQ(groupKey(given), key) << qPrintable(given);
    EXPECT_EQ(normalizeGroupFilter("全部分组"), kAllGroups);
    EXPECT_EQ(normalizeGroupFilter("All groups"), kAllGroups);
    EXPECT_EQ(normalizeGroupFilter("Default group"), "default");
    EXPECT_EQ(normalizeGroupFilter("Lab"), "Lab");
}

TEST_F(SidebarTest, DefaultAliasesShareOneGroupAndTheListIsSortedByDisplayText)
{
    for (const char *group : { "Default", " default ", "默认分组", "Zeta", "Alpha" })
        service.add({ { "connectionName", group } });
    fetch();
    int i = 0;
    for (const char *group : { "Default", " default ", "默认分组", "Zeta", "Alpha" })
        store->setConnectionGroup(fromStd(service.records[i++]["connectionId"]), group);
    makeSidebar();
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model()->groupKeys(), QStringList({ "Alpha", "default", "Zeta" }));
    model()->setGroupFilter("Default group");
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(model()->index(0).data(ConnectionListModel::GroupTextRole).toString(), t("defaultGroup"));
}

TEST_F(SidebarTest, SearchLooksInNameHostUserAndGroup)
{
    addThree();
    fetch();
    store->setConnectionGroup("c3", "Production");
    makeSidebar();
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QLineEdit *search = sidebar->connectionList()->searchField();
    search->setText("prod");
    EXPECT_EQ(listedNames(), QStringList({ "cache" })) << "found by its group alone";
    search->setText(" 10.0.0.2 ");
    EXPECT_EQ(listedNames(), QStringList({ "db-01" }));
    search->setText("nothing like it");
    EXPECT_EQ(model()->rowCount(), 0);
    search->clear();
    EXPECT_EQ(model()->rowCount(), 3);
}

TEST_F(SidebarTest, RowClickSelectsOpensTheTerminalAndConnectsOnlyWhenNeeded)
{
    addThree();
    (*service.find("c3"))["status"] = 2;
    fetch();
    await(vault->saveConnectionCredential(
        "c2", vault::CredentialInput { 1, QString("pw"), std::nullopt, true }));
    makeSidebar();
    QSignalSpy opened(sidebar, &WorkspaceSidebar::openTerminalRequested);
    auto *pane = sidebar->connectionList();

    pane->activate("c3"); // connecting already
    EXPECT_EQ(store->currentConnectionId(), "c3");
    pane->activate("c1"); // connected
    pane->activate("c2");
    ASSERT_TRUE(waitUntil([&] { return state("c2") == ConnectionState::CONNECTED; }));
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/connect"), 1);
    EXPECT_EQ(fake.requests("POST", "/api/v1/ssh/connect").front().queryValue("connectionId"), "c2");
    ASSERT_EQ(opened.count(), 3);
    EXPECT_EQ(opened.at(2).at(0).toString(), "c2");

    // The same through the keyboard: Enter on the current row.
    auto *view = pane->view();
    view->setCurrentIndex(model()->index(0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(opened.count(), 4);
}

TEST_F(SidebarTest, RenamingTheGroupOfTheOnlyFilteredConnectionMovesTheFilter)
{
    addThree();
    fetch();
    store->setConnectionGroup("c2", "Lab");
    makeSidebar();
    window->show();
    auto *pane = sidebar->connectionList();
    model()->setGroupFilter("Lab");
    ASSERT_EQ(listedNames(), QStringList({ "db-01" }));

    pane->editGroup("c2");
    ASSERT_TRUE(pane->groupEditorField()->isVisible());
    EXPECT_EQ(pane->groupEditorField()->text(), "Lab");
    QTest::keyClick(pane->groupEditorField(), Qt::Key_Escape);
    EXPECT_FALSE(pane->groupEditorField()->isVisible());
    EXPECT_EQ(store->find("c2")->group, "Lab") << "Escape changes nothing";

    pane->editGroup("c2");
    pane->groupEditorField()->setText("  Staging ");
    QTest::keyClick(pane->groupEditorField(), Qt::Key_Return);
    EXPECT_EQ(store->find("c2")->group, "Staging");
    EXPECT_EQ(model()->groupFilter(), "Staging");
    EXPECT_EQ(listedNames(), QStringList({ "db-01" }));
    EXPECT_EQ(pane->groupFilter()->currentData().toString(), "Staging");
}

TEST_F(SidebarTest, DeleteAsksFirstNamingTheConnectionThenRunsWithARowSpinner)
{
    addThree();
    fetch();
    makeSidebar();
    fake.route("POST", "/api/v1/ssh/delete_connection", [this](const RecordedRequest &) {
        service.records.erase(service.records.begin() + 1);
        FakeResponse response = FakeResponse::envelope(nullptr);
        response.headerDelayMs = 100;
        return response;
    });
    auto *view = sidebar->connectionList()->view();
    const QString connectedId = model()->index(0).data(ConnectionListModel::IdRole).toString();
    ASSERT_EQ(state(connectedId), ConnectionState::CONNECTED);

    // Declined, from the Delete key and from the row's icon: nothing is deleted. The
    // question names the connection, and says when its session would close.
    dialogs.confirmAnswers = { false, false };
    view->setCurrentIndex(model()->index(1));
    QTest::keyClick(view, Qt::Key_Delete);
    emit view->partActivated(connectedId, ConnectionRowDelegate::Part::Delete);
    ASSERT_EQ(dialogs.confirms.size(), 2u);
    EXPECT_EQ(dialogs.confirms[0].message, "Delete db-01?");
    EXPECT_TRUE(dialogs.confirms[0].destructive);
    EXPECT_TRUE(dialogs.confirms[1].message.startsWith("web-01 is connected"));
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/delete_connection"), 0);
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(model()->deleting(), std::nullopt);

    // Confirmed: the row spins until the service has deleted it.
    dialogs.confirmAnswers = { true };
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_TRUE(model()->index(1).data(ConnectionListModel::DeletingRole).toBool());
    ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 2; }));
    EXPECT_EQ(model()->deleting(), std::nullopt);
    EXPECT_EQ(listedNames(), QStringList({ "web-01", "cache" }));
}

TEST_F(SidebarTest, FirstShowFetchesAndClosesLeftoverSessionsOnce)
{
    addThree();
    makeSidebar();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    EXPECT_EQ(fake.count("POST", "/api/v1/ssh/disconnect"), 1);
    EXPECT_EQ(state("c1"), ConnectionState::DISCONNECTED);
    window->hide();
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.count("GET", "/api/v1/ssh/connection_list"), 1);
}

TEST_F(SidebarTest, ExportNamesTheFileByTheUtcDateAndImportReportsTheCounts)
{
    addThree();
    fetch();
    makeSidebar();
    sidebar->setClock([] { return QDateTime(QDate(2026, 1, 5), QTime(23, 59), Qt::UTC); });
    EXPECT_EQ(sidebar->exportFileName(), "tolvern-connections-2026-01-05.json");

    const QString exported = dir.filePath("out.json");
    QString suggested;
    sidebar->setFilePicker({ [&](QWidget *, const QString &) { return dir.filePath("in.json"); },
        [&](QWidget *, const QString &, const QString &name) {
            suggested = name;
            return exported;
        } });
    sidebar->exportToFile();
    EXPECT_EQ(suggested, "tolvern-connections-2026-01-05.json");
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Json written = Json::parse(file.readAll().toStdString());
    Json expected = Json::parse(store->exportConnections().toStdString());
    written.erase("exportedAt");
    expected.erase("exportedAt");
    EXPECT_EQ(written, expected);

    for (const auto &[content, success, failed, problem] :
        std::vector<std::tuple<QByteArray, int, int, QString>> { { "not json at all", 0, 1, QString() },
            { R"([{"host": "h1", "username": "u"}, {"host": "h2"}])", 1, 1,
                language.t("importEntryInvalid", { { "index", "2" } }) } }) {
        QFile in(dir.filePath("in.json"));
        ASSERT_TRUE(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
        in.write(content);
        in.close();
        dialogs.alerts.clear();
        sidebar->importFromFile();
        ASSERT_TRUE(waitUntil([&] { return !dialogs.alerts.empty(); }));
        const QString done = language.t("importConnectionsDone",
            { { "success", QString::number(success) }, { "failed", QString::number(failed) } });
        EXPECT_EQ(dialogs.alerts[0].message, problem.isEmpty() ? done : done + "\n• " + problem);
    }
}

TEST_F(SidebarTest, EmptyLoadingAndErrorStates)
{
    makeSidebar();
    window->show();
    auto *pane = sidebar->connectionList();
    ASSERT_TRUE(waitUntil([&] { return !store->loading(); }));
    EXPECT_FALSE(pane->searchField()->isVisible()) << "no search without connections";
    auto labels = pane->findChildren<QLabel *>();
    auto shown = [&](const QString &text) {
        return std::any_of(
            labels.begin(), labels.end(), [&](QLabel *l) { return l->isVisible() && l->text() == text; });
    };
    EXPECT_TRUE(shown(t("noSshConnections")));

    addThree();
    fetch();
    EXPECT_TRUE(pane->searchField()->isVisible());
    fake.route("GET", "/api/v1/ssh/connection_list", FakeResponse::envelope(nullptr, "500", "service down"));
    fetch();
    EXPECT_TRUE(shown("service down"));
    auto *dismiss = pane->findChild<QWidget *>("sidebarError")->findChild<QToolButton *>();
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_EQ(store->error(), std::nullopt);
}

TEST_F(SidebarTest, OnlineBadgeNeedsAWideWindow)
{
    addThree();
    fetch();
    makeSidebar({ 1180, 760 });
    window->show();
    EXPECT_TRUE(sidebar->onlineBadgeVisible());
    window->resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sidebar->onlineBadgeVisible());
}

TEST_F(SidebarTest, FilePanesSlotInAndFollowThePreferredConnection)
{
    addThree();
    (*service.find("c1"))["status"] = 0;
    (*service.find("c3"))["status"] = 1;
    fetch();
    makeSidebar();
    auto *files = new QLabel("files pane");
    sidebar->setPane(WorkspaceSidebar::Tab::Files, files);
    std::optional<QString> explorer = "c2";
    sidebar->setExplorerHooks([&] { return explorer; }, [&](const QString &id) { explorer = id; });
    sidebar->setActiveTab(WorkspaceSidebar::Tab::Files);
    EXPECT_EQ(sidebar->pane(WorkspaceSidebar::Tab::Files), files);
    EXPECT_EQ(store->currentConnectionId(), "c3") << "the first connected one";
    EXPECT_EQ(explorer, "c3");
    EXPECT_EQ(sidebar->findChild<QLabel *>("sidebarTitle")->text(), t("fileTreeTab") + " — cache");
}

TEST_F(SidebarTest, EveryControlHasAnAccessibleName)
{
    addThree();
    fetch();
    makeSidebar();
    window->show();
    sidebar->connectionList()->editGroup("c1");
    EXPECT_EQ(unnamedControls(sidebar), QStringList());
    EXPECT_FALSE(model()->index(0).data(Qt::AccessibleTextRole).toString().isEmpty());
}
