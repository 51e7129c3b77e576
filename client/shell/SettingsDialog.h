#pragma once

// The settings dialog, drawn over the workspace on a darkened layer: the section list,
// the current section, and the footer with cancel, save and save-and-close. Language,
// font and sizes are pending until saved; a theme applies at once. Escape, "✕" and
// cancel drop the pending values and close. The dialog is built the first time it
// opens and lives as long as the workspace (closing only hides it).

#include "SettingsDraft.h"
#include "ShellContext.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;

namespace corvane::shell {

class ModelSection;
class SecuritySection;
class SecuritySettings;
class ThemeCard;
struct SliderRow;

class SettingsDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize kInitialSize { 960, 640 };
    static constexpr QSize kMinimumSize { 700, 460 };
    static const QStringList &sections(); // "general", "appearance", "terminal", "model", "security", "about"
    static const QStringList &fonts();

    SettingsDialog(const ShellContext &context, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Opens at `section` ("subscription" and unknown ids give "general") with the
    // pending values read from the stores.
    void open(const QString &section);
    void cancel();
    void save();
    void saveAndClose();
    bool isOpen() const { return isVisible(); }

    QString section() const { return m_section; }
    void setSection(const QString &section);
    const SettingsDraft &draft() const { return m_draft; }
    bool isDirty() const;

    QSize dialogSize() const { return m_size; }
    // At least 700 × 460.
    void setDialogSize(QSize size);

    // For tests.
    QPushButton *saveButton() const { return m_save; }
    QPushButton *saveAndCloseButton() const { return m_saveAndClose; }
    QPushButton *cancelButton() const { return m_cancel; }
    QComboBox *languageBox() const { return m_languageBox; }
    QComboBox *fontBox() const { return m_fontBox; }
    QSlider *uiFontSlider() const;
    QList<ThemeCard *> themeCards() const { return m_themeCards; }
    SecuritySection *securitySection() const { return m_security; }
    ModelSection *modelSection() const { return m_modelSection; }
    SecuritySettings *securityModel() const { return m_securityModel; }
    QWidget *resizeGrip() const { return m_grip; }

signals:
    void closed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildGeneral();
    QWidget *buildAppearance();
    QWidget *buildTerminal();
    QWidget *wrap(QWidget *section);
    void close();
    void loadDraft();
    void showDraft();
    void refreshButtons();
    void refreshThemes();
    void placeDialog();
    void retranslate();
    void setSiblingsEnabled(bool enabled);

    ShellContext m_context;
    SettingsDraft m_draft;
    QString m_section;
    QSize m_size = kInitialSize;
    bool m_loading = false;

    QFrame *m_dialog;
    QLabel *m_title;
    QToolButton *m_close;
    QListWidget *m_list;
    QStackedWidget *m_pages;
    QPushButton *m_cancel;
    QPushButton *m_save;
    QPushButton *m_saveAndClose;
    QWidget *m_grip;

    QLabel *m_generalHeading = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languageBox = nullptr;
    QLabel *m_appearanceHeading = nullptr;
    std::unique_ptr<SliderRow> m_uiFont;
    QList<ThemeCard *> m_themeCards;
    QLabel *m_terminalHeading = nullptr;
    QLabel *m_fontLabel = nullptr;
    QComboBox *m_fontBox = nullptr;
    std::unique_ptr<SliderRow> m_terminalFont;
    std::unique_ptr<SliderRow> m_editorFont;
    SecuritySettings *m_securityModel;
    SecuritySection *m_security = nullptr;
    ModelSection *m_modelSection = nullptr;

    // Resize grip drag.
    QPoint m_gripStart;
    QSize m_gripStartSize;
    bool m_gripDragging = false;
};

} // namespace corvane::shell
