// Terminal figures of the local workspace service against a throw-away sshd on loopback:
// throughput of a 20 MB `cat` from sshd through the service to a WebSocket client, and
// the round trip of one keystroke (input frame out, its echo back). For reference, the
// same `cat` through the OpenSSH client. Needs root, like the end-to-end tests.

#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/TestSshd.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace corvane::test;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dataDir;
    qputenv("CORVANE_DATA_DIR", dataDir.path().toUtf8());
    QCoreApplication app(argc, argv);
    TestSshd sshd;
    std::string why;
    if (!sshd.start(why)) {
        std::printf("bench_server_terminal: skipped (%s)\n", why.c_str());
        return 0;
    }
    ServiceHarness harness;
    Json created = harness.post("/api/v1/ssh/create_connection",
        { { "host", "127.0.0.1" }, { "port", sshd.port() }, { "username", sshd.user() }, { "authType", 1 } });
    std::string id = created["data"].value("connectionId", "");
    Json connected = harness.post(
        "/api/v1/ssh/connect?connectionId=" + id, { { "authType", 1 }, { "password", sshd.password() } });
    if (connected.value("code", "") != "0000") {
        std::printf("connect failed: %s\n", connected.dump().c_str());
        return 1;
    }

    // 20 MiB of text in 76-column lines, made on the host.
    const std::string file = "/tmp/corvane-bench-" + std::to_string(sshd.port()) + ".txt";
    SocketClient socket(harness.baseUrl());
    socket.open(id, harness.token(), 160, 50);
    if (!socket.waitForType("ready")) {
        std::printf("terminal did not open\n");
        return 1;
    }
    socket.send({ { "type", "input" },
        { "input",
            "head -c 15728640 /dev/urandom | base64 > " + file + "; wc -c < " + file
                + "; echo READY''-1\r" } });
    if (!socket.waitForOutput("READY-1", 60000)) {
        std::printf("could not create the test file\n");
        return 1;
    }

    const int runs = 3;
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        std::size_t before = socket.output().size();
        auto started = Clock::now();
        socket.send({ { "type", "input" },
            { "input", "cat " + file + "; echo DONE''-" + std::to_string(run) + "\r" } });
        std::string marker = "DONE-" + std::to_string(run);
        bool done = waitUntil(
            [&] {
                const std::string &out = socket.output();
                std::size_t from = out.size() > 256 ? out.size() - 256 : 0;
                return out.size() > before + 20000000 && out.find(marker, from) != std::string::npos;
            },
            120000);
        double elapsed = seconds(started);
        double megabytes = static_cast<double>(socket.output().size() - before) / 1e6;
        if (!done) {
            std::printf("cat run %d did not finish\n", run);
            return 1;
        }
        rates.push_back(megabytes / elapsed);
        std::printf("cat 20 MB through the service (run %d): %.1f MB received in %.2f s = %.1f MB/s\n", run,
            megabytes, elapsed, megabytes / elapsed);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("=> terminal throughput, median of %d: %.1f MB/s\n", runs, rates[runs / 2]);

    // One keystroke at a time: the next goes out only when the echo of the last is back.
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        std::size_t before = socket.output().size();
        auto started = Clock::now();
        socket.send({ { "type", "input" }, { "input", "a" } });
        if (!waitUntil([&] { return socket.output().size() > before; }, 5000)) {
            std::printf("keystroke %d was not echoed\n", i);
            return 1;
        }
        latencies.push_back(seconds(started) * 1000.0);
    }
    socket.send({ { "type", "input" }, { "input", "\x15" } });
    std::sort(latencies.begin(), latencies.end());
    std::printf("=> keystroke round trip over 200 keys: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
        latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100], latencies.back());

    // Reference: the same file through the OpenSSH client, output discarded; once as a plain
    // exec channel and once on a pty (-tt), as a terminal carries it: the pty's line
    // discipline is on the path of every terminal, ours and OpenSSH's alike.
    std::string key = sshd.folder() + "/client_key";
    for (const char *mode : { "", "-tt " }) {
        std::string command = std::string("ssh -q ") + mode + "-i " + key
            + " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " + std::to_string(sshd.port())
            + " " + sshd.user() + "@127.0.0.1 cat " + file + " > /dev/null < /dev/null";
        auto started = Clock::now();
        if (std::system(command.c_str()) == 0) {
            double elapsed = seconds(started);
            std::printf(
                "=> reference: OpenSSH client %scat of the same 21.2 MB file to /dev/null: %.2f s = %.1f "
                "MB/s\n",
                mode, elapsed, 21.247 / elapsed);
        }
    }
    harness.post(
        "/api/v1/ssh/terminal/exec", { { "sessionId", socket.sessionId() }, { "command", "rm -f " + file } });
    return 0;
}
