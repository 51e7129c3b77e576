// The file editor with a 5 MB text file, on the offscreen platform (or the display given):
//  - open: from the service's reply reaching the explorer store to the editor's first
//    painted page (and, as a counter, from the request to that paint);
//  - keystroke: from a key press in edit mode to the editor's repaint.
// Each repetition is one open or one keystroke; the medians are what count.
//
//     build/bench/bench_file_editor [--benchmark_repetitions=N]

#include "client/core/api/AccessTokenStorage.h"
#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/editor/CodeEditor.h"
#include "client/sessions/editor/FileWorkspace.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "tests/support/FakeService.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

// Times a code editor on a 5 MB source text handed out by a fake service. One Bench holds the
// service, the client, the explorer store and a shown window with the workspace. Signal handlers
// stamp replyAt and paintedAt on one shared clock; open() and keystroke() clear the stamps they
// need, trigger the work and wait for new ones. The registered functions pass the resulting
// seconds to the benchmark library as manual time, so the global bench pointer must be set before
// they run.
struct NoTokens : api::AccessTokenStorage
{
    Task<api::TokenStorageResult> load() override
    {
        co_return api::TokenStorageResult { true, QString("t"), {} };
    }
    // The value is dropped, so load() keeps answering with the same token.
    Task<api::TokenStorageResult> save(const QString &) override { co_return api::TokenStorageResult {}; }
    Task<api::TokenStorageResult> erase() override { co_return api::TokenStorageResult {}; }
};

// About 5 MB of TypeScript-like source.
QString source()
{
    QString text;
    int i = 0;
    while (text.size() < 5 * 1024 * 1024) {
        // arg() replaces every %1 at once: block 7 gets handler7, request 7, id 7 and item-7, so
        // the blocks differ from each other.
        text += QStringLiteral("export function handler%1(request: Request): Response {\n"
                               "  // answers request %1 with a small JSON body\n"
                               "  const body = { id: %1, ok: true, name: \"item-%1\" };\n"
                               "  return new Response(JSON.stringify(body), { status: 200 });\n"
                               "}\n\n")
                    .arg(i++);
    }
    return text;
}

// Members are built in this order and destroyed in reverse: the stores come after the storage they
// point to, and the window goes before the stores its workspace uses.
struct Bench
{
    QTemporaryDir dir;
    LocalStorage storage { dir.filePath("storage.sqlite") };
    LanguageStore language { &storage };
    ThemeStore theme { &storage };
    SettingsStore settings { &storage };
    NoTokens tokens;
    test::FakeService fake;
    api::ServiceClient client { &storage, &tokens, &language, [](const QUrl &) { return true; } };
    files::FileService service { &client };
    files::FileExplorerStore explorer { &service, &storage };
    TerminalBindingStore binding;
    QWidget window;
    editor::FileWorkspace *workspace = nullptr;
    // Nanoseconds on clock; -1 means not seen yet, since 0 is a valid reading.
    qint64 replyAt = -1;
    qint64 paintedAt = -1;
    QElapsedTimer clock;

    Bench()
    {
        client.saveServerBaseUrl(fake.baseUrl());
        test::await(client.restore());
        const Json content = { { "content", toStd(source()) }, { "binary", false }, { "truncated", false },
            { "size", 5 * 1024 * 1024 } };
        fake.route("GET", "/api/v1/ssh/file/content", test::FakeResponse::envelope(content));
        clock.start();
        // Connected before the editor: it runs first, as the reply lands in the store.
        QObject::connect(&explorer, &files::FileExplorerStore::tabsChanged, [this] {
            // A tab that is still loading is skipped, so the stamp marks the first change that
            // finds the first tab loaded.
            const auto &tabs = explorer.openTabs();
            if (replyAt < 0 && !tabs.isEmpty() && !tabs.first().loading)
                replyAt = clock.nsecsElapsed();
        });
        window.resize(1180, 760);
        workspace
            = new editor::FileWorkspace(&explorer, &language, &theme, &settings, nullptr, &binding, &window);
        workspace->setGeometry(window.rect());
        QObject::connect(workspace->editor(), &QsciScintillaBase::SCN_PAINTED, [this] {
            if (paintedAt < 0)
                paintedAt = clock.nsecsElapsed();
        });
        window.show();
        // The condition never holds, so this waits out the whole 50 ms and keeps the window's
        // first paints out of the measurements.
        test::waitUntil([] { return false; }, 50);
    }

    // One open; returns (reply to paint, request to paint) in seconds.
    std::pair<double, double> open()
    {
        // With the old tab still there, already loaded, the next tabsChanged would be taken for
        // the reply.
        explorer.closeAllTabs();
        QCoreApplication::processEvents();
        // Cleared only after the pending events have run, or a repaint caused by closing the tabs
        // could leave its stamp here.
        replyAt = -1;
        paintedAt = -1;
        const qint64 requestAt = clock.nsecsElapsed();
        explorer.openFile("c1", "/srv/big.ts", "big.ts").detach();
        // The paint of the loading page does not count: only one after the reply.
        test::waitUntil(
            [&] {
                // The paint handler fills only a negative stamp, so an early one must be cleared.
                // Request at 100 ms, loading page at 104, reply at 130: 104 is dropped, and a
                // paint at 160 gives 30 ms and 60 ms.
                if (replyAt >= 0 && paintedAt >= 0 && paintedAt < replyAt)
                    paintedAt = -1;
                return replyAt >= 0 && paintedAt >= replyAt;
            },
            30000);
        return { (paintedAt - replyAt) / 1e9, (paintedAt - requestAt) / 1e9 };
    }

    double keystroke()
    {
        // Without this the stamp of an earlier paint would end the wait at once.
        paintedAt = -1;
        const qint64 start = clock.nsecsElapsed();
        // The event has no key code, only the text to insert. sendEvent delivers it synchronously,
        // so the editor's handling of the key is inside the measured time.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(workspace->editor(), &press);
        test::waitUntil([&] { return paintedAt >= 0; }, 5000);
        return (paintedAt - start) / 1e9;
    }
};

// The registered functions receive only the benchmark state, so they reach the fixture through
// this pointer to main's local instance.
Bench *bench = nullptr;

void openFile(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        const auto [replyToPaint, requestToPaint] = bench->open();
        state.SetIterationTime(replyToPaint);
        total += requestToPaint;
    }
    // The sum is in seconds: with one iteration of 0.06 s the counter shows 60.
    state.counters["request_to_paint_ms"] = total * 1000 / double(state.iterations());
}

void keystroke(benchmark::State &state)
{
    // A benchmark filter can select this case alone, and then no file has been opened yet.
    if (bench->explorer.openTabs().isEmpty())
        bench->open();
    bench->workspace->edit();
    bench->workspace->editor()->setCursorPosition(20, 10);
    // Repaints due to edit mode and the cursor move are handled here, before the timed key.
    QCoreApplication::processEvents();
    for (auto _ : state)
        state.SetIterationTime(bench->keystroke());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    Bench instance;
    bench = &instance;
    // One iteration per repetition makes each open a sample of its own, so the median is taken
    // over 15 opens and not over averages.
    benchmark::RegisterBenchmark("open_5MB_reply_to_first_paint", openFile)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(15)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("keystroke_to_repaint_5MB", keystroke)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(60)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
