// A directory of 20000 entries in the file tree pane: the time from the service's reply
// to the first painted tree (reading the reply into rows, storing the listing, rebuilding
// the rows, painting the visible ones), as the median of several runs, plus the rows
// the delegate painted (only those in view).
//
//     build/bench/bench_file_tree [entries]

#include "client/core/api/ServiceClient.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/files/ListingReader.h"
#include "client/sessions/files/panes/FileOperations.h"
#include "client/sessions/files/panes/FileTreeModel.h"
#include "client/sessions/files/panes/ui/FileTreePane.h"
#include "client/sessions/files/panes/ui/RemoteFileView.h"
#include "tests/support/FakeService.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

// Times how a file tree pane takes in one large directory listing from a fake service. main builds
// the reply once, then makes seven runs, each with a new store and pane. A run first decodes the
// reply body on its own, then navigates to the directory, while two treeChanged handlers, one
// connected before the pane exists and one after, start a clock and read it after a forced
// repaint. The medians of these times are printed at the end.
struct FixedToken : api::AccessTokenStorage
{
    Task<api::TokenStorageResult> load() override
    {
        co_return api::TokenStorageResult { true, QString("t"), {} };
    }
    // Nothing is kept: load() gives the same fixed token whatever is saved or erased.
    Task<api::TokenStorageResult> save(const QString &) override { co_return api::TokenStorageResult {}; }
    Task<api::TokenStorageResult> erase() override { co_return api::TokenStorageResult {}; }
};

// Every seventh entry, from 0 on, is a directory with no suffix and a null size; the others are
// .log files. Entry 7 is a directory, entry 8 is "entry-8.log" with size 296. A count of 20000
// gives 2858 directories and 17142 files.
Json listing(int count)
{
    Json items = Json::array();
    for (int i = 0; i < count; ++i) {
        Json item = Json::object();
        item["name"] = "entry-" + std::to_string(i) + (i % 7 ? ".log" : "");
        item["path"] = "/big/entry-" + std::to_string(i) + (i % 7 ? ".log" : "");
        item["directory"] = i % 7 == 0;
        item["size"] = i % 7 ? Json(i * 37) : Json(nullptr);
        items.push_back(item);
    }
    Json data = Json::object();
    data["rootPath"] = "/";
    data["homePath"] = "/big";
    data["currentPath"] = "/big";
    data["items"] = items;
    return data;
}

// Takes a copy because it sorts. The list must not be empty; seven values give the fourth
// smallest, and an even count gives the upper of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, which picks the platform plugin when it is constructed. A
    // platform already set in the environment is kept.
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // An argument that is not a number becomes 0, which makes an empty listing.
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("storage.sqlite"));
    LanguageStore language(&storage);
    ThemeStore theme(&storage);
    FixedToken tokens;
    test::FakeService fake;
    test::ScriptedDialogs dialogs;
    api::ServiceClient client(&storage, &tokens, &language, [](const QUrl &) { return true; });
    client.saveServerBaseUrl(fake.baseUrl());
    test::await(client.restore());
    const Json data = listing(count);
    Json envelope = Json::object();
    envelope["code"] = "0000";
    envelope["info"] = "ok";
    envelope["data"] = data;
    // Serialized once, outside the runs, so that building the JSON is in none of the times. The
    // same bytes feed the route and the separate decoding below.
    const QByteArray body = dumpJsonUtf8(envelope);
    fake.route("GET", "/api/v1/ssh/file/tree", test::FakeResponse::raw(body, "application/json"));
    fake.route("GET", "/api/v1/ssh/connection_list",
        test::FakeResponse::envelope(
            Json::array({ { { "connectionId", "c1" }, { "connectionName", "big" }, { "host", "10.0.0.1" },
                { "port", 22 }, { "username", "root" }, { "authType", 1 }, { "status", 1 } } })));
    ConnectionStore connections(&client, nullptr, &storage, &language, nullptr);
    test::await(connections.fetchConnections());
    files::FileService service(&client);

    std::vector<double> parse, paint, total;
    int painted = 0;
    for (int run = 0; run < 7; ++run) {
        // The reply's body as the service client reads it.
        QElapsedTimer timer;
        timer.start();
        files::ListingReply decoded;
        // A body that cannot be read ends the program with status 1 and no report.
        if (!files::readListingReply(body, decoded))
            return 1;
        parse.push_back(timer.nsecsElapsed() / 1e6);

        // A new store for each run starts without the listing the run before it loaded.
        files::FileExplorerStore store(&service, &storage);
        files::FileOperations operations(&store, &dialogs, &language, nullptr);
        QElapsedTimer sinceStored;
        // Connected before the pane, so the clock starts before the pane hears of it.
        QObject::connect(&store, &files::FileExplorerStore::treeChanged, [&] {
            // Signals sent while the root is still loading do not start the clock; it stays
            // invalid until the first one that finds the listing in place.
            if (!store.loadingRoot("c1"))
                sinceStored.start();
        });
        files::FileTreePane pane({ &connections, &store, &operations, &language, &theme, &dialogs });
        pane.resize(300, 720);
        pane.show();
        // Direct connections run in the order they were made, so this handler comes after those
        // the pane made on the signal while it was constructed.
        QObject::connect(&store, &files::FileExplorerStore::treeChanged, [&] {
            if (store.loadingRoot("c1") || !sinceStored.isValid())
                return;
            // repaint() paints before it returns, so the clock is read after the painting;
            // update() would only queue it.
            pane.view()->viewport()->repaint();
            paint.push_back(sinceStored.nsecsElapsed() / 1e6);
        });
        QElapsedTimer whole;
        whole.start();
        test::await(store.navigateToPath("c1", "/big"));
        total.push_back(whole.nsecsElapsed() / 1e6);
        // The model's row count, overwritten by each run, so the report shows that of the last
        // one.
        painted = pane.model()->rowCount();
        (void)decoded;
    }
    // The reply to first paint figure adds two medians: 12 ms of parsing and 30 ms to the painted
    // tree print as 42 ms. It is not the median of each run's own sum.
    std::printf(
        "=> %d entries: reply parsed in %.1f ms (median), listing stored to first painted tree %.1f ms, "
        "reply to first paint %.1f ms; request to painted tree over loopback %.1f ms; %d rows in the model\n",
        count, median(parse), median(paint), median(parse) + median(paint), median(total), painted);
    return 0;
}
