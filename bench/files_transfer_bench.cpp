// Remote file transfers through the local workspace service against a throw-away sshd
// on loopback, beside OpenSSH's `sftp` moving the same file to and from the same sshd:
// upload and download throughput (the client's own upload and download code over the
// service's SFTP pipelines), and the resident memory of the process (client and service
// both live in it here) while a large file goes up and comes back. Needs root, like the
// end-to-end tests.
//
//     bench_files_transfer [megabytes for the speed runs, default 200] [megabytes for the memory run, default
//     1024]

#include "client/core/api/ServiceClient.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/sessions/files/FileService.h"
#include "host/credentials/CredentialTokenStorage.h"
#include "host/credentials/MemoryCredentialStore.h"
#include "tests/server/support/ServiceHarness.h"
#include "tests/server/support/TestSshd.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Scans the process status for the line that starts with "VmRSS:" and parses what follows those 6
// characters; atol skips the leading blanks and stops at the unit, so "VmRSS:   51200 kB" gives
// 51200. The result is 0 when no such line is found.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Feeds the file to the hash through the device instead of loading it whole, so checking a large
// file does not itself add its size to the resident memory.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// True only when the shell command exits with 0. The suffix M makes head count in units of 1048576
// bytes, which the rate formulas below rely on. Random bytes do not compress, so no layer can
// shorten the transfer. The path is put between single quotes and so must not contain one.
bool makeRandomFile(const QString &path, qint64 megabytes)
{
    return std::system(QStringLiteral("head -c %1M /dev/urandom > '%2'")
                           .arg(megabytes)
                           .arg(path)
                           .toUtf8()
                           .constData())
        == 0;
}

// Decimal megabytes per second for one round trip; both stay 0 until the upload, the download and
// the digest check have all succeeded.
struct Rates
{
    double upload = 0;
    double download = 0;
};
} // namespace

int main(int argc, char **argv)
{
    const qint64 speedMb = argc > 1 ? std::atoll(argv[1]) : 200;
    // Zero or less skips the memory run altogether.
    const qint64 memoryMb = argc > 2 ? std::atoll(argv[2]) : 1024;
    QTemporaryDir dataDir;
    // Set before the application and the harness exist, so whatever reads the variable later is
    // pointed at the temporary directory.
    qputenv("CORVANE_DATA_DIR", dataDir.path().toUtf8());
    QCoreApplication app(argc, argv);
    TestSshd sshd;
    std::string why;
    // A machine where the sshd cannot start counts as a skip, with exit code 0; failures after
    // this point return 1.
    if (!sshd.start(why)) {
        std::printf("bench_files_transfer: skipped (%s)\n", why.c_str());
        return 0;
    }
    ServiceHarness harness;
    Json created = harness.post("/api/v1/ssh/create_connection",
        { { "host", "127.0.0.1" }, { "port", sshd.port() }, { "username", sshd.user() }, { "authType", 1 } });
    const std::string id = created["data"].value("connectionId", "");
    Json connected = harness.post(
        "/api/v1/ssh/connect?connectionId=" + id, { { "authType", 1 }, { "password", sshd.password() } });
    // A reply without a code falls back to "" and so is treated as a failed connect too.
    if (connected.value("code", "") != "0000") {
        std::printf("connect failed: %s\n", connected.dump().c_str());
        return 1;
    }

    // The client side, as the program builds it.
    QTemporaryDir local;
    // The client is given pointers to the storage, the tokens and the language, and the file
    // service one to the client. Locals are destroyed in reverse order, so this order of
    // declaration keeps each of them alive longer than its user.
    LocalStorage storage(local.filePath("storage.sqlite"));
    LanguageStore language(&storage);
    host::MemoryCredentialStore credentials;
    host::CredentialTokenStorage tokens(&credentials);
    api::ServiceClient client(&storage, &tokens, &language, [](const QUrl &) { return true; });
    client.saveServerBaseUrl(QString::fromStdString(harness.baseUrl()));
    client.saveAccessToken(QString::fromStdString(harness.token()));
    files::FileService service(&client);

    // A folder of the sshd's user on the "remote" side.
    const std::string remoteDir = "/tmp/corvane-files-bench-" + std::to_string(sshd.port());
    // Starts from an empty folder even if an earlier run on the same port left one behind. This
    // process creates it, hence the change of owner next: the transfers write as the sshd's user.
    std::system(("rm -rf " + remoteDir + " && mkdir -p " + remoteDir).c_str());
    if (passwd *user = getpwnam(sshd.user().c_str()))
        if (chown(remoteDir.c_str(), user->pw_uid, user->pw_gid) != 0)
            std::printf("chown failed\n");
    const QString remote = QString::fromStdString(remoteDir);
    const std::string key = sshd.folder() + "/client_key";
    // Ends in "-b " because the batch file's path is appended for each command. Batch mode cannot
    // prompt, so the login goes by key, and sftp exits non-zero when a put or get fails.
    const std::string sftp = "sftp -q -i " + key
        + " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -P " + std::to_string(sshd.port())
        + " -b ";

    // Uploads the source, downloads that same remote file and compares digests. Only the two
    // transfers are timed; hashing comes after both clocks are read. The rates are written last,
    // so a false return leaves them untouched.
    auto throughService = [&](const QString &source, qint64 megabytes, Rates &rates) {
        const QString target = remote + "/service.bin";
        auto started = Clock::now();
        api::ApiEnvelope sent = await(service.uploadFile(QString::fromStdString(id), target, source), 600000);
        const double up = seconds(started);
        if (!sent.ok()) {
            std::printf("service upload failed: %s\n", qPrintable(sent.info));
            return false;
        }
        const QString back = local.filePath("back-service.bin");
        started = Clock::now();
        files::DownloadResult got = await(
            files::downloadToFile(&service, QString::fromStdString(id), target, back, std::nullopt, nullptr),
            600000);
        const double down = seconds(started);
        if (!got.ok()) {
            std::printf("service download failed: %s\n", qPrintable(got.error));
            return false;
        }
        if (digestOf(back) != digestOf(source)) {
            std::printf("service round trip changed the bytes\n");
            return false;
        }
        QFile::remove(back);
        // Turns units of 1048576 bytes into decimal megabytes: 200 becomes 209.7, which over 2 s
        // is 104.9 MB/s.
        rates.upload = megabytes * 1.048576 / up;
        rates.download = megabytes * 1.048576 / down;
        return true;
    };
    // The counterpart of the service round trip, with the same check and formula. Each direction
    // starts its own sftp process, so its time includes start-up and login, whereas the service
    // uses the connection opened earlier.
    auto throughSftp = [&](const QString &source, qint64 megabytes, Rates &rates) {
        const QString back = local.filePath("back-sftp.bin");
        const QString batch = local.filePath("batch");
        // Runs one sftp command and returns its seconds, or -1.0 if it failed, which the check for
        // negative values below depends on.
        auto run = [&](const QString &command) {
            QFile file(batch);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(command.toUtf8() + "\n");
            // Closing flushes the command to disk before sftp opens the batch file.
            file.close();
            const std::string line
                = sftp + batch.toStdString() + " " + sshd.user() + "@127.0.0.1 > /dev/null";
            auto started = Clock::now();
            const int status = std::system(line.c_str());
            return status == 0 ? seconds(started) : -1.0;
        };
        const double up = run(QStringLiteral("put %1 %2/sftp.bin").arg(source, remote));
        const double down = run(QStringLiteral("get %1/sftp.bin %2").arg(remote, back));
        if (up < 0 || down < 0) {
            std::printf("sftp failed\n");
            return false;
        }
        if (digestOf(back) != digestOf(source)) {
            std::printf("sftp round trip changed the bytes\n");
            return false;
        }
        QFile::remove(back);
        rates.upload = megabytes * 1.048576 / up;
        rates.download = megabytes * 1.048576 / down;
        return true;
    };

    const QString source = local.filePath("source.bin");
    if (!makeRandomFile(source, speedMb)) {
        std::printf("cannot make the test file\n");
        return 1;
    }
    // Alternating runs, so that load from elsewhere on the machine hits both alike.
    const int runs = 3;
    std::vector<Rates> ours(runs), theirs(runs);
    for (int run = 0; run < runs; ++run) {
        if (!throughService(source, speedMb, ours[run]) || !throughSftp(source, speedMb, theirs[run]))
            return 1;
        std::printf("run %d: service up %.1f MB/s down %.1f MB/s | sftp up %.1f MB/s down %.1f MB/s\n", run,
            ours[run].upload, ours[run].download, theirs[run].upload, theirs[run].download);
    }
    // Takes a copy, since sorting reorders it. The list must not be empty; 110, 90, 100 gives 100.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    auto pick = [](const std::vector<Rates> &rates, double Rates::*field) {
        std::vector<double> out;
        for (const auto &r : rates)
            out.push_back(r.*field);
        return out;
    };
    // Each direction has its own median, so the upload and download figures may come from
    // different runs.
    const double ourUp = median(pick(ours, &Rates::upload)), ourDown = median(pick(ours, &Rates::download));
    const double sftpUp = median(pick(theirs, &Rates::upload)),
                 sftpDown = median(pick(theirs, &Rates::download));
    // A ratio above 1 means the service was faster: 105 against 100 prints 1.05.
    std::printf("=> %lld MB upload: service %.1f MB/s, sftp %.1f MB/s, ratio %.2f\n", (long long)speedMb,
        ourUp, sftpUp, ourUp / sftpUp);
    std::printf("=> %lld MB download: service %.1f MB/s, sftp %.1f MB/s, ratio %.2f\n", (long long)speedMb,
        ourDown, sftpDown, ourDown / sftpDown);
    QFile::remove(source);

    // Memory: a large file up and back, the resident size sampled every 50 ms.
    if (memoryMb > 0) {
        const QString big = local.filePath("big.bin");
        if (!makeRandomFile(big, memoryMb))
            return 1;
        // Read after the speed runs, so the growth is counted from a process that has already done
        // transfers.
        const long before = residentKb();
        long peak = before;
        QTimer sampler;
        // The timer fires only while the event loop turns, so a spike between two samples goes
        // unnoticed. Starting the peak at the earlier figure keeps the growth from going negative.
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentKb()); });
        sampler.start(50);
        Rates rates;
        const bool fine = throughService(big, memoryMb, rates);
        sampler.stop();
        // Removed before the result is checked, so a failed run drops the large file as well.
        QFile::remove(big);
        if (!fine)
            return 1;
        std::printf(
            "=> %lld MB up and back through the service (client and service in one process): resident "
            "%.1f MB before, peak %.1f MB, growth %.1f MB (up %.1f MB/s, down %.1f MB/s)\n",
            (long long)memoryMb, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0, rates.upload,
            rates.download);
    }
    std::system(("rm -rf " + remoteDir).c_str());
    return 0;
}
