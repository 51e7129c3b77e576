#pragma once

// The pieces of the settings dialog's sections: a labelled slider row, the theme
// picker's cards, the security section (cloud vault and audit list) and the about
// section.

#include "ShellContext.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace corvane::shell {

class AuditListView;
class ModelSettings;
class SecuritySettings;

// "Label ——o—— 13px": the label is the slider's buddy.
struct SliderRow
{
    QLabel *label;
    QSlider *slider;
    QLabel *value;
    QWidget *row;
};
SliderRow makeSliderRow(QWidget *parent, int minimum, int maximum);

// A theme drawn in its own colours: four swatches, its label, a check on the current one.
class ThemeCard : public QAbstractButton
{
    Q_OBJECT
public:
    ThemeCard(const QString &theme, QWidget *parent = nullptr);
    QString theme() const { return m_theme; }
    void setCurrent(bool current);
    QSize sizeHint() const override { return { 200, 84 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_theme;
    bool m_current = false;
};

class SecuritySection : public QWidget
{
    Q_OBJECT
public:
    SecuritySection(const ShellContext &context, SecuritySettings *model, QWidget *parent = nullptr);
    void retranslate();

    QCheckBox *syncSwitch() const { return m_switch; }
    QLineEdit *passphraseField() const { return m_passphrase; }
    QPushButton *uploadButton() const { return m_upload; }
    QPushButton *restoreButton() const { return m_restore; }
    QLabel *messageLabel() const { return m_message; }
    AuditListView *auditList() const { return m_audit; }

private:
    void refresh();

    ShellContext m_context;
    SecuritySettings *m_model;
    QLabel *m_heading;
    QLabel *m_description;
    QLabel *m_statusLabel;
    QLabel *m_statusValue;
    QCheckBox *m_switch;
    QLabel *m_switchState;
    QLabel *m_passphraseLabel;
    QLineEdit *m_passphrase;
    QPushButton *m_upload;
    QPushButton *m_restore;
    QLabel *m_message;
    QLabel *m_auditHeading;
    AuditListView *m_audit;
};

// The "AI model" section: base URL, model, the key (masked; the stored one is never
// read back into the field), Test and Save. The work is the model's (ModelSettings).
class ModelSection : public QWidget
{
    Q_OBJECT
public:
    ModelSection(const ShellContext &context, ModelSettings *model, QWidget *parent = nullptr);
    void retranslate();
    // The section is shown: the fields show what is stored.
    void enter();

    QLineEdit *urlField() const { return m_url; }
    QLineEdit *modelField() const { return m_model; }
    QLineEdit *keyField() const { return m_key; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *forgetKeyButton() const { return m_forget; }
    QLabel *messageLabel() const { return m_message; }

private:
    void refresh();
    std::optional<QString> typedKey() const;

    ShellContext m_context;
    ModelSettings *m_settings;
    QLabel *m_heading;
    QLabel *m_description;
    QLabel *m_urlLabel;
    QLineEdit *m_url;
    QLabel *m_modelLabel;
    QLineEdit *m_model;
    QLabel *m_keyLabel;
    QLineEdit *m_key;
    QPushButton *m_forget;
    QPushButton *m_test;
    QPushButton *m_save;
    QLabel *m_message;
};

class AboutSection : public QWidget
{
    Q_OBJECT
public:
    AboutSection(const ShellContext &context, QWidget *parent = nullptr);
    void retranslate();

private:
    ShellContext m_context;
    QLabel *m_description;
    QLabel *m_versionLabel;
    QList<QPushButton *> m_links;
    QLabel *m_copyright;
};

} // namespace corvane::shell
