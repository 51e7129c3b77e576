/*
 * Checks the theme and font settings kept in local storage: what is restored at start, what falls
 * back to a default, what gets written and when a signal goes out. The stores work on a temporary
 * database, and a second store over the same storage plays the part of a restart. The palettes are
 * also measured for contrast, and the style sheet made from them is searched for placeholders left
 * unfilled.
 */
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/StyleSheet.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvane;

namespace {

// A temporary database for one case. The member order matters: storage takes its path from dir
// while it is constructed, and as members are destroyed in reverse, it is gone before the
// directory is removed.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<LocalStorage> storage = std::make_unique<LocalStorage>(dir.filePath("s.sqlite"));
};

// WCAG relative luminance and contrast ratio of two "#rrggbb" colours.
double luminance(const QString &hex)
{
    // mid(1) drops the "#" and the rest is read as one hex number, so "#4f8cff" gives the channels
    // 0x4f, 0x8c and 0xff, that is 79, 140 and 255. Text that is not hex reads as 0 and would pass
    // for black.
    const uint rgb = hex.mid(1).toUInt(nullptr, 16);
    double channels[3] = { double((rgb >> 16) & 0xff), double((rgb >> 8) & 0xff), double(rgb & 0xff) };
    for (double &c : channels) {
        c /= 255.0;
        // Undoes the sRGB curve: dark values lie on its straight part, the others on a power
        // curve. The weights below add up to 1, so white gives 1 and black 0.
        c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

double contrast(const QString &a, const QString &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The result
    // runs from 1 for equal luminance to 21 for black on white (1.05 / 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(ThemeStore, StartThemeAndFallback)
{
    struct Case
    {
        // Absent and empty are separate cases: nullopt stores nothing at all, whereas the empty
        // text is stored and then not recognised as a theme.
        std::optional<QString> stored;
        const char *expected;
    } cases[] = {
        { std::nullopt, "dark" },
        { QStringLiteral("forest"), "forest" },
        { QStringLiteral("light"), "light" },
        { QStringLiteral("solarized"), "dark" },
        { QStringLiteral("Light"), "dark" }, // names are exact
        { QStringLiteral(""), "dark" },
    };
    for (const auto &c : cases) {
        Fixture f;
        if (c.stored)
            f.storage->setItem(ThemeStore::kStorageKey, *c.stored);
        ThemeStore store(f.storage.get());
        EXPECT_EQ(store.currentTheme(), c.expected) << (c.stored ? c.stored->toStdString() : "absent");
        // The colours are compared as well as the name, since the two could fall out of step.
        EXPECT_EQ(store.colors().bgPrimary, ThemeStore::palette(c.expected).bgPrimary);
        // An unknown stored name stays until the next setTheme.
        EXPECT_EQ(f.storage->getItem(ThemeStore::kStorageKey), c.stored);
    }
    EXPECT_EQ(ThemeStore(nullptr).currentTheme(), "dark") << "no storage at all";
}

TEST(ThemeStore, SetThemePersistsAndSignalsOnce)
{
    Fixture f;
    ThemeStore store(f.storage.get());
    QStringList seen;
    QObject::connect(&store, &ThemeStore::themeChanged, [&](const QString &name) { seen << name; });
    EXPECT_TRUE(store.setTheme("midnight"));
    // Setting the current theme again succeeds but sends no signal, and the unknown name is
    // refused without one, so seen holds a single entry.
    EXPECT_TRUE(store.setTheme("midnight"));
    EXPECT_FALSE(store.setTheme("neon"));
    EXPECT_EQ(seen, QStringList { "midnight" });
    EXPECT_EQ(store.colors().accent, ThemeStore::palette("midnight").accent);
    EXPECT_EQ(f.storage->getItem(ThemeStore::kStorageKey), QStringLiteral("midnight"));
    EXPECT_EQ(ThemeStore(f.storage.get()).currentTheme(), "midnight") << "restored after a restart";
}

// Every theme is complete and readable: a typo in a palette or a colour too close to its
// background shows up here, not in a screenshot.
TEST(ThemeStore, PalettesAreCompleteAndReadable)
{
    // Exactly six digits are needed by luminance(), which reads the text as one number made of
    // three bytes.
    static const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
    // Lists are compared here, so the order of the themes is fixed as well as their names.
    EXPECT_EQ(ThemeStore::themeNames(), (QStringList { "dark", "light", "midnight", "forest" }));
    for (const QString &name : ThemeStore::themeNames()) {
        const Palette &p = ThemeStore::palette(name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(p.label.isEmpty());
        for (const QString &field : Palette::colorNames())
            EXPECT_TRUE(hex.match(p.color(field)).hasMatch())
                << field.toStdString() << " " << p.color(field).toStdString();
        // Normal text must reach a ratio of 7 on all three backgrounds and dimmed text 4.5. The
        // status colours below are held to 4.5 on the first two backgrounds only.
        for (const QString &bg : { p.bgPrimary, p.bgSecondary, p.bgTertiary }) {
            EXPECT_GE(contrast(p.text, bg), 7.0);
            EXPECT_GE(contrast(p.textDim, bg), 4.5);
        }
        for (const QString &bg : { p.bgPrimary, p.bgSecondary }) {
            for (const QString &status : { p.accent, p.green, p.red, p.yellow })
                EXPECT_GE(contrast(status, bg), 4.5) << status.toStdString() << " on " << bg.toStdString();
        }
        EXPECT_GE(contrast(p.onAccent, p.accent), 4.5);
        EXPECT_GE(contrast(p.border, p.bgPrimary), 1.3) << "borders must be visible";
    }
    // An unknown field gives an empty text, which the pattern above does not match, so a wrong
    // name in colorNames() would also fail this test.
    EXPECT_TRUE(Palette().color("noSuchColour").isEmpty());
}

TEST(StyleSheet, EveryPlaceholderIsFilled)
{
    for (const QString &name : ThemeStore::themeNames()) {
        const Palette &p = ThemeStore::palette(name);
        const QString sheet = buildStyleSheet(p, 15);
        EXPECT_FALSE(sheet.contains(QStringLiteral("${"))) << name.toStdString();
        // The theme's own background shows that the sheet was made from this palette and not from
        // a fixed one.
        EXPECT_TRUE(sheet.contains(QStringLiteral("background-color: %1").arg(p.bgPrimary)));
        EXPECT_TRUE(sheet.contains(QStringLiteral("font-size: 15px")));
    }
    // The alpha is written as a plain integer, so 0x50 becomes 80. Text that is no colour comes
    // back unchanged.
    EXPECT_EQ(withAlpha("#4f8cff", 0x50), "rgba(79, 140, 255, 80)");
    EXPECT_EQ(withAlpha("not a colour", 10), "not a colour");
}

TEST(SettingsStore, ClampingTable)
{
    // A size is rounded and held within its bounds, and a value that gives no finite number takes
    // the default of 13. So 9.6 becomes 10, "1e3" is read as 1000 and ends at 24, and "Infinity"
    // gives 13 and not the upper bound. Neither true nor a one-element array is converted to a
    // number.
    struct Case
    {
        Json value;
        SizeBounds bounds;
        int expected;
    } cases[] = {
        { 40, SettingsStore::kUiFontSize, 18 },
        { 9.6, SettingsStore::kTerminalFontSize, 10 },
        { "abc", SettingsStore::kEditorFontSize, 13 },
        { "15", SettingsStore::kUiFontSize, 15 },
        { " 16 ", SettingsStore::kUiFontSize, 16 },
        { "1e3", SettingsStore::kTerminalFontSize, 24 },
        { "", SettingsStore::kUiFontSize, 13 },
        { 12.5, SettingsStore::kUiFontSize, 13 }, // halves round up
        { 12.49, SettingsStore::kUiFontSize, 12 },
        { -3, SettingsStore::kEditorFontSize, 10 },
        { 1e308, SettingsStore::kEditorFontSize, 24 },
        { std::numeric_limits<double>::infinity(), SettingsStore::kUiFontSize, 13 },
        { std::numeric_limits<double>::quiet_NaN(), SettingsStore::kUiFontSize, 13 },
        { "Infinity", SettingsStore::kUiFontSize, 13 },
        { nullptr, SettingsStore::kTerminalFontSize, 13 },
        { true, SettingsStore::kTerminalFontSize, 13 },
        { Json::array({ 14 }), SettingsStore::kTerminalFontSize, 13 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SettingsStore::clampSize(c.value, c.bounds), c.expected) << c.value.dump();
}

TEST(SettingsStore, RestoresStoredSettingsOverTheDefaults)
{
    {
        Fixture f;
        // Each member has its own outcome: 40 is cut to 18, 9.6 becomes 10, letters give the
        // default, the font name is taken as it is, and the unknown member is ignored.
        f.storage->setItem(SettingsStore::kStorageKey,
            R"({"uiFontSize":40,"terminalFontSize":9.6,"editorFontSize":"letters","terminalFontFamily":"Fira Code","extra":1})");
        SettingsStore store(f.storage.get());
        EXPECT_EQ(store.uiFontSize(), 18);
        EXPECT_EQ(store.terminalFontSize(), 10);
        EXPECT_EQ(store.editorFontSize(), 13);
        EXPECT_EQ(store.terminalFontFamily(), "Fira Code");
        EXPECT_EQ(store.editorFontFamily(), "JetBrains Mono") << "a field not stored keeps its default";
        EXPECT_TRUE(f.storage->getItem(SettingsStore::kStorageKey)->contains("extra"))
            << "reading never rewrites";
    }
    {
        Fixture f;
        f.storage->setItem(SettingsStore::kStorageKey, "{not json");
        SettingsStore store(f.storage.get());
        EXPECT_EQ(store.settings(), AppSettings {});
        EXPECT_FALSE(f.storage->getItem(SettingsStore::kStorageKey).has_value()) << "invalid JSON is removed";
    }
    // These texts parse but hold no usable setting: a wrong type at the top level, or a number as
    // font name. The defaults apply and the stored text is left alone, unlike the broken text
    // above.
    for (const char *valid : { "[1,2]", "7", "null", R"({"terminalFontFamily":5})" }) {
        Fixture f;
        f.storage->setItem(SettingsStore::kStorageKey, valid);
        EXPECT_EQ(SettingsStore(f.storage.get()).settings(), AppSettings {}) << valid;
        EXPECT_TRUE(f.storage->getItem(SettingsStore::kStorageKey).has_value())
            << "valid JSON stays: " << valid;
    }
}

TEST(SettingsStore, UpdateSettingsClampsStoresAllFiveAndSignals)
{
    Fixture f;
    SettingsStore store(f.storage.get());
    int changes = 0;
    QObject::connect(&store, &SettingsStore::settingsChanged, [&] { ++changes; });

    store.updateSettings({ { "editorFontFamily", "Iosevka" } });
    // Two members in one call make one signal, so the two calls so far add up to two.
    store.updateSettings({ { "terminalFontSize", 30 }, { "uiFontSize", nullptr } });
    EXPECT_EQ(store.terminalFontSize(), 24);
    EXPECT_EQ(store.uiFontSize(), 13) << "null does not count as a value";
    EXPECT_EQ(store.editorFontFamily(), "Iosevka") << "earlier changes are kept";
    EXPECT_EQ(changes, 2);

    // Exactly the five fields, in order, whatever the partial held.
    store.updateSettings({ { "uiFontSize", "17" }, { "bogus", true } });
    EXPECT_EQ(*f.storage->getItem(SettingsStore::kStorageKey),
        R"({"uiFontSize":17,"terminalFontFamily":"JetBrains Mono","terminalFontSize":24,)"
        R"("editorFontFamily":"Iosevka","editorFontSize":13})");

    store.updateSettings(Json::object());
    // The third signal came from the change to 17; the empty partial adds none.
    EXPECT_EQ(changes, 3) << "no signal when nothing changed";
    EXPECT_EQ(SettingsStore(f.storage.get()).settings(), store.settings()) << "restored after a restart";
}
