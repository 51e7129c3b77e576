// Start to first painted window: runs the program's own start-up (the same run routine
// and client as the executable), and when the main window has painted its first frame
// prints how long that took since CORVANE_BENCH_T0 (ns since the epoch, set by the
// caller just before starting this process, so loading the libraries counts too), then
// quits. bench/startup.sh runs it several times and takes the median.

#include "host/DefaultClient.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

qint64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// Watches every widget: the window itself gets no paint event when opaque views cover
// it all, so the first paint of anything in it is what counts.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget *window, QObject *parent)
        : QObject(parent)
        , m_window(window)
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && !m_seen && widget && widget->window() == m_window) {
            m_seen = true;
            // Queued: runs once this frame is painted and flushed to the window.
            QTimer::singleShot(0, this, [] {
                const qint64 t0 = qEnvironmentVariable("CORVANE_BENCH_T0").toLongLong();
                std::printf("first_paint_ms %.1f\n", t0 > 0 ? (nowNs() - t0) / 1e6 : -1.0);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *m_window;
    bool m_seen = false;
};

} // namespace

int main(int argc, char **argv)
{
    corvane::host::RunOptions options;
    options.loadClient = [](corvane::host::HostContext &host) {
        auto client = corvane::host::loadDefaultClient(host);
        qApp->installEventFilter(new FirstPaint(&host.window, client.get()));
        return client;
    };
    return corvane::host::run(argc, argv, options);
}
