#include "ConnectionEditorDialog.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

using Field = ConnectionForm::Field;
using Tab = ConnectionForm::Tab;

namespace {

QLabel *makeLabel(QWidget *parent, const QString &role = {})
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    if (!role.isEmpty())
        label->setProperty("role", role);
    return label;
}

// Whether text looks like a private key: a PEM or OpenSSH block, or a PuTTY key file.
bool looksLikePrivateKey(const QString &text)
{
    static const QRegularExpression pem(QStringLiteral("-----BEGIN ([A-Z0-9 ]+ )?PRIVATE KEY-----"));
    return pem.match(text).hasMatch() || text.startsWith(QLatin1String("PuTTY-User-Key-File-"));
}

int snap(int value, int step)
{
    return (value + step / 2) / step * step;
}

} // namespace

ConnectionEditorDialog::ConnectionEditorDialog(
    ConnectionStore *store, LanguageStore *language, ThemeStore *theme, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_language(language)
    , m_theme(theme)
    , m_draft(new ConnectionDraft(store, this))
    , m_form(m_draft->form())
{
    setObjectName(QStringLiteral("connectionEditor"));
    setModal(true);
    setMinimumWidth(520);
    resize(600, 640);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    header->setProperty("role", QStringLiteral("panel"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 16, 12, 12);
    headerLayout->setSpacing(12);
    m_icon = new QLabel(QStringLiteral(">_"), header);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedSize(36, 36);
    headerLayout->addWidget(m_icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = makeLabel(header, QStringLiteral("heading"));
    m_subtitle = makeLabel(header, QStringLiteral("dim"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    headerLayout->addLayout(titles, 1);
    m_close = new QToolButton(header);
    m_close->setText(QStringLiteral("✕"));
    m_close->setAutoRaise(true);
    headerLayout->addWidget(m_close, 0, Qt::AlignTop);
    layout->addWidget(header);

    m_tabs = new QTabBar(this);
    m_tabs->addTab(QString());
    m_tabs->addTab(QString());
    m_tabs->addTab(QString());
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    auto *tabRow = new QWidget(this);
    tabRow->setProperty("role", QStringLiteral("panel"));
    auto *tabLayout = new QHBoxLayout(tabRow);
    tabLayout->setContentsMargins(14, 0, 14, 0);
    tabLayout->addWidget(m_tabs);
    tabLayout->addStretch();
    layout->addWidget(tabRow);

    // Body.
    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(22, 16, 22, 16);
    bodyLayout->setSpacing(10);
    m_banner = makeLabel(body, QStringLiteral("danger"));
    m_banner->setObjectName(QStringLiteral("editorBanner"));
    m_notice = makeLabel(body);
    m_notice->setObjectName(QStringLiteral("editorNotice"));
    bodyLayout->addWidget(m_banner);
    bodyLayout->addWidget(m_notice);
    m_pages = new QStackedWidget(body);
    m_pages->addWidget(buildBasic());
    m_pages->addWidget(buildAuth());
    m_pages->addWidget(buildAdvanced());
    bodyLayout->addWidget(m_pages);
    bodyLayout->addStretch();
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(body);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll, 1);

    // Footer.
    auto *footer = new QWidget(this);
    footer->setProperty("role", QStringLiteral("panel"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 12, 20, 14);
    m_escHint = makeLabel(footer, QStringLiteral("dim"));
    m_escHint->setWordWrap(false);
    footerLayout->addWidget(m_escHint, 1);
    m_cancel = new QPushButton(footer);
    m_test = new QPushButton(footer);
    m_save = new QPushButton(footer);
    m_save->setProperty("role", QStringLiteral("primary"));
    m_save->setDefault(true);
    m_cancel->setAutoDefault(false);
    m_test->setAutoDefault(false);
    footerLayout->addWidget(m_cancel);
    footerLayout->addWidget(m_test);
    footerLayout->addWidget(m_save);
    layout->addWidget(footer);

    connect(m_close, &QToolButton::clicked, this, &ConnectionEditorDialog::reject);
    connect(m_cancel, &QPushButton::clicked, this, &ConnectionEditorDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &ConnectionEditorDialog::test);
    connect(m_save, &QPushButton::clicked, this, &ConnectionEditorDialog::save);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_form.tab = Tab(index);
        m_pages->setCurrentIndex(index);
    });
    connect(m_draft, &ConnectionDraft::changed, this, &ConnectionEditorDialog::refreshState);
    connect(m_draft, &ConnectionDraft::tabRequested, this, &ConnectionEditorDialog::setTab);
    connect(m_draft, &ConnectionDraft::editingChanged, this, [this] {
        retranslate();
        refreshMethod();
        refreshJump();
    });
    connect(m_draft, &ConnectionDraft::saved, this, [this] {
        m_password->clear();
        m_privateKey->clear();
    });
    connect(m_draft, &ConnectionDraft::finished, this, [this] { QDialog::accept(); });
    connect(store, &ConnectionStore::errorChanged, this, &ConnectionEditorDialog::refreshBanner);
    connect(store, &ConnectionStore::connectionsChanged, this, &ConnectionEditorDialog::refreshJump);
    connect(language, &LanguageStore::languageChanged, this, &ConnectionEditorDialog::retranslate);
    connect(theme, &ThemeStore::themeChanged, this, &ConnectionEditorDialog::restyle);

    // Tab order follows the layout: header, tabs, the page's fields, then the footer.
    setTabOrder(m_close, m_tabs);
    setTabOrder(m_name, m_host);
    setTabOrder(m_host, m_port);
    setTabOrder(m_methodPassword, m_methodKey);
    setTabOrder(m_methodKey, m_username);
    setTabOrder(m_username, m_password);
    setTabOrder(m_password, m_privateKey);
    setTabOrder(m_privateKey, m_keyFromFile);
    setTabOrder(m_keyFromFile, m_remember);
    setTabOrder(m_timeout, m_keepalive);
    setTabOrder(m_keepalive, m_jumpEnabled);
    setTabOrder(m_jumpEnabled, m_jumpChoice);
    setTabOrder(m_jumpChoice, m_startup);
    setTabOrder(m_startup, m_compression);
    setTabOrder(m_compression, m_strict);
    setTabOrder(m_cancel, m_test);
    setTabOrder(m_test, m_save);

    retranslate();
    restyle();
}

ConnectionEditorDialog::~ConnectionEditorDialog() = default;

// ---- building ----

namespace {

struct FieldBlock
{
    QWidget *widget;
    QLabel *label;
    QLabel *badge;
    QLabel *error;
    QVBoxLayout *layout;
};

FieldBlock fieldBlock(QWidget *parent, QWidget *field)
{
    auto *block = new QWidget(parent);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *label = new QLabel(block);
    auto *badge = new QLabel(block);
    badge->setProperty("role", QStringLiteral("danger"));
    row->addWidget(label);
    row->addWidget(badge);
    row->addStretch();
    layout->addLayout(row);
    field->setParent(block);
    layout->addWidget(field);
    label->setBuddy(field);
    auto *error = new QLabel(block);
    error->setProperty("role", QStringLiteral("danger"));
    error->setWordWrap(true);
    error->hide();
    layout->addWidget(error);
    return { block, label, badge, error, layout };
}

QWidget *infoBox(QWidget *parent, QLabel *title, QLabel *text)
{
    auto *box = new QFrame(parent);
    box->setProperty("role", QStringLiteral("panel"));
    box->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);
    if (title)
        layout->addWidget(title);
    if (text)
        layout->addWidget(text);
    return box;
}

} // namespace

QWidget *ConnectionEditorDialog::buildBasic()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(14);

    m_name = new QLineEdit;
    auto name = fieldBlock(page, m_name);
    m_texts.append({ name.label, QStringLiteral("connectionName") });
    m_requiredBadges.append(name.badge);
    m_errorLabels.insert(Field::Name, name.error);
    m_fields.insert(Field::Name, m_name);
    layout->addWidget(name.widget);

    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(10);
    m_host = new QLineEdit;
    auto host = fieldBlock(page, m_host);
    m_texts.append({ host.label, QStringLiteral("hostAddress") });
    m_requiredBadges.append(host.badge);
    m_errorLabels.insert(Field::Host, host.error);
    m_fields.insert(Field::Host, m_host);
    m_port = new QLineEdit;
    m_port->setFixedWidth(90);
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    auto port = fieldBlock(page, m_port);
    m_texts.append({ port.label, QStringLiteral("port") });
    m_errorLabels.insert(Field::Port, port.error);
    m_fields.insert(Field::Port, m_port);
    addressRow->addWidget(host.widget, 1, Qt::AlignTop);
    addressRow->addWidget(port.widget, 0, Qt::AlignTop);
    layout->addLayout(addressRow);
    // Anything that is not an integer, and 0, becomes 22 as it is typed.
    connect(m_port, &QLineEdit::textEdited, this, [this](const QString &text) {
        const int value = ConnectionForm::portFromText(text);
        if (QString::number(value) != text.trimmed())
            m_port->setText(QString::number(value));
    });

    auto *readyTitle = makeLabel(page);
    readyTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto *readyText = makeLabel(page, QStringLiteral("dim"));
    m_texts.append({ readyTitle, QStringLiteral("connectionReadyTitle") });
    m_texts.append({ readyText, QStringLiteral("connectionReadyDesc") });
    layout->addWidget(infoBox(page, readyTitle, readyText));
    layout->addStretch();
    return page;
}

QWidget *ConnectionEditorDialog::buildAuth()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(14);

    auto *savedTitle = makeLabel(page);
    savedTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_texts.append({ savedTitle, QStringLiteral("saved") });
    m_savedState = makeLabel(page, QStringLiteral("success"));
    auto *savedHint = makeLabel(page, QStringLiteral("dim"));
    m_texts.append({ savedHint, QStringLiteral("credentialVaultEditingHint") });
    m_savedBox = infoBox(page, savedTitle, m_savedState);
    m_savedBox->layout()->addWidget(savedHint);
    layout->addWidget(m_savedBox);

    auto *methodLabel = makeLabel(page);
    m_texts.append({ methodLabel, QStringLiteral("authMethod") });
    auto *methods = new QHBoxLayout;
    methods->setSpacing(8);
    auto *password = new QPushButton(page);
    auto *key = new QPushButton(page);
    for (auto *button : { password, key }) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        methods->addWidget(button, 1);
    }
    auto *group = new QButtonGroup(page);
    group->addButton(password, 0);
    group->addButton(key, 1);
    m_methodPassword = password;
    m_methodKey = key;
    auto *methodBlock = new QVBoxLayout;
    methodBlock->setSpacing(5);
    methodBlock->addWidget(methodLabel);
    methodBlock->addLayout(methods);
    methodLabel->setBuddy(password);
    layout->addLayout(methodBlock);
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        m_form.method = id == 1 ? ConnectionForm::Method::PrivateKey : ConnectionForm::Method::Password;
        refreshMethod();
    });

    m_username = new QLineEdit;
    m_username->setPlaceholderText(QStringLiteral("root"));
    auto user = fieldBlock(page, m_username);
    m_texts.append({ user.label, QStringLiteral("username") });
    m_requiredBadges.append(user.badge);
    m_errorLabels.insert(Field::Username, user.error);
    m_fields.insert(Field::Username, m_username);
    layout->addWidget(user.widget);

    m_password = new QLineEdit;
    m_password->setEchoMode(QLineEdit::Password);
    auto pass = fieldBlock(page, m_password);
    m_passwordRow = pass.widget;
    m_passwordLabel = pass.label;
    m_passwordBadge = pass.badge;
    m_errorLabels.insert(Field::Password, pass.error);
    m_fields.insert(Field::Password, m_password);
    layout->addWidget(pass.widget);

    m_privateKey = new QPlainTextEdit;
    m_privateKey->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_privateKey->setPlaceholderText(
        QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----"));
    m_privateKey->setTabChangesFocus(true);
    m_privateKey->setFixedHeight(QFontMetrics(m_privateKey->font()).lineSpacing() * 6 + 16);
    auto keyBlock = fieldBlock(page, m_privateKey);
    m_keyRow = keyBlock.widget;
    m_keyLabel = keyBlock.label;
    m_keyBadge = keyBlock.badge;
    m_keyFromFile = new QPushButton(keyBlock.widget);
    m_keyFromFile->setAutoDefault(false);
    auto *keyHelpRow = new QHBoxLayout;
    auto *keyHelp = makeLabel(keyBlock.widget, QStringLiteral("dim"));
    m_texts.append({ keyHelp, QStringLiteral("privateKeyHelp") });
    keyHelpRow->addWidget(keyHelp, 1);
    keyHelpRow->addWidget(m_keyFromFile, 0, Qt::AlignTop);
    keyBlock.layout->insertLayout(2, keyHelpRow);
    m_errorLabels.insert(Field::PrivateKey, keyBlock.error);
    m_fields.insert(Field::PrivateKey, m_privateKey);
    layout->addWidget(keyBlock.widget);
    connect(m_keyFromFile, &QPushButton::clicked, this, [this] {
        const QString path = m_keyFilePicker
            ? m_keyFilePicker(this)
            : QFileDialog::getOpenFileName(this, m_keyFromFile->text(),
                QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/.ssh"));
        if (!path.isEmpty())
            loadKeyFile(path);
    });

    m_remember = new QCheckBox(page);
    auto *notice = makeLabel(page, QStringLiteral("dim"));
    m_texts.append({ notice, QStringLiteral("credentialSecurityNotice") });
    layout->addWidget(m_remember);
    layout->addWidget(notice);
    layout->addStretch();
    return page;
}

QWidget *ConnectionEditorDialog::buildAdvanced()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(14);

    auto slider = [&](QSlider *&slider, QLabel *&value, const char *key, int min, int max, int step) {
        auto *label = makeLabel(page);
        m_texts.append({ label, QString::fromLatin1(key) });
        value = makeLabel(page, QStringLiteral("accent"));
        value->setWordWrap(false);
        slider = new QSlider(Qt::Horizontal, page);
        slider->setRange(min, max);
        slider->setSingleStep(step);
        slider->setPageStep(step * 2);
        slider->setTickInterval(step);
        label->setBuddy(slider);
        auto *head = new QHBoxLayout;
        head->addWidget(label, 1);
        head->addWidget(value);
        auto *block = new QVBoxLayout;
        block->setSpacing(4);
        block->addLayout(head);
        block->addWidget(slider);
        layout->addLayout(block);
        // The slider moves in whole steps, whatever the mouse or keyboard did.
        connect(slider, &QSlider::valueChanged, this, [slider, step, min](int v) {
            const int snapped = min + snap(v - min, step);
            if (snapped != v)
                slider->setValue(snapped);
        });
    };
    slider(m_timeout, m_timeoutValue, "connectionTimeoutSeconds", ConnectionForm::kTimeoutMin,
        ConnectionForm::kTimeoutMax, ConnectionForm::kTimeoutStep);
    slider(m_keepalive, m_keepaliveValue, "keepAliveIntervalSeconds", ConnectionForm::kKeepaliveMin,
        ConnectionForm::kKeepaliveMax, ConnectionForm::kKeepaliveStep);
    connect(m_timeout, &QSlider::valueChanged, this, [this](int v) {
        m_timeoutValue->setText(QString::number(v) + QLatin1Char('s'));
        m_timeout->setAccessibleDescription(m_timeoutValue->text());
    });
    connect(m_keepalive, &QSlider::valueChanged, this, [this](int v) {
        m_keepaliveValue->setText(
            v == 0 ? m_language->t(QStringLiteral("off")) : QString::number(v) + QLatin1Char('s'));
        m_keepalive->setAccessibleDescription(m_keepaliveValue->text());
    });

    // Jump host.
    auto *jumpTitle = makeLabel(page);
    jumpTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto *jumpDesc = makeLabel(page, QStringLiteral("dim"));
    m_texts.append({ jumpTitle, QStringLiteral("connectViaJumpHost") });
    m_texts.append({ jumpDesc, QStringLiteral("jumpHostDesc") });
    m_jumpEnabled = new QCheckBox(page);
    auto *jumpBox = new QFrame(page);
    jumpBox->setProperty("role", QStringLiteral("panel"));
    jumpBox->setFrameShape(QFrame::StyledPanel);
    auto *jumpLayout = new QVBoxLayout(jumpBox);
    jumpLayout->setContentsMargins(12, 10, 12, 10);
    auto *jumpHead = new QHBoxLayout;
    auto *jumpTexts = new QVBoxLayout;
    jumpTexts->addWidget(jumpTitle);
    jumpTexts->addWidget(jumpDesc);
    jumpHead->addLayout(jumpTexts, 1);
    jumpHead->addWidget(m_jumpEnabled, 0, Qt::AlignVCenter);
    jumpLayout->addLayout(jumpHead);
    m_jumpDetails = new QWidget(jumpBox);
    auto *details = new QVBoxLayout(m_jumpDetails);
    details->setContentsMargins(0, 6, 0, 0);
    m_jumpChoice = new QComboBox;
    m_jumpChoice->setMinimumHeight(m_jumpChoice->sizeHint().height() + 6);
    auto choice = fieldBlock(m_jumpDetails, m_jumpChoice);
    m_texts.append({ choice.label, QStringLiteral("selectJumpHost") });
    m_errorLabels.insert(Field::JumpConnection, choice.error);
    m_fields.insert(Field::JumpConnection, m_jumpChoice);
    details->addWidget(choice.widget);
    m_jumpEmpty = makeLabel(m_jumpDetails, QStringLiteral("warning"));
    m_texts.append({ m_jumpEmpty, QStringLiteral("jumpHostEmptyHint") });
    auto *flow = makeLabel(m_jumpDetails, QStringLiteral("dim"));
    m_texts.append({ flow, QStringLiteral("jumpHostFlowHint") });
    details->addWidget(m_jumpEmpty);
    details->addWidget(flow);
    jumpLayout->addWidget(m_jumpDetails);
    layout->addWidget(jumpBox);
    connect(m_jumpEnabled, &QCheckBox::toggled, this, [this](bool on) {
        m_form.jumpEnabled = on;
        refreshJump();
    });
    jumpTitle->setBuddy(m_jumpEnabled);

    m_startup = new QLineEdit;
    m_startup->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto startup = fieldBlock(page, m_startup);
    m_texts.append({ startup.label, QStringLiteral("startupCommand") });
    auto *startupHelp = makeLabel(startup.widget, QStringLiteral("dim"));
    m_texts.append({ startupHelp, QStringLiteral("startupCommandHelp") });
    startup.layout->addWidget(startupHelp);
    layout->addWidget(startup.widget);

    auto toggle = [&](QCheckBox *&box, const char *key, const char *descKey) {
        box = new QCheckBox(page);
        auto *desc = makeLabel(page, QStringLiteral("dim"));
        desc->setContentsMargins(26, 0, 0, 0);
        m_texts.append({ desc, QString::fromLatin1(descKey) });
        box->setProperty("textKey", QString::fromLatin1(key));
        auto *block = new QVBoxLayout;
        block->setSpacing(2);
        block->addWidget(box);
        block->addWidget(desc);
        layout->addLayout(block);
    };
    toggle(m_compression, "enableCompression", "enableCompressionDesc");
    toggle(m_strict, "strictHostKeyCheck", "strictHostKeyCheckDesc");
    layout->addStretch();
    return page;
}

QAbstractButton *ConnectionEditorDialog::passwordMethodButton() const
{
    return m_methodPassword;
}

QAbstractButton *ConnectionEditorDialog::privateKeyMethodButton() const
{
    return m_methodKey;
}

// ---- texts and looks ----

void ConnectionEditorDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
}

void ConnectionEditorDialog::retranslate()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    const bool edit = m_form.isEdit();
    setWindowTitle(t(edit ? "sshModalEditTitle" : "sshModalCreateTitle"));
    m_title->setText(windowTitle());
    m_subtitle->setText(t(edit ? "sshModalEditSubtitle" : "sshModalCreateSubtitle"));
    m_close->setToolTip(t("closeDialog"));
    m_close->setAccessibleName(t("closeDialog"));
    m_tabs->setTabText(0, t("sshTabBasic"));
    m_tabs->setTabText(1, t("sshTabAuth"));
    m_tabs->setTabText(2, t("sshTabAdvanced"));
    m_tabs->setAccessibleName(t("sshModalCreateTitle"));
    for (const auto &[label, key] : std::as_const(m_texts))
        label->setText(m_language->t(key));
    for (auto *badge : std::as_const(m_requiredBadges))
        badge->setText(t("required"));
    m_name->setPlaceholderText(t("connectionNamePlaceholder"));
    m_host->setPlaceholderText(t("hostAddressPlaceholder"));
    m_methodPassword->setText(t("authPassword"));
    m_methodKey->setText(t("authPrivateKey"));
    m_keyFromFile->setText(t("privateKeyFromFile"));
    m_keyFromFile->setAccessibleName(t("privateKeyFromFile"));
    m_remember->setText(t("rememberCredentialLocal"));
    m_jumpEnabled->setAccessibleName(t("connectViaJumpHost"));
    m_startup->setPlaceholderText(t("startupCommandPlaceholder"));
    for (auto *box : { m_compression, m_strict })
        box->setText(m_language->t(box->property("textKey").toString()));
    m_escHint->setText(m_language->t(QStringLiteral("pressEscToClose"), { { "key", "Esc" } }));
    m_cancel->setText(t("cancel"));
    refreshBusy();
    refreshMethod();
    refreshJump();
    // Every field is named by its label's text (screen readers, scripts).
    for (QLabel *label : findChildren<QLabel *>())
        if (QWidget *buddy = label->buddy(); buddy && !qobject_cast<QAbstractButton *>(buddy))
            buddy->setAccessibleName(label->text());
    m_timeout->setAccessibleName(t("connectionTimeoutSeconds"));
    m_keepalive->setAccessibleName(t("keepAliveIntervalSeconds"));
    showErrors(m_draft->errors());
}

void ConnectionEditorDialog::restyle()
{
    const Palette &c = m_theme->colors();
    m_icon->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px;"
                                         " font-family: monospace; font-weight: 700; }")
                              .arg(c.accent, c.onAccent));
    const QString method
        = QStringLiteral("QPushButton:checked { background: %1; color: %2; border-color: %1; }")
              .arg(c.accent, c.onAccent);
    m_methodPassword->setStyleSheet(method);
    m_methodKey->setStyleSheet(method);
    setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid %1;"
                                 " border-radius: 4px; background: %2; }"
                                 "QCheckBox::indicator:checked { background: %3; border-color: %3; }"
                                 "QCheckBox::indicator:focus { border-color: %3; }")
                      .arg(c.border, c.bgTertiary, c.accent));
    const QString banner = QStringLiteral("QLabel#editorBanner { background: %1; border: 1px solid %2;"
                                          " border-radius: 6px; padding: 8px 10px; color: %2; }");
    QColor red(c.red);
    QColor redFill = red;
    redFill.setAlphaF(0.12);
    m_banner->setStyleSheet(banner.arg(redFill.name(QColor::HexArgb), red.name()));
    showNotice();
}

void ConnectionEditorDialog::showNotice()
{
    const auto &[text, error] = m_draft->notice();
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    QColor color(error ? m_theme->colors().red : m_theme->colors().green);
    QColor fill = color;
    fill.setAlphaF(0.12);
    m_notice->setStyleSheet(QStringLiteral("QLabel#editorNotice { background: %1; border: 1px solid %2;"
                                           " border-radius: 6px; padding: 8px 10px; color: %2; }")
                                .arg(fill.name(QColor::HexArgb), color.name()));
}

void ConnectionEditorDialog::refreshBanner()
{
    const auto error = m_store->error();
    m_banner->setText(error.value_or(QString()));
    m_banner->setVisible(error.has_value() && isVisible());
}

void ConnectionEditorDialog::refreshMethod()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    const bool key = m_form.method == ConnectionForm::Method::PrivateKey;
    const bool edit = m_form.isEdit();
    m_methodPassword->setChecked(!key);
    m_methodKey->setChecked(key);
    m_passwordRow->setVisible(!key);
    m_keyRow->setVisible(key);
    m_savedBox->setVisible(edit);
    m_savedState->setText(t(key ? "privateKeySaved" : "passwordSaved"));
    const QString optional
        = edit ? QStringLiteral(" (") + t("credentialOptionalUpdate") + QLatin1Char(')') : QString();
    m_passwordLabel->setText(t("authPassword") + optional);
    m_keyLabel->setText(t("privateKeyContent") + optional);
    for (QLabel *badge : { m_passwordBadge, m_keyBadge }) {
        badge->setText(edit ? t("saved") : t("required"));
        badge->setProperty("role", edit ? QStringLiteral("success") : QStringLiteral("danger"));
        badge->style()->unpolish(badge);
        badge->style()->polish(badge);
    }
    m_password->setPlaceholderText(edit ? t("credentialOptionalUpdate") : t("passwordPlaceholder"));
    m_password->setAccessibleName(m_passwordLabel->text());
    m_privateKey->setAccessibleName(m_keyLabel->text());
}

void ConnectionEditorDialog::refreshJump()
{
    m_jumpDetails->setVisible(m_form.jumpEnabled);
    const QString chosen = m_form.jumpConnectionId;
    m_jumpChoice->blockSignals(true);
    m_jumpChoice->clear();
    m_jumpChoice->addItem(m_language->t(QStringLiteral("selectExistingSshConnection")), QString());
    int others = 0;
    for (const auto &connection : m_store->connections()) {
        if (m_form.editing && connection.id == m_form.editing->id)
            continue; // never offered as its own jump host
        m_jumpChoice->addItem(connectionOptionLabel(connection), connection.id);
        ++others;
    }
    m_jumpChoice->setCurrentIndex(qMax(0, m_jumpChoice->findData(chosen)));
    m_jumpChoice->blockSignals(false);
    m_jumpEmpty->setVisible(others == 0);
}

void ConnectionEditorDialog::refreshBusy()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    m_test->setText(m_draft->testing() ? QStringLiteral("◌ ") + t("testing") : t("testConnection"));
    m_save->setText(m_draft->submitting() ? QStringLiteral("◌ ") + t("submitting") : t("save"));
    for (QPushButton *button : { m_cancel, m_test, m_save })
        button->setEnabled(!busy());
    m_close->setEnabled(!busy());
}

// ---- form ----

void ConnectionEditorDialog::refreshState()
{
    showErrors(m_draft->errors());
    showNotice();
    refreshBusy();
    refreshBanner();
}

void ConnectionEditorDialog::openFor(const std::optional<QString> &connectionId)
{
    m_draft->open(connectionId);
    loadForm();
    retranslate();
    show();
    raise();
    activateWindow();
    refreshBanner();
    m_name->setFocus();
}

void ConnectionEditorDialog::loadForm()
{
    m_name->setText(m_form.name);
    m_host->setText(m_form.host);
    m_port->setText(QString::number(m_form.port));
    m_username->setText(m_form.username);
    m_password->setText(m_form.password);
    m_privateKey->setPlainText(m_form.privateKey);
    m_remember->setChecked(m_form.remember);
    m_timeout->setValue(m_form.connectTimeout);
    m_keepalive->setValue(m_form.keepaliveInterval);
    // Texts of the values even when the slider did not move.
    emit m_timeout->valueChanged(m_timeout->value());
    emit m_keepalive->valueChanged(m_keepalive->value());
    m_startup->setText(m_form.startupCommand);
    m_compression->setChecked(m_form.compression);
    m_strict->setChecked(m_form.strictHostKeyCheck);
    m_jumpEnabled->setChecked(m_form.jumpEnabled);
    setTab(Tab::Basic);
    refreshMethod();
    refreshJump();
}

void ConnectionEditorDialog::readForm()
{
    m_form.name = m_name->text();
    m_form.host = m_host->text();
    m_form.port = ConnectionForm::portFromText(m_port->text());
    m_form.username = m_username->text();
    m_form.password = m_password->text();
    m_form.privateKey = m_privateKey->toPlainText();
    m_form.remember = m_remember->isChecked();
    m_form.connectTimeout = m_timeout->value();
    m_form.keepaliveInterval = m_keepalive->value();
    m_form.startupCommand = m_startup->text();
    m_form.compression = m_compression->isChecked();
    m_form.strictHostKeyCheck = m_strict->isChecked();
    m_form.jumpEnabled = m_jumpEnabled->isChecked();
    m_form.jumpConnectionId = m_jumpChoice->currentData().toString();
}

void ConnectionEditorDialog::setTab(Tab tab)
{
    m_form.tab = tab;
    m_tabs->setCurrentIndex(int(tab));
    m_pages->setCurrentIndex(int(tab));
}

ConnectionForm::Tab ConnectionEditorDialog::currentTab() const
{
    return Tab(m_tabs->currentIndex());
}

void ConnectionEditorDialog::showErrors(const ConnectionForm::Errors &errors)
{
    for (auto it = m_errorLabels.cbegin(); it != m_errorLabels.cend(); ++it) {
        const bool has = errors.contains(it.key());
        it.value()->setText(has ? m_language->t(errors.value(it.key())) : QString());
        it.value()->setVisible(has);
        QWidget *field = m_fields.value(it.key());
        field->setStyleSheet(
            has ? QStringLiteral("border-color: %1;").arg(m_theme->colors().red) : QString());
        field->setAccessibleDescription(it.value()->text());
    }
}

QString ConnectionEditorDialog::fieldError(Field field) const
{
    const ConnectionForm::Errors &errors = m_draft->errors();
    return errors.contains(field) ? m_language->t(errors.value(field)) : QString();
}

QString ConnectionEditorDialog::noticeText() const
{
    return m_notice->text();
}

QString ConnectionEditorDialog::bannerText() const
{
    return m_banner->isVisible() ? m_banner->text() : QString();
}

bool ConnectionEditorDialog::loadKeyFile(const QString &path)
{
    auto fail = [this](const QString &message) {
        m_errorLabels.value(Field::PrivateKey)->setText(message);
        m_errorLabels.value(Field::PrivateKey)->setVisible(true);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            m_language->t(QStringLiteral("privateKeyFileUnreadable"), { { "error", file.errorString() } }));
    if (file.size() > kMaxKeyFileBytes)
        return fail(m_language->t(QStringLiteral("privateKeyFileTooLarge")));
    const QString text = QString::fromUtf8(file.read(kMaxKeyFileBytes + 1));
    if (!looksLikePrivateKey(text))
        return fail(m_language->t(QStringLiteral("privateKeyFileInvalid")));
    m_privateKey->setPlainText(text.trimmed());
    m_draft->dismissError(Field::PrivateKey);
    showErrors(m_draft->errors());
    return true;
}

// ---- test, save, close ----

void ConnectionEditorDialog::reject()
{
    if (busy())
        return; // Escape, ✕ and cancel wait for the running test or save
    QDialog::reject();
}

void ConnectionEditorDialog::test()
{
    if (busy())
        return;
    readForm();
    m_draft->test().detach();
}

void ConnectionEditorDialog::save()
{
    if (busy())
        return;
    readForm();
    m_draft->save().detach();
}

} // namespace corvane
