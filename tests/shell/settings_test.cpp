/*
 * Drives the settings dialog through its own widgets and checks when a choice takes effect. The
 * fixture puts its stores and the fake-backed client into one context and builds the dialog from
 * it, so a test acts on the dialog and then reads the stores to see what was written. Fonts and
 * language wait for one of the save buttons, while a theme card writes at once. Tests that need
 * the service register the fake answer before they open the section or press the button that asks
 * for it.
 */
#include "ShellFixture.h"

#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/shell/ModelSettings.h"
#include "client/shell/SecuritySettings.h"
#include "client/shell/SettingsDialog.h"
#include "client/shell/SettingsSections.h"
#include "host/credentials/CredentialModelKeyStorage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace corvane;
using namespace corvane::shell;

namespace {

// The parent widget is declared after the stores, so it is destroyed before them and a dialog it
// owns goes while the stores still exist. The raw dialog pointer is never deleted here for that
// reason.
class SettingsTest : public test::ShellFixture
{
protected:
    // The context is filled before the dialog is built from it. Its model settings are not set
    // here; the AI model test sets them and builds a second dialog.
    SettingsTest()
    {
        context.language = &language;
        context.theme = &theme;
        context.settings = &settings;
        context.api = client.get();
        parent.resize(1180, 760);
        dialog = new SettingsDialog(context, &parent);
        // Qt reports a child as visible only when its ancestors are shown, and a later test checks
        // a button with isVisible().
        parent.show();
    }

    ThemeStore theme { &storage };
    SettingsStore settings { &storage };
    ShellContext context;
    QWidget parent;
    SettingsDialog *dialog;
};

} // namespace

// Three ways out of a pending change: Escape drops it, Save writes it and stays open, Save and
// close writes it and closes.
TEST_F(SettingsTest, PendingValuesSaveOnlyWhenAsked)
{
    // "subscription" does not open under its own name: the dialog lands on the general section,
    // with both save buttons disabled because nothing has changed yet.
    dialog->open("subscription");
    EXPECT_EQ(dialog->section(), QStringLiteral("general"));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    EXPECT_FALSE(dialog->saveAndCloseButton()->isEnabled());

    dialog->setSection("appearance");
    dialog->uiFontSlider()->setValue(16);
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    // The key goes to the slider, not to the dialog, so Escape must also work while a control
    // inside has the focus. The pending 16 is dropped and the store keeps 13.
    QTest::keyClick(dialog->uiFontSlider(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_EQ(settings.uiFontSize(), 13);

    dialog->open("terminal");
    // Reopening reads the store again: the slider is back at 13, not at the abandoned 16.
    EXPECT_EQ(dialog->uiFontSlider()->value(), 13);
    dialog->fontBox()->setCurrentText("Fira Code");
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    dialog->saveButton()->click();
    EXPECT_TRUE(dialog->isOpen());
    // One font box feeds two settings, the terminal family and the editor family.
    EXPECT_EQ(settings.terminalFontFamily(), QStringLiteral("Fira Code"));
    EXPECT_EQ(settings.editorFontFamily(), QStringLiteral("Fira Code"));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());

    dialog->setSection("general");
    // The entry is found by its data value, so the test does not depend on how the language is
    // written in the list. The language itself stays en-US until the save.
    dialog->languageBox()->setCurrentIndex(dialog->languageBox()->findData("zh-CN"));
    EXPECT_EQ(language.language(), QStringLiteral("en-US"));
    dialog->saveAndCloseButton()->click();
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_EQ(language.language(), QStringLiteral("zh-CN"));
}

// The theme is the exception to pending values: the click reaches the store directly, and Cancel
// does not roll it back.
TEST_F(SettingsTest, ThemeAppliesAtOnceAndCancelKeepsIt)
{
    dialog->open("appearance");
    ThemeCard *light = nullptr;
    for (ThemeCard *card : dialog->themeCards())
        if (card->theme() == "light")
            light = card;
    ASSERT_NE(light, nullptr);
    light->click();
    EXPECT_EQ(theme.currentTheme(), QStringLiteral("light"));
    dialog->cancelButton()->click();
    EXPECT_EQ(theme.currentTheme(), QStringLiteral("light"));
}

TEST_F(SettingsTest, ResizeGripStopsAtTheMinimum)
{
    dialog->open("general");
    QWidget *grip = dialog->resizeGrip();
    const QPoint start = grip->rect().center();
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    // The drag is far larger than needed. Even a dialog as big as the 1180 x 760 parent would
    // shrink to 580 x 160, below both limits, so the result has to be the minimum of 700 x 460.
    const QPointF to = QPointF(start) - QPointF(600, 600);
    // In a move event no button changes, hence NoButton first; the left button that is still held
    // goes into the button state.
    QMouseEvent move(
        QEvent::MouseMove, to, grip->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grip, &move);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, start);
    EXPECT_EQ(dialog->dialogSize(), QSize(700, 460));
}

TEST_F(SettingsTest, SecuritySectionLoadsAuditEntriesAndDropsLateOnes)
{
    auto slow = test::FakeResponse::envelope(Json::array({ Json { { "id", 1 }, { "result", "SUCCESS" } } }));
    // The delay keeps the answer back long enough for the section to be left first.
    slow.headerDelayMs = 150;
    fake.route("GET", "/api/v1/audit_logs/recent", slow);
    dialog->open("security");
    EXPECT_TRUE(dialog->securityModel()->auditLoading());
    dialog->setSection("about"); // left before the answer
    ASSERT_TRUE(test::waitUntil([&] { return fake.responsesCompleted() >= 1; }));
    // The fake has finished sending by now, but the client may still have the reply queued; this
    // gives it the chance to deliver the late entry that must be dropped.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->securityModel()->auditEntries().isEmpty());

    // The same entry without the delay is now kept, which shows that the empty list above came
    // from leaving the section and not from the data.
    fake.route("GET", "/api/v1/audit_logs/recent",
        test::FakeResponse::envelope(Json::array({ Json { { "id", 1 }, { "result", "SUCCESS" } } })));
    dialog->setSection("security");
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->securityModel()->auditLoading(); }));
    EXPECT_EQ(dialog->securityModel()->auditEntries().size(), 1);
}

// With no passphrase typed, the click on the switch is undone and sync stays off in the model too.
// Upload asks for the same passphrase.
TEST_F(SettingsTest, SyncSwitchNeedsAPassphrase)
{
    dialog->open("security");
    SecuritySection *section = dialog->securitySection();
    section->syncSwitch()->click();
    EXPECT_FALSE(section->syncSwitch()->isChecked());
    EXPECT_FALSE(dialog->securityModel()->syncEnabled());
    EXPECT_EQ(section->messageLabel()->text(), QStringLiteral("Enter the vault password"));
    section->uploadButton()->click();
    EXPECT_EQ(section->messageLabel()->text(), QStringLiteral("Enter the vault password"));
}

// The AI model section: the key is typed once into a masked field, goes to the credential
// store, and is never shown again, not even masked in its field.
TEST_F(SettingsTest, AiModelSectionSavesThroughItsModelAndNeverShowsTheKey)
{
    client->saveAccessToken(QStringLiteral("tok"));
    fake.route(
        "POST", QStringLiteral("/api/v1/agent/model-config"), test::FakeResponse::envelope(Json::object()));
    host::CredentialModelKeyStorage keys(&credentials);
    ModelSettings model(client.get(), &storage, &keys, &language);
    context.modelSettings = &model;
    // The fixture's dialog was built before the context had model settings, so this test needs one
    // built afterwards.
    auto *withModel = new SettingsDialog(context, &parent);
    const QString key = QStringLiteral("sk-secret-0123456789");

    withModel->open(QStringLiteral("model"));
    EXPECT_EQ(withModel->section(), QStringLiteral("model"));
    ModelSection *section = withModel->modelSection();
    EXPECT_EQ(section->keyField()->echoMode(), QLineEdit::Password);
    section->urlField()->setText(QStringLiteral("https://api.example.com/v1"));
    section->modelField()->setText(QStringLiteral("gpt-x"));
    section->keyField()->setText(key);
    section->saveButton()->click();
    // Saving finishes asynchronously; the message is the sign that the outcome is in, and only
    // then are the field and the credential store checked.
    ASSERT_TRUE(test::waitUntil([&] {
        return section->messageLabel()->text() == QLatin1String("Saved. New chat runs use this model.");
    }));
    EXPECT_TRUE(section->keyField()->text().isEmpty());
    EXPECT_EQ(credentials.secret(
                  host::CredentialModelKeyStorage::kService, host::CredentialModelKeyStorage::kAccount),
        key.toUtf8());

    // After closing and reopening, the URL and model are filled in again, while the key is hinted
    // at only by the placeholder and the forget button.
    withModel->cancel();
    withModel->open(QStringLiteral("model"));
    ASSERT_TRUE(test::waitUntil([&] { return section->forgetKeyButton()->isVisible(); }));
    EXPECT_EQ(section->urlField()->text(), QStringLiteral("https://api.example.com/v1"));
    EXPECT_EQ(section->modelField()->text(), QStringLiteral("gpt-x"));
    EXPECT_TRUE(section->keyField()->text().isEmpty());
    EXPECT_EQ(section->keyField()->placeholderText(),
        QStringLiteral("Stored in the system keyring. Type to replace it."));
    for (QLabel *label : withModel->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(key)) << label->objectName().toStdString();
    // text() returns the real content even in password mode, so a key put back behind the dots
    // would be found here.
    for (QLineEdit *field : withModel->findChildren<QLineEdit *>())
        EXPECT_FALSE(field->text().contains(key)) << field->objectName().toStdString();

    // The section is still open: its texts must follow the language without being reopened.
    language.setLanguage(QStringLiteral("zh-CN"));
    EXPECT_EQ(section->saveButton()->text(), QStringLiteral("保存模型"));
    EXPECT_EQ(section->keyField()->placeholderText(),
        QStringLiteral("已保存在系统钥匙串中。输入新的 Key 即可替换。"));
}
