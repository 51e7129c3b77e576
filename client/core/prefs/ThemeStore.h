#pragma once

// The colour theme. Four themes, each a complete palette; the choice persists under
// "tolvern_theme" and applies at once. Colours are "#rrggbb" texts so that this model
// needs no GUI library; views turn them into QColor.

#include <QObject>
#include <QString>
#include <QStringList>

namespace corvane {

class LocalStorage;

struct Palette
{
    QString label; // shown on the theme picker
    QString bgPrimary; // window and workspace background
    QString bgSecondary; // bars, panels
    QString bgTertiary; // inputs, hovered rows, raised controls
    QString border;
    QString text;
    QString textDim; // secondary text, placeholders, idle states
    QString accent; // links, focus, primary buttons, selection
    QString onAccent; // text drawn on `accent`
    QString green; // success, connected
    QString red; // failure, destructive actions
    QString yellow; // warnings, connecting

    // The colour of a field by its name ("bgPrimary", ...); empty for an unknown name.
    QString color(const QString &name) const;
    static const QStringList &colorNames();
};

class ThemeStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kStorageKey = "tolvern_theme";
    static constexpr const char *kDefaultTheme = "dark";

    // Restores the stored theme; a missing, unreadable or unknown name gives "dark"
    // (the stored value is left as it is until the next setTheme).
    explicit ThemeStore(LocalStorage *storage, QObject *parent = nullptr);

    QString currentTheme() const { return m_theme; }
    const Palette &colors() const { return palette(m_theme); }

    // Stores the name (a failed write is ignored), then switches. False for a name that
    // is not one of themeNames(); nothing changes then.
    bool setTheme(const QString &name);

    // "dark", "light", "midnight", "forest", in picker order.
    static const QStringList &themeNames();
    static bool isTheme(const QString &name) { return themeNames().contains(name); }
    // The palette of a theme; the dark palette for an unknown name.
    static const Palette &palette(const QString &name);

signals:
    void themeChanged(const QString &name);

private:
    LocalStorage *m_storage;
    QString m_theme;
};

} // namespace corvane
