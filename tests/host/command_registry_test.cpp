/*
 * Exercises the registry that runs named commands for the client, and the mutex for coroutines. A
 * call passes only if its name is granted and registered and its arguments fit the declared list;
 * then the command's task runs, and its value or error text comes back in a reply. The same
 * registry also carries events to listeners. Tests wait for each task with await, which hands back
 * the task's result.
 */
#include "client/core/async/AsyncMutex.h"
#include "client/core/async/Awaiters.h"
#include "host/commands/CommandRegistry.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::host;
using corvane::test::await;

namespace {

// GoogleTest builds a fresh fixture for each test, so the run count starts at 0 and grants made in
// one test do not leak into another.
struct Registry : ::testing::Test
{
    CommandRegistry registry;
    int runs = 0;

    void SetUp() override
    {
        // The trailing true marks flag as optional; the other three must be present, which is why
        // the good arguments further down can leave flag out.
        registry.registerCommand("echo",
            { { "name", ArgType::Text }, { "ids", ArgType::TextList }, { "count", ArgType::Integer },
                { "flag", ArgType::Boolean, true } },
            [this](Json args) -> Task<Json> {
                // Counted here, before the task is made, so the number shows whether the registry
                // reached the command at all. The lambda is no coroutine itself: it hands args to
                // echo, whose frame owns them across the delay.
                ++runs;
                return echo(std::move(args));
            });
        registry.grant({ "echo" });
    }
    static Task<Json> echo(Json args)
    {
        co_await delay(0);
        co_return args.at("name");
    }
};

} // namespace

TEST_F(Registry, AnswersTheCommandsValue)
{
    const auto reply
        = await(registry.invoke("echo", { { "name", "n1" }, { "ids", { "a", "b" } }, { "count", 2 } }));
    ASSERT_TRUE(reply.ok) << reply.error.toStdString();
    EXPECT_EQ(reply.value, "n1");
    EXPECT_EQ(runs, 1);
}

TEST_F(Registry, RefusesBadArgumentsBeforeTheCommandRuns)
{
    const Json good = { { "name", "n1" }, { "ids", Json::array() }, { "count", 1 } };
    struct Case
    {
        const char *what;
        Json args;
        QString error;
    };
    // Works on a copy of the good arguments, so each case is wrong in exactly one place and its
    // error can only come from there.
    auto with = [&](const char *key, Json value) {
        Json args = good;
        args[key] = std::move(value);
        return args;
    };
    auto without = [&](const char *key) {
        Json args = good;
        args.erase(key);
        return args;
    };
    const Case cases[] = {
        { "not an object", Json::array({ "n1" }), "Command echo expects its arguments as one JSON object" },
        { "missing", without("name"), "Command echo is missing the argument name" },
        { "null", with("name", nullptr), "Command echo is missing the argument name" },
        { "number for text", with("name", 5), "Argument name of command echo must be a text" },
        { "text for list", with("ids", "a"), "Argument ids of command echo must be an array of texts" },
        { "number in list", with("ids", { "a", 1 }),
            "Argument ids of command echo must be an array of texts" },
        { "fraction for integer", with("count", 1.5), "Argument count of command echo must be an integer" },
        { "text for optional boolean", with("flag", "yes"),
            "Argument flag of command echo must be a boolean" },
    };
    // A null value counts as missing, not as a wrong type, and a list is checked element by
    // element: "a" followed by 1 is refused as a whole.
    for (const auto &c : cases) {
        const auto reply = await(registry.invoke("echo", c.args));
        EXPECT_FALSE(reply.ok) << c.what;
        EXPECT_EQ(reply.error, c.error) << c.what;
    }
    // Has to come before the valid call below, which raises the count.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(await(registry.invoke("echo", with("flag", true))).ok) << "an optional argument may be given";
}

TEST_F(Registry, RefusesUngrantedAndUnknownNames)
{
    // Registered but never granted, so it is refused without running. The name granted further
    // down is the reverse, granted but not registered, and gets a different error text.
    registry.registerCommand("secret", {}, [this](Json) -> Task<Json> {
        ++runs;
        return echo({ { "name", "x" } });
    });
    const auto ungranted = await(registry.invoke("secret", Json::object()));
    EXPECT_FALSE(ungranted.ok);
    EXPECT_EQ(ungranted.error, "Command secret is not allowed");
    EXPECT_EQ(runs, 0);

    registry.grant({ "missing" });
    EXPECT_EQ(await(registry.invoke("missing", Json::object())).error, "Command missing not found");
}

TEST_F(Registry, PassesTheCommandsErrorTextUnchanged)
{
    registry.registerCommand(
        "fails", {}, [](Json) -> Task<Json> { throw CommandError("Platform failure: gone"); });
    // An ordinary standard exception is turned into a failed reply too, with its what() text and
    // no prefix.
    registry.registerCommand("throws", {}, [](Json) -> Task<Json> { throw std::runtime_error("plain"); });
    registry.grant({ "fails", "throws" });
    EXPECT_EQ(await(registry.invoke("fails", Json::object())).error, "Platform failure: gone");
    EXPECT_EQ(await(registry.invoke("throws", Json::object())).error, "plain");

    // callHost reports a failure by throwing instead of returning a reply, and the exception
    // carries the same text.
    auto call = callHost(registry, "fails", Json::object());
    try {
        await(call);
        FAIL() << "callHost should throw";
    } catch (const HostCommandError &e) {
        EXPECT_EQ(e.text(), "Platform failure: gone");
    }
}

TEST_F(Registry, EventsReachListenersUntilTheyUnsubscribe)
{
    QStringList seen;
    // Declared ahead of the first listener, which captures it by reference, and filled in before
    // the first event. The listener calls it, so emitting any earlier would use an unset handle.
    HostChannel::Unsubscribe second;
    auto first = registry.listen("deep-link", [&](const Json &payload) {
        seen << "first:" + fromStd(payload.get<std::string>());
        second(); // a listener may drop another one while events are delivered
    });
    second = registry.listen("deep-link", [&](const Json &) { seen << "second"; });
    registry.listen("other", [&](const Json &) { seen << "other"; });

    // The first listener logs "first:a" and drops the second before its turn, so "second" never
    // appears. Unsubscribing twice must do no harm, and "b" then finds nobody listening.
    registry.emitEvent("deep-link", "a");
    first();
    first();
    registry.emitEvent("deep-link", "b");
    EXPECT_EQ(seen, QStringList({ "first:a" }));
}

TEST(AsyncMutex, RunsCriticalSectionsOneAtATimeInArrivalOrder)
{
    AsyncMutex mutex;
    QStringList log;
    auto section = [&](QString name) -> Task<void> {
        // The values go in as parameters because a coroutine copies those into its frame. Captures
        // would stay in this temporary lambda, which is gone before the task resumes.
        return [](AsyncMutex &m, QStringList &out, QString n) -> Task<void> {
            auto guard = co_await m.lock();
            out << n + "+";
            // Pauses while holding the lock, giving the other tasks their chance to enter. Without
            // the mutex, "b+" could land between "a+" and "a-".
            co_await delay(1);
            out << n + "-";
        }(mutex, log, name);
    };
    auto a = section("a");
    auto b = section("b");
    auto c = section("c");
    // Waiting for the last arrival is enough: c gets the lock only after a and b have released it.
    await(c);
    EXPECT_TRUE(a.isDone() && b.isDone());
    EXPECT_EQ(log, QStringList({ "a+", "a-", "b+", "b-", "c+", "c-" }));
    EXPECT_FALSE(mutex.isLocked());
}
