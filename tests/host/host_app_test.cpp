/*
 * Runs the whole application start with recording hooks in place of the real services, and tests
 * the main window by itself. The hook steps come first, then the client loader, then the event
 * loop until the window closes; runApplication returns the exit code. All tests share the one
 * QApplication behind qApp, so each run has to leave no window behind for the next.
 */
#include "host/HostApplication.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace corvane::host;

namespace {

const StaticConfig &config()
{
    static const StaticConfig built = buildStaticConfig();
    return built;
}

// Searches the live top-level widgets, so it needs no handle from the application and can also
// show that the window has been destroyed. The result is not owned and is null when there is no
// such window.
MainWindow *mainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

} // namespace

// The hook runs after the window exists and before the client is loaded; the client's
// view ends up in a visible window of the table's size.
TEST(HostApplication, StartsInOrderAndEndsWhenTheWindowCloses)
{
    QStringList order;
    RunOptions options;
    // An empty StepError means success and one with a text means failure. The log entry depends on
    // whether the window can be found at this moment, which pins down the order.
    options.hook.addProcessService = [&](const StaticConfig &) {
        order << (mainWindow() ? "process service, window exists" : "process service, no window");
        return StepError {};
    };
    options.hook.addUpdateService = [&](const StaticConfig &c) {
        order << QStringLiteral("update service, %1 feeds").arg(c.updates.endpoints.size());
        return StepError {};
    };
    options.hook.selectCredentialStore = [&](const StaticConfig &) {
        order << "credential store (fails quietly)";
        // Unlike a failure in the two steps before it, this one does not stop the start: "client"
        // still follows in the log and the exit code is 0.
        return StepError { "no secret service" };
    };
    options.loadClient = [&](HostContext &host) {
        order << "client";
        auto *view = new QLabel(QStringLiteral("client view"));
        // The window takes ownership of the view, so it is not deleted here.
        host.window.setCentralWidget(view);
        // Close the window once it is up: the loop, and run, must end.
        MainWindow *window = &host.window;
        // A zero timer fires only once the event loop runs, and by then the window must be
        // visible. Passing the window as context drops the call if the window is destroyed first.
        QTimer::singleShot(0, window, [window] {
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(window->size(), QSize(1180, 760));
            EXPECT_EQ(window->minimumSize(), QSize(900, 600));
            EXPECT_EQ(window->windowTitle(), "Corvane Desktop");
            // 400x300 is below the minimum in both directions, so both are raised, to 900x600.
            window->resize(400, 300);
            EXPECT_EQ(window->size(), QSize(900, 600)) << "never below the minimum";
            window->close();
        });
        // A bare object is enough as the client, since the view already belongs to the window.
        return std::make_unique<QObject>();
    };
    const int code = runApplication(*qApp, config(), options);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(order,
        (QStringList { "process service, window exists", "update service, 0 feeds",
            "credential store (fails quietly)", "client" }));
    EXPECT_EQ(mainWindow(), nullptr) << "the window is gone when run returns";
}

TEST(HostApplication, AFailingHookStepStopsWithExitCode101)
{
    // First the process service fails, then the update service. Either way neither the credential
    // step nor the client loader may run, so both set the same flag.
    for (int failing : { 1, 2 }) {
        RunOptions options;
        bool later = false;
        options.hook.addProcessService = [&](const StaticConfig &) {
            return failing == 1 ? StepError { "no process service" } : StepError {};
        };
        options.hook.addUpdateService = [&](const StaticConfig &) {
            return failing == 2 ? StepError { "bad update settings" } : StepError {};
        };
        options.hook.selectCredentialStore = [&](const StaticConfig &) {
            later = true;
            return StepError {};
        };
        options.loadClient = [&](HostContext &) {
            later = true;
            return std::make_unique<QObject>();
        };
        // The capture must be closed by GetCapturedStderr before the checks, or their own messages
        // would go into it as well.
        testing::internal::CaptureStderr();
        const int code = runApplication(*qApp, config(), options);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 101);
        EXPECT_FALSE(later);
        EXPECT_NE(written.find("error while setting up the application: "), std::string::npos) << written;
        EXPECT_NE(
            written.find(failing == 1 ? "no process service" : "bad update settings"), std::string::npos);
    }
}

TEST(MainWindow, CentredAndTakesFileDropsNobodyElseTook)
{
    MainWindow window(config().window);
    window.present();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.geometry().center(), screen.center());
    EXPECT_TRUE(window.acceptDrops());

    // Attached before the drop, because a spy records only signals sent after it was made.
    QSignalSpy dropped(&window, &MainWindow::filesDropped);
    // Both events keep only a pointer to this data, so it has to outlive them. The web address in
    // the middle is there to be filtered out.
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://corvane.app/x"),
        QUrl::fromLocalFile("/tmp/dir") });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Events are sent in the order of a real drag, enter before drop. sendEvent delivers at once,
    // so the spy can be read without running an event loop.
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    ASSERT_EQ(dropped.size(), 1);
    // One signal carries both local files in their original order; the web address is left out
    // without spoiling the drop.
    EXPECT_EQ(dropped.at(0).at(0).value<QList<QUrl>>(),
        (QList<QUrl> { QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/dir") }));
}
