/*
 * Lays out the signed-in workspace: a top bar, a rail, a sidebar, a main area with switchable
 * pages and a chat column. WorkspaceState holds which columns are open, their widths and the
 * active tab; buttons, shortcuts and dividers write to it, and its signals run applyLayout() and
 * applyTab(), which bring the widgets in line. Other panels fill the places with a widget or a
 * factory, and a factory waits until its place is first shown. Texts, icon colours and
 * width-dependent parts are set apart from construction, by retranslate(), applyTheme() and
 * applyWidthRules(), so each can run again alone.
 */
#include "WorkspaceShell.h"

#include "AiCreditsButton.h"
#include "Divider.h"
#include "SettingsDialog.h"
#include "ShellConnections.h"
#include "ShellIcons.h"

#include "client/core/api/WebLinks.h"
#include "client/core/auth/AuthStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/SettingsStore.h"
#include "client/core/prefs/ThemeStore.h"
#include "client/ui/PaintedPixmap.h"

#include "client/ui/MenuButtonAccess.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace corvane::shell {

// One place of the layout: empty until a widget is set, or until its factory runs the
// first time the place is shown.
class PlaceHost : public QWidget
{
public:
    PlaceHost(WorkspaceShell *shell, const QString &objectName, QWidget *parent)
        : QWidget(parent)
        , m_shell(shell)
    {
        setObjectName(objectName);
        // A plain QWidget subclass does not paint a style sheet background unless this attribute
        // is set.
        setAttribute(Qt::WA_StyledBackground);
        m_layout = new QStackedLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        // Gives the stack a page to show while the place has no content, and again after the
        // content is taken away.
        m_placeholder = new QWidget(this);
        m_layout->addWidget(m_placeholder);
    }

    QWidget *content() const { return m_content; }

    // Puts the widget into the place and schedules the previous one for deletion, so a caller must
    // not go on using a widget it has replaced. A null widget brings the placeholder back. Any
    // factory still waiting is dropped, because content set directly takes its place.
    void setContent(QWidget *widget)
    {
        // Setting the same widget again must not reach the deleteLater() below, which would
        // destroy the content in use. A null widget on an empty place also returns here, and so
        // leaves a waiting factory untouched.
        if (widget == m_content)
            return;
        if (m_content)
            m_content->deleteLater();
        m_content = widget;
        m_factory = nullptr;
        if (!widget) {
            m_layout->setCurrentWidget(m_placeholder);
            return;
        }
        m_layout->addWidget(widget);
        m_layout->setCurrentWidget(widget);
    }

    // A place that is already visible gets no further show event to trigger the factory, so it is
    // run at once. If the place already has content, build() leaves that alone and the factory
    // stays stored.
    void setFactory(WorkspaceShell::PlaceFactory factory)
    {
        m_factory = std::move(factory);
        if (isVisible())
            build();
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        build();
    }

private:
    void build()
    {
        if (!m_factory || m_content)
            return;
        // The factory is moved out before it is called, so if building the widget shows this place
        // again, the nested build() finds nothing to run. Whatever the factory captured is
        // released when this function returns.
        auto factory = std::move(m_factory);
        m_factory = nullptr;
        setContent(factory(*m_shell));
    }

    WorkspaceShell *m_shell;
    QStackedLayout *m_layout;
    QWidget *m_placeholder;
    // A QPointer, so a panel that is deleted from outside reads as no content instead of leaving a
    // dangling pointer.
    QPointer<QWidget> m_content;
    WorkspaceShell::PlaceFactory m_factory;
};

namespace {

QToolButton *iconButton(QWidget *parent, const char *objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Normal in the dim colour, checked in the accent.
QIcon twoStateIcon(Glyph glyph, const Palette &c, int size = 18)
{
    QIcon icon;
    // One pixmap is added for each pixel ratio, so Qt can pick a sharp one on each screen. On is
    // the checked state, and Active is the mode an auto-raise tool button uses under the pointer,
    // which is why unchecked icons turn from the dim to the full text colour there.
    for (const qreal ratio : iconPixelRatios()) {
        icon.addPixmap(glyphPixmap(glyph, QColor(c.textDim), size, ratio), QIcon::Normal, QIcon::Off);
        icon.addPixmap(glyphPixmap(glyph, QColor(c.text), size, ratio), QIcon::Active, QIcon::Off);
        icon.addPixmap(glyphPixmap(glyph, QColor(c.accent), size, ratio), QIcon::Normal, QIcon::On);
        icon.addPixmap(glyphPixmap(glyph, QColor(c.accent), size, ratio), QIcon::Active, QIcon::On);
    }
    return icon;
}

// Qt does not re-evaluate style sheet selectors when a dynamic property changes. Removing and
// applying the style again makes a rule that tests the property take effect.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

WorkspaceShell::WorkspaceShell(const ShellContext &context, QWidget *parent)
    : QFrame(parent)
    , m_context(context)
    , m_state(new WorkspaceState(this))
{
    setObjectName(QStringLiteral("workspaceShell"));
    setAttribute(Qt::WA_StyledBackground);

    QWidget *topBar = buildTopBar();
    QWidget *rail = buildRail();

    // Hosts are stored under the numeric value of their WorkspacePlace. Each must be created
    // before host() is asked for it in the layout code below.
    m_places[size_t(WorkspacePlace::Sidebar)] = new PlaceHost(this, QStringLiteral("sidebarPlace"), this);
    // The divider is not handed the column itself, only functions to read the width, to work out a
    // width for a drag and to store the result. The new width reaches the column through
    // sidebarChanged and applyLayout(), so the state remains the one source for it. The chat
    // divider works the same way.
    m_sidebarDivider
        = new Divider([this] { return m_state->sidebarWidth(); }, &WorkspaceState::sidebarWidthForDrag,
            [this](int width) { m_state->setSidebarWidth(width); }, 5, this);
    m_sidebarDivider->setObjectName(QStringLiteral("sidebarDivider"));

    m_main = new QStackedWidget(this);
    m_main->setObjectName(QStringLiteral("mainArea"));
    // Its pages must never push the window past its 900 px minimum: at that width with
    // both columns open little is left for the main area.
    m_main->setMinimumWidth(120);
    m_serversStack = new QStackedWidget(m_main);
    m_emptyState = buildEmptyState();
    // The order of these two pages matters: applyTab() selects them by number, 0 for the empty
    // state and 1 for the servers place.
    m_serversStack->addWidget(m_emptyState);
    m_places[size_t(WorkspacePlace::Servers)]
        = new PlaceHost(this, QStringLiteral("serversPlace"), m_serversStack);
    m_serversStack->addWidget(host(WorkspacePlace::Servers));
    m_places[size_t(WorkspacePlace::Files)] = new PlaceHost(this, QStringLiteral("filesPlace"), m_main);
    m_places[size_t(WorkspacePlace::Sftp)] = new PlaceHost(this, QStringLiteral("sftpPlace"), m_main);
    m_main->addWidget(m_serversStack);
    m_main->addWidget(host(WorkspacePlace::Files));
    m_main->addWidget(host(WorkspacePlace::Sftp));

    m_chatDivider = new Divider([this] { return m_state->chatWidth(); }, &WorkspaceState::chatWidthForDrag,
        [this](int width) { m_state->setChatWidth(width); }, 7, this);
    m_chatDivider->setObjectName(QStringLiteral("chatDivider"));
    m_places[size_t(WorkspacePlace::Chat)] = new PlaceHost(this, QStringLiteral("chatPlace"), this);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(rail);
    row->addWidget(host(WorkspacePlace::Sidebar));
    row->addWidget(m_sidebarDivider);
    // Only the main area has a stretch factor, so it takes the width that the rail, the dividers
    // and the fixed-width columns leave over.
    row->addWidget(m_main, 1);
    row->addWidget(m_chatDivider);
    row->addWidget(host(WorkspacePlace::Chat));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addLayout(row, 1);

    // Tab order follows the layout: top bar, rail, sidebar, main area, chat.
    setTabOrder(m_sidebarToggle, m_addConnection);
    // Each call places its second widget directly after its first, so the pairs form a chain and
    // must stay in this sequence. A new control has to be linked to both of its neighbours.
    setTabOrder(m_addConnection, m_credits);
    setTabOrder(m_credits, m_chatToggle);
    setTabOrder(m_chatToggle, m_accountButton);
    setTabOrder(m_accountButton, m_tabServers);
    setTabOrder(m_tabServers, m_tabFiles);
    setTabOrder(m_tabFiles, m_tabSftp);
    setTabOrder(m_tabSftp, m_subscription);
    setTabOrder(m_subscription, m_settingsButton);
    setTabOrder(m_settingsButton, m_sidebarDivider);
    setTabOrder(m_sidebarDivider, m_emptyAdd);
    setTabOrder(m_emptyAdd, m_emptySubscription);
    setTabOrder(m_emptySubscription, m_emptyOpsCenter);
    setTabOrder(m_emptyOpsCenter, m_chatDivider);

    // Keyboard: the settings and the two column toggles. Ctrl+Shift keeps Ctrl+B and
    // friends for the terminal, where they mean something.
    auto shortcut = [this](const QKeySequence &keys, std::function<void()> action) {
        auto *sc = new QShortcut(keys, this);
        // With the window context the keys work wherever the focus is inside the window, not just
        // when the shell itself has it.
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, std::move(action));
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), [this] { openSettings(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
        [this] { m_state->setSidebarVisible(!m_state->sidebarVisible()); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
        [this] { m_state->setChatVisible(!m_state->chatVisible()); });

    connect(m_state, &WorkspaceState::sidebarChanged, this, &WorkspaceShell::applyLayout);
    connect(m_state, &WorkspaceState::chatChanged, this, &WorkspaceShell::applyLayout);
    connect(m_state, &WorkspaceState::activeTabChanged, this, &WorkspaceShell::applyTab);
    connect(m_state, &WorkspaceState::terminalChanged, this, &WorkspaceShell::applyTab);
    connect(context.language, &LanguageStore::languageChanged, this, &WorkspaceShell::retranslate);
    connect(context.theme, &ThemeStore::themeChanged, this, &WorkspaceShell::applyTheme);
    connect(context.settings, &SettingsStore::settingsChanged, this, &WorkspaceShell::applyTheme);
    // The context may come without an auth store; refreshAccount() then falls back to the general
    // account label.
    if (context.auth)
        connect(context.auth, &AuthStore::userChanged, this, &WorkspaceShell::refreshAccount);

    // The signals connected above report later changes only, so the starting state is applied by
    // hand once all the widgets exist.
    applyLayout();
    applyTab();
    applyTheme();
    retranslate();
}

WorkspaceShell::~WorkspaceShell() = default;

// Creates the bar's widgets and connects them, but leaves the icons to applyTheme() and most texts
// to retranslate(). It has to run before the constructor's tab order calls and before
// applyLayout(), which use the buttons created here.
QWidget *WorkspaceShell::buildTopBar()
{
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(44);

    auto *logo = new QLabel(bar);
    logo->setObjectName(QStringLiteral("productLogo"));
    logo->setPixmap(QGuiApplication::windowIcon().pixmap(QSize(20, 20)));
    m_productLabel = new QLabel(QStringLiteral("Corvane"), bar);
    m_productLabel->setObjectName(QStringLiteral("productLabel"));

    m_sidebarToggle = iconButton(bar, "sidebarToggle");
    m_sidebarToggle->setCheckable(true);
    m_addConnection = iconButton(bar, "addConnection");

    m_chip = new QFrame(bar);
    m_chip->setObjectName(QStringLiteral("connectionChip"));
    m_chip->setFixedHeight(24);
    m_chipDot = new QLabel(QStringLiteral("\u25cf"), m_chip);
    m_chipDot->setObjectName(QStringLiteral("chipDot"));
    m_chipTitle = new QLabel(m_chip);
    m_chipTitle->setObjectName(QStringLiteral("chipTitle"));
    // The title is a connection or user name. By default a QLabel guesses the format, and a name
    // such as <b>x</b> would be drawn as a bold x instead of as typed. The labels in the account
    // menu are set to plain text for the same reason.
    m_chipTitle->setTextFormat(Qt::PlainText);
    auto *chipLayout = new QHBoxLayout(m_chip);
    chipLayout->setContentsMargins(10, 2, 12, 2);
    chipLayout->setSpacing(6);
    chipLayout->addWidget(m_chipDot);
    chipLayout->addWidget(m_chipTitle);
    // Stays hidden until refreshChip() finds a current connection and a window wide enough for it.
    m_chip->hide();

    m_credits = new AiCreditsButton(m_context.billing, m_context.language, bar);
    m_chatToggle = iconButton(bar, "chatToggle");
    m_chatToggle->setCheckable(true);
    m_chatToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_accountButton = iconButton(bar, "accountButton");
    m_accountButton->setPopupMode(QToolButton::InstantPopup);

    // The account menu: who is signed in, the web account page, sign out.
    m_accountMenu = new QMenu(m_accountButton);
    m_accountMenu->setObjectName(QStringLiteral("accountMenu"));
    auto *header = new QWidget(m_accountMenu);
    m_menuName = new QLabel(header);
    m_menuName->setObjectName(QStringLiteral("accountMenuName"));
    m_menuName->setTextFormat(Qt::PlainText);
    m_menuName->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_menuEmail = new QLabel(header);
    m_menuEmail->setProperty("role", QStringLiteral("dim"));
    m_menuEmail->setTextFormat(Qt::PlainText);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(14, 8, 14, 8);
    headerLayout->setSpacing(2);
    headerLayout->addWidget(m_menuName);
    headerLayout->addWidget(m_menuEmail);
    auto *headerAction = new QWidgetAction(m_accountMenu);
    headerAction->setDefaultWidget(header);
    // The header only informs, so its action is disabled and cannot be chosen like the entries
    // below it.
    headerAction->setEnabled(false);
    m_accountMenu->addAction(headerAction);
    m_accountMenu->addSeparator();
    m_accountCenterAction = m_accountMenu->addAction(QString());
    m_logoutAction = m_accountMenu->addAction(QString());
    m_accountButton->setMenu(m_accountMenu);
    exposeMenuToAccessibility(m_accountButton);
    alignMenuWithButtonEnd(m_accountButton);

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 0, 10, 0);
    layout->setSpacing(6);
    layout->addWidget(logo);
    layout->addWidget(m_productLabel);
    layout->addSpacing(14);
    layout->addWidget(m_sidebarToggle);
    layout->addWidget(m_addConnection);
    layout->addSpacing(6);
    layout->addWidget(m_chip, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_credits);
    layout->addWidget(m_chatToggle);
    layout->addWidget(m_accountButton);

    // The toggles follow their checked state rather than clicks: an accessibility client's
    // toggle action flips the state without a click, and must open the column all the same.
    // The state's setters ignore a value they already hold, so the checked state mirrored
    // back by applyLayout() does not loop.
    connect(m_sidebarToggle, &QToolButton::toggled, this,
        [this](bool checked) { m_state->setSidebarVisible(checked); });
    connect(m_addConnection, &QToolButton::clicked, this, &WorkspaceShell::addConnectionRequested);
    connect(m_credits, &QToolButton::clicked, this,
        [this] { openWebPage(QString::fromLatin1(api::page::kBilling)); });
    connect(m_chatToggle, &QToolButton::toggled, this,
        [this](bool checked) { m_state->setChatVisible(checked); });
    connect(m_accountCenterAction, &QAction::triggered, this,
        [this] { openWebPage(QString::fromLatin1(api::page::kAccountSettings)); });
    connect(m_logoutAction, &QAction::triggered, this, [this] {
        // A sign-out function in the context takes precedence, and the store's own logout() is the
        // fallback. With neither, the entry does nothing.
        if (m_context.signOut)
            m_context.signOut();
        else if (m_context.auth)
            m_context.auth->logout();
    });
    return bar;
}

QWidget *WorkspaceShell::buildRail()
{
    m_rail = new QFrame(this);
    m_rail->setObjectName(QStringLiteral("navRail"));
    m_rail->setFixedWidth(52);
    m_brand = new QLabel(QStringLiteral("CV"), m_rail);
    m_brand->setObjectName(QStringLiteral("brandMark"));
    m_brand->setAlignment(Qt::AlignCenter);
    m_brand->setFixedSize(30, 30);
    m_brand->setAccessibleName(QStringLiteral("Corvane"));

    // The id is captured as a bare pointer and read on later clicks, so it must point to text that
    // outlives the button, as the WorkspaceState constants passed below do.
    auto tab = [this](const char *objectName, const char *id) {
        QToolButton *button = iconButton(m_rail, objectName);
        button->setCheckable(true);
        // Auto-exclusive buttons with the same parent form a group in which checking one unchecks
        // the others, and a click on the checked one leaves it checked. The subscription and
        // settings buttons share the parent but do not set this, so using them leaves the tab
        // alone.
        button->setAutoExclusive(true);
        button->setProperty("railTab", true);
        button->setFixedSize(38, 38);
        button->setIconSize(QSize(20, 20));
        connect(button, &QToolButton::clicked, this,
            [this, id] { m_state->setActiveTab(QString::fromLatin1(id)); });
        // An accessibility client checks the tab without clicking it. A click checks it
        // too and then sets the tab itself, so this one waits a turn and finds nothing
        // left to do; so does a tab checked by applyTab(), or one unchecked meanwhile.
        connect(button, &QToolButton::toggled, this, [this, button, id](bool checked) {
            if (!checked)
                return;
            // The button is the context object of the queued call, so a call still pending when
            // the workspace is deleted is dropped with it.
            QMetaObject::invokeMethod(
                button,
                [this, button, id] {
                    if (button->isChecked() && m_state->activeTab() != QLatin1String(id))
                        m_state->setActiveTab(QString::fromLatin1(id));
                },
                Qt::QueuedConnection);
        });
        return button;
    };
    m_tabServers = tab("railServers", WorkspaceState::kServers);
    m_tabFiles = tab("railFiles", WorkspaceState::kFiles);
    m_tabSftp = tab("railSftp", WorkspaceState::kSftp);
    m_subscription = iconButton(m_rail, "railSubscription");
    m_subscription->setFixedSize(38, 38);
    m_subscription->setIconSize(QSize(20, 20));
    m_settingsButton = iconButton(m_rail, "railSettings");
    m_settingsButton->setFixedSize(38, 38);
    m_settingsButton->setIconSize(QSize(20, 20));
    connect(m_subscription, &QToolButton::clicked, this,
        [this] { openWebPage(QString::fromLatin1(api::page::kBilling)); });
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { openSettings(); });

    auto *layout = new QVBoxLayout(m_rail);
    layout->setContentsMargins(7, 10, 7, 10);
    layout->setSpacing(6);
    layout->addWidget(m_brand, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(m_tabServers, 0, Qt::AlignHCenter);
    layout->addWidget(m_tabFiles, 0, Qt::AlignHCenter);
    layout->addWidget(m_tabSftp, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(m_subscription, 0, Qt::AlignHCenter);
    layout->addWidget(m_settingsButton, 0, Qt::AlignHCenter);
    return m_rail;
}

// Builds the page that the servers tab shows until a terminal has been opened. Its texts come from
// retranslate() and its icon from applyTheme().
QWidget *WorkspaceShell::buildEmptyState()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("emptyState"));
    m_emptyIcon = new QLabel(page);
    m_emptyIcon->setObjectName(QStringLiteral("emptyIcon"));
    m_emptyIcon->setFixedSize(72, 72);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyTitle = new QLabel(page);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyHint = new QLabel(page);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyAdd = new QPushButton(page);
    m_emptyAdd->setProperty("role", QStringLiteral("primary"));
    m_emptySubscription = new QPushButton(page);
    m_emptyOpsCenter = new QPushButton(page);
    for (QPushButton *button : { m_emptyAdd, m_emptySubscription, m_emptyOpsCenter })
        button->setCursor(Qt::PointingHandCursor);

    // A row where the main area is wide enough, else a column (see applyWidthRules).
    m_emptyButtons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_emptyButtons->setSpacing(10);
    m_emptyButtons->addWidget(m_emptyAdd);
    m_emptyButtons->addWidget(m_emptySubscription);
    m_emptyButtons->addWidget(m_emptyOpsCenter);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addLayout(m_emptyButtons);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(10);
    // The 3 to 4 stretch keeps the content slightly above the middle: of 140 px spare height, 60
    // go above it and 80 below.
    layout->addStretch(3);
    layout->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(m_emptyTitle);
    layout->addWidget(m_emptyHint);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    layout->addStretch(4);

    connect(m_emptyAdd, &QPushButton::clicked, this, &WorkspaceShell::addConnectionRequested);
    connect(m_emptySubscription, &QPushButton::clicked, this,
        [this] { openWebPage(QString::fromLatin1(api::page::kBilling)); });
    connect(m_emptyOpsCenter, &QPushButton::clicked, this, [this] { m_state->setChatVisible(true); });
    return page;
}

// The place takes the widget over and later deletes it when another one is set. Null empties the
// place.
void WorkspaceShell::setPlaceWidget(WorkspacePlace place, QWidget *widget)
{
    host(place)->setContent(widget);
}

void WorkspaceShell::setPlaceFactory(WorkspacePlace place, PlaceFactory factory)
{
    host(place)->setFactory(std::move(factory));
}

// Null while the place is empty, which includes a place whose factory has not run yet because it
// was never shown.
QWidget *WorkspaceShell::placeWidget(WorkspacePlace place) const
{
    return host(place)->content();
}

// An unknown id yields the servers tab. applyTab() falls back to the servers page in the same way,
// so the checked button and the visible page agree.
QToolButton *WorkspaceShell::railTab(const QString &tab) const
{
    if (tab == QLatin1String(WorkspaceState::kFiles))
        return m_tabFiles;
    if (tab == QLatin1String(WorkspaceState::kSftp))
        return m_tabSftp;
    return m_tabServers;
}

QWidget *WorkspaceShell::connectionChip() const
{
    return m_chip;
}

// Swaps the source of the chip. The old source is disconnected first so that its signals no longer
// reach this shell, and the chip is refreshed at once because the new source need not signal by
// itself. Null hides the chip.
void WorkspaceShell::setConnections(ShellConnections *connections)
{
    if (m_connections)
        disconnect(m_connections, nullptr, this, nullptr);
    m_connections = connections;
    if (connections)
        connect(connections, &ShellConnections::currentChanged, this, &WorkspaceShell::refreshChip);
    refreshChip();
}

// The language is read at the moment of the call, so the page opens in the one currently chosen.
// Without an opener in the context nothing happens.
void WorkspaceShell::openWebPage(const QString &path)
{
    if (m_context.openUrl)
        m_context.openUrl(api::webPageUrl(m_context.language->language(), path));
}

void WorkspaceShell::openSettings(const QString &section)
{
    // The dialog is built on first use and then kept. It is in no layout, and resizeEvent() can
    // only size a dialog that already exists, so a new one is given the full area of the shell
    // here.
    if (!m_settings) {
        m_settings = new SettingsDialog(m_context, this);
        m_settings->setGeometry(rect());
    }
    m_settings->open(section);
}

void WorkspaceShell::applyLayout()
{
    // The main area's width changes with the columns: recheck the empty state's buttons.
    QMetaObject::invokeMethod(this, &WorkspaceShell::applyWidthRules, Qt::QueuedConnection);
    const bool sidebar = m_state->sidebarVisible();
    // The rail goes with the sidebar: closing that column hides the tabs, the subscription button
    // and the settings button too. The settings shortcut belongs to the shell and not to the rail,
    // so it stays available.
    m_rail->setVisible(sidebar);
    host(WorkspacePlace::Sidebar)->setVisible(sidebar);
    m_sidebarDivider->setVisible(sidebar);
    // The width is set even while the column is hidden, so it is already right when the column
    // opens again.
    host(WorkspacePlace::Sidebar)->setFixedWidth(m_state->sidebarWidth());
    m_sidebarToggle->setChecked(sidebar);

    const bool chat = m_state->chatVisible();
    m_chatDivider->setVisible(chat);
    // Making a place visible can run its factory, through the show event of PlaceHost. A chat
    // column that starts closed is therefore not built until it is first opened.
    host(WorkspacePlace::Chat)->setVisible(chat);
    host(WorkspacePlace::Chat)->setFixedWidth(m_state->chatWidth());
    m_chatToggle->setChecked(chat);
}

void WorkspaceShell::applyTab()
{
    const QString tab = m_state->activeTab();
    // The state already holds this tab, so the queued check in the rail's toggled handler finds
    // nothing to change. Switching the page below shows its place, which runs a waiting factory on
    // the first visit.
    railTab(tab)->setChecked(true);
    if (tab == QLatin1String(WorkspaceState::kFiles))
        m_main->setCurrentWidget(host(WorkspacePlace::Files));
    else if (tab == QLatin1String(WorkspaceState::kSftp))
        m_main->setCurrentWidget(host(WorkspacePlace::Sftp));
    else
        m_main->setCurrentWidget(m_serversStack);
    // Once a terminal was opened the servers tab keeps the terminal view, even when
    // its last terminal has closed.
    m_serversStack->setCurrentIndex(m_state->terminalOpened() ? 1 : 0);
}

// The icons are pixmaps with the colours drawn in, so a style sheet cannot recolour them and they
// are all drawn again when the palette changes. The same goes for the line colours given to the
// dividers.
void WorkspaceShell::applyTheme()
{
    const Palette &c = m_context.theme->colors();
    m_sidebarToggle->setIcon(twoStateIcon(Glyph::Sidebar, c));
    m_addConnection->setIcon(twoStateIcon(Glyph::Plus, c));
    m_chatToggle->setIcon(twoStateIcon(Glyph::Chat, c, 16));
    m_accountButton->setIcon(twoStateIcon(Glyph::Person, c));
    m_tabServers->setIcon(twoStateIcon(Glyph::Servers, c, 20));
    m_tabFiles->setIcon(twoStateIcon(Glyph::Files, c, 20));
    m_tabSftp->setIcon(twoStateIcon(Glyph::Transfer, c, 20));
    m_subscription->setIcon(twoStateIcon(Glyph::Card, c, 20));
    m_settingsButton->setIcon(twoStateIcon(Glyph::Gear, c, 20));
    m_emptyIcon->setPixmap(glyphPixmap(Glyph::Terminal, QColor(c.textDim), 34, devicePixelRatioF()));
    m_sidebarDivider->setLine(QColor(c.border), QColor(c.accent), 1);
    m_chatDivider->setLine(QColor(c.border), QColor(c.accent), 1);
}

void WorkspaceShell::retranslate()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    // The key text follows the platform, for example Ctrl+Shift+B on Windows. It is formed from
    // its own copy of the key sequence, so a shortcut changed in the constructor must be changed
    // here as well.
    const QString sidebarKeys
        = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B).toString(QKeySequence::NativeText);
    m_sidebarToggle->setToolTip(t("toggleSidebar") + QStringLiteral(" (") + sidebarKeys + QLatin1Char(')'));
    m_sidebarToggle->setAccessibleName(t("toggleSidebar"));
    m_addConnection->setToolTip(t("addSshConnection"));
    m_addConnection->setAccessibleName(t("addSshConnection"));
    const QString chatKeys
        = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O).toString(QKeySequence::NativeText);
    m_chatToggle->setText(t("aiAssistant"));
    m_chatToggle->setToolTip(t("aiAssistant") + QStringLiteral(" (") + chatKeys + QLatin1Char(')'));
    m_chatToggle->setAccessibleName(t("aiAssistant"));
    m_accountCenterAction->setText(t("accountCenter"));
    m_logoutAction->setText(t("logout"));
    m_tabServers->setToolTip(t("servers"));
    m_tabServers->setAccessibleName(t("servers"));
    m_tabFiles->setToolTip(t("files"));
    m_tabFiles->setAccessibleName(t("files"));
    m_tabSftp->setToolTip(QStringLiteral("SFTP"));
    m_tabSftp->setAccessibleName(QStringLiteral("SFTP"));
    m_subscription->setToolTip(t("subscription"));
    m_subscription->setAccessibleName(t("subscription"));
    const QString settingsKeys = QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText);
    m_settingsButton->setToolTip(t("settings") + QStringLiteral(" (") + settingsKeys + QLatin1Char(')'));
    m_settingsButton->setAccessibleName(t("settings"));
    m_sidebarDivider->setAccessibleName(t("toggleSidebar"));
    m_chatDivider->setAccessibleName(t("aiAssistant"));
    m_emptyTitle->setText(t("disconnected"));
    m_emptyHint->setText(t("addAndConnectHint"));
    m_emptyAdd->setText(t("addSshConnection"));
    m_emptySubscription->setText(t("manageSubscriptionOnWeb"));
    m_emptyOpsCenter->setText(t("openOpsCenter"));
    // The account label falls back to a translated text, so it has to be set again after a
    // language change.
    refreshAccount();
    // New texts change the widths the buttons need. The check is queued, so it runs after the
    // current change has finished.
    QMetaObject::invokeMethod(this, &WorkspaceShell::applyWidthRules, Qt::QueuedConnection);
}

void WorkspaceShell::refreshAccount()
{
    auto t = [this](const char *key) { return m_context.language->t(QString::fromLatin1(key)); };
    const QString name = m_context.auth ? m_context.auth->userDisplayName() : QString();
    const QString email = m_context.auth ? m_context.auth->userEmail() : QString();
    // Without a name the general account label stands in. From a window width of 1280 px the label
    // is next to the icon; at 1100 px only the icon shows and the label moves to the tool tip.
    // Below 1024 px applyWidthRules() hides the button altogether.
    const QString label = name.isEmpty() ? t("accountCenter") : name;
    const bool wide = window()->width() >= 1280;
    m_accountButton->setText(wide ? label : QString());
    m_accountButton->setToolButtonStyle(wide ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    m_accountButton->setToolTip(label);
    m_accountButton->setAccessibleName(t("accountCenter"));
    m_accountButton->setAccessibleDescription(label);
    // The menu header reads the displayName field of the user record itself, not userDisplayName()
    // as the button does. The record is checked first because a field can only be read from a JSON
    // object.
    const QString displayName = m_context.auth
        ? m_context.auth->user().is_object() ? stringField(m_context.auth->user(), "displayName") : QString()
        : QString();
    m_menuName->setText(displayName.isEmpty() ? t("accountCenter") : displayName);
    m_menuEmail->setText(email);
    m_menuEmail->setVisible(!email.isEmpty());
}

void WorkspaceShell::refreshChip()
{
    const std::optional<ConnectionChip> chip = m_connections ? m_connections->currentChip() : std::nullopt;
    if (chip) {
        m_chipTitle->setText(chip->title);
        // The dot's look depends on this property, so it must be set before the repolish that
        // reads it.
        m_chipDot->setProperty("connected", chip->connected);
        repolish(m_chipDot);
        m_chip->setAccessibleName(chip->title);
    }
    // Needs both a current connection and room: with a connection, the chip is hidden at a window
    // width of 1023 px and shown at 1024.
    m_chip->setVisible(chip.has_value() && window()->width() >= 1024);
}

// Adapts the parts that depend on width, and is run on resizing, on showing and, queued, after
// column or language changes. It reads two widths: the main area's for the empty state's buttons
// and the whole window's for the top bar.
void WorkspaceShell::applyWidthRules()
{
    // Two gaps between three buttons plus the page's side margins of 32 px each: 2 * 10 + 64 = 84.
    // With buttons of 150, 180 and 130 px the row needs 544 px, so a main area of 543 px gets a
    // column.
    int rowWidth = 2 * m_emptyButtons->spacing() + 64;
    for (QPushButton *button : { m_emptyAdd, m_emptySubscription, m_emptyOpsCenter }) {
        // The minimum keeps a label from being cut off when space is short. It does not widen the
        // window, since the main area has its own fixed minimum width.
        button->setMinimumWidth(button->sizeHint().width());
        rowWidth += button->sizeHint().width();
    }
    m_emptyButtons->setDirection(
        m_main->width() >= rowWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const int width = window()->width();
    m_credits->setWindowWidth(width);
    m_accountButton->setVisible(width >= 1024);
    refreshAccount();
    refreshChip();
}

void WorkspaceShell::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The settings dialog lies over the shell outside any layout, so it has to be resized by hand
    // to keep covering it.
    if (m_settings)
        m_settings->setGeometry(rect());
    applyWidthRules();
}

void WorkspaceShell::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // The window may have had another size when the shell was built, so the rules are applied
    // again once it appears.
    applyWidthRules();
}

} // namespace corvane::shell
