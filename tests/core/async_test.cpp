/*
 * Checks when a coroutine task runs and resumes, where its exceptions end up and what happens when
 * an object it waits on is destroyed. A task runs at the call up to its first suspension and goes
 * on from the event loop, so tests start it, trigger a timer, signal or reply, and let await or
 * waitUntil run the loop. Results and exceptions stay in the task until someone awaits it or asks
 * for its result.
 */
#include "Emitter.h"
#include "client/core/async/Awaiters.h"
#include "client/core/async/Task.h"
#include "tests/support/Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;
using corvane::test::await;
using corvane::test::waitUntil;

namespace {

Task<int> delayed(int value, int ms, std::vector<int> *order)
{
    co_await delay(ms);
    order->push_back(value);
    co_return value;
}

Task<int> failing()
{
    // Suspends first, so that the exception is thrown after a resume from the event loop and not
    // during the call itself.
    co_await delay(1);
    throw std::runtime_error("boom");
}

Task<int> addUp(std::vector<int> *order)
{
    // Both children are started before the first co_await, so their timers run side by side. The 1
    // ms one pushes 2 first, then the 30 ms one pushes 1; the result is 1 * 10 + 2 = 12.
    auto slow = delayed(1, 30, order);
    auto fast = delayed(2, 1, order);
    const int b = co_await fast;
    const int a = co_await slow;
    co_return a * 10 + b;
}

} // namespace

TEST(Task, StartsEagerlyAndRunsUntilFirstSuspension)
{
    bool started = false;
    // The lambda is kept in a variable because a coroutine reaches captures through the lambda
    // object, which must therefore outlive the task.
    auto body = [&]() -> Task<void> {
        started = true;
        co_await delay(1);
    };
    auto task = body();
    EXPECT_TRUE(started);
    EXPECT_FALSE(task.isDone());
    await(task);
}

TEST(Task, ResumesInTimerOrderAndAwaitsChildren)
{
    std::vector<int> order;
    auto task = addUp(&order);
    EXPECT_EQ(await(task), 12);
    EXPECT_EQ(order, (std::vector<int> { 2, 1 }));
}

TEST(Task, ExceptionPropagatesToTheAwaiter)
{
    auto outer = []() -> Task<QString> {
        try {
            co_await failing();
        } catch (const std::runtime_error &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    EXPECT_EQ(await(outer()), QStringLiteral("boom"));
}

TEST(Task, AwaitingAFinishedTaskResumesAtOnce)
{
    auto ready = []() -> Task<int> { co_return 7; };
    auto task = ready();
    ASSERT_TRUE(task.isDone());
    auto outer = [&]() -> Task<int> { co_return (co_await task) + 1; };
    auto result = outer();
    EXPECT_TRUE(result.isDone()) << "no suspension expected for a finished task";
    EXPECT_EQ(result.result(), 8);
}

// Two coroutines waiting for one task: the first would never resume and its caller
// would hang without a word, so the second wait stops the program instead.
TEST(TaskDeathTest, ASecondCoroutineWaitingForATaskStopsTheProgram)
{
    // This style runs the test program anew for the child process instead of going on from a bare
    // fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto waitFor = [](Task<int> &task) -> Task<int> { co_return co_await task; };
    EXPECT_DEATH(
        {
            auto slow = []() -> Task<int> {
                // Keeps the task unfinished while both waits are set up. Waiting for a finished
                // task does not suspend, so there would be no conflict to detect.
                co_await delay(50);
                co_return 1;
            }();
            auto first = waitFor(slow);
            auto second = waitFor(slow);
        },
        "awaited by a second coroutine");
}

TEST(Task, DetachedTaskLogsAnEscapedException)
{
    QTest::ignoreMessage(QtWarningMsg, "[async] exception escaped a detached task: boom");
    bool done = false;
    auto body = [&]() -> Task<void> {
        co_await delay(1);
        // Set before the throw, as nothing after it would run.
        done = true;
        throw std::runtime_error("boom");
    };
    body().detach();
    EXPECT_TRUE(waitUntil([&] { return done; }));
    QCoreApplication::processEvents();
}

TEST(Task, DestroyedOwnerStopsTheCoroutineSilently)
{
    auto *owner = new QObject;
    bool ranOn = false;
    bool unwound = false;
    auto body = [&](QObject *self) -> Task<void> {
        struct Flag
        {
            bool *flag;
            ~Flag() { *flag = true; }
        } guard { &unwound };
        // Deleting self ends this wait: the task finishes with OwnerDestroyed, the next line is
        // not reached, and the destructor of guard sets unwound.
        co_await delay(5, self);
        ranOn = true;
    };
    auto task = body(owner);
    delete owner;
    EXPECT_TRUE(waitUntil([&] { return task.isDone(); }));
    EXPECT_FALSE(ranOn);
    EXPECT_TRUE(unwound) << "locals of the abandoned coroutine must be destroyed";
    EXPECT_THROW(task.result(), OwnerDestroyed);
}

TEST(Awaiters, SignalDeliversItsArguments)
{
    Emitter emitter;
    auto body = [&]() -> Task<QString> {
        auto [value, label] = co_await nextSignal(&emitter, &Emitter::fired);
        co_return label + QString::number(value);
    };
    // The task has to be started before the signal is emitted, since a signal sent while nobody is
    // connected is lost.
    auto task = body();
    emit emitter.fired(4, QStringLiteral("n"));
    EXPECT_EQ(await(task), QStringLiteral("n4"));
}

TEST(Awaiters, SenderDestroyedBeforeSignalEndsTheWait)
{
    auto *emitter = new Emitter;
    auto body = [&]() -> Task<void> { co_await nextSignal(emitter, &Emitter::fired); };
    auto task = body();
    delete emitter;
    // A destroyed sender can no longer emit, so without this exception the wait would never end.
    EXPECT_THROW(await(task), OwnerDestroyed);
}

TEST(Awaiters, NetworkReplyResumesWhenFinished)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
    });
    QNetworkAccessManager manager;
    auto body = [&]() -> Task<QByteArray> {
        QNetworkReply *reply = manager.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
        co_await finished(reply);
        // The deletion is left to the event loop, so the reply still exists for the readAll() that
        // follows.
        reply->deleteLater();
        co_return reply->readAll();
    };
    EXPECT_EQ(await(body()), QByteArray("ok"));
}
