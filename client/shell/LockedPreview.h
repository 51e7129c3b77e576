#pragma once

// The inert picture of the workspace drawn behind the sign-in view: painted, not built
// from controls, so nothing in it takes focus, reacts to input or reaches assistive
// technology.

#include <QWidget>

namespace corvane {
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::shell {

class LockedPreview : public QWidget
{
    Q_OBJECT
public:
    LockedPreview(const LanguageStore *language, const ThemeStore *theme, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const LanguageStore *m_language;
    const ThemeStore *m_theme;
};

} // namespace corvane::shell
