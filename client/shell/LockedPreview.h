#pragma once

// The inert picture of the workspace drawn behind the sign-in view: painted, not built
// from controls, so nothing in it takes focus, reacts to input or reaches assistive
// technology.

#include <QImage>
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

    // Softened, as it shows behind the sign-in card. The soft picture is painted at half
    // the size, blurred and scaled up when drawn: a blur effect on the widget held two
    // window-sized images (7 MB at the default size), more than the rest of the idle
    // program's heap. Turning it off drops the picture.
    void setBlurred(bool blurred);
    bool isBlurred() const { return m_blurred; }
    // What the soft picture keeps between paints (0 until it is first drawn).
    qsizetype softPictureBytes() const { return m_soft.sizeInBytes(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void paintScene(QPainter &p, int w, int h) const;
    void dropSoftPicture();

    const LanguageStore *m_language;
    const ThemeStore *m_theme;
    bool m_blurred = false;
    QImage m_soft;
};

} // namespace corvane::shell
