/*
 * Shows the open files as a scrolling row of tab buttons, with the layout buttons on the left and
 * a counter that opens a list of the files on the right. The buttons carry a tab's key and only
 * emit requests; the strip passes these to the store, the workspace or closeTabs, and the look
 * changes when the store's signals come back. tabsChanged leads to rebuildTabs, which ends in
 * refreshActive, while activeTabChanged goes straight to refreshActive. Layout and terminal
 * changes end in refreshLayoutButtons.
 */
#include "client/sessions/editor/FilesTabStrip.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/editor/FilesLayoutState.h"
#include "client/sessions/editor/TabClosing.h"
#include "client/sessions/files/FileExplorerStore.h"
#include "client/shell/WorkspaceState.h"
#include "client/ui/PaintedPixmap.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidgetAction>

namespace corvane::editor {

namespace {

enum class LayoutGlyph { Terminal, SplitHorizontal, SplitVertical };

// Draws in a 16 by 16 logical square at the given pixel ratio. The frame spans 1.5 to 14.5 across
// and 2.5 to 13.5 down, so the split lines at 8 cut it in the middle and end on its border.
QPixmap glyph(LayoutGlyph kind, const QColor &color, qreal ratio)
{
    return paintedPixmap(QSize(16, 16), ratio, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 1.4));
        const QRectF frame(1.5, 2.5, 13, 11);
        p.drawRoundedRect(frame, 2, 2);
        switch (kind) {
        case LayoutGlyph::Terminal:
            p.drawPolyline(QPolygonF({ QPointF(4.5, 6), QPointF(7, 8), QPointF(4.5, 10) }));
            p.drawLine(QPointF(8, 10.5), QPointF(11.5, 10.5));
            break;
        case LayoutGlyph::SplitHorizontal:
            p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
            break;
        case LayoutGlyph::SplitVertical:
            p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
            break;
        }
    });
}

// The colours are baked into the pixmaps, so a theme change needs new icons. The checked state
// uses the accent for both Normal and Active, otherwise hovering over a checked button would make
// it look unchecked.
QIcon layoutIcon(LayoutGlyph kind, const Palette &c)
{
    QIcon icon;
    for (const qreal ratio : iconPixelRatios()) {
        icon.addPixmap(glyph(kind, QColor(c.textDim), ratio), QIcon::Normal, QIcon::Off);
        icon.addPixmap(glyph(kind, QColor(c.text), ratio), QIcon::Active, QIcon::Off);
        icon.addPixmap(glyph(kind, QColor(c.accent), ratio), QIcon::Normal, QIcon::On);
        icon.addPixmap(glyph(kind, QColor(c.accent), ratio), QIcon::Active, QIcon::On);
    }
    return icon;
}

QToolButton *layoutButton(const char *objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

// --- FileTabButton ---

FileTabButton::FileTabButton(const QString &key, const QString &name, const QString &path, QWidget *parent)
    : QFrame(parent)
    , m_key(key)
    , m_name(name)
{
    setObjectName(QStringLiteral("fileTab"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(path);
    setAccessibleName(name);
    setAccessibleDescription(path);
    setMaximumWidth(FilesTabStrip::kTabMaxWidth);
    setFixedHeight(32);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(4);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("fileTabName"));
    // The room left for the name in a tab of the greatest width: 40 px go to the margins (12 and
    // 6), the spacing (4) and the close button (18). A change to one of those sizes must be
    // repeated here.
    const int room = FilesTabStrip::kTabMaxWidth - 12 - 6 - 4 - 18;
    // Cutting the middle keeps the start of the name and its extension readable. The label may
    // thus hold a shortened text, which is why name() returns the stored one.
    m_label->setText(m_label->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("fileTabClose"));
    m_close->setText(QStringLiteral("×"));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(18, 18);
    // The close button stays out of the tab order; from the keyboard, Delete on the tab itself
    // does the same.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setCursor(Qt::PointingHandCursor);
    QSizePolicy keepRoom = m_close->sizePolicy();
    // The hidden close button keeps its place, so the tab does not change width and push its
    // neighbours along when the pointer enters.
    keepRoom.setRetainSizeWhenHidden(true);
    m_close->setSizePolicy(keepRoom);
    row->addWidget(m_label, 1);
    row->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, [this] { emit closeRequested(m_key); });
    refreshClose();
}

QString FileTabButton::name() const
{
    return m_name;
}

void FileTabButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    setProperty("active", active);
    // Style sheet rules that test a property, such as [active="true"], are not applied again when
    // the property changes, so the style is taken off and put back. The label needs its own round
    // because its rule depends on the property of its parent.
    style()->unpolish(this);
    style()->polish(this);
    m_label->style()->unpolish(m_label);
    m_label->style()->polish(m_label);
    refreshClose();
}

// The dot replaces the × on the same button, so clicking it still asks to close the tab. The
// property is set first because refreshClose reads it.
void FileTabButton::setModified(bool modified)
{
    setProperty("modified", modified);
    m_close->setText(modified ? QStringLiteral("●") : QStringLiteral("×"));
    refreshClose();
}

void FileTabButton::refreshClose()
{
    // A modified tab always shows its dot, so unsaved work is visible at a glance.
    m_close->setVisible(m_active || m_hover || property("modified").toBool());
}

// Acts on the press, not the release. The tab does not mark itself active here; that follows from
// the store through setActive.
void FileTabButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit activated(m_key);
    else if (event->button() == Qt::RightButton)
        emit menuRequested(m_key, event->globalPosition().toPoint());
    else if (event->button() == Qt::MiddleButton)
        emit closeRequested(m_key);
    event->accept();
}

void FileTabButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit activated(m_key);
        return;
    case Qt::Key_Delete:
        emit closeRequested(m_key);
        return;
    case Qt::Key_Menu:
        // There is no pointer position for a key press, so the menu opens at the lower left corner
        // of the tab.
        emit menuRequested(m_key, mapToGlobal(QPoint(0, height())));
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

// Moving onto the close button sends the tab no leave event, as that button is its child, so it
// stays visible while the user aims at it.
void FileTabButton::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    m_hover = true;
    refreshClose();
}

void FileTabButton::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    m_hover = false;
    refreshClose();
}

// --- FilesTabStrip ---

FilesTabStrip::FilesTabStrip(files::FileExplorerStore *store, shell::WorkspaceState *workspace,
    FilesLayoutState *layout, LanguageStore *language, ThemeStore *theme, Dialogs *dialogs, QWidget *parent)
    : QFrame(parent)
    , m_store(store)
    , m_workspace(workspace)
    , m_layout(layout)
    , m_language(language)
    , m_theme(theme)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("filesTabStrip"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);

    // The three buttons share a frame so that they and the line beside them can be hidden
    // together.
    m_layoutGroup = new QFrame(this);
    m_layoutGroup->setObjectName(QStringLiteral("filesLayoutButtons"));
    auto *group = new QHBoxLayout(m_layoutGroup);
    group->setContentsMargins(0, 0, 6, 0);
    group->setSpacing(2);
    m_terminal = layoutButton("terminalTabMode", m_layoutGroup);
    m_splitH = layoutButton("splitHorizontal", m_layoutGroup);
    m_splitV = layoutButton("splitVertical", m_layoutGroup);
    group->addWidget(m_terminal);
    group->addWidget(m_splitH);
    group->addWidget(m_splitV);
    row->addWidget(m_layoutGroup);
    connect(m_terminal, &QToolButton::clicked, this, [this] {
        m_layout->setLayout(FilesLayoutState::Layout::Tabs);
        m_workspace->setTerminalInFront(true);
        // A click toggles a checkable button by itself. If Tabs was already the layout and the
        // terminal already in front, the checked mark would be lost without this call.
        refreshLayoutButtons();
    });
    connect(m_splitH, &QToolButton::clicked, this,
        [this] { m_layout->setLayout(FilesLayoutState::Layout::SplitHorizontal); });
    connect(m_splitV, &QToolButton::clicked, this,
        [this] { m_layout->setLayout(FilesLayoutState::Layout::SplitVertical); });

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("filesTabScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    // The filter installed last runs first, so wheel events come here before the scroll area
    // handles them.
    m_scroll->viewport()->installEventFilter(this);
    m_tabsHost = new QWidget(m_scroll);
    m_tabsHost->setObjectName(QStringLiteral("filesTabHost"));
    m_tabsRow = new QHBoxLayout(m_tabsHost);
    m_tabsRow->setContentsMargins(0, 0, 0, 0);
    m_tabsRow->setSpacing(4);
    m_prompt = new QLabel(m_tabsHost);
    m_prompt->setObjectName(QStringLiteral("openFilePrompt"));
    m_prompt->setProperty("role", QStringLiteral("dim"));
    m_tabsRow->addWidget(m_prompt);
    // The row always ends with the prompt and this stretch. The tabs are inserted ahead of both,
    // and the stretch keeps them packed to the left.
    m_tabsRow->addStretch(1);
    m_scroll->setWidget(m_tabsHost);
    row->addWidget(m_scroll, 1);

    m_counter = new QToolButton(this);
    m_counter->setObjectName(QStringLiteral("openedFilesCounter"));
    m_counter->setAutoRaise(true);
    m_counter->setCursor(Qt::PointingHandCursor);
    m_counter->setMinimumWidth(32);
    row->addWidget(m_counter);
    connect(m_counter, &QToolButton::clicked, this, [this] { openOpenedFilesMenu(); });

    connect(m_store, &files::FileExplorerStore::tabsChanged, this, &FilesTabStrip::rebuildTabs);
    connect(m_store, &files::FileExplorerStore::activeTabChanged, this, &FilesTabStrip::refreshActive);
    connect(m_workspace, &shell::WorkspaceState::terminalChanged, this, &FilesTabStrip::refreshLayoutButtons);
    connect(m_layout, &FilesLayoutState::layoutChanged, this, &FilesTabStrip::refreshLayoutButtons);
    connect(m_language, &LanguageStore::languageChanged, this, &FilesTabStrip::retranslate);
    connect(m_theme, &ThemeStore::themeChanged, this, &FilesTabStrip::restyle);
    // rebuildTabs comes last: it fills in the tabs and the counter from whatever the store already
    // holds, which no signal will announce.
    restyle();
    retranslate();
    rebuildTabs();
}

FilesTabStrip::~FilesTabStrip() = default;

// Brings the buttons in line with the store. When only a flag such as `modified` differs, the
// existing buttons stay, and with them their focus and hover state.
void FilesTabStrip::rebuildTabs()
{
    const auto &tabs = m_store->openTabs();
    // Rebuild only when the set or order of tabs changed; otherwise update in place.
    bool same = tabs.size() == m_tabs.size();
    // `same` also guards the index: with different sizes the loop never starts, so m_tabs is not
    // read past its end.
    for (qsizetype i = 0; same && i < tabs.size(); ++i)
        same = tabs[i].key == m_tabs[i]->key();
    if (!same) {
        qDeleteAll(m_tabs);
        m_tabs.clear();
        for (const auto &tab : tabs) {
            auto *button = new FileTabButton(tab.key, tab.name, tab.path, m_tabsHost);
            connect(button, &FileTabButton::activated, this, &FilesTabStrip::activate);
            connect(button, &FileTabButton::closeRequested, this, &FilesTabStrip::close);
            connect(button, &FileTabButton::menuRequested, this,
                [this](const QString &key, QPoint pos) { openTabMenu(key, pos); });
            // m_tabs.size() is the number of buttons inserted so far, so the first goes to place
            // 0, the next to 1, and the prompt and the stretch move right.
            m_tabsRow->insertWidget(int(m_tabs.size()), button);
            m_tabs.append(button);
        }
        // The new close buttons have no accessible names yet; retranslate gives them.
        retranslate();
    }
    // On both paths m_tabs now matches the store's list in length and order, so one index serves
    // both.
    for (qsizetype i = 0; i < tabs.size(); ++i)
        m_tabs[i]->setModified(tabs[i].modified);
    m_prompt->setVisible(tabs.isEmpty());
    m_counter->setVisible(!tabs.isEmpty());
    m_counter->setText(QString::number(tabs.size()));
    m_counter->setAccessibleName(m_language->t(
        QStringLiteral("openedFilesCount"), { { QStringLiteral("count"), QString::number(tabs.size()) } }));
    m_counter->setToolTip(m_language->t(QStringLiteral("openedFiles")));
    // New buttons start out inactive, so the active one has to be marked again after a rebuild.
    refreshActive();
}

void FilesTabStrip::refreshActive()
{
    const auto active = m_store->activeTabKey();
    // Without an active tab every button becomes inactive. setActive returns early when nothing
    // changes, so the style is redone only for the tabs that gain or lose the mark.
    for (FileTabButton *button : m_tabs) {
        button->setActive(active && button->key() == *active);
        if (button->isActive())
            m_scroll->ensureWidgetVisible(button, 0, 0);
    }
}

// Sets the checked marks from the layout state and the workspace, not from the clicks, so a change
// made elsewhere shows here as well.
void FilesTabStrip::refreshLayoutButtons()
{
    m_layoutGroup->setVisible(m_workspace->terminalOpened());
    const auto layout = m_layout->layout();
    // In the Tabs layout with the editor in front none of the three is checked.
    m_terminal->setChecked(layout == FilesLayoutState::Layout::Tabs && m_workspace->terminalInFront());
    m_splitH->setChecked(layout == FilesLayoutState::Layout::SplitHorizontal);
    m_splitV->setChecked(layout == FilesLayoutState::Layout::SplitVertical);
    // The width of the whole window decides, not that of the strip; resizeEvent calls this again
    // so that the labels come and go as the window is resized.
    const bool labels = window() && window()->width() >= kLabelsFromWidth;
    for (QToolButton *button : { m_terminal, m_splitH, m_splitV })
        button->setToolButtonStyle(labels ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

void FilesTabStrip::activate(const QString &key)
{
    m_store->setActiveTab(key);
    // Needed even if the tab was already active: in the Tabs layout the terminal may cover the
    // editor, and clicking the file's tab is the way back to it.
    m_workspace->setTerminalInFront(false);
}

void FilesTabStrip::close(const QString &key)
{
    // The task is detached, so this returns without waiting for it. The button goes when the store
    // reports the change.
    closeTabs(m_store, m_dialogs, m_language, CloseScope::One, key).detach();
}

QMenu *FilesTabStrip::openTabMenu(const QString &key, QPoint globalPos)
{
    if (m_tabMenu)
        m_tabMenu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileTabMenu"));
    // popup() below does not block, so no code here could delete the menu after use; it deletes
    // itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // `text` is both the translation key and the object name of the action. The lambda inside
    // copies the key, because the tab button that passed it may be gone by the time an entry is
    // chosen.
    auto add = [&](const char *text, CloseScope scope) {
        QAction *action = menu->addAction(m_language->t(QString::fromLatin1(text)));
        action->setObjectName(QString::fromLatin1(text));
        connect(action, &QAction::triggered, this,
            [this, key, scope] { closeTabs(m_store, m_dialogs, m_language, scope, key).detach(); });
    };
    add("closeThisTab", CloseScope::One);
    add("closeLeft", CloseScope::Left);
    add("closeRight", CloseScope::Right);
    add("closeOthers", CloseScope::Others);
    menu->addSeparator();
    add("closeAll", CloseScope::All);
    QWidget *top = window();
    // The margins count from the window's edges, while popup() wants screen coordinates, so the
    // point is converted to the window and back. In a window 1000 px wide, a click at x = 950
    // opens the menu at 800.
    const QPoint inWindow = top->mapFromGlobal(globalPos);
    const QPoint placed = FilesLayoutState::menuPosition(inWindow, top->size());
    m_tabMenuPosition = placed;
    m_tabMenu = menu;
    menu->popup(top->mapToGlobal(placed));
    return menu;
}

// Builds the list from the tabs open at this moment and does not update it afterwards; both
// buttons of a row therefore close the menu.
QMenu *FilesTabStrip::openOpenedFilesMenu()
{
    if (m_openedMenu)
        m_openedMenu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("openedFilesMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *header = menu->addAction(m_language->t(QStringLiteral("openedFiles")));
    // A disabled entry serves as the heading: it can be read but not chosen.
    header->setEnabled(false);
    menu->addSeparator();
    const Palette &c = m_theme->colors();
    const auto active = m_store->activeTabKey();
    for (const auto &tab : m_store->openTabs()) {
        // A plain action has one click target, but each row needs two, the name and the close
        // mark, so it wraps a widget of its own.
        auto *rowAction = new QWidgetAction(menu);
        auto *row = new QWidget(menu);
        row->setObjectName(QStringLiteral("openedFileRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 2, 6, 2);
        layout->setSpacing(6);
        auto *name = new QToolButton(row);
        name->setObjectName(QStringLiteral("openedFileName"));
        name->setText(name->fontMetrics().elidedText(tab.name, Qt::ElideMiddle, 260));
        name->setToolTip(tab.path);
        name->setAccessibleName(tab.name);
        name->setAutoRaise(true);
        name->setCursor(Qt::PointingHandCursor);
        name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        if (active && *active == tab.key)
            name->setStyleSheet(
                QStringLiteral("color: %1; font-weight: 600; text-align: left;").arg(c.accent));
        else
            name->setStyleSheet(QStringLiteral("text-align: left;"));
        auto *closeMark = new QToolButton(row);
        closeMark->setObjectName(QStringLiteral("openedFileClose"));
        closeMark->setText(QStringLiteral("×"));
        closeMark->setAutoRaise(true);
        closeMark->setAccessibleName(
            m_language->t(QStringLiteral("closeTab"), { { QStringLiteral("name"), tab.name } }));
        layout->addWidget(name, 1);
        layout->addWidget(closeMark);
        rowAction->setDefaultWidget(row);
        menu->addAction(rowAction);
        const QString key = tab.key;
        // A click on a button inside a widget action does not close the menu by itself, so the
        // handler has to.
        connect(name, &QToolButton::clicked, menu, [this, menu, key] {
            activate(key);
            menu->close();
        });
        connect(closeMark, &QToolButton::clicked, menu, [this, menu, key] {
            // The menu goes before closeTabs starts, which is handed the dialogs. Qt deletes a
            // menu closed this way later, from the event loop, so the captured key is still there
            // for the next line.
            menu->close();
            close(key);
        });
    }
    m_openedMenu = menu;
    // Lines up the right edges of the menu and the counter: with a counter 40 px wide and a menu
    // of 300, x is -260. The size hint is used because the menu has not been shown and has no
    // final size yet.
    menu->popup(
        m_counter->mapToGlobal(QPoint(m_counter->width() - menu->sizeHint().width(), m_counter->height())));
    return menu;
}

void FilesTabStrip::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    refreshLayoutButtons();
}

bool FilesTabStrip::eventFilter(QObject *watched, QEvent *event)
{
    // The strip has no scroll bar: the wheel scrolls it sideways.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Sideways movement counts only when there is no vertical one, so a tilting wheel or a
        // touchpad works too.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        QScrollBar *bar = m_scroll->horizontalScrollBar();
        // One notch of a usual wheel is 120 units and moves the row by 60 px. Turning it up gives
        // a positive delta and goes left, and the scroll bar holds the value within its range even
        // while hidden.
        bar->setValue(bar->value() - delta / 2);
        // Swallows the event, so the scroll area does not handle the same turn of the wheel again.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Runs on a language change and also after each rebuild of the tabs, so it must be repeatable. The
// accessible names matter most for the layout buttons, which show no text in a narrow window.
void FilesTabStrip::retranslate()
{
    m_terminal->setText(m_language->t(QStringLiteral("terminal")));
    m_terminal->setToolTip(m_language->t(QStringLiteral("terminalTabMode")));
    m_terminal->setAccessibleName(m_language->t(QStringLiteral("terminalTabMode")));
    m_splitH->setText(m_language->t(QStringLiteral("splitHorizontal")));
    m_splitH->setToolTip(m_splitH->text());
    m_splitH->setAccessibleName(m_splitH->text());
    m_splitV->setText(m_language->t(QStringLiteral("splitVertical")));
    m_splitV->setToolTip(m_splitV->text());
    m_splitV->setAccessibleName(m_splitV->text());
    m_prompt->setText(m_language->t(QStringLiteral("openFilePrompt")));
    m_scroll->setAccessibleName(m_language->t(QStringLiteral("fileTabsName")));
    // Uses the full name, not the label's text, which may be shortened.
    for (FileTabButton *button : m_tabs)
        button->closeButton()->setAccessibleName(
            m_language->t(QStringLiteral("closeTab"), { { QStringLiteral("name"), button->name() } }));
    if (!m_store->openTabs().isEmpty() || !m_tabs.isEmpty())
        m_counter->setAccessibleName(m_language->t(QStringLiteral("openedFilesCount"),
            { { QStringLiteral("count"), QString::number(m_store->openTabs().size()) } }));
    m_counter->setToolTip(m_language->t(QStringLiteral("openedFiles")));
    refreshLayoutButtons();
}

void FilesTabStrip::restyle()
{
    const Palette &c = m_theme->colors();
    m_terminal->setIcon(layoutIcon(LayoutGlyph::Terminal, c));
    m_splitH->setIcon(layoutIcon(LayoutGlyph::SplitHorizontal, c));
    m_splitV->setIcon(layoutIcon(LayoutGlyph::SplitVertical, c));
    // The selectors rely on the object names and the `active` and `modified` properties set above;
    // renaming one of them silently drops its rule. The numbers follow the argument order, so %2
    // is the border colour wherever it appears and an active tab gets %4, the primary background.
    setStyleSheet(QStringLiteral(
        "QFrame#filesTabStrip { background: %1; border: none; border-bottom: 1px solid %2; }"
        "QFrame#filesLayoutButtons { border: none; border-right: 1px solid %2; }"
        "QWidget#filesTabHost, QScrollArea#filesTabScroll, QScrollArea#filesTabScroll > QWidget { "
        "background: transparent; }"
        "QFrame#fileTab { background: transparent; border: 1px solid transparent; border-radius: 6px; }"
        "QFrame#fileTab:hover { background: %3; }"
        "QFrame#fileTab[active=\"true\"] { background: %4; border-color: %2; }"
        "QFrame#fileTab[active=\"true\"] QLabel#fileTabName { color: %5; font-weight: 600; }"
        "QLabel#fileTabName { color: %6; }"
        "QToolButton#fileTabClose { color: %6; border: none; border-radius: 4px; padding: 0; }"
        "QToolButton#fileTabClose:hover { background: %2; color: %5; }"
        "QFrame#fileTab[modified=\"true\"] QToolButton#fileTabClose { color: %7; }"
        "QToolButton#openedFilesCounter { color: %6; border: 1px solid %2; border-radius: 6px; padding: 2px "
        "8px; }"
        "QToolButton#openedFilesCounter:hover { color: %5; background: %3; }"
        "QToolButton#terminalTabMode, QToolButton#splitHorizontal, QToolButton#splitVertical { color: %6; "
        "border: none; border-radius: 6px; padding: 4px 6px; }"
        "QToolButton:checked#terminalTabMode, QToolButton:checked#splitHorizontal, "
        "QToolButton:checked#splitVertical "
        "{ color: %8; background: %3; }")
                      .arg(c.bgSecondary, c.border, c.bgTertiary, c.bgPrimary, c.text, c.textDim, c.yellow,
                          c.accent));
}

} // namespace corvane::editor
