/*
 * Shows the active tab of the file store as one of five pages (no tab, loading, error, binary,
 * editor) and carries edits, saves and chat attachments back out. Store signals lead to refresh(),
 * which picks the page and lets showTab() and loadText() bring the editor in line with the tab.
 * Typing goes the other way: onModified() repeats each change in m_shownText, and flushEdits()
 * hands that text to the store. m_shownKey and m_shownText therefore have to describe what the
 * editor holds, and pending edits must be flushed before the tab is compared with them.
 */
#include "client/sessions/editor/FileWorkspace.h"

#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/editor/CodeEditor.h"
#include "client/sessions/editor/EditorText.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"

#include <QAction>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::editor {

namespace {

// Width of the overview map in pixels. placeSendButton() subtracts it too, so that the floating
// button stays clear of the map.
constexpr int kMapWidth = 96;

QLabel *centredLabel(const QString &objectName, const char *role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (role)
        label->setProperty("role", QString::fromLatin1(role));
    return label;
}

// Equal stretches above and below keep the labels in the middle of the page, which becomes their
// parent and so their owner.
QWidget *centredPage(std::initializer_list<QLabel *> labels, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(8);
    layout->addStretch(1);
    for (QLabel *label : labels) {
        label->setParent(page);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    return page;
}

// Time of day in the convention of the interface language.
QString localTime(qint64 msecs, const QString &language)
{
    // The time is in the system's time zone. Five past three in the afternoon reads "15:05:00" in
    // Chinese and "3:05:00 PM" in any other interface language.
    const QTime time = QDateTime::fromMSecsSinceEpoch(msecs).time();
    if (language == QLatin1String(LanguageStore::kChinese))
        return time.toString(QStringLiteral("HH:mm:ss"));
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(time, QStringLiteral("h:mm:ss AP"));
}

bool sameText(const QString &a, const QString &b)
{
    // Texts handed around unchanged share their data; only a real change costs a compare.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

} // namespace

FileWorkspace::FileWorkspace(files::FileExplorerStore *store, LanguageStore *language, ThemeStore *theme,
    SettingsStore *settings, Dialogs *dialogs, TerminalBindingStore *binding, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_language(language)
    , m_theme(theme)
    , m_settings(settings)
    , m_dialogs(dialogs)
    , m_binding(binding)
{
    setObjectName(QStringLiteral("fileWorkspace"));
    m_pages = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);

    m_noTabTitle = centredLabel(QStringLiteral("noOpenFile"), "heading", this);
    m_noTabHint = centredLabel(QStringLiteral("openFileFromTreeHint"), "dim", this);
    m_noTabPage = centredPage({ m_noTabTitle, m_noTabHint }, m_pages);
    m_loadingText = centredLabel(QStringLiteral("fileLoading"), "dim", this);
    m_errorPageText = centredLabel(QStringLiteral("fileError"), "danger", this);
    m_errorPageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_binaryText = centredLabel(QStringLiteral("binaryPreview"), "warning", this);
    // The order of these five pages must match the values of Page: refresh() casts a Page to the
    // index and page() casts the index back.
    m_pages->addWidget(m_noTabPage);
    m_pages->addWidget(centredPage({ m_loadingText }, m_pages));
    m_pages->addWidget(centredPage({ m_errorPageText }, m_pages));
    m_pages->addWidget(centredPage({ m_binaryText }, m_pages));
    m_pages->addWidget(buildEditorPage());

    connect(m_store, &files::FileExplorerStore::tabsChanged, this, &FileWorkspace::refresh);
    connect(m_store, &files::FileExplorerStore::activeTabChanged, this, &FileWorkspace::refresh);
    connect(m_language, &LanguageStore::languageChanged, this, &FileWorkspace::retranslate);
    connect(m_theme, &ThemeStore::themeChanged, this, &FileWorkspace::restyle);
    connect(m_settings, &SettingsStore::settingsChanged, this, &FileWorkspace::restyle);
    // Both calls touch widgets made by buildEditorPage(), so they come after it. retranslate()
    // ends in refresh(), which shows the store's present state without waiting for a signal.
    restyle();
    retranslate();
}

FileWorkspace::~FileWorkspace() = default;

// Builds the banner, the toolbar, and the editor with its map, from top to bottom. Texts and
// colours are left to retranslate() and restyle(), which run again when the language or theme
// changes.
QWidget *FileWorkspace::buildEditorPage()
{
    m_editorPage = new QWidget(m_pages);
    auto *column = new QVBoxLayout(m_editorPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_banner = new QFrame(m_editorPage);
    m_banner->setObjectName(QStringLiteral("largeFileBanner"));
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(12, 6, 12, 6);
    bannerRow->setSpacing(12);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("largeFileText"));
    m_bannerText->setProperty("role", QStringLiteral("warning"));
    m_bannerText->setWordWrap(true);
    m_loadMore = new QPushButton(m_banner);
    m_loadMore->setObjectName(QStringLiteral("loadMore"));
    m_loadMore->setCursor(Qt::PointingHandCursor);
    bannerRow->addWidget(m_bannerText, 1);
    bannerRow->addWidget(m_loadMore);
    connect(m_loadMore, &QPushButton::clicked, this, &FileWorkspace::loadMore);
    column->addWidget(m_banner);

    m_toolbar = new QFrame(m_editorPage);
    m_toolbar->setObjectName(QStringLiteral("editorToolbar"));
    m_toolbar->setFixedHeight(40);
    auto *bar = new QHBoxLayout(m_toolbar);
    bar->setContentsMargins(12, 0, 8, 0);
    bar->setSpacing(8);
    m_status = new QLabel(m_toolbar);
    m_status->setObjectName(QStringLiteral("editorStatus"));
    m_status->setProperty("role", QStringLiteral("dim"));
    m_error = new QLabel(m_toolbar);
    m_error->setObjectName(QStringLiteral("editorError"));
    m_error->setProperty("role", QStringLiteral("danger"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_edit = new QPushButton(m_toolbar);
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_cancel = new QPushButton(m_toolbar);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new QPushButton(m_toolbar);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setProperty("role", QStringLiteral("primary"));
    for (QPushButton *button : { m_edit, m_cancel, m_save })
        button->setCursor(Qt::PointingHandCursor);
    bar->addWidget(m_status);
    bar->addWidget(m_error, 1);
    bar->addWidget(m_edit);
    bar->addWidget(m_cancel);
    bar->addWidget(m_save);
    connect(m_edit, &QPushButton::clicked, this, &FileWorkspace::edit);
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel().detach(); });
    connect(m_save, &QPushButton::clicked, this, [this] { save().detach(); });
    // Ctrl+S belongs to the editor, not to its button: a button's shortcut is window-wide
    // (two editors in one window cancel each other out) and dead while the button is
    // hidden or not yet enabled. save() itself decides whether there is anything to save.
    m_saveShortcut = new QAction(this);
    m_saveShortcut->setObjectName(QStringLiteral("saveShortcut"));
    m_saveShortcut->setShortcut(QKeySequence::Save);
    m_saveShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_saveShortcut);
    connect(m_saveShortcut, &QAction::triggered, this, [this] { save().detach(); });
    column->addWidget(m_toolbar);

    m_editorArea = new QWidget(m_editorPage);
    auto *row = new QHBoxLayout(m_editorArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_editor = new CodeEditor(m_editorArea);
    m_map = new OverviewMap(m_editor, m_editorArea);
    m_map->setFixedWidth(kMapWidth);
    row->addWidget(m_editor, 1);
    row->addWidget(m_map);
    column->addWidget(m_editorArea, 1);

    // The action and the floating button below share addToChat(), so both send the same tag; the
    // action does not depend on the edit mode.
    m_addToChat = new QAction(this);
    m_addToChat->setObjectName(QStringLiteral("add-to-ai-chat"));
    connect(m_addToChat, &QAction::triggered, this, &FileWorkspace::addToChat);
    m_editor->setLeadingAction(m_addToChat);

    // The button is in no layout: it floats over the editor area, and placeSendButton() has to
    // position it whenever the area or its own size changes.
    m_send = new QToolButton(m_editorArea);
    m_send->setObjectName(QStringLiteral("sendSelectionToOps"));
    m_send->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->hide();
    connect(m_send, &QToolButton::clicked, this, &FileWorkspace::addToChat);

    // Edits reach the store as changes to the text the view keeps, not as a copy of the
    // whole document per keystroke: a 5 MB file stays quick to type in. The UTF-16 line
    // index makes byte positions cheap to turn into the store's character offsets.
    m_editor->SendScintilla(
        QsciScintilla::SCI_ALLOCATELINECHARACTERINDEX, QsciScintilla::SC_LINECHARACTERINDEX_UTF16);
    connect(m_editor, &QsciScintillaBase::SCN_MODIFIED, this,
        [this](int position, int type, const char *text, int length, int, int, int, int, int, int) {
            onModified(position, type, text, length);
        });
    connect(m_editor, &QsciScintilla::selectionChanged, this, &FileWorkspace::onSelectionChanged);
    setTabOrder(m_loadMore, m_edit);
    setTabOrder(m_edit, m_cancel);
    setTabOrder(m_cancel, m_save);
    setTabOrder(m_save, m_editor);
    return m_editorPage;
}

// Null when no tab is active. The tab belongs to the store and may change while a coroutine waits,
// so the code here looks it up again or keeps a copy of the key.
const files::FileTab *FileWorkspace::activeTab() const
{
    const auto key = m_store->activeTabKey();
    return key ? m_store->tab(*key) : nullptr;
}

// Whether the text may be changed right now. m_editMode belongs to the view and not to a tab, so
// it survives a switch to another file; the other conditions keep the text locked for a partial,
// binary or loading file and during a save.
bool FileWorkspace::editing() const
{
    const files::FileTab *tab = activeTab();
    return m_editMode && tab && !tab->truncated && !tab->binary && !tab->loading && !m_saving;
}

FileWorkspace::Page FileWorkspace::page() const
{
    return Page(m_pages->currentIndex());
}

// The main label of the current message page, or null on the editor page. For the page without a
// tab it is the title, not the hint.
QLabel *FileWorkspace::pageText() const
{
    switch (page()) {
    case Page::NoTab:
        return m_noTabTitle;
    case Page::Loading:
        return m_loadingText;
    case Page::Error:
        return m_errorPageText;
    case Page::Binary:
        return m_binaryText;
    case Page::Editor:
        break;
    }
    return nullptr;
}

void FileWorkspace::refresh()
{
    // Must come first: loadText() compares the tab with m_shownText, and a store still lacking the
    // last keystrokes would look like a changed file and overwrite them in the editor.
    flushEdits();
    const files::FileTab *tab = activeTab();
    Page page = Page::Editor;
    if (!tab)
        page = Page::NoTab;
    // The first read of a file; reading more and saving keep the text on screen.
    else if (tab->loading && !tab->truncated && !tab->backupAt && !tab->modified && tab->content.isEmpty())
        page = Page::Loading;
    // A failed read; a failed save keeps the edits on screen with its error in the toolbar.
    else if (tab->error && !tab->backupAt)
        page = Page::Error;
    else if (tab->binary)
        page = Page::Binary;
    // The order of the tests above matters: an empty tab that is being read again shows as loading
    // even if it still carries an error, and an error wins over the binary page.
    if (page == Page::Error)
        m_errorPageText->setText(*tab->error);
    m_pages->setCurrentIndex(int(page));
    if (page == Page::Editor)
        showTab(*tab);
    else
        m_send->hide();
}

void FileWorkspace::showTab(const files::FileTab &tab)
{
    // The text goes in first, because the read-only state and the selection checked at the end
    // apply to the text now in the editor.
    loadText(tab);

    const bool large = tab.truncated && !tab.binary;
    m_banner->setVisible(large);
    if (large) {
        const QString loaded = files::formatFileSize(tab.content.size());
        QString text = m_language->t(QStringLiteral("fileTooLargePreview"),
            { { QStringLiteral("loaded"), loaded },
                { QStringLiteral("total"), files::formatFileSize(tab.size.value_or(0)) } });
        text += QLatin1Char(' ') + m_language->t(QStringLiteral("fileTruncatedEditHint"));
        m_bannerText->setText(text);
        // While the next part is being read the button says so and is disabled, so a second click
        // cannot ask for the same part again.
        m_loadMore->setText(m_language->t(QString::fromLatin1(tab.loading ? "loading" : "loadMore")));
        m_loadMore->setEnabled(!tab.loading);
    }

    QStringList status;
    // Unsaved changes win over "saved", which appears just for the tab this view saved last: after
    // saving a.txt and then b.txt, a.txt no longer shows it.
    if (tab.modified)
        status << QStringLiteral("● ") + m_language->t(QStringLiteral("modified"));
    else if (tab.key == m_savedKey && !tab.loading && !tab.error)
        status << m_language->t(QStringLiteral("saved"));
    if (tab.backupAt)
        status << m_language->t(QStringLiteral("autoBackupAt"),
            { { QStringLiteral("time"), localTime(*tab.backupAt, m_language->language()) } });
    if (m_elevated)
        status << QStringLiteral("sudo");
    m_status->setText(status.join(QStringLiteral("   ")));
    m_status->setVisible(!status.isEmpty());
    // refresh() sends an error without a backup time to the error page, so an error that reaches
    // the toolbar belongs to a failed save.
    const bool saveFailed = tab.error && tab.backupAt;
    m_error->setText(saveFailed ? *tab.error : QString());
    // The toolbar has a fixed height and the label does not wrap, so the tooltip gives the whole
    // of a message that is cut off.
    m_error->setToolTip(m_error->text());

    // The buttons follow inEdit, not editing(): during a save, Cancel and Save stay in view but
    // are disabled, while editing() turns false and locks the text.
    const bool editable = !tab.truncated && !tab.binary;
    const bool inEdit = m_editMode && editable;
    m_edit->setVisible(!inEdit);
    m_edit->setEnabled(editable && !tab.loading);
    m_edit->setToolTip(editable ? QString() : m_language->t(QStringLiteral("fileTruncatedEditHint")));
    m_cancel->setVisible(inEdit);
    m_save->setVisible(inEdit);
    m_save->setEnabled(inEdit && tab.modified && !tab.loading && !m_saving);
    m_cancel->setEnabled(!m_saving);
    applyReadOnly();
    onSelectionChanged();
}

// Callers set m_applying first; otherwise onModified() would take the replacement for typing and
// apply it to m_shownText as well.
void FileWorkspace::setWholeText(const QString &text)
{
    // Text put into a word-wrapping editor is wrapped there and then, every line of it:
    // seconds for the megabyte that is the first page of a large log, with the window
    // frozen. Put in unwrapped, the editor wraps what is on screen now and the rest
    // while idle, a slice at a time.
    const QsciScintilla::WrapMode wrap = m_editor->wrapMode();
    if (wrap != QsciScintilla::WrapNone)
        m_editor->setWrapMode(QsciScintilla::WrapNone);
    m_editor->setText(text);
    if (wrap != QsciScintilla::WrapNone)
        m_editor->setWrapMode(wrap);
}

void FileWorkspace::loadText(const files::FileTab &tab)
{
    // The usual way out after typing: the flushed text comes back equal to m_shownText, so the
    // caret, scroll position and undo history are left alone.
    if (tab.key == m_shownKey && sameText(tab.content, m_shownText))
        return;
    // Keeps onModified() from recording the changes made below. It is cleared after m_shownKey and
    // m_shownText describe the new text.
    m_applying = true;
    if (tab.key != m_shownKey) {
        // Remembers the scroll position of the tab being left, so that coming back to it restores
        // the place. The key is empty before the first file is shown, when there is nothing to
        // remember.
        if (!m_shownKey.isEmpty())
            m_firstLines.insert(m_shownKey, m_editor->firstVisibleLine());
        const QString language = languageForName(tab.name);
        if (language != m_editor->language()) {
            m_editor->setLanguage(language);
            m_map->restyle();
        }
        // This sets the break that Enter inserts from now on; breaks already in the text are not
        // converted.
        m_editor->setEolMode(lineBreakOf(tab.content) == QLatin1String("\r\n") ? QsciScintilla::EolWindows
                                                                               : QsciScintilla::EolUnix);
        setWholeText(tab.content);
        // Without this, undo in the new tab could step back into the text of the file shown
        // before.
        m_editor->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
        m_editor->setFirstVisibleLine(m_firstLines.value(tab.key, 0));
    } else if (tab.content.size() > m_shownText.size() && QStringView(tab.content).startsWith(m_shownText)) {
        // The next part of a large file: append it, keeping the reader's place.
        const QByteArray tail = QStringView(tab.content).mid(m_shownText.size()).toUtf8();
        // Scintilla ignores text changes while read-only, and a partly loaded file is read-only,
        // so the lock is lifted for the append and then put back. With "abc" shown and "abcdef" in
        // the tab, just "def" is added; its size is passed in UTF-8 bytes.
        const bool readOnly = m_editor->isReadOnly();
        m_editor->setReadOnly(false);
        m_editor->SendScintilla(QsciScintilla::SCI_APPENDTEXT, tail.size(), tail.constData());
        m_editor->setReadOnly(readOnly);
    } else {
        // The same file with different text that is not a continuation: all of it is replaced, but
        // the view returns to the same line number.
        const int first = m_editor->firstVisibleLine();
        setWholeText(tab.content);
        m_editor->setFirstVisibleLine(first);
    }
    m_shownKey = tab.key;
    m_shownText = tab.content;
    m_applying = false;
    m_map->follow();
}

// Turns a byte position in the editor's UTF-8 text into an index into a QString: the index of the
// line's start plus the code units from there to the position. In "é\nab" the b is at byte 4; its
// line starts at byte 3 and index 2, one unit precedes it, and the result is 3. The line index
// allocated in buildEditorPage() must exist.
qsizetype FileWorkspace::utf16Offset(int bytePosition) const
{
    const long line = m_editor->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, bytePosition);
    const long lineStart = m_editor->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line);
    const long lineIndex = m_editor->SendScintilla(
        QsciScintilla::SCI_INDEXPOSITIONFROMLINE, line, QsciScintilla::SC_LINECHARACTERINDEX_UTF16);
    return lineIndex
        + m_editor->SendScintilla(QsciScintilla::SCI_COUNTCODEUNITS, lineStart, long(bytePosition));
}

// Repeats one editor change in m_shownText. A deletion arrives as two notices, one before and one
// after the text goes, and both are needed.
void FileWorkspace::onModified(int position, int type, const char *text, int length)
{
    if (m_applying)
        return;
    // The characters can be counted only while they are still there. Deleting "é" at the start
    // reports 2 bytes, which become offset 0 and length 1 for the removal that follows.
    if (type & QsciScintilla::SC_MOD_BEFOREDELETE) {
        m_deleteAt = utf16Offset(position);
        m_deleteLength = m_editor->SendScintilla(
            QsciScintilla::SCI_COUNTCODEUNITS, long(position), long(position + length));
        return;
    }
    // The text is already in the document here, but what lies before the position has not changed,
    // so the offset is right for m_shownText, which does not have it yet. The length is in bytes.
    if (type & QsciScintilla::SC_MOD_INSERTTEXT) {
        m_shownText.insert(utf16Offset(position), QString::fromUtf8(text, length));
    } else if (type & QsciScintilla::SC_MOD_DELETETEXT) {
        // -1 means that no deletion has been measured, so there is no range to remove.
        if (m_deleteAt < 0)
            return;
        m_shownText.remove(m_deleteAt, m_deleteLength);
        m_deleteAt = -1;
    } else {
        return;
    }
    // The flush waits for the event loop, so changes made in one go, such as replacing a selection
    // by a deletion and an insertion, reach the store as one update.
    if (!m_editsPending) {
        m_editsPending = true;
        QMetaObject::invokeMethod(this, &FileWorkspace::flushEdits, Qt::QueuedConnection);
    }
}

void FileWorkspace::flushEdits()
{
    if (!m_editsPending)
        return;
    // Cleared before the store is called: if the update leads back into refresh(), the flush there
    // finds nothing pending and does not repeat it.
    m_editsPending = false;
    // The edits go to the tab they were typed in, not to the active one, which may already be
    // another when refresh() runs after a tab switch.
    if (!m_shownKey.isEmpty())
        m_store->updateFileContent(m_shownKey, m_shownText);
}

// Makes white space visible while something is selected, and offers the floating button for a
// selection in edit mode.
void FileWorkspace::onSelectionChanged()
{
    m_hasSelection = m_editor->hasSelectedText();
    m_editor->SendScintilla(QsciScintilla::SCI_SETVIEWWS,
        m_hasSelection ? QsciScintilla::SCWS_VISIBLEALWAYS : QsciScintilla::SCWS_INVISIBLE);
    const bool show = m_hasSelection && m_editMode && page() == Page::Editor;
    if (show != m_send->isVisible()) {
        m_send->setVisible(show);
        if (show) {
            // Placed on each appearance, then raised so that the editor beside it in the same
            // parent does not cover it.
            placeSendButton();
            m_send->raise();
        }
    }
}

void FileWorkspace::applyReadOnly()
{
    const bool readOnly = !editing();
    if (m_editor->isReadOnly() != readOnly)
        m_editor->setReadOnly(readOnly);
}

void FileWorkspace::edit()
{
    const files::FileTab *tab = activeTab();
    if (!tab || tab->truncated || tab->binary)
        return;
    m_editMode = true;
    // Makes the text writable and swaps the buttons before the editor takes the focus, so typing
    // can start at once.
    refresh();
    m_editor->setFocus();
}

Task<void> FileWorkspace::cancel()
{
    // Brings the modified mark up to date, so that a change typed just before the click still
    // leads to the question.
    flushEdits();
    const ScopeRef scope = m_scope.ref();
    const files::FileTab *tab = activeTab();
    // Without a dialog service no question can be asked, and edit mode ends directly.
    if (tab && tab->modified && m_dialogs) {
        ConfirmRequest request;
        request.message = m_language->t(QStringLiteral("fileDiscardChangesConfirm"));
        const bool yes = co_await scope.wait(m_dialogs->confirm(request));
        if (!yes)
            co_return;
    }
    // The edited text stays in the tab, still marked modified; nothing is reloaded.
    m_editMode = false;
    refresh();
}

// Saves the active tab, and after a failure offers one retry with sudo. Text and buttons stay
// locked during the attempts and the question between them; each way out clears m_saving and
// refreshes.
Task<void> FileWorkspace::save()
{
    flushEdits();
    const files::FileTab *tab = activeTab();
    // editing() is false while m_saving is set, so pressing Ctrl+S again during a save ends here.
    if (!tab || !editing() || !tab->modified)
        co_return;
    // Copied because the user may switch or close tabs during the waits below; the retry must
    // still write the file the save began with.
    const QString key = tab->key;
    // The save goes on in the store when the view goes (a sign-out); only what follows
    // it here ends with the view.
    const ScopeRef scope = m_scope.ref();
    // Set before the refresh, which then makes the editor read-only, so the text cannot move on
    // from what is being saved.
    m_saving = true;
    refresh();
    // m_elevated is still set if an earlier sudo save failed; this attempt then uses sudo at once,
    // and a failure gives the alert without a second question.
    bool ok = co_await scope.wait(m_store->saveFile(key, m_elevated));
    if (!ok) {
        if (m_elevated) {
            // Unlocked before the alert is awaited, so the editor does not stay locked for as long
            // as the message is open.
            m_saving = false;
            refresh();
            AlertRequest alert;
            alert.message = m_language->t(QStringLiteral("fileSaveSudoFailed"));
            alert.kind = AlertRequest::Kind::Error;
            if (m_dialogs)
                co_await scope.wait(m_dialogs->alert(alert));
            co_return;
        }
        // Any failure, not only a refused permission, offers the elevated retry.
        ConfirmRequest request;
        request.message = m_language->t(QStringLiteral("fileSavePermissionSudo"));
        // Without a dialog service the answer counts as no: sudo is not used unless the user
        // agreed to it.
        const bool retry = m_dialogs && co_await scope.wait(m_dialogs->confirm(request));
        if (!retry) {
            m_saving = false;
            refresh();
            co_return;
        }
        // Set before the refresh so that the status line shows sudo during the second attempt.
        m_elevated = true;
        refresh();
        ok = co_await scope.wait(m_store->saveFile(key, true));
        if (!ok) {
            // Both modes stay on, so the next save goes with sudo again; the user is told
            // at once that sudo could not write either (a password it needs, say).
            m_saving = false;
            refresh();
            AlertRequest alert;
            alert.message = m_language->t(QStringLiteral("fileSaveSudoFailed"));
            alert.kind = AlertRequest::Kind::Error;
            if (m_dialogs)
                co_await scope.wait(m_dialogs->alert(alert));
            co_return;
        }
    }
    m_saving = false;
    if (ok) {
        // A successful save ends edit mode and drops sudo, so the next save starts with normal
        // rights and has to ask again.
        m_editMode = false;
        m_elevated = false;
        m_savedKey = key;
    }
    refresh();
}

// Starts the read and does not wait for it; once the store reports the longer text, loadText()
// appends the new part.
void FileWorkspace::loadMore()
{
    if (const files::FileTab *tab = activeTab())
        m_store->loadMoreContent(tab->key).detach();
}

void FileWorkspace::addToChat()
{
    const files::FileTab *tab = activeTab();
    if (!tab || !m_binding)
        return;
    // The editor's text is what the user sees, edits included.
    const QString content = m_shownKey == tab->key ? m_shownText : tab->content;
    m_binding->addInputTag(contextTag(*m_language, tab->name, tab->path, content, m_editor->selectedText()));
}

void FileWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSendButton();
}

void FileWorkspace::placeSendButton()
{
    if (!m_send || !m_editorArea)
        return;
    // The button sits 24 pixels left of the map and 20 above the lower edge. In an area of 800 by
    // 600, a button of 140 by 30 goes to x = 800 - 96 - 140 - 24 = 540 and y = 600 - 30 - 20 =
    // 550.
    m_send->adjustSize();
    const QSize size = m_send->sizeHint();
    m_send->setGeometry(m_editorArea->width() - kMapWidth - size.width() - 24,
        m_editorArea->height() - size.height() - 20, size.width(), size.height());
}

void FileWorkspace::retranslate()
{
    m_noTabTitle->setText(m_language->t(QStringLiteral("noOpenFile")));
    m_noTabHint->setText(m_language->t(QStringLiteral("openFileFromTreeHint")));
    m_loadingText->setText(m_language->t(QStringLiteral("fileLoading")));
    m_binaryText->setText(m_language->t(QStringLiteral("binaryPreviewUnsupported")));
    m_edit->setText(m_language->t(QStringLiteral("edit")));
    m_cancel->setText(m_language->t(QStringLiteral("cancel")));
    m_save->setText(m_language->t(QStringLiteral("save")));
    m_send->setText(m_language->t(QStringLiteral("sendSelectionToOps")));
    m_send->setAccessibleName(m_send->text());
    m_addToChat->setText(m_language->t(QStringLiteral("addToOpsContext")));
    m_editor->setAccessibleName(m_language->t(QStringLiteral("fileEditorName")));
    m_map->setAccessibleName(m_language->t(QStringLiteral("fileOverviewName")));
    // The accessible name stays the same while the visible text changes to the loading message.
    m_loadMore->setAccessibleName(m_language->t(QStringLiteral("loadMore")));
    // Renews the texts that depend on the tab, such as the banner and status line. The button is
    // placed afterwards because its new label may have another width.
    refresh();
    placeSendButton();
}

// Runs for a new theme and for any settings change, since the editor font comes from the settings.
void FileWorkspace::restyle()
{
    const EditorTheme &theme = editorThemeFor(m_theme->currentTheme());
    const Palette &c = m_theme->colors();
    m_editor->setLook(theme, editorFont(m_settings->editorFontFamily(), m_settings->editorFontSize()));
    m_map->restyle();
    const QString bar = QStringLiteral("background: %1; border: none; border-bottom: 1px solid %2;")
                            .arg(theme.banner.name(), c.border);
    // The rule names the frame's object, so its background and border do not spread to the labels
    // and buttons inside.
    m_toolbar->setStyleSheet(QStringLiteral("QFrame#editorToolbar { %1 }").arg(bar));
    m_banner->setStyleSheet(
        QStringLiteral("QFrame#largeFileBanner { background: %1; border: none; "
                       "border-bottom: 1px solid %2; }")
            .arg(theme.dark ? QStringLiteral("#3a3220") : QStringLiteral("#fff8e1"), c.border));
    // Text and banner background are chosen by the same dark flag, so the pair has to be changed
    // together to stay readable.
    m_bannerText->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme.dark ? QStringLiteral("#e5c07b") : QStringLiteral("#8a6100")));
    m_editorPage->setStyleSheet(QString());
    m_send->setStyleSheet(
        QStringLiteral("QToolButton#sendSelectionToOps { background: %1; color: %2; border: none; "
                       "border-radius: 14px; padding: 6px 14px; font-weight: 600; }")
            .arg(c.accent, c.onAccent));
    // Padding and font weight from the style sheet change the button's size, so its position is
    // worked out again.
    placeSendButton();
}

QString FileWorkspace::selectedText() const
{
    return m_editor ? m_editor->selectedText() : QString();
}

} // namespace corvane::editor
