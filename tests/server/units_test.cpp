// Pure pieces of the service: UTF-8 framing of shell output, the monitor parser, the
// validation of connection profiles, the hand-off store and the stores' secrecy rules.

#include "server/api/HandoffStore.h"
#include "server/db/Database.h"
#include "server/http/PeerUser.h"
#include "server/monitor/MonitorSnapshot.h"
#include "server/store/ConnectionRepository.h"
#include "server/store/HostKeyStore.h"
#include "server/store/Schema.h"
#include "server/store/TokenStore.h"
#include "server/store/VaultRepository.h"
#include "server/util/Crypto.h"
#include "server/util/DataDir.h"
#include "server/util/JsonEscape.h"
#include "server/util/Utf8.h"

#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace corvane::server;

TEST(ServerUtf8, KeepsSplitCharactersForLaterAndReplacesBrokenOnes)
{
    const std::string zhong = "\xE4\xB8\xAD"; // 中
    struct Case
    {
        std::string bytes;
        // How many leading bytes can be used now; what follows is an unfinished character to hold
        // until more output arrives. With two of the three bytes of the character after "ab" the
        // answer is 2, with all three it is 5.
        std::size_t complete;
    } cases[] = {
        { "abc", 3 }, { "ab" + zhong.substr(0, 1), 2 }, { "ab" + zhong.substr(0, 2), 2 }, { "ab" + zhong, 5 },
        { "\xF0\x9F\x98", 0 }, // first three bytes of an emoji
        { "a\xC3", 1 }, { "a\xFF", 2 }, // never valid: no use waiting for it
    };
    for (const auto &c : cases)
        EXPECT_EQ(completeUtf8Prefix(c.bytes), c.complete) << c.bytes;

    EXPECT_EQ(sanitizeUtf8("ok" + zhong), "ok" + zhong);
    // The literal is split because a hex escape takes in every hex digit that follows it, and "b"
    // is one.
    EXPECT_EQ(sanitizeUtf8("a\xFF"
                           "b"),
        "a\xEF\xBF\xBD"
        "b");
    // After the lead byte ED only 80 to 9F may follow, so A0 already breaks the sequence. Each of
    // the three bytes is therefore replaced by its own U+FFFD, not the group by one.
    EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
    // The character fills bytes 2 to 4, so a limit of 4 bytes would cut it after two of its three;
    // the cut moves back to its start.
    EXPECT_EQ(utf8Prefix("ab" + zhong, 4), "ab");
}

TEST(ServerMonitor, ParsesEverySectionOfATypicalHost)
{
    std::string output = "@@corvane:hostname\nweb-1\n@@corvane:os\nDebian GNU/Linux 12 (bookworm)\n"
                         "@@corvane:uptime\n90061.5 1000.0\n@@corvane:loadavg\n0.50 0.25 0.10 1/200 999\n"
                         "@@corvane:cpus\n4\n@@corvane:meminfo\nMemTotal:        4194304 kB\n"
                         "MemFree:  1000 kB\nMemAvailable:    1048576 kB\n"
                         "@@corvane:df\nFilesystem 1024-blocks Used Available Capacity Mounted on\n"
                         "/dev/sda1 104857600 52428800 52428800 50% /\n"
                         "@@corvane:ps\n  1  0.5  0.1 systemd\n 42 12.0  3.5 my server\n@@corvane:end\n";
    Json s = parseMonitorOutput(output);
    EXPECT_EQ(s["hostname"], "web-1");
    EXPECT_EQ(s["os"], "Debian GNU/Linux 12 (bookworm)");
    // 90061.5 seconds is 86400 + 3600 + 60 + 1.5; the seconds left over are dropped.
    EXPECT_EQ(s["uptime"], "1 day, 1 hour, 1 minute");
    EXPECT_EQ(s["loadAverage"], "0.50, 0.25, 0.10");
    EXPECT_EQ(s["cpuCores"], 4);
    // The kernel's figures are in kB: 4194304 / 1024 = 4096 MB.
    EXPECT_DOUBLE_EQ(s["memoryTotalMb"].get<double>(), 4096);
    EXPECT_DOUBLE_EQ(s["memoryAvailableMb"].get<double>(), 1024);
    // Used is total minus available, 4096 - 1024 = 3072, which is 75% of the total. MemFree, only
    // 1000 kB here, plays no part once MemAvailable is present.
    EXPECT_DOUBLE_EQ(s["memoryUsedMb"].get<double>(), 3072);
    EXPECT_DOUBLE_EQ(s["memoryUsedPercent"].get<double>(), 75);
    EXPECT_EQ(s["diskMount"], "/");
    EXPECT_DOUBLE_EQ(s["diskUsedPercent"].get<double>(), 50);
    // df counts blocks of 1024 bytes, so 104857600 / 1024 / 1024 = 100 GB.
    EXPECT_DOUBLE_EQ(s["diskTotalGb"].get<double>(), 100);
    ASSERT_EQ(s["topProcesses"].size(), 2u);
    // The command is all that follows the three figures in the row, so a space inside it must
    // survive.
    EXPECT_EQ(s["topProcesses"][1]["command"], "my server");
    EXPECT_EQ(s["topProcesses"][1]["pid"], 42);
}

TEST(ServerMonitor, AHostWithoutToolsGivesPartialFiguresNotAnError)
{
    // No ps, no df, an old kernel without MemAvailable, garbage where a number belongs.
    std::string output = "@@corvane:hostname\nbox\n@@corvane:cpus\nnot-a-number\n@@corvane:meminfo\n"
                         "MemTotal: 2048 kB\nMemFree: 512 kB\nBuffers: 0 kB\nCached: 512 kB\n"
                         "@@corvane:df\nsh: df: not found\n@@corvane:ps\nsh: ps: not found\n";
    Json s = parseMonitorOutput(output);
    EXPECT_EQ(s["hostname"], "box");
    EXPECT_EQ(s["cpuCores"], 0);
    EXPECT_DOUBLE_EQ(s["memoryTotalMb"].get<double>(), 2);
    // Without MemAvailable, the sum of free, buffers and cached stands in for it: 512 + 0 + 512 =
    // 1024 kB out of 2048, so half is used.
    EXPECT_DOUBLE_EQ(s["memoryUsedPercent"].get<double>(), 50);
    // The mount point has a default even when df gave nothing; the zero total and the
    // "unavailable" entry tell that the disk was not measured.
    EXPECT_EQ(s["diskMount"], "/");
    EXPECT_EQ(s["diskTotalGb"], 0);
    EXPECT_TRUE(s["topProcesses"].empty());
    EXPECT_EQ(s["loadAverage"], "");
    // Arrays compare in order, so this fixes the sequence as well as the contents. The os and
    // uptime sections are absent from the output too, yet they are not listed here.
    EXPECT_EQ(s["unavailable"], Json::array({ "cpuCores", "loadAverage", "disk", "topProcesses" }));
    // Each key is present whether or not its figure was found, so a reader of the snapshot can
    // tell a missing figure by its value or by the list, not by a missing key.
    for (const char *key : { "hostname", "os", "uptime", "loadAverage", "cpuCores", "memoryUsedPercent",
             "memoryUsedMb", "memoryTotalMb", "memoryAvailableMb", "diskMount", "diskUsedPercent",
             "diskUsedGb", "diskTotalGb", "diskAvailableGb", "topProcesses" })
        EXPECT_TRUE(s.contains(key)) << key;
    // Empty output is what a shell that could not be started leaves behind, and monitorWithPs()
    // passes it to the parser in that case.
    EXPECT_NO_THROW(parseMonitorOutput(""));
}

namespace {

// Runs the monitor command in a local shell whose `ps` is the program `ps` names (a
// script or a link), as a host with that ps would.
Json monitorWithPs(const QString &folder, const std::string &psScript, const std::string &busyboxPath = {})
{
    const std::string dir = folder.toStdString();
    const std::string ps = dir + "/ps";
    if (!busyboxPath.empty()) {
        // busybox chooses its applet from the name it is called by, so a link named ps is enough
        // to make it act as ps.
        EXPECT_EQ(symlink(busyboxPath.c_str(), ps.c_str()), 0);
    } else {
        std::ofstream(ps) << psScript;
        // The temporary stream of the line above is closed at the end of its statement, so the
        // script is complete on disk before it is made executable and run.
        chmod(ps.c_str(), 0755);
    }
    const std::string script = dir + "/monitor.sh";
    std::ofstream(script) << monitorCommand();
    // The folder goes in front of the existing PATH, so only ps is replaced while every other tool
    // still comes from this machine. The quotes keep a folder name with spaces in one piece.
    const std::string command = "PATH='" + dir + "':\"$PATH\" sh '" + script + "'";
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // A read from a pipe may return less than a full buffer, so exactly n bytes are appended
        // each time and the loop ends at zero.
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return parseMonitorOutput(output);
}

// The text is wrapped in Json so that like is compared with like; the position in the list does
// not matter.
bool hasItem(const Json &list, const char *item)
{
    return std::find(list.begin(), list.end(), Json(item)) != list.end();
}

} // namespace

TEST(ServerMonitor, APsWithoutSortStillGivesTheBusiestProcessesFirst)
{
    // A ps that refuses --sort but knows the columns (as BSD's does).
    QTemporaryDir dir;
    // The script fails as soon as it sees a --sort argument and otherwise prints its rows
    // unsorted, with 0.0, 40.5 and 3.0 percent. The order checked below, 40.5 before 3.0,
    // therefore cannot come from ps itself.
    const Json s = monitorWithPs(dir.path(),
        "#!/bin/sh\nfor a in \"$@\"; do case $a in --sort*) echo 'unknown option' >&2; exit 1;; esac; done\n"
        "printf '  1  0.0  0.1 init\\n  7 40.5  2.0 busy\\n  9  3.0  1.0 some\\n'\n");
    ASSERT_EQ(s["topProcesses"].size(), 3u) << s.dump();
    EXPECT_EQ(s["topProcesses"][0]["command"], "busy");
    EXPECT_EQ(s["topProcesses"][1]["command"], "some");
    EXPECT_FALSE(hasItem(s["unavailable"], "topProcesses"));
}

TEST(ServerMonitor, BusyBoxPsGivesAPartialSnapshotThatSaysWhatIsMissing)
{
    const char *busybox = "/usr/bin/busybox";
    if (access(busybox, X_OK) != 0)
        GTEST_SKIP() << "busybox is not installed";
    QTemporaryDir dir;
    const Json s = monitorWithPs(dir.path(), {}, busybox);
    EXPECT_TRUE(s["topProcesses"].empty());
    // The whole list is compared, so this also says that no other figure went missing on this
    // host.
    EXPECT_EQ(s["unavailable"], Json::array({ "topProcesses" })) << s.dump();
    // Everything else still comes from this host.
    EXPECT_GT(s["cpuCores"].get<int>(), 0);
    EXPECT_GT(s["memoryTotalMb"].get<double>(), 0);
    EXPECT_GT(s["diskTotalGb"].get<double>(), 0);
}

TEST(ServerConnections, RefusesProfilesSshWouldMisread)
{
    // A profile that is accepted as it stands. The blanks around name and host are there to show
    // that both are trimmed.
    Json good = { { "connectionName", " web " }, { "host", " 10.0.0.5 " }, { "port", 2222 },
        { "username", "deploy" }, { "authType", 2 } };
    std::string error;
    ConnectionRecord record = connectionFromRequest(good, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(record.name, "web");
    EXPECT_EQ(record.host, "10.0.0.5");
    EXPECT_TRUE(record.strictHostKeyCheck) << "absent means on";

    // Each case spoils one field of the good profile. The large numbers must be range-checked
    // before they are narrowed: 4294967318 is 2^32 + 22 and would turn into port 22, and
    // 4294967311 is 2^32 + 15 and would turn into a plausible timeout of 15.
    struct Case
    {
        const char *field;
        Json value;
    } refused[] = {
        { "host", "" },
        { "host", "-oProxyCommand=x" },
        { "host", "a b" },
        { "host", "user@host" },
        { "username", "" },
        { "username", "-l" },
        { "port", 0 },
        { "port", 65536 },
        { "port", 1e300 }, // once an undefined cast that came out as 22
        { "port", 4294967318LL }, // 22 after narrowing to 32 bits
        { "port", 18446744073709551615ULL },
        { "port", "twenty-two" },
        { "port", 22.5 },
        { "connectTimeout", 4294967311LL },
        { "authType", 3 },
        { "connectTimeout", 2 },
        { "keepaliveInterval", 301 },
        { "jumpEnabled", true },
    };
    for (const auto &c : refused) {
        // A fresh copy for each case, so that one bad value does not carry over and cause the next
        // refusal.
        Json body = good;
        body[c.field] = c.value;
        connectionFromRequest(body, error);
        EXPECT_NE(error, "") << c.field << " = " << c.value.dump();
    }
}

TEST(ServerStores, KeepOnlyHashesOfTokensAndCheckTheVaultDigest)
{
    QTemporaryDir dir;
    std::string path = dir.path().toStdString() + "/db.sqlite";
    std::string token;
    {
        // This scope closes the database before its files are read as raw bytes further down. The
        // stores hold on to db, so they are declared after it and are destroyed first.
        Database db(path);
        migrateSchema(db);
        TokenStore tokens(db, 60000);
        token = tokens.issue();
        // 256 bits at 6 bits a character need 42.67 characters, so 43 without padding.
        EXPECT_EQ(token.size(), 43u) << "256 bits in URL-safe base64";
        EXPECT_TRUE(tokens.isValid(token));
        EXPECT_FALSE(tokens.isValid(token + "x"));
        EXPECT_FALSE(tokens.isValid(""));
        // A negative lifetime puts the expiry before the moment of issue, which tests expiry
        // without waiting for it.
        TokenStore expired(db, -1);
        EXPECT_FALSE(expired.isValid(expired.issue()));
        tokens.revoke(token);
        EXPECT_FALSE(tokens.isValid(token));
        // The first token has been revoked by now, so a second one is issued and left valid. The
        // search of the file at the end is then for a token the store still has to recognise.
        token = tokens.issue();

        VaultRepository vault(db);
        EXPECT_TRUE(vault.vault().is_null());
        std::string blob = R"({"iv":"AAAA","data":"BBBB"})";
        // The digest is taken over the exact text of encryptedBlob and sent as base64 of the raw
        // hash, not as hex.
        Json record = { { "scopeType", "user" }, { "vaultVersion", 1 }, { "salt", "c2FsdA==" },
            { "encryptedVaultKey", "password-derived" }, { "encryptedBlob", blob },
            { "blobSha256", base64(sha256(blob)) }, { "deviceId", "device-1" } };
        std::string error;
        Json stored = vault.saveVault(record, error);
        ASSERT_FALSE(stored.is_null()) << error;
        EXPECT_TRUE(stored.contains("updatedAt"));
        EXPECT_EQ(vault.vault()["encryptedBlob"], blob);
        // The blob stays the same and only its digest now belongs to another text, so the refusal
        // can come from nothing but the mismatch.
        record["blobSha256"] = base64(sha256("other"));
        EXPECT_TRUE(vault.saveVault(record, error).is_null());
        EXPECT_EQ(vault.vault()["encryptedBlob"], blob) << "a damaged upload leaves the stored copy alone";
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // SQLite in write-ahead mode may keep recent pages in this second file, so both are searched.
    // If it no longer exists after the close, nothing is appended and the bytes already collected
    // remain.
    std::ifstream wal(path + "-wal", std::ios::binary);
    bytes << wal.rdbuf();
    EXPECT_EQ(bytes.str().find(token), std::string::npos) << "the token itself is never stored";
}

TEST(ServerHandoff, ANonceWorksOnceAndATokenIsCollectedOnce)
{
    HandoffStore store;
    EXPECT_FALSE(HandoffStore::isValidRequestId(""));
    EXPECT_FALSE(HandoffStore::isValidRequestId("a/b"));
    EXPECT_TRUE(HandoffStore::isValidRequestId("2f1c9a3e-8b7d-4c1e-9f00-123456789abc"));

    std::string nonce = store.beginPage("req-1");
    // A wrong nonce, or the right one under another request, must not use it up: the correct pair
    // still succeeds after both failed attempts.
    EXPECT_FALSE(store.consumeNonce("req-1", "forged"));
    EXPECT_FALSE(store.consumeNonce("req-2", nonce));
    EXPECT_TRUE(store.consumeNonce("req-1", nonce));
    EXPECT_FALSE(store.consumeNonce("req-1", nonce)) << "a nonce is good for one approval";

    // Collecting before the approval finds nothing and does no harm; the token approved afterwards
    // can still be collected.
    EXPECT_FALSE(store.collect("req-1"));
    store.approve("req-1", "tok");
    EXPECT_EQ(store.collect("req-1").value_or(""), "tok");
    EXPECT_FALSE(store.collect("req-1"));
}

TEST(ServerPeerUser, FindsTheOwnerOfTheClientSocketInTheKernelTable)
{
    // Addresses are 32-bit words in host order (this is a little-endian machine's
    // table), ports big-endian hex; the server's own end of each connection is there too.
    const std::string v4
        = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
          "   0: 0100007F:21C0 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
          "   1: 0100007F:21C0 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0\n"
          "   2: 0100007F:D431 0100007F:21C0 01 00000000:00000000 00:00000000 00000000 65534\n"
          "   3: 0100007F:D432 0100007F:21C0 01 00000000:00000000 00:00000000 00000000  1000\n";
    // An IPv6 address is printed as four such words, so the final 1 of ::1 shows up as 01000000.
    const std::string v6
        = "  sl  local_address                         remote_address                        st "
          "tx_queue rx_queue tr tm->when retrnsmt   uid\n"
          "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:21C0 01 "
          "00000000:00000000 00:00000000 00000000  1001\n";
    using boost::asio::ip::make_address;
    using boost::asio::ip::tcp;
    tcp::endpoint server(make_address("127.0.0.1"), 0x21C0);
    struct Case
    {
        std::string table;
        // The client is matched with the local column and the server with the remote one. Swapping
        // them selects row 1 instead of row 2, and so user 0 instead of 65534.
        tcp::endpoint client, server;
        // Empty when no row matches both ends, which must stay distinct from user 0.
        std::optional<unsigned> owner;
    } cases[] = {
        { v4, { make_address("127.0.0.1"), 0xD431 }, server, 65534u },
        { v4, { make_address("127.0.0.1"), 0xD432 }, server, 1000u },
        { v4, server, { make_address("127.0.0.1"), 0xD431 }, 0u }, // our own end, the other way round
        { v4, { make_address("127.0.0.1"), 0xD433 }, server, std::nullopt },
        { v4, { make_address("127.0.0.2"), 0xD431 }, server, std::nullopt },
        { v6, { make_address("::1"), 0xD431 }, { make_address("::1"), 0x21C0 }, 1001u },
        { v6, { make_address("::2"), 0xD431 }, { make_address("::1"), 0x21C0 }, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(socketOwnerFromProcTable(c.table, c.client, c.server), c.owner)
            << c.client << " -> " << c.server;
}

TEST(ServerHostKeys, OneHostIsFiledUnderOneKeyAndARecordedKeyIsNeverReplaced)
{
    struct Case
    {
        const char *host;
        // The one spelling that all variants of a host end up as: lower case, no trailing dot, no
        // brackets, and IPv6 in its shortest form. The port follows after a colon, even for IPv6.
        const char *key;
    } cases[] = {
        { "localhost", "localhost:22" },
        { "LOCALHOST", "localhost:22" },
        { "LocalHost.", "localhost:22" },
        { "::1", "::1:22" },
        { "[::1]", "::1:22" },
        { "0:0:0:0:0:0:0:1", "::1:22" },
        { "FE80::0001", "fe80::1:22" },
        { "127.0.0.1", "127.0.0.1:22" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostKeyStore::hostPortKey(c.host, 22), c.key) << c.host;

    QTemporaryDir dir;
    Database db(dir.path().toStdString() + "/db.sqlite");
    migrateSchema(db);
    HostKeyStore keys(db);
    EXPECT_TRUE(keys.recordIfNew("Web.Example", 22, { "ssh-ed25519", "SHA256:first" }));
    // Another spelling of the same host with a different fingerprint: the call reports false and
    // the first fingerprint stays.
    EXPECT_FALSE(keys.recordIfNew("web.example.", 22, { "ssh-ed25519", "SHA256:second" }));
    EXPECT_EQ(keys.find("WEB.example", 22).value_or(HostKey {}).fingerprint, "SHA256:first");
    // The port is part of the key, so the same host on port 2222 is still unknown.
    EXPECT_FALSE(keys.find("web.example", 2222));
    EXPECT_TRUE(keys.forget("web.example", 22));
    EXPECT_FALSE(keys.find("web.example", 22));
}

TEST(ServerDataDir, MakesOnlyWhatItCreatesPrivateAndRefusesAFolderOthersCanWrite)
{
    QTemporaryDir root;
    // The mask drops the file type but keeps the sticky bit, which the shared folder below needs.
    // If stat() fails, the zeroed struct gives mode 0, which matches none of the expected modes.
    auto modeOf = [](const std::string &path) {
        struct stat info
        {
        };
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    std::string base = root.path().toStdString();

    // Neither the folder nor its parent exists yet, so both have to be created on the way.
    std::string fresh = base + "/parent/data";
    std::string db = prepareDataDir(fresh);
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_EQ(modeOf(db), 0600u);

    std::string shared = base + "/shared";
    mkdir(shared.c_str(), 0755);
    // The umask applies to mkdir() but not to chmod(), so the exact mode is set in a second step.
    chmod(shared.c_str(), 01777);
    EXPECT_THROW(prepareDataDir(shared), std::runtime_error);
    EXPECT_EQ(modeOf(shared), 01777u) << "a folder the service did not create keeps its mode";

    std::string readable = base + "/readable";
    mkdir(readable.c_str(), 0755);
    chmod(readable.c_str(), 0755);
    EXPECT_NO_THROW(prepareDataDir(readable));
    EXPECT_EQ(modeOf(readable), 0755u);
    // The folder stays readable to others, so it is the mode of the database file that keeps its
    // contents private.
    EXPECT_EQ(modeOf(readable + "/corvane-server.sqlite"), 0600u);
}

TEST(ServerJsonEscape, EscapesLikeTheSerialiserAndParsesBack)
{
    const std::string zhong = "\xE4\xB8\xAD";
    // The sample with a NUL is given its length explicitly, since building a string from the bare
    // literal would stop at that byte.
    const std::string samples[] = {
        "",
        "plain",
        "line\r\nnext\ttab",
        "quote \" and backslash \\",
        std::string("nul\0bell\x07esc\x1b[0m", 16),
        "\x7f del",
        zhong + "-" + zhong,
        "\xF0\x9F\x98\x80 emoji",
        std::string(100, 'a') + "\x01",
    };
    for (const auto &text : samples) {
        // The function appends only the escaped content, after what the string already holds; the
        // surrounding quotes are the caller's part.
        std::string escaped = "\"";
        appendJsonEscaped(escaped, text);
        escaped += "\"";
        // Comparing with dump() demands the same bytes, not just equivalent JSON; parsing back
        // then shows that the text itself is unchanged.
        EXPECT_EQ(escaped, Json(text).dump()) << text;
        auto parsed = parseJson(escaped);
        ASSERT_TRUE(parsed) << escaped;
        EXPECT_EQ(parsed->get<std::string>(), text);
    }
    // One broken byte in the middle and an unfinished character at the end. Each single byte grows
    // to the three of U+FFFD, so the string goes from 27 to 31 bytes while being changed in place.
    std::string mixed = "ok" + zhong + "\xFF" + std::string(20, 'x') + "\xC3";
    std::string inPlace = mixed;
    sanitizeUtf8InPlace(inPlace);
    EXPECT_EQ(inPlace, sanitizeUtf8(std::string_view(mixed)));
    EXPECT_EQ(inPlace, "ok" + zhong + "\xEF\xBF\xBD" + std::string(20, 'x') + "\xEF\xBF\xBD");
}
