/*
 * Checks the round trip of a deployment: packing a project into a tar archive, describing it in a
 * manifest, and unpacking it with generated shell scripts. The sample project records a digest per
 * file when it is built, and the same digests are computed again from whatever an extraction
 * leaves on disk. The header and path rules are checked byte by byte, while the archives and
 * scripts go through the real tar, python3 and sh, so the tests need those programs on the
 * machine. The extraction tests share a fixture in which the files must be staged before the
 * script runs, because the script text carries the archive size, targets and key of that moment.
 * Everything but the folder made by the staging command lives in temporary folders that go away
 * with their owner.
 */
#include "client/agent/deploy/DeployFiles.h"
#include "client/agent/deploy/ProjectArchive.h"
#include "client/core/json/Json.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::agent;
using namespace corvane::agent::deploy;

namespace {

constexpr qint64 kTime = 1765800000; // a fixed packing time

// A file that cannot be opened reads as empty, so comparing the result with empty bytes would not
// tell a missing file from an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first and truncates a file that already exists, which lets tests
// overwrite a staged archive in place. ASSERT_TRUE needs a function returning void, and on failure
// it leaves this helper but not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct ProcessRun
{
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams. An empty `env` means the system
// environment; a filled one replaces it whole, so callers start from a copy of the system
// environment and change what they need. A crash gives -1, which no test can mistake for exit
// status 0.
ProcessRun run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    // GNU tar escapes non-ASCII names in its listing unless the locale is UTF-8, and a bare
    // machine may set no locale at all.
    QProcessEnvironment withLocale = env.isEmpty() ? QProcessEnvironment::systemEnvironment() : env;
    withLocale.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(withLocale);
    p.start(program, args);
    p.waitForFinished(60000);
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError()) };
}

// Every regular file under `root` by relative path, with a digest of its bytes.
QMap<QString, QByteArray> tree(const QString &root, bool skipMarker = true)
{
    // The map sorts by path, so two trees compare equal whatever order the folders are listed in.
    // Empty folders leave no trace here.
    QMap<QString, QByteArray> out;
    // Without QDir::Hidden the dot files would be missed, and with them a stale `.hidden` or a
    // changed marker folder.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // The extract script adds its own files under `.tolvern/`; leaving them out lets a
        // deployed folder compare equal to the packed project. Tests that guard somebody else's
        // folder pass false to see these files too.
        if (skipMarker && rel.startsWith(QStringLiteral(".tolvern/")))
            continue;
        out.insert(rel, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
    }
    return out;
}

// A project on disk with awkward names and sizes, and its scan-like context.
struct SampleProject
{
    // Owns the sources, archives, staging folder and targets of a test; all are deleted when the
    // sample is destroyed.
    QTemporaryDir tmp;
    ProjectContext project;
    // Relative path to hex SHA-256, the same form that tree() returns, so the two maps can be
    // compared directly.
    QMap<QString, QByteArray> expected;

    SampleProject()
    {
        const QString longFolder = QStringLiteral("services/") + QString(60, QLatin1Char('a'))
            + QLatin1Char('/') + QString(60, QLatin1Char('b')); // 129 bytes of folders
        // The contents sit around the 512-byte tar block: 0 bytes need no data block, 512 fill
        // exactly one, and 513 + 3 = 516 need a second one padded with 508 zeros. The last path
        // has 90 + 1 + 94 = 185 UTF-8 bytes, too long for the 100-byte name field, so it must be
        // divided at its slash.
        const std::pair<QString, QByteArray> files[] = {
            { QStringLiteral("package.json"), R"({"name":"demo"})" },
            { QStringLiteral("empty.txt"), QByteArray() },
            { QStringLiteral("block.bin"), QByteArray(512, '\x7f') },
            { QStringLiteral("odd.bin"), QByteArray(513, '\0') + QByteArray("\xff\x00\x01", 3) },
            { QStringLiteral("文档/说明-部署指南.md"), QStringLiteral("# 部署\n").toUtf8() },
            { longFolder + QStringLiteral("/") + QString(20, QLatin1Char('c')) + QStringLiteral(".txt"),
                "deep" },
            // 150 characters of CJK: 450 bytes would fit nowhere, so this one has folders.
            { QString(30, QChar(0x4E2D)) + QLatin1Char('/') + QString(30, QChar(0x6587))
                    + QStringLiteral(".txt"),
                "cjk" },
        };
        project.id = QStringLiteral("project_1_abcde");
        project.name = QStringLiteral("demo");
        project.defaultRemotePath = QStringLiteral("/opt/demo");
        // The order of this list matters: the archive is expected to keep it, and some tests pick
        // files by index, such as 1 for `empty.txt`.
        for (const auto &[path, bytes] : files) {
            const QString local = tmp.filePath(QStringLiteral("src/") + path);
            writeFile(local, bytes);
            project.files.append({ path, local, bytes.size() });
            expected.insert(path, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        }
        project.uploadFileCount = int(project.files.size());
    }

    // The compressed and plain archives go to separate folders, and packing the same form again
    // reuses its folder. A function with a return value cannot use ASSERT, so a failed pack is
    // recorded by EXPECT and the caller gets an empty PackedArchive.
    PackedArchive pack(bool compress)
    {
        const QString out = tmp.filePath(compress ? QStringLiteral("gz") : QStringLiteral("plain"));
        QDir().mkpath(out);
        PackOptions options;
        options.compress = compress;
        options.mtime = kTime;
        const PackResult result = packProject(project, out, options);
        EXPECT_TRUE(result.archive) << result.failure.detail.toStdString();
        return result.archive.value_or(PackedArchive {});
    }
};

} // namespace

TEST(ProjectArchive, HeaderMatchesTheFieldTable)
{
    // The name comes first and the prefix second, the reverse of the pairs in the path splitting
    // test below.
    const QByteArray h = ustarHeader({ "dir/file.txt", "pre" }, 1234, kTime);
    ASSERT_EQ(h.size(), 512);
    // Takes offset and length in bytes, so the checks below read like the ustar field table.
    auto field = [&](int offset, int length) { return h.mid(offset, length); };
    EXPECT_EQ(field(0, 100), QByteArray("dir/file.txt").leftJustified(100, '\0'));
    // The length is passed explicitly because the expected bytes hold a NUL, at which a plain
    // literal would be cut off.
    EXPECT_EQ(field(100, 8), QByteArray("0000644\0", 8));
    EXPECT_EQ(field(108, 8), QByteArray("0000000\0", 8));
    EXPECT_EQ(field(116, 8), QByteArray("0000000\0", 8));
    // Sizes are octal: 1234 = 2*512 + 3*64 + 2*8 + 2, hence 2322, filled with zeros to 11 digits
    // and closed by a NUL.
    EXPECT_EQ(field(124, 12), QByteArray("00000002322\0", 12));
    EXPECT_EQ(field(136, 12), QByteArray::number(kTime, 8).rightJustified(11, '0') + '\0');
    EXPECT_EQ(field(156, 1), QByteArray("0"));
    EXPECT_EQ(field(157, 100), QByteArray(100, '\0'));
    EXPECT_EQ(field(257, 6), QByteArray("ustar\0", 6));
    EXPECT_EQ(field(263, 2), QByteArray("00"));
    EXPECT_EQ(field(265, 80), QByteArray(80, '\0')); // uname, gname, devmajor, devminor
    EXPECT_EQ(field(345, 155), QByteArray("pre").leftJustified(155, '\0'));
    EXPECT_EQ(field(500, 12), QByteArray(12, '\0'));

    // The checksum: the byte sum with its own field as eight spaces, 7 octal digits, NUL.
    QByteArray spaced = h;
    // The checksum cannot cover its own digits, so writer and reader both count the field as
    // spaces. Seven digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in
    // octal.
    spaced.replace(148, 8, QByteArray(8, ' '));
    int sum = 0;
    for (char c : std::as_const(spaced))
        sum += static_cast<unsigned char>(c);
    EXPECT_EQ(field(148, 8), QByteArray::number(sum, 8).rightJustified(7, '0') + '\0');
}

// A path goes whole into the name field if it has at most 100 bytes. Otherwise it is cut at a
// slash, which is itself dropped, with at most 155 bytes before it and 100 after. Lengths count
// UTF-8 bytes and not characters.
TEST(ProjectArchive, SplitsLongPathsByThePrefixRule)
{
    struct Case
    {
        QString path;
        // No value means the path cannot be stored at all.
        std::optional<std::pair<QByteArray, QByteArray>> expected; // {prefix, name}
    };
    const QString ten = QString(10, QLatin1Char('f'));
    const QString rest = QString(99, QLatin1Char('r'));
    const QString big = QString(120, QLatin1Char('x'));
    const QString cjk50 = QString(50, QChar(0x4E2D)); // 150 bytes
    // The case with backslashes shows the clean-up before the split: they become slashes and the
    // leading one goes, leaving 4 + 1 + 95 + 2 = 102 bytes. Both slashes would give parts that
    // fit, and the first is expected, so the prefix stays as short as possible.
    const Case cases[] = {
        { QStringLiteral("a/b.txt"), std::pair { QByteArray(), QByteArray("a/b.txt") } },
        { QString(100, QLatin1Char('n')), std::pair { QByteArray(), QByteArray(100, 'n') } },
        // 110 bytes whose first folder has 10: that folder is the prefix (120 bytes would
        // leave a name of 109, which fits nowhere).
        { ten + QLatin1Char('/') + rest, std::pair { ten.toUtf8(), rest.toUtf8() } },
        { big, std::nullopt }, // one segment of 120 bytes fits nowhere
        { cjk50 + QStringLiteral("/x.txt"), std::pair { cjk50.toUtf8(), QByteArray("x.txt") } },
        { QString(156, QLatin1Char('p')) + QStringLiteral("/x"), std::nullopt }, // prefix over 155
        { QStringLiteral("\\lead\\") + QString(95, QLatin1Char('y')) + QStringLiteral("/z"),
            std::pair { QByteArray("lead"), QByteArray(95, 'y') + "/z" } },
        { QStringLiteral("a/") + QString(101, QLatin1Char('n')), std::nullopt }, // name over 100
    };
    for (const Case &c : cases) {
        const auto split = splitArchivePath(c.path);
        // Must stop the test on a mismatch, since the lines below read both optionals once `split`
        // is filled.
        ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.path.toStdString();
        if (split) {
            EXPECT_EQ(split->prefix, c.expected->first) << c.path.toStdString();
            EXPECT_EQ(split->name, c.expected->second) << c.path.toStdString();
        }
    }
}

TEST(ProjectArchive, GnuTarAndPythonReadTheSameBytes)
{
    SampleProject sample;
    // Both forms hold the same files, so a difference between the two rounds points at the
    // compression step.
    for (const bool compress : { true, false }) {
        const PackedArchive archive = sample.pack(compress);
        ASSERT_FALSE(archive.archiveFile.isEmpty());
        EXPECT_EQ(archive.archiveName,
            compress ? QStringLiteral("project_1_abcde.tar.gz") : QStringLiteral("project_1_abcde.tar"));
        EXPECT_EQ(archive.mimeType,
            compress ? QStringLiteral("application/gzip") : QStringLiteral("application/x-tar"));

        // GNU tar: the listing in project order, then the extracted bytes.
        const ProcessRun list
            = run(QStringLiteral("tar"), { compress ? "-tzf" : "-tf", archive.archiveFile });
        // A non-zero status means tar did not accept the archive; its own message is added to the
        // failure.
        ASSERT_EQ(list.code, 0) << list.err.toStdString();
        QStringList expectedOrder;
        for (const ProjectFile &f : sample.project.files)
            expectedOrder.append(f.relativePath);
        // Compares the names in order, so a lost, repeated or reordered entry shows up even if the
        // extracted bytes agree.
        EXPECT_EQ(list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedOrder);
        // The flag becomes 1 or 0 in the folder name. A fresh folder per round keeps files from
        // the first extraction from hiding a gap in the second.
        const QString gnu = sample.tmp.filePath(QStringLiteral("gnu-%1").arg(compress));
        QDir().mkpath(gnu);
        const ProcessRun x
            = run(QStringLiteral("tar"), { compress ? "-xzf" : "-xf", archive.archiveFile, "-C", gnu });
        ASSERT_EQ(x.code, 0) << x.err.toStdString();
        EXPECT_EQ(tree(gnu), sample.expected);

        // Python's tarfile, in strict POSIX mode.
        const QString py = sample.tmp.filePath(QStringLiteral("py-%1").arg(compress));
        // The script checks type, mode, owner and time of the members, prints their names and then
        // extracts them. A failed assert ends python3 with a non-zero status, which the check of
        // `p.code` picks up. The mode `r:*` lets tarfile detect the compression, so one script
        // serves both forms.
        const ProcessRun p = run(QStringLiteral("python3"),
            { "-c",
                "import sys, tarfile\n"
                "with tarfile.open(sys.argv[1], 'r:*', format=tarfile.USTAR_FORMAT) as t:\n"
                "    for m in t.getmembers():\n"
                "        assert m.isfile() and m.mode == 0o644 and m.uid == 0 and m.mtime == "
                "int(sys.argv[3])\n"
                "        print(m.name)\n"
                "    t.extractall(sys.argv[2])\n",
                archive.archiveFile, py, QString::number(kTime) });
        ASSERT_EQ(p.code, 0) << p.err.toStdString();
        EXPECT_EQ(p.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expectedOrder);
        EXPECT_EQ(tree(py), sample.expected);
    }
    // The plain archive: whole blocks, ending in two zero blocks.
    const QByteArray plain = readAll(sample.pack(false).archiveFile);
    EXPECT_EQ(plain.size() % 512, 0);
    EXPECT_EQ(plain.right(1024), QByteArray(1024, '\0'));
}

TEST(ProjectArchive, RefusesWhatItCannotPackFaithfully)
{
    SampleProject sample;
    const QString out = sample.tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    ProjectContext tooLong = sample.project;
    // The bad entry points at a readable file, so its 120-byte path without a slash is the sole
    // reason to refuse it. It is also the last entry: the empty output folder below proves that
    // the paths are checked before the first file is packed.
    tooLong.files.append({ QString(120, QLatin1Char('x')), sample.project.files[0].file, 1 });
    PackResult r = packProject(tooLong, out, {});
    EXPECT_FALSE(r.archive);
    EXPECT_EQ(r.failure.kind, PackFailure::Kind::PathTooLong);
    EXPECT_EQ(r.failure.path, QString(120, QLatin1Char('x')));
    EXPECT_TRUE(QDir(out).isEmpty()); // reported before anything was written

    ProjectContext vanished = sample.project;
    // Index 2 puts the missing file behind two good ones, so the packer fails with output already
    // under way and has something to clean up.
    vanished.files.insert(
        2, { QStringLiteral("gone.txt"), sample.tmp.filePath(QStringLiteral("gone.txt")), 3 });
    std::vector<QString> seen;
    PackOptions options;
    options.progress = [&](int current, int total, const QString &path) {
        seen.push_back(QStringLiteral("%1/%2 %3").arg(current).arg(total).arg(path));
    };
    r = packProject(vanished, out, options);
    EXPECT_FALSE(r.archive);
    EXPECT_EQ(r.failure.kind, PackFailure::Kind::ReadFailed);
    EXPECT_EQ(r.failure.path, QStringLiteral("gone.txt"));
    // Progress names the file before its failure is returned. The total of 8 comes from the file
    // list: the copied `uploadFileCount` still says 7.
    EXPECT_EQ(seen.back(), QStringLiteral("3/8 gone.txt"));
    EXPECT_TRUE(QDir(out).isEmpty()); // no half archive left behind
}

TEST(DeployFiles, ManifestAndPaths)
{
    ProjectContext p;
    p.id = QStringLiteral("project_9_zzzzz");
    p.name = QStringLiteral("My App");
    p.defaultRemotePath = QStringLiteral("/opt/my-app");
    // The local path is empty because the manifest is made from the relative path and the size,
    // without opening the file.
    p.files = { { QStringLiteral("a.txt"), QString(), 3 } };
    p.uploadFileCount = 1;
    p.uploadBytes = 3;
    p.ignoredSensitiveFiles = { QStringLiteral(".env") };
    p.techStack = { QStringLiteral("Unknown") };
    EXPECT_EQ(fallbackTarget(p), QStringLiteral("/tmp/tolvern-deploy/my-app"));
    // Runs of slashes where the two parts meet shrink to one.
    EXPECT_EQ(joinRemote(QStringLiteral("/a//"), QStringLiteral("//b")), QStringLiteral("/a/b"));
    // Nothing can be escaped inside single quotes in sh, so the quote is closed, an escaped
    // apostrophe added, and the quote opened again: 'it' then \' then 's'.
    EXPECT_EQ(shellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));

    const QByteArray text = deployManifest(p, QStringLiteral("2026-12-15T12:00:00.000Z"));
    // Compares raw text because parsing would lose the two-space indent and the line breaks.
    EXPECT_TRUE(
        text.startsWith("{\n  \"schemaVersion\": 1,\n  \"generatedAt\": \"2026-12-15T12:00:00.000Z\",\n"));
    const Json m = Json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto &[key, value] : m.items())
        keys.push_back(key);
    // The order of the keys is part of the check. It relies on Json keeping insertion order; a
    // sorting container would put `deploymentHints` first.
    EXPECT_EQ(keys,
        (std::vector<std::string> {
            "schemaVersion", "generatedAt", "project", "files", "deploymentHints", "helperScripts" }));
    std::vector<std::string> projectKeys;
    for (const auto &[key, value] : m["project"].items())
        projectKeys.push_back(key);
    EXPECT_EQ(projectKeys,
        (std::vector<std::string> { "name", "remotePath", "fallbackRemotePath", "uploadFileCount",
            "uploadBytes", "ignoredCount", "ignoredSensitiveFiles", "includedEnvExampleFiles",
            "techStack" }));
    EXPECT_EQ(m["project"]["fallbackRemotePath"], "/tmp/tolvern-deploy/my-app");
    EXPECT_EQ(m["files"], Json::parse(R"([{"path":"a.txt","size":3}])"));
    EXPECT_EQ(m["deploymentHints"].size(), 6u);
    EXPECT_EQ(m["helperScripts"], Json::parse(R"(["deploy-env-check.sh","extract-project.sh"])"));
}

// The extract script run for real by sh, with the staging folder and targets in a
// temporary folder.
class ExtractScript : public ::testing::Test
{
protected:
    SampleProject sample;
    QString staging, primary, fallback;
    // Tells the project's own deployments from other folders: the script writes it to
    // `.tolvern/deployment-key` in the target. It is read when stage() runs, so a test that
    // changes it must stage again.
    QString key = QStringLiteral("demo-0123456789abcdef");

    void SetUp() override
    {
        staging = sample.tmp.filePath(QStringLiteral("staging"));
        // The apostrophe and the space make any unquoted use of the target in the script fail.
        primary = sample.tmp.filePath(QStringLiteral("opt/it's demo"));
        fallback = sample.tmp.filePath(QStringLiteral("fallback/demo"));
        // The targets are left uncreated on purpose, since making them is the script's job.
        QDir().mkpath(staging);
    }

    // Packs the sample as it is now and lays out the staging folder as an upload would. The script
    // gets the archive name, its byte count, the targets and the key written into its text, so a
    // later change to any of them has no effect until the next call.
    void stage(bool compress, const QString &target)
    {
        const PackedArchive a = sample.pack(compress);
        // QFile::copy does not overwrite, so an archive from an earlier call has to go first.
        QFile::remove(staging + QLatin1Char('/') + a.archiveName);
        ASSERT_TRUE(QFile::copy(a.archiveFile, staging + QLatin1Char('/') + a.archiveName));
        writeFile(staging + QStringLiteral("/deploy-manifest.json"), deployManifest(sample.project, "t"));
        writeFile(staging + QStringLiteral("/deploy-env-check.sh"), envCheckScript());
        writeFile(staging + QStringLiteral("/extract-project.sh"),
            extractScript({ a.archiveName, compress, a.bytes, target, fallback, key }));
    }

    ProcessRun extract(const QProcessEnvironment &env = {})
    {
        return run(QStringLiteral("/bin/sh"), { staging + QStringLiteral("/extract-project.sh") }, env);
    }
};

TEST_F(ExtractScript, ExtractsReplacesAndKeepsTheMarkerFolder)
{
    stage(true, primary);
    ProcessRun r = extract();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Extracted Corvane project to ") + primary + QLatin1Char('\n'));
    EXPECT_EQ(tree(primary), sample.expected);
    EXPECT_EQ(readAll(primary + QStringLiteral("/.tolvern/deploy-target.env")),
        (QStringLiteral("TARGET_DIR=") + primary + QLatin1Char('\n')).toUtf8());
    EXPECT_TRUE(QFile::exists(primary + QStringLiteral("/.tolvern/deploy-manifest.json")));
    EXPECT_TRUE(QFile::exists(primary + QStringLiteral("/.tolvern/deploy-env-check.sh")));

    // A second extraction removes what the first left (and what was added since),
    // dot files too, but keeps the marker folder.
    writeFile(primary + QStringLiteral("/.tolvern/notes"), "keep");
    writeFile(primary + QStringLiteral("/stale/old.txt"), "old");
    writeFile(primary + QStringLiteral("/.hidden"), "old");
    // Dropping `empty.txt` from both the project and the expectation means that a copy left over
    // from the first extraction makes the comparison fail.
    sample.project.files.removeAt(1);
    sample.expected.remove(QStringLiteral("empty.txt"));
    // The second round uses the plain archive, so the script's path without gzip is run as well.
    stage(false, primary);
    r = extract();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(tree(primary), sample.expected);
    EXPECT_EQ(readAll(primary + QStringLiteral("/.tolvern/notes")), QByteArray("keep"));
}

TEST_F(ExtractScript, FallsBackWhenThePrimaryTargetCannotBeCreated)
{
    // With a regular file as its parent, the target cannot be created even by root, whom mere
    // permission bits would not stop.
    writeFile(sample.tmp.filePath(QStringLiteral("blocked")), "a file where a folder should be");
    stage(true, sample.tmp.filePath(QStringLiteral("blocked/demo")));
    const ProcessRun r = extract();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // One arg() call fills both places marked %1.
    EXPECT_EQ(r.out,
        QStringLiteral("Primary target is not writable, fallback to %1\nExtracted Corvane project to %1\n")
            .arg(fallback));
    EXPECT_EQ(tree(fallback), sample.expected);
}

TEST_F(ExtractScript, RefusesAShortArchiveAndAHostWithoutGzip)
{
    stage(true, primary);
    // Stands for a running deployment: both refusals below must come before the script clears or
    // writes anything in the target.
    writeFile(primary + QStringLiteral("/previous.txt"), "the last deployment");
    const QString archive = staging + QStringLiteral("/project_1_abcde.tar.gz");
    const QByteArray whole = readAll(archive);
    // The script still holds the byte count of the whole archive, so the halved file is recognised
    // by its size.
    writeFile(archive, whole.left(whole.size() / 2)); // an upload cut off midway
    ProcessRun r = extract();
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Archive is incomplete"))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Extracted")));
    EXPECT_EQ(tree(primary).keys(), QStringList { QStringLiteral("previous.txt") }); // untouched

    // A PATH with the usual tools but no gzip.
    writeFile(archive, whole);
    const QString bin = sample.tmp.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // The links are found through the test's own PATH, while the script will see this folder
    // alone. A tool that the script newly needs must be added here, or the test fails for the
    // wrong reason.
    for (const char *tool : { "sh", "wc", "tr", "dirname", "mkdir", "basename", "rm", "cp", "tar", "cat" })
        QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), bin + QLatin1Char('/') + tool);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin);
    r = extract(env);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("gzip is not installed on this host"))) << r.err.toStdString();
    EXPECT_EQ(tree(primary).keys(), QStringList { QStringLiteral("previous.txt") });
}

// Whatever a target folder holds that this project did not put there survives a
// deployment byte for byte; the project goes next to it and the script says where.
TEST_F(ExtractScript, LeavesAFolderItDidNotMakeAsItIs)
{
    const QString outside = sample.tmp.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/keep.txt"), "not in the target at all");
    struct Case
    {
        const char *name;
        // Builds the foreign content at the target before the script sees it.
        std::function<void(const QString &target)> fill;
    };
    const Case cases[] = {
        { "a real program's folder",
            [](const QString &t) {
                // The literal is split because `\x7f` would otherwise take the E as a further hex
                // digit, and the length is given because the bytes include a NUL.
                writeFile(t + QStringLiteral("/bin/plugin"),
                    QByteArray("\x7f"
                               "ELF\0\1",
                        6));
                writeFile(t + QStringLiteral("/.config"), "hidden=1\n");
                // A name with two leading dots is easily missed by shell patterns for dot files
                // such as `.[!.]*`.
                writeFile(t + QStringLiteral("/..odd"), "two dots");
            } },
        { "a marker of another project",
            [](const QString &t) {
                // A marker folder alone proves nothing: the key inside must match, and here it
                // belongs to another project.
                writeFile(t + QStringLiteral("/.tolvern/deployment-key"), "other-project\n");
                writeFile(t + QStringLiteral("/index.html"), "theirs");
            } },
        { "a marker folder and nothing else of ours",
            [](const QString &t) { writeFile(t + QStringLiteral("/.tolvern/notes"), "someone's notes"); } },
        { "a link to another folder",
            [outside](const QString &t) {
                // The link itself becomes the target, so its parent must exist first. Clearing or
                // extracting through it would change `outside`.
                QDir().mkpath(QFileInfo(t).absolutePath());
                QFile::link(outside, t);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (QFileInfo(primary).isSymLink())
            QFile::remove(primary); // never through the link: that would empty `outside`
        else
            QDir(primary).removeRecursively();
        // Each case starts without the side folder; one left by the previous case would hold our
        // key and be taken as our own.
        QDir(primary + QStringLiteral("-corvane")).removeRecursively();
        c.fill(primary);
        // Taken with the marker folder included, as a change to a foreign `.tolvern` counts as
        // damage too.
        const QMap<QString, QByteArray> before = tree(primary, false);
        const QMap<QString, QByteArray> outsideBefore = tree(outside, false);
        stage(true, primary);
        const ProcessRun r = extract();
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QString aside = primary + QStringLiteral("-corvane");
        EXPECT_EQ(r.out,
            QStringLiteral("Kept %1 as it is: it holds files that no deployment of this project put there; "
                           "using %2 instead\nExtracted Corvane project to %2\n")
                .arg(primary, aside));
        EXPECT_EQ(tree(primary, false), before);
        EXPECT_EQ(tree(outside, false), outsideBefore);
        EXPECT_EQ(tree(aside), sample.expected);
        EXPECT_EQ(
            readAll(aside + QStringLiteral("/.tolvern/deployment-key")), (key + QLatin1Char('\n')).toUtf8());
    }

    // The next deployment of the same project finds its own folder beside the foreign
    // one and replaces it; another project with the same name does not.
    const QString aside = primary + QStringLiteral("-corvane");
    // The last case left its link as the primary target and a side folder with our key. This file
    // must be gone after the next run, which shows that the folder was replaced and not just
    // written over.
    writeFile(aside + QStringLiteral("/stale.txt"), "from the last deployment");
    stage(true, primary);
    ProcessRun r = extract();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("Extracted Corvane project to ") + aside + QLatin1Char('\n')));
    EXPECT_EQ(tree(aside), sample.expected);

    // With a new key the existing side folder counts as foreign as well, so the script moves on to
    // the next free name, ending in `-corvane-2`.
    key = QStringLiteral("demo-fedcba9876543210");
    stage(true, primary);
    r = extract();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(
        QStringLiteral("Extracted Corvane project to ") + primary + QStringLiteral("-corvane-2\n")))
        << r.out.toStdString();
    EXPECT_EQ(tree(aside), sample.expected);
}

// The extraction run as a deployment runs it: started in the background, then waited
// for until it reports its own end, in a staging folder made private by mktemp.
TEST_F(ExtractScript, RunsInTheBackgroundAndReportsItsOwnEnd)
{
    const ProcessRun made = run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), makeStagingCommand() });
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    const std::optional<QString> folder = stagingFolderFrom(made.out);
    ASSERT_TRUE(folder) << made.out.toStdString();
    const QFileInfo info(*folder);
    EXPECT_TRUE(info.isDir());
    const QFileDevice::Permissions owner
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    EXPECT_EQ(info.permissions() & owner, owner);
    // In Qt's permission bits the two low hex digits are group and others, so the mask 0x0077
    // covers both.
    EXPECT_EQ(info.permissions() & 0x0077, 0); // nobody else may read, write or enter it
    QDir(*folder).removeRecursively();
    // The command's output may carry login text, so a folder is accepted only when the answer is
    // unambiguous. Refused here are a suffix that is too short, two valid candidates, and a suffix
    // of the right length, ten characters, that holds shell syntax.
    for (const char *noise : { "", "Welcome to host\n", "/tmp/tolvern-deploy.abc\n",
             "/tmp/tolvern-deploy.AAAAAAAAAA\n/tmp/tolvern-deploy.BBBBBBBBBB\n",
             "/tmp/tolvern-deploy.AAAAA'$(x)\n" })
        EXPECT_FALSE(stagingFolderFrom(QString::fromLatin1(noise))) << noise;
    // Carriage returns and a banner line before the folder are tolerated.
    EXPECT_EQ(stagingFolderFrom(QStringLiteral("motd\r\n/tmp/tolvern-deploy.Ab3dE6gH9k\r\n")),
        QStringLiteral("/tmp/tolvern-deploy.Ab3dE6gH9k"));

    stage(true, primary);
    ProcessRun r = run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), startExtractCommand(staging) });
    // This is the status of starting the job; the result of the extraction comes from the wait
    // command below.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QString output;
    // Polls until the status line appears, with a limit of 30 rounds so that a stuck extraction
    // ends in a failed comparison.
    for (int i = 0; i < 30 && !output.contains(QString::fromLatin1(kStatusPrefix)); ++i)
        output = run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), waitExtractCommand(staging, 2) }).out;
    EXPECT_EQ(output,
        QStringLiteral("CORVANE_EXTRACT_STATUS=0\nExtracted Corvane project to ") + primary
            + QLatin1Char('\n'));
    EXPECT_EQ(tree(primary), sample.expected);

    // A failing extraction reports its status too.
    QFile::remove(staging + QStringLiteral("/extract.status"));
    // Without its archive the script has to fail, and the same polling must then deliver status 1
    // together with the error text.
    QFile::remove(staging + QStringLiteral("/project_1_abcde.tar.gz"));
    r = run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), startExtractCommand(staging) });
    // The old output still contains the status prefix, so without this the loop below would not
    // run once.
    output.clear();
    for (int i = 0; i < 30 && !output.contains(QString::fromLatin1(kStatusPrefix)); ++i)
        output = run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), waitExtractCommand(staging, 2) }).out;
    EXPECT_TRUE(output.startsWith(QStringLiteral("CORVANE_EXTRACT_STATUS=1\nArchive not found: ")))
        << output.toStdString();
}

TEST(DeployFiles, EnvironmentCheckReportsToolsAsFoundOrMissing)
{
    // A host with tar, a docker whose compose plugin answers, and nothing else.
    QTemporaryDir tmp;
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // Includes the helpers the check script itself calls, so that a gap in the report means a
    // missing tool and not a broken script.
    for (const char *tool : { "sh", "head", "id", "uname", "tar" })
        QFile::link(QStandardPaths::findExecutable(QString::fromLatin1(tool)), bin + QLatin1Char('/') + tool);
    // Answers differently for `docker compose` and plain `docker`, and adds a second line both
    // times to show that the report keeps just the first.
    writeFile(bin + QStringLiteral("/docker"),
        "#!/bin/sh\nif [ \"$1\" = compose ]; then echo 'Docker Compose version v2.0'; else echo 'Docker "
        "version "
        "27.0'; echo second line; fi\n");
    // A newly written file is not executable, and the shell named in its first line also needs to
    // read it.
    QFile::setPermissions(bin + QStringLiteral("/docker"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    writeFile(tmp.filePath(QStringLiteral("check.sh")), envCheckScript());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin);
    const ProcessRun r = run(QStringLiteral("/bin/sh"), { tmp.filePath(QStringLiteral("check.sh")) }, env);
    // Missing tools are reported in the text and do not make the check fail.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Empty parts are kept: the blank line after the header sits at index 4, and the final line
    // break gives the empty string at the end of the expected list.
    QStringList lines = r.out.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("Corvane deploy environment check"));
    // Host, user and folder differ between machines, so just their labels are compared.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("host: ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("user: ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("cwd: ")));
    EXPECT_EQ(lines[4], QString());
    // Drops the four header lines and the blank one, after which index 7 is the tar entry.
    lines = lines.mid(5);
    lines[7] = lines[7].section(QLatin1Char(')'), 0, 0); // "[ok] tar: tar (GNU tar" without its version
    EXPECT_EQ(lines,
        (QStringList { QStringLiteral("[ok] docker: Docker version 27.0"),
            QStringLiteral("[ok] docker compose: Docker Compose version v2.0"),
            QStringLiteral("[missing] node"), QStringLiteral("[missing] npm"),
            QStringLiteral("[missing] pnpm"), QStringLiteral("[missing] java"),
            QStringLiteral("[missing] mvn"), QStringLiteral("[ok] tar: tar (GNU tar"),
            QStringLiteral("[missing] gzip"), QStringLiteral("[missing] nginx"),
            QStringLiteral("[missing] systemctl"), QString() }));
}
