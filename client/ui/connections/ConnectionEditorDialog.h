#pragma once

// The connection editor: a modal dialog to create a connection or edit one, in three
// tabs (basic, authentication, advanced). It is a view over a ConnectionDraft, which
// owns the workflow (validate, test with the stored credentials of the connection and
// of its jump host, save through the registry and the vault): the dialog copies its
// widgets into the draft's form, starts the draft's actions and shows what the draft
// reports. While a test or save runs, Escape and the buttons do nothing; a successful
// save closes the dialog 850 ms later.

#include "client/core/connections/ConnectionDraft.h"

#include <QDialog>
#include <QMap>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace corvane {

class ConnectionStore;
class LanguageStore;
class ThemeStore;

class ConnectionEditorDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kCloseDelayMs = ConnectionDraft::kCloseDelayMs;
    // A private key file is a few kilobytes; anything this large is something else.
    static constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

    ConnectionEditorDialog(
        ConnectionStore *store, LanguageStore *language, ThemeStore *theme, QWidget *parent = nullptr);
    ~ConnectionEditorDialog() override;

    // Opens afresh: on the connection with this id, or empty for a new connection.
    void openFor(const std::optional<QString> &connectionId);

    // Runs what the buttons run (tests drive these too).
    void test();
    void save();
    // Fills the key field from a file; false with the error shown under the field.
    bool loadKeyFile(const QString &path);

    ConnectionDraft *draft() const { return m_draft; }
    const ConnectionForm &form() const { return m_draft->form(); }
    ConnectionForm::Tab currentTab() const;
    bool busy() const { return m_draft->busy(); }
    QString fieldError(ConnectionForm::Field field) const;
    QString noticeText() const;
    bool noticeIsError() const { return m_draft->notice().error; }
    QString bannerText() const;

    // --- seams for tests ---
    void setCloseDelay(int milliseconds) { m_draft->setCloseDelay(milliseconds); }
    void setKeyFilePicker(std::function<QString(QWidget *)> picker) { m_keyFilePicker = std::move(picker); }

    // Widgets by role, for tests and assistive technology scripts.
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *hostField() const { return m_host; }
    QLineEdit *portField() const { return m_port; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QPlainTextEdit *privateKeyField() const { return m_privateKey; }
    QAbstractButton *passwordMethodButton() const;
    QAbstractButton *privateKeyMethodButton() const;
    QCheckBox *jumpSwitch() const { return m_jumpEnabled; }
    QComboBox *jumpChoice() const { return m_jumpChoice; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *testButton() const { return m_test; }
    QSlider *timeoutSlider() const { return m_timeout; }
    QSlider *keepaliveSlider() const { return m_keepalive; }

public slots:
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildBasic();
    QWidget *buildAuth();
    QWidget *buildAdvanced();
    void retranslate();
    void restyle();
    void loadForm();
    void readForm();
    void setTab(ConnectionForm::Tab tab);
    void refreshMethod();
    void refreshJump();
    void refreshBusy();
    void showErrors(const ConnectionForm::Errors &errors);
    void showNotice();
    void refreshBanner();
    // Shows the draft's errors, notice and busy state.
    void refreshState();

    ConnectionStore *m_store;
    LanguageStore *m_language;
    ThemeStore *m_theme;
    ConnectionDraft *m_draft;
    ConnectionForm &m_form; // the draft's form, which the widgets edit
    std::function<QString(QWidget *)> m_keyFilePicker;

    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QToolButton *m_close;
    QTabBar *m_tabs;
    QScrollArea *m_scroll;
    QStackedWidget *m_pages;
    QLabel *m_banner;
    QLabel *m_notice;

    QMap<ConnectionForm::Field, QLabel *> m_errorLabels;
    QMap<ConnectionForm::Field, QWidget *> m_fields;
    QList<QPair<QLabel *, QString>> m_texts; // labels re-translated by key
    QList<QLabel *> m_requiredBadges;

    QLineEdit *m_name;
    QLineEdit *m_host;
    QLineEdit *m_port;
    QWidget *m_savedBox;
    QLabel *m_savedState;
    QAbstractButton *m_methodPassword;
    QAbstractButton *m_methodKey;
    QLineEdit *m_username;
    QWidget *m_passwordRow;
    QLabel *m_passwordLabel;
    QLabel *m_passwordBadge;
    QLineEdit *m_password;
    QWidget *m_keyRow;
    QLabel *m_keyLabel;
    QLabel *m_keyBadge;
    QPlainTextEdit *m_privateKey;
    QPushButton *m_keyFromFile;
    QCheckBox *m_remember;
    QSlider *m_timeout;
    QLabel *m_timeoutValue;
    QSlider *m_keepalive;
    QLabel *m_keepaliveValue;
    QCheckBox *m_jumpEnabled;
    QWidget *m_jumpDetails;
    QComboBox *m_jumpChoice;
    QLabel *m_jumpEmpty;
    QLineEdit *m_startup;
    QCheckBox *m_compression;
    QCheckBox *m_strict;
    QLabel *m_escHint;
    QPushButton *m_cancel;
    QPushButton *m_test;
    QPushButton *m_save;
};

} // namespace corvane
