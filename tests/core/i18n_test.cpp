/*
 * Checks that a language choice is written to storage but not read back at the next start, how
 * placeholders in a text are replaced, and that the two translation tables fit together. The first
 * test drives a store over a real database file in a temporary directory. The others need no
 * storage, since replacement and tables are reached through static calls and one store is built on
 * a null storage.
 */
#include "client/core/i18n/LanguageStore.h"
#include "client/core/storage/LocalStorage.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;

TEST(LanguageStore, StartsInEnglishWhateverIsStoredAndPersistsAChoice)
{
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("s.sqlite"));
    // Another language is stored first, so the English start below cannot simply come from an
    // empty storage.
    storage.setItem("tolvern_language", "zh-CN");
    LanguageStore store(&storage);
    EXPECT_EQ(store.language(), "en-US");
    EXPECT_EQ(store.t("pressEscToClose", { { "key", "Esc" } }), "Press Esc to close");

    int changes = 0;
    QObject::connect(&store, &LanguageStore::languageChanged, [&] { ++changes; });
    store.setLanguage("zh-CN");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(storage.getItem("tolvern_language"), QStringLiteral("zh-CN"));
    EXPECT_EQ(store.t("pressEscToClose", { { "key", "Esc" } }), QString::fromUtf8("按 Esc 关闭"));

    // An unknown language is ignored: the store stays at zh-CN and does not fall back to English.
    store.setLanguage("fr-FR");
    EXPECT_EQ(store.language(), "zh-CN");
    EXPECT_EQ(LanguageStore(&storage).language(), "en-US") << "a restart is English again";
}

TEST(LanguageStore, PlaceholderRules)
{
    struct Case
    {
        const char *text;
        TextVars vars;
        const char *expected;
    } cases[] = {
        { "{a} and {a}", { { "a", "x" } }, "x and x" },
        { "{a} {b}", { { "a", "1" } }, "1 {b}" },
        { "{a}", { { "unused", "1" } }, "{a}" },
        // Replacements apply in turn to the text as changed so far.
        { "{a}", { { "a", "{b}" }, { "b", "2" } }, "2" },
        { "{a}", { { "a", "<b>&" } }, "<b>&" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(LanguageStore::applyVars(QString::fromUtf8(c.text), c.vars), QString::fromUtf8(c.expected))
            << c.text;

    // A key that is in no table serves as the text itself, and the variables still apply to it.
    LanguageStore store(nullptr);
    EXPECT_EQ(store.t("noSuchKey{n}", { { "n", "5" } }), "noSuchKey5");
}

// Both languages must hold the same keys, and each key the same placeholders, or a
// view shows a raw "{name}" in one language only.
TEST(TranslationTable, LanguagesMatchKeyForKey)
{
    const auto &english = LanguageStore::table("en-US");
    const auto &chinese = LanguageStore::table("zh-CN");
    // Two empty tables would pass the comparisons below, so the test ends here if there is nothing
    // to compare.
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(QSet<QString>(english.keyBegin(), english.keyEnd()),
        QSet<QString>(chinese.keyBegin(), chinese.keyEnd()));
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    auto names = [](const QString &text) {
        QSet<QString> found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            found.insert(it.next().captured(1));
        return found;
    };
    // Walking the English keys is enough, because the key sets were compared above. A key missing
    // in Chinese gives an empty text and so an empty set of names.
    for (auto it = english.begin(); it != english.end(); ++it)
        EXPECT_EQ(names(it.value()), names(chinese.value(it.key()))) << it.key().toStdString();
}
