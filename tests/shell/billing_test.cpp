/*
 * Checks when the quota store sends a request, what it keeps after a failure or a clear, how a
 * status becomes a text and a tone, and how audit entries are fetched and turned into rows.
 * Replies come from the fake service, whose request count shows whether a refresh went to the
 * network or was answered from what the store already held. Time is a plain number that the tests
 * move by hand, so freshness can run out without real waiting.
 */
#include "ShellFixture.h"

#include "client/shell/AuditLog.h"
#include "client/shell/BillingStatusStore.h"

using namespace corvane;
using namespace corvane::shell;

namespace {

class BillingTest : public test::ShellFixture
{
protected:
    BillingTest()
    {
        fake.route("GET", "/api/v1/billing/status",
            test::FakeResponse::envelope(Json { { "aiRequestsRemaining", 900 }, { "dailyAiQuota", 1000 } }));
        // The lambda reads the member at each call, so adding to clock takes effect on the store's
        // next look at the time. Values are milliseconds.
        billing.setClock([this] { return clock; });
    }
    int requests() const { return fake.count("GET", "/api/v1/billing/status"); }
    void refresh(bool force = false) { test::await(billing.refresh(force)); }

    BillingStatusStore billing { client.get() };
    qint64 clock = 100000;
};

} // namespace

TEST_F(BillingTest, FreshForFiveSecondsUnlessForced)
{
    refresh();
    EXPECT_EQ(billing.status()["aiRequestsRemaining"], 900);
    EXPECT_EQ(billing.lastLoadedAt(), 100000);
    clock += 1000;
    refresh();
    EXPECT_EQ(requests(), 1);
    clock += 1000;
    refresh(true);
    EXPECT_EQ(requests(), 2);
    // The forced load happened at 102000 and the clock now stands at 107000. An age of exactly
    // 5000 is thus already stale and a third request goes out, while the age of 1000 above was
    // served without one.
    clock += 5000;
    refresh();
    EXPECT_EQ(requests(), 3);
}

TEST_F(BillingTest, OneRequestAtATimeEvenWhenForced)
{
    auto slow = test::FakeResponse::envelope(Json { { "aiRequestsRemaining", 1 } });
    // Holds the first reply back long enough for the forced refresh below to meet a request still
    // in flight.
    slow.headerDelayMs = 200;
    fake.route("GET", "/api/v1/billing/status", slow);
    // The task is kept and awaited later. The request starts without being awaited, so loading is
    // already true on the next line.
    Task<void> first = billing.refresh();
    EXPECT_TRUE(billing.loading());
    refresh(true);
    test::await(first);
    EXPECT_EQ(requests(), 1);
}

TEST_F(BillingTest, FailureKeepsTheStatusAndIsNotRetriedAtOnce)
{
    refresh();
    fake.route("GET", "/api/v1/billing/status",
        test::FakeResponse::envelope(nullptr, QStringLiteral("5000"), QStringLiteral("quota service down")));
    // Moves past the freshness window, so this refresh really goes out and meets the error. It is
    // request number two.
    clock += 6000;
    refresh();
    EXPECT_EQ(billing.error(), QStringLiteral("quota service down"));
    EXPECT_EQ(billing.status()["aiRequestsRemaining"], 900);
    // Only 1000 ms after the failed attempt, so no third request is sent: a failure holds off the
    // next try just as a success does.
    clock += 1000;
    refresh();
    EXPECT_EQ(requests(), 2);
}

TEST_F(BillingTest, ClearStartsOverAndDropsALateReply)
{
    refresh();
    billing.clear();
    EXPECT_TRUE(billing.status().is_null());
    EXPECT_EQ(billing.lastLoadedAt(), 0);
    // The clock has not moved since the first load, so only the cleared load time lets this
    // request through.
    refresh();
    EXPECT_EQ(requests(), 2);

    // A reply for the previous user must not refill the emptied store.
    auto slow = test::FakeResponse::envelope(Json { { "aiRequestsRemaining", 5 } });
    slow.headerDelayMs = 150;
    fake.route("GET", "/api/v1/billing/status", slow);
    Task<void> late = billing.refresh(true);
    // Clears while the delayed reply is still on its way. When it arrives it must neither restore
    // a status nor leave the store marked as loading.
    billing.clear();
    test::await(late);
    EXPECT_TRUE(billing.status().is_null());
    EXPECT_FALSE(billing.loading());
}

TEST_F(BillingTest, CreditsReadingColoursAndTexts)
{
    struct Case
    {
        Json status;
        QString tone;
        QString text;
    };
    // 10 of 100 gives a warning and 50 of 100 the accent tone, while nothing left is danger. The
    // exhausted flag wins over the count, so 80 of 100 is danger too. The total may come from
    // aiQuotaTotal when dailyAiQuota is absent, and a null status shows dots.
    const std::vector<Case> cases {
        { nullptr, "dim", "..." },
        { Json { { "aiRequestsRemaining", 10 }, { "dailyAiQuota", 100 } }, "warning", "10" },
        { Json { { "aiRequestsRemaining", 0 }, { "dailyAiQuota", 100 } }, "danger", "0" },
        { Json { { "aiRequestsRemaining", 80 }, { "dailyAiQuota", 100 }, { "quotaExhausted", true } },
            "danger", "80" },
        { Json { { "aiRequestsRemaining", 50 }, { "aiQuotaTotal", 100 } }, "accent", "50" },
        { Json { { "aiRequestsRemaining", 50 } }, "warning", "50" }, // no total: ratio 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(dumpJson(c.status).toStdString());
        const CreditsReading reading = creditsReading(c.status, false, language, false);
        EXPECT_EQ(reading.tone, c.tone);
        EXPECT_EQ(reading.text, c.text);
    }
    // With the last argument true the text is spelled out; with false it was the bare number.
    const CreditsReading wide
        = creditsReading(Json { { "aiRequestsRemaining", 7 }, { "dailyAiQuota", 10 }, { "planCode", "pro" } },
            false, language, true);
    EXPECT_EQ(wide.text, QStringLiteral("7 AI credits"));
    EXPECT_EQ(wide.tooltip, QStringLiteral("pro: 7 / 10 AI credits remaining"));
}

TEST_F(BillingTest, AuditRequestAndRows)
{
    fake.route("GET", "/api/v1/audit_logs/recent",
        test::FakeResponse::envelope(Json::array({ Json { { "id", 1 }, { "result", "FAILED" },
            { "actionType", "SSH" }, { "createdAt", "2026-05-27T09:24:18Z" }, { "ipAddress", "10.0.0.1" },
            { "detail", "a\nb" } } })));
    const QList<Json> entries = test::await(fetchRecentAuditLogs(client.get(), 20));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(
        fake.requests("GET", "/api/v1/audit_logs/recent").front().queryValue("limit"), QStringLiteral("20"));
    const AuditRow row = auditRow(entries.front(), "en-US");
    EXPECT_EQ(row.tone, QStringLiteral("accent"));
    // Fields missing from the entry appear as a dash, so the line keeps its three parts.
    EXPECT_EQ(row.meta, QStringLiteral("user: - · conn: - · ip: 10.0.0.1"));
    EXPECT_EQ(row.detail, QStringLiteral("a\nb"));
    EXPECT_FALSE(row.createdAt.isEmpty());
    EXPECT_EQ(auditRow(Json { { "result", "BLOCKED" } }, "zh-CN").tone, QStringLiteral("danger"));
    EXPECT_EQ(auditRow(Json { { "result", "SUCCESS" } }, "zh-CN").createdAt, QString());

    fake.route("GET", "/api/v1/audit_logs/recent",
        test::FakeResponse::envelope(Json::array({ Json { { "id", 1 } } }), QStringLiteral("4000")));
    // The error code decides: the list is empty although the reply carries an entry.
    EXPECT_TRUE(test::await(fetchRecentAuditLogs(client.get(), 20)).isEmpty());
}
