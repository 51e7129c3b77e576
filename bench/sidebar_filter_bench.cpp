// Filtering the connection list on a keystroke with 10000 connections in the registry:
// the model's filter plus a synchronous repaint of the visible rows, per keystroke, as
// the median over a typed word and its deletion. Also the resident memory the sidebar
// adds over the registry for 1000 and for 10000 connections (it should not grow with
// the count: rows are laid out and painted only in view).
//
//     build/bench/bench_sidebar_filter [connections]

#include "client/core/api/ServiceClient.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/sidebar/ConnectionListModel.h"
#include "client/sessions/sidebar/ConnectionListPane.h"
#include "client/sessions/sidebar/ConnectionListView.h"
#include "client/sessions/sidebar/WorkspaceSidebar.h"
#include "tests/support/FakeService.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QElapsedTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

struct NoTokens : api::AccessTokenStorage
{
    Task<api::TokenStorageResult> load() override
    {
        co_return api::TokenStorageResult { true, QString("t"), {} };
    }
    Task<api::TokenStorageResult> save(const QString &) override { co_return api::TokenStorageResult {}; }
    Task<api::TokenStorageResult> erase() override { co_return api::TokenStorageResult {}; }
};

long residentKb()
{
#ifdef __GLIBC__
    // Freed heap goes back first, so that the figure is what is still held, not what a
    // reply's parse once took.
    malloc_trim(0);
#endif
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

Json connections(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({ { "connectionId", "id-" + std::to_string(i) },
            { "connectionName", "node-" + std::to_string(i) },
            { "host",
                "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "."
                    + std::to_string(i % 256) },
            { "port", 22 }, { "username", i % 3 ? "ops" : "root" }, { "authType", 1 },
            { "status", i % 9 == 0 ? 1 : 0 } });
    return list;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("storage.sqlite"));
    LanguageStore language(&storage);
    ThemeStore theme(&storage);
    NoTokens tokens;
    test::FakeService fake;
    api::ServiceClient client(&storage, &tokens, &language, [](const QUrl &) { return true; });
    client.saveServerBaseUrl(fake.baseUrl());
    test::await(client.restore());

    auto run = [&](int n, bool report) {
        fake.route("GET", "/api/v1/ssh/connection_list", test::FakeResponse::envelope(connections(n)));
        ConnectionStore store(&client, nullptr, &storage, &language, nullptr);
        test::await(store.fetchConnections());
        const long before = residentKb();
        QWidget window;
        window.resize(1180, 760);
        auto *sidebar = new WorkspaceSidebar(&store, &language, &theme, nullptr, &window);
        sidebar->setFixedHeight(760);
        window.show();
        test::waitUntil([&] { return !store.loading(); });
        auto *pane = sidebar->connectionList();
        auto *viewport = pane->view()->viewport();
        viewport->repaint();
        const long after = residentKb();

        // Type a word and delete it again, one keystroke at a time.
        const QString word = QStringLiteral("node-12");
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            QString typed;
            auto keystroke = [&](const QString &text) {
                QElapsedTimer timer;
                timer.start();
                pane->searchField()->setText(text);
                viewport->repaint();
                times.push_back(timer.nsecsElapsed() / 1e6);
            };
            for (QChar c : word)
                keystroke(typed += c);
            while (!typed.isEmpty()) {
                typed.chop(1);
                keystroke(typed);
            }
        }
        if (report) {
            std::printf("connections: %d\n", n);
            std::printf(
                "keystroke (filter + repaint of visible rows): median %.2f ms, max %.2f ms over %zu\n",
                median(times), *std::max_element(times.begin(), times.end()), times.size());
        }
        // The sidebar refreshes the registry when first shown, so part of the growth above is
        // the registry's own; taking the sidebar away again, with the registry as it is now,
        // leaves what the sidebar itself holds.
        delete sidebar;
        QCoreApplication::processEvents();
        const long without = residentKb();
        std::printf("sidebar resident memory over the registry, %d connections: %ld KiB (of which the "
                    "sidebar itself: %ld KiB)\n",
            n, after - before, after - without);
    };
    run(1000, false);
    run(count, true);
    return 0;
}
