/*
 * Checks the key-value storage against real files in a temporary directory. Values must outlive
 * closing and reopening, and a file that is no database is put aside so that an empty storage can
 * start in its place. A short last test covers the data directory taken from the environment.
 */
#include "client/core/storage/LocalStorage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using corvane::LocalStorage;

TEST(LocalStorage, KeepsValuesAcrossReopen)
{
    QTemporaryDir dir;
    // The "nested" directory does not exist yet, so opening the storage has to create it.
    const QString path = dir.filePath("nested/storage.sqlite");
    {
        // The block ends this object before the file is opened again, so the values read later
        // must come from disk.
        LocalStorage storage(path);
        EXPECT_TRUE(storage.isPersistent());
        EXPECT_TRUE(storage.setItem("a", "1"));
        EXPECT_TRUE(storage.setItem("a", QString::fromUtf8("二 \"quoted\" \n line")));
        EXPECT_TRUE(storage.setItem("b", ""));
        EXPECT_TRUE(storage.setItem("c", "gone"));
        EXPECT_TRUE(storage.removeItem("c"));
    }
    LocalStorage storage(path);
    EXPECT_EQ(storage.getItem("a"), QString::fromUtf8("二 \"quoted\" \n line"));
    EXPECT_EQ(storage.getItem("b"), QString()) << "an empty text is a value, not a missing key";
    EXPECT_TRUE(storage.getItem("b").has_value());
    EXPECT_FALSE(storage.getItem("c").has_value());
    EXPECT_EQ(storage.keys(), (QStringList { "a", "b" }));
}

TEST(LocalStorage, CorruptFileIsMovedAsideAndReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("storage.sqlite");
    const QByteArray garbage(8192, '\x5a');
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // Both warnings are expected, and they have to be announced before the constructor that prints
    // them runs.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unreadable storage file moved aside"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed"));
    LocalStorage storage(path);
    EXPECT_TRUE(storage.isPersistent());
    ASSERT_FALSE(storage.movedAsidePath().isEmpty());
    QFile aside(storage.movedAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), garbage) << "the old file must be kept as it was";
    EXPECT_TRUE(storage.keys().isEmpty());
    EXPECT_TRUE(storage.setItem("k", "v"));
    EXPECT_EQ(storage.getItem("k"), QStringLiteral("v"));
}

TEST(DataDirectory, OverrideWins)
{
    qputenv("CORVANE_DATA_DIR", "/tmp/corvane-x/");
    // The trailing slash of the override is dropped.
    EXPECT_EQ(corvane::dataDirectory(), QStringLiteral("/tmp/corvane-x"));
}
