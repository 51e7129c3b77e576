/*
 * Checks which URLs a policy made from a service base and a web base lets through. Each base comes
 * with a source, and the source decides whether plain http is acceptable: only a development
 * override on loopback gets it. A refused base is listed by refusedBases() and allows nothing,
 * while the other base keeps working. The last test adds an update feed and builds a policy from
 * the environment.
 */
#include "client/core/config/BuildSettings.h"
#include "client/core/net/OriginPolicy.h"

#include <gtest/gtest.h>

using corvane::OriginPolicy;
using Source = OriginPolicy::Source;

TEST(OriginPolicy, BuildBasesAllowHttpsAndServiceSocketOnly)
{
    // Scheme, host and port must all fit one of these bases. The case of the host and an explicit
    // default port 443 make no difference, and wss counts as the socket form of the https service
    // base.
    const OriginPolicy policy("https://api.corvane.app", Source::Build, "https://corvane.app", Source::Build);
    struct Case
    {
        const char *url;
        bool allowed;
    } cases[] = {
        { "https://api.corvane.app/api/v1/me?x=1", true },
        { "https://API.Corvane.app:443/api", true },
        { "wss://api.corvane.app/ws/terminal", true },
        { "https://corvane.app/desktop/login", true },
        // Same hosts, other schemes or ports.
        { "http://api.corvane.app/api", false },
        { "ws://api.corvane.app/ws/terminal", false },
        { "wss://corvane.app/ws", false }, // sockets go to the service only
        { "https://api.corvane.app:8443/api", false },
        // Other origins, including look-alikes.
        { "https://fonts.example.com/css", false },
        { "https://api.corvane.app.evil.test/", false },
        { "https://evilcorvane.app/", false },
        { "file:///etc/passwd", false },
        { "/api/v1/me", false },
        { "", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(policy.allows(QString::fromUtf8(c.url)), c.allowed) << c.url;
    // The refusals above concern single URLs; both bases themselves were accepted.
    EXPECT_TRUE(policy.refusedBases().isEmpty());
}

TEST(OriginPolicy, PlainHttpOnlyForADevelopmentOverrideOnLoopback)
{
    // The two bases differ in host spelling and port, so a match on one cannot stand in for the
    // other.
    const OriginPolicy dev("http://127.0.0.1:8080", Source::DevelopmentOverride, "http://localhost:3000",
        Source::DevelopmentOverride);
    EXPECT_TRUE(dev.allows(QStringLiteral("http://127.0.0.1:8080/api/v1/me")));
    EXPECT_TRUE(dev.allows(QStringLiteral("ws://127.0.0.1:8080/ws/terminal")));
    EXPECT_TRUE(dev.allows(QStringLiteral("http://localhost:3000/desktop")));
    EXPECT_FALSE(dev.allows(QStringLiteral("http://127.0.0.1:8081/api"))) << "other port";
    EXPECT_FALSE(dev.allows(QStringLiteral("ws://localhost:3000/"))) << "no socket to the web site";

    // The same loopback URLs compiled into a build are refused: plain http never ships.
    const OriginPolicy built("http://127.0.0.1:8080", Source::Build, "http://localhost:3000", Source::Build);
    EXPECT_FALSE(built.allows(QStringLiteral("http://127.0.0.1:8080/api")));
    // Both bases are reported, not just the first one refused.
    EXPECT_EQ(built.refusedBases().size(), 2);

    // An override to plain http elsewhere is refused too.
    const OriginPolicy lan(
        "http://192.168.1.20:8080", Source::DevelopmentOverride, "https://corvane.app", Source::Build);
    EXPECT_FALSE(lan.allows(QStringLiteral("http://192.168.1.20:8080/api")));
    // A refused service base does not take the web base down with it.
    EXPECT_TRUE(lan.allows(QStringLiteral("https://corvane.app/")));
    EXPECT_EQ(lan.refusedBases(), QStringList { "http://192.168.1.20:8080" });

    // An https override (a staging service) behaves like a build base.
    const OriginPolicy staging("https://staging.corvane.app:8443", Source::DevelopmentOverride,
        "https://corvane.app", Source::Build);
    EXPECT_TRUE(staging.allows(QStringLiteral("wss://staging.corvane.app:8443/ws/terminal")));
    // The override takes the place of the service base, so the usual service host is not allowed
    // alongside it.
    EXPECT_FALSE(staging.allows(QStringLiteral("https://api.corvane.app/")));
}

TEST(OriginPolicy, UpdateFeedsAndTheBuildSettings)
{
    // The feed is given as the URL of one file, but its origin is what counts: another path on
    // that host passes, while a socket to it does not.
    const OriginPolicy withFeed("https://api.corvane.app", Source::Build, "https://corvane.app",
        Source::Build, { "https://updates.corvane.app/latest.json" });
    EXPECT_TRUE(withFeed.allows(QStringLiteral("https://updates.corvane.app/pkg.zip")));
    EXPECT_FALSE(withFeed.allows(QStringLiteral("wss://updates.corvane.app/")));

    qputenv("CORVANE_SERVICE_URL", "http://127.0.0.1:9/");
    qputenv("CORVANE_WEB_URL", "");
    // The policy is built while the variables are set and asked after they are removed, so it must
    // have taken the addresses when it was made.
    const OriginPolicy fromBuild = OriginPolicy::fromBuildSettings();
    qunsetenv("CORVANE_SERVICE_URL");
    qunsetenv("CORVANE_WEB_URL");
    EXPECT_TRUE(fromBuild.allows(QStringLiteral("ws://127.0.0.1:9/ws/terminal")));
    EXPECT_FALSE(fromBuild.allows(QStringLiteral("http://127.0.0.1:10/")));
    EXPECT_TRUE(OriginPolicy::fromBuildSettings().allows(corvane::build::serviceBaseUrl() + "/api/v1/me"))
        << "the compiled-in default once the override is gone";
}
