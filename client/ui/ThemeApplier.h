#pragma once

// Keeps the whole application dressed in the current theme: the style sheet and the
// palette are set on the application object, so a change restyles every open window at
// once, and windows opened later start in the theme too.

#include <QObject>

namespace corvane {

class ThemeStore;
class SettingsStore;

class ThemeApplier : public QObject
{
    Q_OBJECT
public:
    ThemeApplier(ThemeStore *theme, SettingsStore *settings, QObject *parent = nullptr);

    // Applies the current theme and interface font size now.
    void apply();

private:
    ThemeStore *m_theme;
    SettingsStore *m_settings;
};

} // namespace corvane
