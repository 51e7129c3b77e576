/*
 * Checks that changes in the theme, settings and language stores reach widgets that already exist.
 * Each test builds a Client first and its windows after it, so the windows, which use the client's
 * language store, are destroyed before it. Colours are read from rendered pixels and compared with
 * the palette, which covers the whole way from store to screen. The last test checks no
 * appearance; it writes pictures on request.
 */
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/core/storage/LocalStorage.h"
#include "client/ui/ProductFrame.h"
#include "client/ui/ThemeApplier.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// The stores and the applier that a window depends on, backed by a database in a temporary folder.
// Member order matters: each member is built from those above it and destroyed before them, so the
// folder goes last.
struct Client
{
    QTemporaryDir dir;
    LocalStorage storage { dir.filePath("s.sqlite") };
    LanguageStore language { &storage };
    ThemeStore theme { &storage };
    SettingsStore settings { &storage };
    ThemeApplier applier { &theme, &settings };

    // The style sheet belongs to the application object, which all tests in the program share;
    // clearing it keeps one test's theme out of the next.
    ~Client() { qApp->setStyleSheet({}); }
};

// Renders the window and returns the pixel at offset inside the named child as "#rrggbb". If there
// is no such child, it returns a message instead, so the failed comparison names the missing
// widget.
QString colorAt(QWidget &window, const char *childName, QPoint offset = { 5, 5 })
{
    auto *child = window.findChild<QWidget *>(QString::fromLatin1(childName));
    if (!child)
        return QStringLiteral("no widget %1").arg(childName);
    const QImage image = window.grab().toImage();
    return image.pixelColor(child->mapTo(&window, offset)).name();
}

} // namespace

// One theme change restyles every open window, with no call on the windows themselves.
TEST(ThemeApplier, ThemeChangeRestylesEveryOpenWindow)
{
    Client client;
    ProductFrame frame(&client.language, "Corvane Desktop", "0.1.1");
    frame.resize(1180, 760);
    frame.show();
    QMainWindow other;
    auto *panel = new QLabel(QStringLiteral("panel"));
    panel->setObjectName(QStringLiteral("panel"));
    panel->setProperty("role", "panel");
    panel->setAttribute(Qt::WA_StyledBackground);
    other.setCentralWidget(panel);
    other.resize(300, 200);
    other.show();

    // The sample points must lie inside their widget and away from any text: (250, 150) in the 300
    // by 200 panel is far to the right of its short label.
    for (const QString &theme :
        { QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("forest") }) {
        client.theme.setTheme(theme);
        const Palette &p = ThemeStore::palette(theme);
        EXPECT_EQ(colorAt(frame, "workspace", { 300, 300 }), p.bgPrimary) << theme.toStdString();
        EXPECT_EQ(colorAt(frame, "topBar", { 600, 10 }), p.bgSecondary) << theme.toStdString();
        EXPECT_EQ(colorAt(other, "panel", { 250, 150 }), p.bgSecondary) << theme.toStdString();
        // The application palette has to follow as well as the style sheet.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), p.bgPrimary);
    }
}

TEST(ThemeApplier, InterfaceFontSizeFollowsTheSettings)
{
    Client client;
    ProductFrame frame(&client.language, "Corvane Desktop", "0.1.1");
    frame.show();
    auto *name = frame.findChild<QLabel *>(QStringLiteral("productName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->font().pixelSize(), 13);
    // No event loop runs between this call and the check, so the new size has to be applied before
    // updateSettings returns.
    client.settings.updateSettings({ { "uiFontSize", 17 } });
    EXPECT_EQ(name->font().pixelSize(), 17);
}

TEST(ProductFrame, FollowsTheLanguage)
{
    Client client;
    ProductFrame frame(&client.language, "Corvane Desktop", "0.1.1");
    auto *status = frame.findChild<QLabel *>(QStringLiteral("connectionStatus"));
    auto *version = frame.findChild<QLabel *>(QStringLiteral("versionLabel"));
    ASSERT_TRUE(status && version);
    // Whatever language the store starts with, the second round is a real switch, so a frame that
    // set its texts only once would fail.
    for (const char *language : { "zh-CN", "en-US" }) {
        client.language.setLanguage(language);
        // Only the end is compared, which leaves room for something in front of the status word.
        EXPECT_TRUE(status->text().endsWith(client.language.t("disconnected"))) << language;
        EXPECT_EQ(version->text(), client.language.t("version") + " 0.1.1") << language;
    }
    // The product name is not translated and must be unchanged after both switches.
    EXPECT_EQ(frame.findChild<QLabel *>(QStringLiteral("productName"))->text(), "Corvane Desktop");
}

// Not a check: with CORVANE_SHOT_DIR set, writes the frame in each theme, language and
// size for a person to look at.
TEST(ProductFrame, Screenshots)
{
    const QString out = qEnvironmentVariable("CORVANE_SHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "set CORVANE_SHOT_DIR to write screenshots";
    QDir().mkpath(out);
    Client client;
    for (const QString &theme : ThemeStore::themeNames()) {
        for (const char *language : { "en-US", "zh-CN" }) {
            // Two languages and two sizes give four pictures per theme.
            for (const QSize size : { QSize(1180, 760), QSize(900, 600) }) {
                client.theme.setTheme(theme);
                client.language.setLanguage(language);
                QMainWindow window;
                window.setWindowTitle("Corvane Desktop");
                // The window takes ownership of the frame, so each combination starts from a new
                // frame and leaves none behind.
                window.setCentralWidget(new ProductFrame(&client.language, "Corvane Desktop", "0.1.1"));
                window.resize(size);
                window.show();
                // For the dark theme in English at the larger size this gives
                // frame-dark-en-US-1180x760.png.
                const QString file = QStringLiteral("%1/frame-%2-%3-%4x%5.png")
                                         .arg(out, theme, language)
                                         .arg(size.width())
                                         .arg(size.height());
                EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
            }
        }
    }
}
