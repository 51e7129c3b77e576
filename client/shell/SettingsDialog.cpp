/*
 * A modal layer over its parent widget with a centred dialog in it: a section list, one page per
 * section and a footer. The language, the font and the font sizes are edited in m_draft, which
 * save() writes to the stores and cancel() reloads from them; a theme is applied at once, and the
 * model and security pages work on objects of their own. m_loading marks field changes made by
 * code, so that the handlers leave the draft alone. A visit starts with open() and ends with
 * close(), which only hides the layer.
 */
#include "SettingsDialog.h"

#include "SecuritySettings.h"
#include "SettingsSections.h"
#include "ShellIcons.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::shell {

namespace {

QLabel *sectionHeading(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("role", QStringLiteral("heading"));
    return label;
}

// The grip in the lower right corner: three short diagonal strokes.
class GripWidget : public QWidget
{
public:
    explicit GripWidget(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("sizeGrip"));
        setFixedSize(16, 16);
        setCursor(Qt::SizeFDiagCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::PlaceholderText), 1.2));
        // Each stroke reaches 4 px further from the corner: i = 0 runs from (15, 14) to (14, 15),
        // i = 1 from (11, 14) to (14, 11) and i = 2 from (7, 14) to (14, 7).
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(15 - i * 4, 14), QPointF(14, 15 - i * 4));
    }
};

} // namespace

// The position in this list is the index shared by the list rows, the pages added in the
// constructor, the glyphs in refreshThemes() and the labels in retranslate(). A new section needs
// an entry at the same place in all of them, or a row opens the wrong page.
const QStringList &SettingsDialog::sections()
{
    static const QStringList ids { QStringLiteral("general"), QStringLiteral("appearance"),
        QStringLiteral("terminal"), QStringLiteral("model"), QStringLiteral("security"),
        QStringLiteral("about") };
    return ids;
}

const QStringList &SettingsDialog::fonts()
{
    static const QStringList names { QStringLiteral("JetBrains Mono"), QStringLiteral("Fira Code"),
        QStringLiteral("Menlo"), QStringLiteral("Source Code Pro") };
    return names;
}

SettingsDialog::SettingsDialog(const ShellContext &context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_securityModel(
          new SecuritySettings(context.vault, context.api, context.language, context.vaultConnections, this))
{
    setObjectName(QStringLiteral("settingsLayer"));
    // Without this attribute a plain QWidget subclass does not paint a background set by a style
    // sheet.
    setAttribute(Qt::WA_StyledBackground);
    hide();

    m_dialog = new QFrame(this);
    m_dialog->setObjectName(QStringLiteral("settingsDialog"));

    // Title bar.
    auto *titleBar = new QFrame(m_dialog);
    titleBar->setObjectName(QStringLiteral("settingsTitleBar"));
    titleBar->setFixedHeight(46);
    m_title = new QLabel(titleBar);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    m_close = new QToolButton(titleBar);
    m_close->setObjectName(QStringLiteral("settingsClose"));
    m_close->setText(QStringLiteral("\u2715"));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(18, 0, 10, 0);
    titleLayout->addWidget(m_title);
    titleLayout->addStretch(1);
    titleLayout->addWidget(m_close);

    // Section list and pages.
    m_list = new QListWidget(m_dialog);
    m_list->setObjectName(QStringLiteral("sectionList"));
    m_list->setFixedWidth(184);
    m_list->setIconSize(QSize(18, 18));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(1);
    // The items stay blank until retranslate() and refreshThemes(), at the end of the constructor,
    // give them texts and icons.
    for (int i = 0; i < sections().size(); ++i)
        m_list->addItem(new QListWidgetItem);
    m_pages = new QStackedWidget(m_dialog);
    m_pages->addWidget(wrap(buildGeneral()));
    m_pages->addWidget(wrap(buildAppearance()));
    m_pages->addWidget(wrap(buildTerminal()));
    m_modelSection = new ModelSection(context, context.modelSettings);
    m_pages->addWidget(wrap(m_modelSection));
    m_security = new SecuritySection(context, m_securityModel);
    m_pages->addWidget(wrap(m_security));
    m_pages->addWidget(wrap(new AboutSection(context)));
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(m_list);
    body->addWidget(m_pages, 1);

    // Footer.
    auto *footer = new QFrame(m_dialog);
    footer->setObjectName(QStringLiteral("settingsFooter"));
    m_cancel = new QPushButton(footer);
    m_save = new QPushButton(footer);
    m_saveAndClose = new QPushButton(footer);
    m_saveAndClose->setProperty("role", QStringLiteral("primary"));
    m_grip = new GripWidget(footer);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(18, 10, 4, 4);
    footerLayout->setSpacing(8);
    footerLayout->addStretch(1);
    footerLayout->addWidget(m_cancel);
    footerLayout->addWidget(m_save);
    footerLayout->addWidget(m_saveAndClose);
    footerLayout->addSpacing(2);
    footerLayout->addWidget(m_grip, 0, Qt::AlignBottom);
    // GripWidget only paints itself; dragging it is handled in eventFilter().
    m_grip->installEventFilter(this);

    auto *layout = new QVBoxLayout(m_dialog);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addLayout(body, 1);
    layout->addWidget(footer);

    // The close button comes last in the tab order although it sits in the title bar.
    setTabOrder(m_list, m_pages);
    setTabOrder(m_cancel, m_save);
    setTabOrder(m_save, m_saveAndClose);
    setTabOrder(m_saveAndClose, m_close);

    // Fires for a row picked by the user and for the setCurrentRow() in setSection() alike. Row -1
    // stands for no current row and is ignored.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < sections().size())
            setSection(sections().at(row));
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut works while the focus is on the layer or on a widget inside it.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &SettingsDialog::cancel);
    connect(m_close, &QToolButton::clicked, this, &SettingsDialog::cancel);
    connect(m_cancel, &QPushButton::clicked, this, &SettingsDialog::cancel);
    connect(m_save, &QPushButton::clicked, this, &SettingsDialog::save);
    connect(m_saveAndClose, &QPushButton::clicked, this, &SettingsDialog::saveAndClose);
    // Replaces only the language in the draft; other unsaved edits stay. The box moves under
    // m_loading because the draft already holds the new value.
    connect(context.language, &LanguageStore::languageChanged, this, [this](const QString &language) {
        // The pending language follows the store.
        m_draft.language = language;
        retranslate();
        m_loading = true;
        m_languageBox->setCurrentIndex(m_languageBox->findData(language));
        m_loading = false;
        refreshButtons();
    });
    // The buttons depend on the difference between draft and stores, so a change made to the
    // stores elsewhere has to refresh them too.
    connect(context.settings, &SettingsStore::settingsChanged, this, &SettingsDialog::refreshButtons);
    connect(context.theme, &ThemeStore::themeChanged, this, &SettingsDialog::refreshThemes);
    retranslate();
    refreshThemes();
}

// Defined here, where SliderRow is a complete type, as its deletion through unique_ptr requires.
SettingsDialog::~SettingsDialog() = default;

// Takes a section without a parent: the scroll area becomes the owner of the content, and the page
// stack that of the scroll area. The stretch keeps a short section at the top, and the resizable
// setting lets the content follow the width of the view.
QWidget *SettingsDialog::wrap(QWidget *section)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->addWidget(section);
    layout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sectionScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

QWidget *SettingsDialog::buildGeneral()
{
    auto *page = new QWidget;
    m_generalHeading = sectionHeading(page);
    m_languageLabel = new QLabel(page);
    m_languageBox = new QComboBox(page);
    // The language code is the item's data, so the visible name can change without affecting the
    // draft. retranslate() names the items by position, 0 and 1, so the order must match there.
    m_languageBox->addItem(QString(), QString::fromLatin1(LanguageStore::kChinese));
    m_languageBox->addItem(QString(), QString::fromLatin1(LanguageStore::kEnglish));
    m_languageBox->setMinimumWidth(220);
    m_languageLabel->setBuddy(m_languageBox);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(m_languageLabel);
    row->addStretch(1);
    row->addWidget(m_languageBox);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(m_generalHeading);
    layout->addLayout(row);
    connect(m_languageBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_loading || index < 0)
            return;
        m_draft.language = m_languageBox->itemData(index).toString();
        refreshButtons();
    });
    return page;
}

QWidget *SettingsDialog::buildAppearance()
{
    auto *page = new QWidget;
    m_appearanceHeading = sectionHeading(page);
    m_uiFont = std::make_unique<SliderRow>(
        makeSliderRow(page, SettingsStore::kUiFontSize.min, SettingsStore::kUiFontSize.max));
    m_uiFont->slider->setObjectName(QStringLiteral("uiFontSize"));
    auto *grid = new QGridLayout;
    grid->setSpacing(12);
    const QStringList &themes = ThemeStore::themeNames();
    for (int i = 0; i < themes.size(); ++i) {
        auto *card = new ThemeCard(themes[i], page);
        // Two cards to a row: i = 0 and i = 1 fill row 0, and i = 2 starts row 1.
        grid->addWidget(card, i / 2, i % 2);
        m_themeCards.append(card);
        // A click goes straight to the ThemeStore and not into the draft, so it needs no save and
        // cancel() does not undo it. The mark on the current card moves when themeChanged reaches
        // refreshThemes().
        connect(
            card, &ThemeCard::clicked, this, [this, name = themes[i]] { m_context.theme->setTheme(name); });
    }
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(m_appearanceHeading);
    layout->addWidget(m_uiFont->row);
    layout->addSpacing(4);
    layout->addLayout(grid);
    // The setValue() in showDraft() fires this signal too; the m_loading test keeps it from
    // counting as an edit.
    connect(m_uiFont->slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_loading)
            return;
        m_draft.uiFontSize = value;
        refreshButtons();
    });
    return page;
}

QWidget *SettingsDialog::buildTerminal()
{
    auto *page = new QWidget;
    m_terminalHeading = sectionHeading(page);
    m_fontLabel = new QLabel(page);
    m_fontBox = new QComboBox(page);
    m_fontBox->addItems(fonts());
    m_fontBox->setMinimumWidth(220);
    m_fontLabel->setBuddy(m_fontBox);
    auto *fontRow = new QHBoxLayout;
    fontRow->setSpacing(12);
    fontRow->addWidget(m_fontLabel);
    fontRow->addStretch(1);
    fontRow->addWidget(m_fontBox);
    m_terminalFont = std::make_unique<SliderRow>(
        makeSliderRow(page, SettingsStore::kTerminalFontSize.min, SettingsStore::kTerminalFontSize.max));
    m_editorFont = std::make_unique<SliderRow>(
        makeSliderRow(page, SettingsStore::kEditorFontSize.min, SettingsStore::kEditorFontSize.max));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(m_terminalHeading);
    layout->addLayout(fontRow);
    layout->addWidget(m_terminalFont->row);
    layout->addWidget(m_editorFont->row);
    connect(m_fontBox, &QComboBox::currentTextChanged, this, [this](const QString &font) {
        if (m_loading)
            return;
        m_draft.font = font;
        refreshButtons();
    });
    connect(m_terminalFont->slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_loading)
            return;
        m_draft.terminalFontSize = value;
        refreshButtons();
    });
    connect(m_editorFont->slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_loading)
            return;
        m_draft.editorFontSize = value;
        refreshButtons();
    });
    return page;
}

QSlider *SettingsDialog::uiFontSlider() const
{
    return m_uiFont->slider;
}

void SettingsDialog::open(const QString &section)
{
    loadDraft();
    // Makes setSection() run in full even for the section that is already set, so that the
    // security and model pages are entered afresh.
    m_section.clear();
    setSection(section);
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    // Called directly because a hidden widget gets its resize event only once it is shown, and
    // gets none when the size has not changed.
    placeDialog();
    setSiblingsEnabled(false);
    show();
    raise();
    // The widget that had the focus may be among the siblings just disabled, so the list takes it.
    m_list->setFocus();
}

// An unknown id opens the general page. The security model is told about leaving and entering
// here, so its reads run only for a visit to that page.
void SettingsDialog::setSection(const QString &requested)
{
    const QString section = sections().contains(requested) ? requested : QStringLiteral("general");
    if (section == m_section)
        return;
    const bool wasSecurity = m_section == QLatin1String("security");
    // Set before setCurrentRow(), whose signal calls this method again: the inner call finds the
    // section already current and returns. wasSecurity has to be read before this line for the
    // same field.
    m_section = section;
    const int index = sections().indexOf(section);
    m_list->setCurrentRow(index);
    m_pages->setCurrentIndex(index);
    if (wasSecurity)
        m_securityModel->leave();
    if (section == QLatin1String("security"))
        m_securityModel->enter();
    if (section == QLatin1String("model"))
        m_modelSection->enter();
}

void SettingsDialog::loadDraft()
{
    m_draft = SettingsDraft::fromStores(*m_context.language, *m_context.settings);
    showDraft();
}

// Copies the draft into the fields. Because m_loading silences the handlers, a size outside a
// slider's range stops the slider at its end while the draft keeps the number. A font added to the
// box here stays in it for later visits.
void SettingsDialog::showDraft()
{
    m_loading = true;
    m_languageBox->setCurrentIndex(m_languageBox->findData(m_draft.language));
    m_uiFont->slider->setValue(m_draft.uiFontSize);
    // Written here as well because setValue() emits nothing when the slider already stands at that
    // number.
    m_uiFont->value->setText(QStringLiteral("%1px").arg(m_draft.uiFontSize));
    // A font that is not one of the four (set by an older version) still shows.
    if (m_fontBox->findText(m_draft.font) < 0)
        m_fontBox->addItem(m_draft.font);
    m_fontBox->setCurrentText(m_draft.font);
    m_terminalFont->slider->setValue(m_draft.terminalFontSize);
    m_terminalFont->value->setText(QStringLiteral("%1px").arg(m_draft.terminalFontSize));
    m_editorFont->slider->setValue(m_draft.editorFontSize);
    m_editorFont->value->setText(QStringLiteral("%1px").arg(m_draft.editorFontSize));
    m_loading = false;
    // The handlers skipped their own refresh while m_loading was set, so it is done once at the
    // end.
    refreshButtons();
}

// Compares with the stores as they are now, not as they were in open(). Moving a slider away and
// back makes the draft clean again.
bool SettingsDialog::isDirty() const
{
    return m_draft.isDirty(*m_context.language, *m_context.settings);
}

void SettingsDialog::refreshButtons()
{
    const bool dirty = isDirty();
    m_save->setEnabled(dirty);
    m_saveAndClose->setEnabled(dirty);
}

// Leaves the dialog open and keeps the draft, so further edits continue from the saved values.
void SettingsDialog::save()
{
    if (!isDirty())
        return;
    m_draft.save(*m_context.language, *m_context.settings);
    refreshButtons();
}

void SettingsDialog::saveAndClose()
{
    save();
    close();
}

// Also reached by Escape and the close button. Reloading the draft first removes the unsaved edits
// from the fields too, not just from the screen.
void SettingsDialog::cancel()
{
    loadDraft();
    close();
}

// Leaving the security model makes it drop answers still under way. The siblings disabled by
// open() are enabled again before the layer disappears. The widgets are kept for the next open().
void SettingsDialog::close()
{
    if (m_section == QLatin1String("security"))
        m_securityModel->leave();
    m_section.clear();
    setSiblingsEnabled(true);
    hide();
    emit closed();
}

// The layer is modal: what lies under it takes neither clicks (the layer covers it)
// nor keyboard focus.
void SettingsDialog::setSiblingsEnabled(bool enabled)
{
    if (!parentWidget())
        return;
    for (QObject *child : parentWidget()->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        // A child that is a window of its own is left alone, since this layer does not cover it.
        if (widget && widget != this && !widget->isWindow())
            widget->setEnabled(enabled);
    }
}

// m_size is the wanted size, with each side raised to kMinimumSize. The size on screen can be
// smaller, and the wanted one returns when the layer grows.
void SettingsDialog::setDialogSize(QSize size)
{
    m_size = size.expandedTo(kMinimumSize);
    placeDialog();
}

// Centres the dialog and keeps 12 px free on each side when space is short. In a layer of 800 x
// 600, a wanted 900 x 700 is cut to 776 x 576 and placed at (12, 12).
void SettingsDialog::placeDialog()
{
    // Never larger than the window it sits in.
    const QSize available = size() - QSize(24, 24);
    // A layer narrower than 24 px would give a negative width, such as 20 - 24 = -4; the lower
    // bound turns that into 1.
    const QSize shown = m_size.boundedTo(available.expandedTo(QSize(1, 1)));
    m_dialog->setGeometry(
        QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown));
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeDialog();
}

// Takes an Escape that arrives as a plain key event and not through the shortcut, and accepts it
// so that it does not travel on to the parent.
void SettingsDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        cancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grip) {
        // The cast comes before the event type is known, but the pointer is read only in the mouse
        // cases, where it is valid.
        auto *mouse = static_cast<QMouseEvent *>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                m_gripDragging = true;
                m_gripStart = mouse->globalPosition().toPoint();
                m_gripStartSize = m_size;
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (m_gripDragging) {
                // Measured from the press and in screen coordinates, because the grip moves along
                // with the dialog. Starting at 900 x 700, a pointer 40 px right and 10 px down
                // asks for 940 x 710. The dialog stays centred, so its corner moves by only half
                // the growth.
                const QPoint delta = mouse->globalPosition().toPoint() - m_gripStart;
                setDialogSize(
                    QSize(m_gripStartSize.width() + delta.x(), m_gripStartSize.height() + delta.y()));
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_gripDragging) {
                m_gripDragging = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The colours are drawn into the pixmaps, so the icons have to be rebuilt for each theme. The
// selected row gets its own pixmap in the accent colour.
void SettingsDialog::refreshThemes()
{
    const QString current = m_context.theme->currentTheme();
    for (ThemeCard *card : m_themeCards)
        card->setCurrent(card->theme() == current);
    const Palette &c = m_context.theme->colors();
    const Glyph glyphs[]
        = { Glyph::Globe, Glyph::Palette, Glyph::Terminal, Glyph::Chat, Glyph::Lock, Glyph::Info };
    for (int i = 0; i < m_list->count(); ++i) {
        QIcon icon;
        icon.addPixmap(glyphPixmap(glyphs[i], QColor(c.textDim), 18, devicePixelRatioF()), QIcon::Normal);
        icon.addPixmap(glyphPixmap(glyphs[i], QColor(c.accent), 18, devicePixelRatioF()), QIcon::Selected);
        m_list->item(i)->setIcon(icon);
    }
}

// Runs at the end of the constructor and on each language change. A widget of this class that
// shows a translated text needs a line here, or it keeps its old text after a switch.
void SettingsDialog::retranslate()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    m_title->setText(t("settings"));
    m_close->setAccessibleName(t("cancel"));
    m_close->setToolTip(t("cancel"));
    const char *const labels[] = { "general", "appearance", "terminal", "aiModel", "security", "about" };
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setText(t(labels[i]));
    m_list->setAccessibleName(t("settings"));
    m_cancel->setText(t("cancel"));
    m_save->setText(t("save"));
    m_saveAndClose->setText(t("saveAndClose"));
    m_generalHeading->setText(t("generalSettings"));
    m_languageLabel->setText(t("language"));
    m_languageBox->setItemText(0, t("simplifiedChinese"));
    m_languageBox->setItemText(1, t("english"));
    m_appearanceHeading->setText(t("appearanceSettings"));
    m_uiFont->label->setText(t("uiFontSize"));
    m_uiFont->slider->setAccessibleName(t("uiFontSize"));
    m_terminalHeading->setText(t("terminalSettings"));
    m_fontLabel->setText(t("font"));
    m_terminalFont->label->setText(t("terminalFontSize"));
    m_terminalFont->slider->setAccessibleName(t("terminalFontSize"));
    m_editorFont->label->setText(t("editorFontSize"));
    m_editorFont->slider->setAccessibleName(t("editorFontSize"));
    m_grip->setAccessibleName(t("settings"));
}

} // namespace corvane::shell
