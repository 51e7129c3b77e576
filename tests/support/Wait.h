#pragma once

// Waiting in tests: run the event loop until a condition holds, with a bound, instead
// of sleeping for a fixed time.

#include "client/core/async/Task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace corvane::test {

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!condition())
            QThread::msleep(1);
    }
    return true;
}

// Runs the event loop until the task is done and returns its result (rethrowing its
// exception). Fails the calling test through the thrown error when the bound passes.
template<typename T> T await(Task<T> &task, int timeoutMs = 10000)
{
    if (!waitUntil([&] { return task.isDone(); }, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    return task.result();
}

template<typename T> T await(Task<T> &&task, int timeoutMs = 10000)
{
    return await(task, timeoutMs);
}

} // namespace corvane::test
