/*
 * Builds the slider rows and theme cards of the settings dialog and its security, AI model and
 * about pages. Each page creates its widgets in the constructor and ends by calling retranslate(),
 * which also runs on languageChanged and sets the translated texts. On the security and model
 * pages retranslate() ends in refresh(), which copies the model's state into the widgets and is
 * also connected to the model's changed signal. User input goes the other way, from widget signals
 * into the model, and its effect comes back through refresh().
 */
#include "SettingsSections.h"

#include "AuditListView.h"
#include "AuditLog.h"
#include "ModelSettings.h"
#include "SecuritySettings.h"

#include "client/core/api/WebLinks.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane::shell {

namespace {

// Makes the style evaluate its rules for the widget again. Qt does not do this by itself when a
// dynamic property changes, so a label whose "role" or "tone" was just set would keep its old look
// without this call.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLabel *heading(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("role", QStringLiteral("heading"));
    return label;
}

} // namespace

// The three controls are children of the row widget and that is a child of `parent`, so Qt's
// parent tree frees them all and the returned struct only refers to them.
SliderRow makeSliderRow(QWidget *parent, int minimum, int maximum)
{
    SliderRow row;
    row.row = new QWidget(parent);
    row.label = new QLabel(row.row);
    row.slider = new QSlider(Qt::Horizontal, row.row);
    row.slider->setRange(minimum, maximum);
    row.slider->setSingleStep(1);
    // With Qt's default page step of 10, Page Up or a click in the groove would jump ten pixels.
    row.slider->setPageStep(1);
    row.value = new QLabel(row.row);
    row.value->setProperty("role", QStringLiteral("value"));
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.label->setBuddy(row.slider);
    auto *layout = new QHBoxLayout(row.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(row.label);
    layout->addWidget(row.slider, 1);
    layout->addWidget(row.value);
    // Setting the slider to 14 writes "14px". Qt sends valueChanged only when the value really
    // changes, and setRange() ran before this connection, so the label gets its first text from
    // the first change after this point.
    QObject::connect(row.slider, &QSlider::valueChanged, row.value,
        [value = row.value](int v) { value->setText(QStringLiteral("%1px").arg(v)); });
    return row;
}

// --- theme cards ---

ThemeCard::ThemeCard(const QString &theme, QWidget *parent)
    : QAbstractButton(parent)
    , m_theme(theme)
{
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and by click alike; paintEvent() shows it with an accent frame.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(84);
    // The card paints its label itself and sets no button text, so assistive tools get the name
    // from here.
    setAccessibleName(ThemeStore::palette(theme).label);
    // The mark for the current theme comes from setCurrent(), not from the button's own checked
    // state, so a click alone does not move it.
    setCheckable(false);
}

void ThemeCard::setCurrent(bool current)
{
    m_current = current;
    // The tick is only painted, so the description repeats it for assistive tools; the empty
    // string takes it away again.
    setAccessibleDescription(current ? QStringLiteral("\u2713") : QString());
    update();
}

// Draws the card in the palette of its own theme, whichever theme is active, so that it serves as
// a preview. The current card has a 2 px accent frame and a tick; a card that merely has focus has
// a 1 px accent frame and no tick.
void ThemeCard::paintEvent(QPaintEvent *)
{
    const Palette &c = ThemeStore::palette(m_theme);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half of the 2 px frame lies outside the box; the inset
    // of 1 keeps that half within the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor frame = m_current || hasFocus() ? QColor(c.accent) : QColor(c.border);
    p.setPen(QPen(frame, m_current ? 2 : 1));
    p.setBrush(QColor(c.bgPrimary));
    p.drawRoundedRect(box, 8, 8);
    const QString swatches[] = { c.bgPrimary, c.bgSecondary, c.accent, c.green };
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(QColor(c.border), 1));
        p.setBrush(QColor(swatches[i]));
        // Squares of 24 placed every 30 leave gaps of 6: their left edges are 14, 44, 74 and 104
        // from the box's edge.
        p.drawRoundedRect(QRectF(box.left() + 14 + i * 30, box.top() + 14, 24, 24), 5, 5);
    }
    p.setPen(QColor(c.text));
    QFont font = p.font();
    font.setBold(true);
    p.setFont(font);
    // The text area starts at 14 and is 48 narrower than the box, so it ends 34 before the right
    // edge, just where the tick's area begins. In a box 200 wide the text has 14 to 166 and the
    // tick 166 to 188. Changing one offset means changing the other.
    p.drawText(QRectF(box.left() + 14, box.bottom() - 34, box.width() - 48, 22),
        Qt::AlignLeft | Qt::AlignVCenter, c.label);
    if (m_current) {
        p.setPen(QColor(c.accent));
        p.drawText(
            QRectF(box.right() - 34, box.bottom() - 34, 22, 22), Qt::AlignCenter, QStringLiteral("\u2713"));
    }
}

// --- security ---

SecuritySection::SecuritySection(const ShellContext &context, SecuritySettings *model, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_model(model)
{
    m_heading = heading(this);
    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    m_description->setProperty("role", QStringLiteral("dim"));

    auto *box = new QFrame(this);
    box->setProperty("box", true);
    m_statusLabel = new QLabel(box);
    m_statusValue = new QLabel(box);
    auto *status = new QHBoxLayout;
    status->addWidget(m_statusLabel);
    status->addStretch(1);
    status->addWidget(m_statusValue);

    m_switch = new QCheckBox(box);
    m_switch->setObjectName(QStringLiteral("vaultSyncSwitch"));
    m_switchState = new QLabel(box);
    m_switchState->setProperty("role", QStringLiteral("dim"));
    m_switchState->setWordWrap(true);
    m_switchState->setContentsMargins(26, 0, 0, 0);

    m_passphraseLabel = new QLabel(box);
    m_passphrase = new QLineEdit(box);
    m_passphrase->setObjectName(QStringLiteral("vaultPassphrase"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    // Set before textChanged is connected below, so filling the field does not write the
    // passphrase back to the model.
    m_passphrase->setText(model->passphrase());
    m_passphraseLabel->setBuddy(m_passphrase);

    m_upload = new QPushButton(box);
    m_upload->setProperty("role", QStringLiteral("primary"));
    m_restore = new QPushButton(box);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_upload);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    m_message = new QLabel(box);
    m_message->setObjectName(QStringLiteral("vaultMessage"));
    m_message->setWordWrap(true);
    // QLabel otherwise guesses the format, and a message that looks like markup would be rendered
    // instead of shown as it is.
    m_message->setTextFormat(Qt::PlainText);

    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 14, 16, 14);
    boxLayout->setSpacing(10);
    boxLayout->addLayout(status);
    boxLayout->addWidget(m_switch);
    boxLayout->addWidget(m_switchState);
    boxLayout->addSpacing(4);
    boxLayout->addWidget(m_passphraseLabel);
    boxLayout->addWidget(m_passphrase);
    boxLayout->addLayout(buttons);
    boxLayout->addWidget(m_message);

    m_auditHeading = heading(this);
    m_audit = new AuditListView(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_heading);
    layout->addWidget(m_description);
    layout->addWidget(box);
    layout->addSpacing(14);
    layout->addWidget(m_auditHeading);
    layout->addWidget(m_audit);
    layout->addStretch(1);

    // Each edit goes to the model at once. The upload and restore connections do not pass the
    // passphrase along, so the model must already hold the current text when a button is clicked.
    connect(m_passphrase, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_model->setPassphrase(text); });
    // The switch shows the model's state; a click asks the model to change it.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        m_model->setSync(on);
        // The click has already flipped the check box on screen. Refreshing here sets it back to
        // what the model holds, even if setSync() did not take the new value and sent no signal.
        refresh();
    });
    connect(m_upload, &QPushButton::clicked, m_model, &SecuritySettings::upload);
    connect(m_restore, &QPushButton::clicked, m_model, &SecuritySettings::restore);
    connect(m_model, &SecuritySettings::changed, this, &SecuritySection::refresh);
    connect(context.language, &LanguageStore::languageChanged, this, &SecuritySection::retranslate);
    // Must stay last: it writes to the labels, buttons and audit list created above, through
    // refresh() as well.
    retranslate();
}

void SecuritySection::retranslate()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    m_heading->setText(t("credentialCloudSync"));
    m_description->setText(t("credentialCloudSyncDesc"));
    m_statusLabel->setText(t("remoteVaultStatus"));
    m_switch->setText(t("enableVaultSync"));
    m_passphraseLabel->setText(t("vaultPassword"));
    m_passphrase->setPlaceholderText(t("vaultPasswordPlaceholder"));
    m_passphrase->setAccessibleName(t("vaultPassword"));
    m_upload->setText(t("uploadVault"));
    m_restore->setText(t("restoreVault"));
    m_auditHeading->setText(t("recentAuditLogs"));
    // The update time, the state line and the audit list also depend on the language, so they are
    // filled again here.
    refresh();
}

void SecuritySection::refresh()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    const QString language = m_context.language->language();
    const Json &record = m_model->cloudRecord();
    // A record that is not a JSON object, such as null, gives an empty string, and so does a date
    // that formats to nothing. Both cases show the "vaultNotFound" text in the dim role; otherwise
    // the local date appears in the success role.
    const QString updated
        = record.is_object() ? localDateTime(stringField(record, "updatedAt"), language) : QString();
    m_statusValue->setText(updated.isEmpty() ? t("vaultNotFound") : updated);
    m_statusValue->setProperty("role", updated.isEmpty() ? QStringLiteral("dim") : QStringLiteral("success"));
    repolish(m_statusValue);
    // setChecked() can emit toggled but not clicked, and only clicked is connected, so this does
    // not call setSync() again.
    m_switch->setChecked(m_model->syncEnabled());
    m_switchState->setText(m_context.language->t(m_model->syncStateKey()));
    m_upload->setEnabled(!m_model->busy());
    m_restore->setEnabled(!m_model->busy());
    m_message->setText(m_model->message());
    // A hidden label takes no room in the layout, so an empty message leaves no gap under the
    // buttons.
    m_message->setVisible(!m_model->message().isEmpty());
    m_message->setProperty(
        "tone", m_model->messageIsSuccess() ? QStringLiteral("success") : QStringLiteral("dim"));
    repolish(m_message);
    m_audit->show(m_model->auditEntries(), m_model->auditLoading(), language, t("testing"), t("noAuditLogs"));
}

// --- AI model ---

ModelSection::ModelSection(const ShellContext &context, ModelSettings *model, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_settings(model)
{
    m_heading = heading(this);
    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    m_description->setProperty("role", QStringLiteral("dim"));

    auto *box = new QFrame(this);
    box->setProperty("box", true);
    // Takes the two member pointers by reference and fills them in, so each call creates one label
    // and edit pair inside the box. Placing them in the layout is left to the code further down.
    auto field = [box](QLabel *&label, QLineEdit *&edit, const char *name) {
        label = new QLabel(box);
        edit = new QLineEdit(box);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setClearButtonEnabled(true);
        label->setBuddy(edit);
    };
    field(m_urlLabel, m_url, "modelBaseUrl");
    m_url->setPlaceholderText(QStringLiteral("https://api.example.com/v1"));
    field(m_modelLabel, m_model, "modelName");
    field(m_keyLabel, m_key, "modelApiKey");
    m_key->setEchoMode(QLineEdit::Password);
    // Undoes the clear button that field() switches on for every edit it makes.
    m_key->setClearButtonEnabled(false);
    // Nothing typed into the key field may leave it by the clipboard or a drag.
    m_key->setContextMenuPolicy(Qt::NoContextMenu);
    m_key->setDragEnabled(false);
    m_forget = new QPushButton(box);
    m_forget->setObjectName(QStringLiteral("modelForgetKey"));
    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    keyRow->addWidget(m_key, 1);
    keyRow->addWidget(m_forget);

    m_test = new QPushButton(box);
    m_test->setObjectName(QStringLiteral("modelTest"));
    m_save = new QPushButton(box);
    m_save->setObjectName(QStringLiteral("modelSave"));
    m_save->setProperty("role", QStringLiteral("primary"));
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_test);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    m_message = new QLabel(box);
    m_message->setObjectName(QStringLiteral("modelMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 14, 16, 14);
    boxLayout->setSpacing(8);
    boxLayout->addWidget(m_urlLabel);
    boxLayout->addWidget(m_url);
    boxLayout->addSpacing(4);
    boxLayout->addWidget(m_modelLabel);
    boxLayout->addWidget(m_model);
    boxLayout->addSpacing(4);
    boxLayout->addWidget(m_keyLabel);
    boxLayout->addLayout(keyRow);
    boxLayout->addSpacing(6);
    boxLayout->addLayout(buttons);
    boxLayout->addWidget(m_message);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_heading);
    layout->addWidget(m_description);
    layout->addWidget(box);
    layout->addStretch(1);

    // Each call puts the second widget right after the first, so the calls have to follow the
    // chain from the URL field to the save button.
    setTabOrder(m_url, m_model);
    setTabOrder(m_model, m_key);
    setTabOrder(m_key, m_forget);
    setTabOrder(m_forget, m_test);
    setTabOrder(m_test, m_save);

    // Without a model the buttons stay unconnected, and refresh() keeps them disabled.
    if (m_settings) {
        // Reads the fields when it is called, so each click works with the text shown at that
        // moment.
        auto config = [this] { return ModelSettings::Config { m_url->text(), m_model->text() }; };
        // Tests what is in the fields now, saved or not. With an empty key field the model
        // receives no key. The handler takes no result; what the user sees arrives through the
        // changed signal and refresh().
        connect(m_test, &QPushButton::clicked, this,
            [this, config] { m_settings->test(config(), typedKey()).detach(); });
        connect(m_save, &QPushButton::clicked, this, [this, config] {
            // The key has to be read before the field is cleared. In the other order typedKey()
            // would return nullopt, which stands for keeping the stored key, and the newly typed
            // one would be lost.
            const std::optional<QString> key = typedKey();
            m_key->clear();
            m_settings->save(config(), key).detach();
        });
        connect(m_forget, &QPushButton::clicked, this, [this] {
            m_key->clear();
            // Passes the model's own config instead of the field texts, so unsaved edits to the
            // URL or model name are not saved along with this. The empty QString is a present
            // value, unlike nullopt, and is what asks for the key's removal.
            m_settings->save(m_settings->config(), QString()).detach();
        });
        connect(m_settings, &ModelSettings::changed, this, &ModelSection::refresh);
    }
    connect(context.language, &LanguageStore::languageChanged, this, &ModelSection::retranslate);
    retranslate();
}

std::optional<QString> ModelSection::typedKey() const
{
    // An empty field keeps the stored key; the key is removed only by "Forget key".
    const QString typed = m_key->text().trimmed();
    // Surrounding blanks are dropped first: " abc " gives "abc", while a field holding only spaces
    // counts as empty and gives nullopt.
    return typed.isEmpty() ? std::nullopt : std::optional<QString>(typed);
}

// Resets the page to the model's config, discarding unsaved edits and any typed key. The model's
// refresh is started without waiting for its result; the page's own refresh() then shows the state
// known so far, and later changes come in through the changed signal.
void ModelSection::enter()
{
    if (!m_settings)
        return;
    const ModelSettings::Config config = m_settings->config();
    m_url->setText(config.baseUrl);
    m_model->setText(config.model);
    m_key->clear();
    m_settings->refresh().detach();
    refresh();
}

void ModelSection::retranslate()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    m_heading->setText(t("aiModelSettings"));
    m_description->setText(t("aiModelDescription"));
    m_urlLabel->setText(t("modelBaseUrl"));
    m_url->setAccessibleName(t("modelBaseUrl"));
    m_modelLabel->setText(t("modelName"));
    m_model->setAccessibleName(t("modelName"));
    m_keyLabel->setText(t("modelApiKey"));
    m_key->setAccessibleName(t("modelApiKey"));
    m_forget->setText(t("modelForgetKey"));
    m_test->setText(t("modelTest"));
    m_save->setText(t("modelSave"));
    refresh();
}

// Leaves the texts of the URL, model and key fields alone, so a changed signal that arrives while
// the user is typing does not overwrite the input. Only the placeholder tells whether a key is
// stored; the key itself is not put in the field.
void ModelSection::refresh()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    // A missing model counts as busy, which disables all three buttons with the same test.
    const bool busy = !m_settings || m_settings->busy();
    const bool hasKey = m_settings && m_settings->hasKey();
    m_key->setPlaceholderText(hasKey ? t("modelApiKeyStored") : t("modelApiKeyNone"));
    m_forget->setVisible(hasKey);
    m_forget->setEnabled(!busy);
    m_test->setEnabled(!busy);
    m_save->setEnabled(!busy);
    const QString message = m_settings ? m_settings->message() : QString();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    // Dim covers both a missing model and any tone other than success or error.
    QString tone = QStringLiteral("dim");
    if (m_settings && m_settings->tone() == ModelSettings::Tone::Success)
        tone = QStringLiteral("success");
    else if (m_settings && m_settings->tone() == ModelSettings::Tone::Error)
        tone = QStringLiteral("danger");
    m_message->setProperty("tone", tone);
    repolish(m_message);
}

// --- about ---

AboutSection::AboutSection(const ShellContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
{
    auto *logo = new QLabel(this);
    // If the application has no window icon, the pixmap is null and the label stays empty.
    logo->setPixmap(QGuiApplication::windowIcon().pixmap(QSize(64, 64)));
    logo->setAlignment(Qt::AlignCenter);
    auto *name = new QLabel(QStringLiteral("Corvane"), this);
    name->setProperty("role", QStringLiteral("heading"));
    name->setAlignment(Qt::AlignCenter);
    m_description = new QLabel(this);
    m_description->setProperty("role", QStringLiteral("dim"));
    m_description->setAlignment(Qt::AlignCenter);

    auto *box = new QFrame(this);
    box->setProperty("box", true);
    box->setMaximumWidth(440);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 10, 16, 10);
    boxLayout->setSpacing(6);
    m_versionLabel = new QLabel(box);
    auto *version = new QLabel(QStringLiteral("0.1.0"), box);
    version->setProperty("role", QStringLiteral("dim"));
    auto *versionRow = new QHBoxLayout;
    versionRow->addWidget(m_versionLabel);
    versionRow->addStretch(1);
    versionRow->addWidget(version);
    boxLayout->addLayout(versionRow);
    // The order must match keys[] in retranslate(), which gives the links their texts by index.
    const char *const paths[] = { api::page::kHome, api::page::kPrivacyPolicy, api::page::kTermsOfService };
    for (const char *path : paths) {
        auto *separator = new QFrame(box);
        separator->setFrameShape(QFrame::HLine);
        separator->setStyleSheet(QStringLiteral("color: palette(mid);"));
        boxLayout->addWidget(separator);
        auto *link = new QPushButton(box);
        link->setProperty("link", true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFlat(true);
        // The language is read at the click, so a link opens the page for the language in use
        // then, without reconnecting after a change. If no openUrl function is set, the click does
        // nothing.
        connect(link, &QPushButton::clicked, this, [this, path] {
            if (m_context.openUrl)
                m_context.openUrl(api::webPageUrl(m_context.language->language(), QString::fromLatin1(path)));
        });
        m_links.append(link);
        boxLayout->addWidget(link);
    }
    m_copyright = new QLabel(this);
    m_copyright->setObjectName(QStringLiteral("copyright"));
    m_copyright->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(logo);
    layout->addWidget(name);
    layout->addWidget(m_description);
    layout->addSpacing(12);
    layout->addWidget(box, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(m_copyright);
    layout->addStretch(1);
    connect(context.language, &LanguageStore::languageChanged, this, &AboutSection::retranslate);
    retranslate();
}

void AboutSection::retranslate()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    m_description->setText(t("productDesc"));
    m_versionLabel->setText(t("version"));
    const char *const keys[] = { "officialWebsite", "privacyPolicy", "termsOfService" };
    // Link i takes keys[i], so both lists need the same length; a fourth path without a fourth key
    // would read past the end of the array.
    for (int i = 0; i < m_links.size(); ++i) {
        m_links[i]->setText(t(keys[i]) + QStringLiteral("  \u2197"));
        // The accessible name leaves out the arrow, which is there only for the eye.
        m_links[i]->setAccessibleName(t(keys[i]));
    }
    m_copyright->setText(t("copyright"));
}

} // namespace corvane::shell
