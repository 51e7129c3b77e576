/*
 * Checks that JSON text survives a parse and a dump unchanged, that typed field lookups fall back
 * on a wrong type, and that service addresses are normalised and can be overridden from the
 * environment.
 */
#include "client/core/config/BuildSettings.h"
#include "client/core/json/Json.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(Json, KeepsMemberOrderAndRejectsGarbage)
{
    auto parsed = parseJson(QStringLiteral(R"({"z":1,"a":"二","m":[true,null]})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dumpJson(*parsed), QString::fromUtf8(R"({"z":1,"a":"二","m":[true,null]})"));
    EXPECT_FALSE(parseJson(QStringLiteral("{not json")));
    EXPECT_FALSE(parseJson(QByteArray()));
    EXPECT_EQ(stringField(*parsed, "a"), QString::fromUtf8("二"));
    // The member exists but holds the number 1, so the string lookup gives the fallback instead of
    // converting it.
    EXPECT_EQ(stringField(*parsed, "z", "fallback"), QStringLiteral("fallback"));
    EXPECT_EQ(numberField(*parsed, "z"), 1.0);
}

TEST(BuildSettings, TrailingSlashesAndOverrides)
{
    EXPECT_EQ(build::stripTrailingSlashes(" https://a.example/// "), QStringLiteral("https://a.example"));
    qputenv("CORVANE_SERVICE_URL", "http://127.0.0.1:8080//");
    EXPECT_EQ(build::serviceBaseUrl(), QStringLiteral("http://127.0.0.1:8080"));
    // The variable belongs to the whole process, so it is removed both to reach the compiled-in
    // default and to keep it from later tests.
    qunsetenv("CORVANE_SERVICE_URL");
    EXPECT_TRUE(build::serviceBaseUrl().startsWith("https://"));
}
