#include "ThemeApplier.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/StyleSheet.h"
#include "client/core/prefs/ThemeStore.h"

#include <QApplication>
#include <QPalette>

namespace corvane {

namespace {

// The palette matters for what style sheets do not reach: item views' defaults, text
// cursors, the editor and terminal widgets that read QPalette.
QPalette toQPalette(const Palette &colors)
{
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QString &color) {
        palette.setColor(QPalette::All, role, QColor(color));
    };
    set(QPalette::Window, colors.bgPrimary);
    set(QPalette::WindowText, colors.text);
    set(QPalette::Base, colors.bgTertiary);
    set(QPalette::AlternateBase, colors.bgSecondary);
    set(QPalette::Text, colors.text);
    set(QPalette::PlaceholderText, colors.textDim);
    set(QPalette::Button, colors.bgTertiary);
    set(QPalette::ButtonText, colors.text);
    set(QPalette::BrightText, colors.red);
    set(QPalette::Highlight, colors.accent);
    set(QPalette::HighlightedText, colors.onAccent);
    set(QPalette::Link, colors.accent);
    set(QPalette::LinkVisited, colors.accent);
    set(QPalette::ToolTipBase, colors.bgTertiary);
    set(QPalette::ToolTipText, colors.text);
    set(QPalette::Light, colors.bgTertiary);
    set(QPalette::Midlight, colors.bgTertiary);
    set(QPalette::Mid, colors.border);
    set(QPalette::Dark, colors.border);
    set(QPalette::Shadow, colors.bgPrimary);
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, QColor(colors.textDim));
    return palette;
}

} // namespace

ThemeApplier::ThemeApplier(ThemeStore *theme, SettingsStore *settings, QObject *parent)
    : QObject(parent)
    , m_theme(theme)
    , m_settings(settings)
{
    connect(m_theme, &ThemeStore::themeChanged, this, &ThemeApplier::apply);
    connect(m_settings, &SettingsStore::settingsChanged, this, [this](const AppSettings &next) {
        static_cast<void>(next);
        apply();
    });
    apply();
}

void ThemeApplier::apply()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    const Palette &colors = m_theme->colors();
    QApplication::setPalette(toQPalette(colors));
    app->setStyleSheet(buildStyleSheet(colors, m_settings->uiFontSize()));
}

} // namespace corvane
