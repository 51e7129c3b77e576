// Screenshots of the sidebar and the editor in both languages, dark and light, at the
// window's two reference sizes. Runs only when CORVANE_SHOTS_DIR names a folder.

#include "SidebarFixture.h"

#include "client/ui/connections/ConnectionEditorDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QTabBar>

using namespace corvane;
using namespace corvane::test;

namespace {

class Shots : public SidebarFixture
{
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("CORVANE_SHOTS_DIR");
        if (folder.isEmpty())
            GTEST_SKIP() << "set CORVANE_SHOTS_DIR to take screenshots";
        QDir().mkpath(folder);
    }
    template<typename Scene> void eachVariant(const QString &name, Scene scene)
    {
        for (const char *lang : { "en-US", "zh-CN" })
            for (const char *themeName : { "dark", "light" })
                for (QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                    language.setLanguage(lang);
                    theme.setTheme(themeName);
                    const QPixmap shot = scene(size);
                    shot.save(QStringLiteral("%1/%2-%3-%4-%5x%6.png")
                                  .arg(folder, name, lang, themeName)
                                  .arg(size.width())
                                  .arg(size.height()));
                }
    }
    QPixmap sidebarShot(QSize size)
    {
        window = std::make_unique<QWidget>();
        window->setObjectName("workspace");
        window->resize(size);
        auto *layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        sidebar = new WorkspaceSidebar(store.get(), &language, &theme, &dialogs, window.get());
        layout->addWidget(sidebar);
        layout->addStretch();
        window->show();
        waitUntil([&] { return !store->loading(); });
        QCoreApplication::processEvents();
        return window->grab();
    }
    QString folder;
};

} // namespace

TEST_F(Shots, Sidebar)
{
    eachVariant("sidebar-empty", [&](QSize size) { return sidebarShot(size); });

    service.add({ { "connectionName", "web-prod-01" }, { "host", "10.0.1.11" }, { "username", "deploy" } });
    service.add({ { "connectionName", "db-primary" }, { "host", "10.0.2.21" }, { "port", 2222 },
        { "username", "postgres" }, { "jumpEnabled", true }, { "jumpConnectionId", "c1" } });
    service.add(
        { { "connectionName", "staging-box" }, { "host", "staging.example.com" }, { "username", "root" } });
    fetch();
    store->setConnectionGroup("c1", "Production");
    store->setConnectionGroup("c2", "Production");
    auto setStates = [&] {
        auto *s = store.get();
        const_cast<Connection *>(s->find("c1"))->status = ConnectionState::CONNECTED;
        const_cast<Connection *>(s->find("c2"))->status = ConnectionState::FAILED;
        const_cast<Connection *>(s->find("c3"))->status = ConnectionState::CONNECTING;
        s->selectConnection("c1");
    };
    eachVariant("sidebar-three", [&](QSize size) {
        QPixmap first = sidebarShot(size);
        setStates();
        sidebar->connectionList()->model()->setExpanded("c2", true);
        QCoreApplication::processEvents();
        return window->grab();
    });

    Json many = Json::array();
    for (int i = 0; i < 10000; ++i)
        many.push_back(
            { { "connectionId", "m" + std::to_string(i) }, { "connectionName", "node-" + std::to_string(i) },
                { "host", "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) }, { "port", 22 },
                { "username", "ops" }, { "authType", 1 }, { "status", i % 7 == 0 ? 1 : 0 } });
    service.records = many;
    fetch();
    eachVariant("sidebar-10000", [&](QSize size) { return sidebarShot(size); });
}

TEST_F(Shots, Editor)
{
    service.add({ { "connectionName", "bastion" }, { "host", "bastion.example.com" } });
    service.add({ { "connectionName", "app-server" }, { "host", "10.0.3.5" }, { "jumpEnabled", true },
        { "jumpConnectionId", "c1" } });
    fetch();
    window = std::make_unique<QWidget>();
    auto shot = [&](QSize size, const std::optional<QString> &id, int tab, bool errors) {
        auto *editor = new ConnectionEditorDialog(store.get(), &language, &theme, window.get());
        editor->resize(600, qMin(700, int(size.height() * 0.85)));
        editor->openFor(id);
        if (errors) {
            editor->hostField()->setText("10.0.0.8");
            editor->portField()->setText("70000");
            editor->save();
        }
        if (tab >= 0)
            editor->findChild<QTabBar *>()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        QPixmap pixmap = editor->grab();
        editor->deleteLater();
        return pixmap;
    };
    eachVariant("editor-new-basic", [&](QSize size) { return shot(size, std::nullopt, 0, false); });
    eachVariant("editor-new-auth", [&](QSize size) { return shot(size, std::nullopt, 1, false); });
    eachVariant("editor-edit-auth", [&](QSize size) { return shot(size, QString("c2"), 1, false); });
    eachVariant("editor-edit-advanced", [&](QSize size) { return shot(size, QString("c2"), 2, false); });
    eachVariant("editor-errors", [&](QSize size) { return shot(size, std::nullopt, -1, true); });
}
