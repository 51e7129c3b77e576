#include "ConfigWorker.h"

#include <QThread>

#include <exception>
#include <memory>

namespace corvane::host {

MaterializedConfig materializeStaticConfig(const std::function<StaticConfig()> &build, unsigned stackSize)
{
    MaterializedConfig result;
    QString error;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            result.config = build();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
    }));
    worker->setObjectName(QStringLiteral("config"));
    worker->setStackSize(stackSize);
    worker->start();
    // A thread that could not be created is neither running nor finished once start()
    // has returned (start() and the thread's exit take the same lock).
    if (!worker->isRunning() && !worker->isFinished()) {
        result.failure = QStringLiteral("unable to create thread with 8MiB stack");
        result.exitCode = kStartupFailureExitCode;
        return result;
    }
    worker->wait();
    if (!result.config) {
        result.failure
            = QStringLiteral("error: the generated application context failed during creation: ") + error;
        result.exitCode = kStartupFailureExitCode;
    }
    return result;
}

} // namespace corvane::host
