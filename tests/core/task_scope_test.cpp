#include "Emitter.h"
#include "client/core/async/Awaiters.h"
#include "client/core/async/TaskScope.h"
#include "tests/support/Wait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace corvane;
using corvane::test::await;
using corvane::test::waitUntil;

namespace {

// A host that takes requests and never answers them.
class SilentServer
{
public:
    SilentServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests;
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())); }

    QTcpServer server;
    int requests = 0;
};

// The service side of a request: the token aborts the reply, and the outcome is left
// where the test can read it after the caller is gone.
Task<QString> fetch(QNetworkAccessManager *manager, QUrl url, api::CancelToken cancel,
    std::shared_ptr<std::optional<QString>> outcome)
{
    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    QObject::connect(cancel.get(), &api::AbortController::aborted, reply, &QNetworkReply::abort);
    if (cancel->isAborted())
        reply->abort();
    co_await finished(reply);
    reply->deleteLater();
    outcome->emplace(reply->error() == QNetworkReply::OperationCanceledError ? QStringLiteral("cancelled")
                                                                             : QString(reply->readAll()));
    co_return **outcome;
}

// An owner as a pane is one: its tasks write to its members after every wait, so a
// continuation that ran after its deletion is a use-after-free (AddressSanitizer).
class Owner
{
public:
    TaskScope scope;
    QStringList seen;
    api::CancelToken lastToken;
    std::function<void()> afterFirstStep;

    // Fetches until `rounds` replies came back, recording each.
    Task<void> fetchRounds(QNetworkAccessManager *manager, QUrl url, int rounds,
        std::shared_ptr<std::optional<QString>> outcome, int *linesAfterLastWait)
    {
        const ScopeRef ref = scope.ref();
        for (int i = 0; i < rounds; ++i) {
            lastToken = ref.newToken();
            outcome->reset();
            auto request = fetch(manager, url, lastToken, outcome);
            const QString body = co_await ref.wait(std::move(request));
            seen.append(body);
        }
        ++*linesAfterLastWait;
    }

    // Waits twice; between the two waits it hands control to `afterFirstStep`, which may
    // delete the owner.
    Task<void> twoSteps(int *linesAfterLastWait)
    {
        const ScopeRef ref = scope.ref();
        co_await ref.wait(delay(1));
        seen.append(QStringLiteral("first"));
        // A copy: the owner's own member goes with the owner.
        if (const std::function<void()> step = afterFirstStep)
            step(); // may delete this
        co_await ref.wait(delay(1));
        seen.append(QStringLiteral("second"));
        ++*linesAfterLastWait;
    }
};

Task<int> valueAfter(int ms, int value)
{
    co_await delay(ms);
    co_return value;
}

Task<int> throwsAfter(int ms)
{
    co_await delay(ms);
    throw std::runtime_error("refused");
}

} // namespace

TEST(TaskScope, OwnerDestroyedWhileAwaitingAReplyEndsTheTaskAndStopsTheRequest)
{
    SilentServer host;
    QNetworkAccessManager manager;
    auto outcome = std::make_shared<std::optional<QString>>();
    int linesAfterLastWait = 0;
    auto *owner = new Owner;
    auto task = owner->fetchRounds(&manager, host.url(), 1, outcome, &linesAfterLastWait);
    ASSERT_TRUE(waitUntil([&] { return host.requests == 1; }));
    EXPECT_EQ(owner->scope.pending(), 1);
    const api::CancelToken token = owner->lastToken;
    delete owner;

    // The host never answers: only the scope can end the task.
    EXPECT_THROW(await(task), OwnerDestroyed);
    EXPECT_EQ(linesAfterLastWait, 0);
    // The request the task had on its way is aborted, not left running for nobody.
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    EXPECT_TRUE(token->isAborted());
    EXPECT_EQ(**outcome, QStringLiteral("cancelled"));
}

TEST(TaskScope, CancelThenDestroy)
{
    SilentServer host;
    QNetworkAccessManager manager;
    auto outcome = std::make_shared<std::optional<QString>>();
    int linesAfterLastWait = 0;
    auto *owner = new Owner;
    auto task = owner->fetchRounds(&manager, host.url(), 2, outcome, &linesAfterLastWait);
    ASSERT_TRUE(waitUntil([&] { return host.requests == 1; }));

    // Cancel ends the work, and the owner, still alive, sees that outcome and goes on.
    owner->scope.cancelAll();
    ASSERT_TRUE(waitUntil([&] { return owner->seen.size() == 1; }));
    EXPECT_EQ(owner->seen, QStringList { QStringLiteral("cancelled") });
    // Tokens handed out after the cancel start fresh: the second request goes out.
    ASSERT_TRUE(waitUntil([&] { return host.requests == 2; }));
    EXPECT_FALSE(owner->lastToken->isAborted());
    EXPECT_FALSE(task.isDone());

    delete owner;
    EXPECT_THROW(await(task), OwnerDestroyed);
    EXPECT_EQ(linesAfterLastWait, 0);
}

TEST(TaskScope, DestroyFromInsideAContinuation)
{
    int linesAfterLastWait = 0;
    auto *owner = new Owner;
    bool deleted = false;
    owner->afterFirstStep = [&] {
        delete owner;
        deleted = true;
    };
    auto task = owner->twoSteps(&linesAfterLastWait);
    EXPECT_THROW(await(task), OwnerDestroyed);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(linesAfterLastWait, 0);
}

TEST(TaskScope, OwnerDestroyedWhileAwaitingASignalThatNeverComes)
{
    Emitter emitter;
    auto owner = std::make_unique<Owner>();
    bool resumed = false;
    auto body = [](ScopeRef ref, Emitter *emitter, bool *resumed) -> Task<void> {
        co_await ref.wait(nextSignal(emitter, &Emitter::fired));
        *resumed = true;
    };
    auto task = body(owner->scope.ref(), &emitter, &resumed);
    owner.reset();
    EXPECT_THROW(await(task), OwnerDestroyed);
    // The signal coming later resumes nothing.
    emit emitter.fired(1, QStringLiteral("late"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(resumed);
}

TEST(TaskScope, OutcomesPassThroughWhileTheOwnerLives)
{
    TaskScope scope;
    auto waitFor
        = [](ScopeRef ref, Task<int> task) -> Task<int> { co_return co_await ref.wait(std::move(task)); };
    struct Case
    {
        const char *name;
        std::function<Task<int>()> make;
        std::optional<int> value; // none: the task throws runtime_error
    };
    const Case cases[] = {
        { "pending value", [] { return valueAfter(1, 7); }, 7 },
        { "finished value", [] { return valueAfter(0, 9); }, 9 },
        { "pending failure", [] { return throwsAfter(1); }, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Task<int> inner = c.make();
        if (std::string_view(c.name).starts_with("finished"))
            await(inner);
        auto outer = waitFor(scope.ref(), std::move(inner));
        if (c.value)
            EXPECT_EQ(await(outer), *c.value);
        else
            EXPECT_THROW(await(outer), std::runtime_error);
    }
    EXPECT_EQ(scope.pending(), 0);
    EXPECT_FALSE(scope.newToken()->isAborted());
}

TEST(TaskScope, AClosedScopeRefusesAtOnce)
{
    auto scope = std::make_unique<TaskScope>();
    const ScopeRef ref = scope->ref();
    const api::CancelToken early = ref.newToken();
    Task<int> finishedTask = valueAfter(0, 1);
    await(finishedTask);
    scope.reset();

    EXPECT_FALSE(ref.isOpen());
    EXPECT_THROW(ref.check(), OwnerDestroyed);
    // Tokens handed out earlier are aborted on the next turn of the event loop, later
    // ones are born aborted.
    EXPECT_TRUE(waitUntil([&] { return early->isAborted(); }));
    EXPECT_TRUE(ref.newToken()->isAborted());
    // Even a finished task's value is not handed to a continuation of a gone owner.
    auto waitFor
        = [](ScopeRef ref, Task<int> task) -> Task<int> { co_return co_await ref.wait(std::move(task)); };
    EXPECT_THROW(await(waitFor(ref, std::move(finishedTask))), OwnerDestroyed);
    EXPECT_THROW(await(waitFor(ScopeRef(), valueAfter(0, 2))), OwnerDestroyed);
}
