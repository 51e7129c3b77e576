#pragma once

// The signed-out screen: the locked preview of the workspace, dimmed and blurred, and
// above it the sign-in card whose one action starts the desktop hand-off in the
// browser. Until the sign-in state exists (the token is being read back at start) only
// the preview shows.

#include <QWidget>

class QLabel;
class QPushButton;
class QFrame;

namespace corvane {
class LanguageStore;
class ThemeStore;
} // namespace corvane

namespace corvane::shell {

class LockedPreview;
class SignInController;

class SignInView : public QWidget
{
    Q_OBJECT
public:
    SignInView(const LanguageStore *language, const ThemeStore *theme, QWidget *parent = nullptr);

    // Shows the card, driven by `controller` (not owned). Null hides it again.
    void setController(SignInController *controller);
    SignInController *controller() const { return m_controller; }
    QPushButton *signInButton() const { return m_button; }
    QLabel *errorLabel() const { return m_error; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void retranslate();
    void refresh();

    const LanguageStore *m_language;
    SignInController *m_controller = nullptr;
    LockedPreview *m_preview;
    QWidget *m_layer;
    QFrame *m_card;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_securityHeading;
    QList<QLabel *> m_points;
    QList<QWidget *> m_pointRows;
    QPushButton *m_button;
    QLabel *m_hint;
    QLabel *m_error;
};

} // namespace corvane::shell
