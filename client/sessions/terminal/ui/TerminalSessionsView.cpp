/*
 * Shows the selected connection's terminal under a header of actions, or an overlay page that
 * explains why there is none. The registry keeps the terminal widgets; this view borrows them,
 * putting one into its stack with attach() and giving all back with detachAll(). Signals from the
 * registry and its connections lead to reconcile(), which opens, replaces or drops terminals to
 * match the link state, and to refresh(), which derives the visible widgets from the current
 * state. Showing the view attaches and reconciles, hiding it stops polling and detaches.
 */
#include "TerminalSessionsView.h"

#include "TerminalView.h"

#include "client/core/i18n/LanguageStore.h"
#include "client/sessions/terminal/TerminalBindingStore.h"
#include "client/sessions/terminal/TerminalConnections.h"
#include "client/sessions/terminal/TerminalRegistry.h"

#include "client/ui/MenuButtonAccess.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::terminal {

namespace {

// Style sheet rules that select on a property are not evaluated again when it changes, so the
// widget is unpolished and polished. The early return spares that work when the role is the same.
void setRole(QWidget *widget, const char *role)
{
    if (widget->property("role").toString() == QLatin1String(role))
        return;
    widget->setProperty("role", QString::fromLatin1(role));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

// The registry must not be null, as its signals and connections are wired here. Language and
// binding may be null: texts then show their keys, and adding to the chat does nothing.
TerminalSessionsView::TerminalSessionsView(
    TerminalRegistry *registry, const LanguageStore *language, TerminalBindingStore *binding, QWidget *parent)
    : QWidget(parent)
    , m_registry(registry)
    , m_language(language)
    , m_binding(binding)
{
    setObjectName(QStringLiteral("terminalSessionsView"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    m_header = new QWidget(this);
    m_header->setProperty("role", QStringLiteral("panel"));
    m_header->setAttribute(Qt::WA_StyledBackground);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(12, 6, 8, 6);
    header->setSpacing(8);
    m_dot = new QLabel(QStringLiteral("●"), m_header);
    m_title = new QLabel(m_header);
    m_title->setProperty("role", QStringLiteral("heading"));
    // Lets the layout squeeze the title below the width of its text, which is how it gets clipped
    // as the last resort.
    m_title->setMinimumWidth(1);
    m_subtitle = new QLabel(m_header);
    m_subtitle->setProperty("role", QStringLiteral("dim"));
    m_badge = new QLabel(m_header);
    m_badge->setProperty("role", QStringLiteral("warning"));
    m_reconnect = new QPushButton(m_header);
    m_reconnect->setProperty("role", QStringLiteral("primary"));
    m_clear = new QPushButton(m_header);
    m_disconnect = new QPushButton(m_header);
    m_disconnect->setProperty("role", QStringLiteral("danger"));
    m_monitor = new QToolButton(m_header);
    m_monitor->setCheckable(true);
    m_assistant = new QToolButton(m_header);
    m_assistant->setCheckable(true);
    header->addWidget(m_dot);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    header->addWidget(m_badge);
    header->addStretch(1);
    // The buttons share one container so that fitHeader() can hide the row as a whole and leave
    // each button's own visibility to refresh().
    m_actions = new QWidget(m_header);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *> {
             m_reconnect, m_clear, m_disconnect, m_monitor, m_assistant }) {
        b->setParent(m_actions);
        // A button never gives up part of its text; the header folds them instead.
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        actions->addWidget(b);
    }
    header->addWidget(m_actions);
    m_more = new QToolButton(m_header);
    m_more->setText(QStringLiteral("\u22EF"));
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setFocusPolicy(Qt::StrongFocus);
    m_moreMenu = new QMenu(m_more);
    m_more->setMenu(m_moreMenu);
    exposeMenuToAccessibility(m_more);
    m_more->hide();
    header->addWidget(m_more);
    // The menu offers what the hidden row would show now, each item doing what its
    // button does (toggles included).
    connect(m_moreMenu, &QMenu::aboutToShow, this, [this] {
        m_moreMenu->clear();
        for (QAbstractButton *b : std::initializer_list<QAbstractButton *> {
                 m_reconnect, m_clear, m_disconnect, m_monitor, m_assistant }) {
            // Asks whether the button would show if its row did; isVisible() would be false for
            // all of them while the row is folded away.
            if (!b->isVisibleTo(m_actions))
                continue;
            QAction *action = m_moreMenu->addAction(b->text());
            action->setCheckable(b->isCheckable());
            action->setChecked(b->isChecked());
            // The click runs the button's own handlers, so menu and button cannot drift apart. The
            // button is the context object, which ends the connection if it goes.
            connect(action, &QAction::triggered, b, [b] { b->click(); });
        }
    });
    root->addWidget(m_header);

    // Terminal area: the overlay page, or the selected connection's terminal.
    m_area = new QWidget(this);
    m_stack = new QStackedLayout(m_area);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_overlay = new QWidget(m_area);
    auto *overlay = new QVBoxLayout(m_overlay);
    overlay->addStretch(1);
    m_overlayIcon = new QLabel(m_overlay);
    m_overlayIcon->setAlignment(Qt::AlignCenter);
    m_overlayIcon->setProperty("role", QStringLiteral("accent"));
    QFont iconFont = m_overlayIcon->font();
    iconFont.setPointSize(iconFont.pointSize() * 2);
    m_overlayIcon->setFont(iconFont);
    m_overlayTitle = new QLabel(m_overlay);
    m_overlayTitle->setAlignment(Qt::AlignCenter);
    m_overlayTitle->setProperty("role", QStringLiteral("heading"));
    m_overlayText = new QLabel(m_overlay);
    m_overlayText->setAlignment(Qt::AlignCenter);
    m_overlayText->setProperty("role", QStringLiteral("dim"));
    m_overlayText->setWordWrap(true);
    m_overlayButton = new QPushButton(m_overlay);
    m_overlayButton->setProperty("role", QStringLiteral("primary"));
    overlay->addWidget(m_overlayIcon);
    overlay->addSpacing(4);
    overlay->addWidget(m_overlayTitle);
    overlay->addWidget(m_overlayText);
    overlay->addSpacing(8);
    overlay->addWidget(m_overlayButton, 0, Qt::AlignHCenter);
    overlay->addStretch(1);
    // As the first page added it is the current one until refresh() selects another.
    m_stack->addWidget(m_overlay);
    // The side panels go right of the terminal area.
    m_body = new QWidget(this);
    auto *body = new QHBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The area takes all spare width, because the panels get a fixed one from fitSidePanels().
    body->addWidget(m_area, 1);
    root->addWidget(m_body, 1);

    // Footer of a dead terminal.
    m_footer = new QWidget(this);
    m_footer->setProperty("role", QStringLiteral("panel"));
    m_footer->setAttribute(Qt::WA_StyledBackground);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(12, 6, 8, 6);
    m_footerText = new QLabel(QStringLiteral("⚠ 终端连接已断开"), m_footer);
    m_footerText->setProperty("role", QStringLiteral("warning"));
    m_footerButton = new QPushButton(QStringLiteral("重新连接"), m_footer);
    m_footerButton->setAccessibleName(QStringLiteral("重新连接"));
    footer->addWidget(m_footerText);
    footer->addStretch(1);
    footer->addWidget(m_footerButton);
    root->addWidget(m_footer);

    // Selection menu (fixed texts in both languages).
    m_menu = new QMenu(this);
    m_addToChat = m_menu->addAction(QStringLiteral("添加到对话"));
    m_copy = m_menu->addAction(QStringLiteral("复制"));
    // Both actions use the text stored when the menu opened, so output that disturbs the selection
    // meanwhile does not change what is taken.
    connect(m_addToChat, &QAction::triggered, this, [this] {
        if (m_binding && !m_menuText.isEmpty())
            m_binding->addInputTag(
                { selectionLabel(m_menuText), m_menuText, QStringLiteral("terminal-selection") });
        m_menu->close();
    });
    connect(m_copy, &QAction::triggered, this, [this] {
        QApplication::clipboard()->setText(m_menuText);
        m_menu->close();
    });

    // Shared by the header, footer and overlay buttons. The selection is looked up at the click,
    // and the task runs on its own without its result being awaited.
    auto reconnectSelected = [this] {
        if (const auto info = selected())
            m_registry->reconnectTerminal(info->id).detach();
    };
    connect(m_reconnect, &QPushButton::clicked, this, reconnectSelected);
    connect(m_footerButton, &QPushButton::clicked, this, reconnectSelected);
    connect(m_overlayButton, &QPushButton::clicked, this, reconnectSelected);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (TerminalView *view = shownTerminal()) {
            view->clear();
            view->focusTerminal();
        }
    });
    connect(m_disconnect, &QPushButton::clicked, this, [this] {
        const auto info = selected();
        if (!info)
            return;
        // The view can be destroyed while the disconnect is awaited, so the guarded pointer is
        // tested before the registry is used again. Everything is passed as a parameter because
        // parameters are copied into the coroutine frame, while captures would die with the
        // temporary lambda.
        QPointer<TerminalSessionsView> self(this);
        const QString id = info->id;
        // The terminal goes whatever the service answers.
        [](QPointer<TerminalSessionsView> self, TerminalRegistry *registry, QString id) -> Task<void> {
            co_await registry->connections()->disconnectFrom(id);
            if (self)
                registry->destroyTerminal(id);
        }(self, m_registry, id)
                                                                                               .detach();
    });
    // The panel toggles act on their checked state, not on clicks: an accessibility
    // client's toggle action checks the button without clicking it. refresh() mirrors the
    // panels back into the buttons, which lands here with nothing to change.
    connect(m_monitor, &QToolButton::toggled, this, [this](bool checked) {
        if (checked == m_monitorOpen)
            return;
        // The two panels exclude each other, so opening the monitor closes the assistant.
        if (!m_monitorOpen)
            m_assistantOpen = false;
        // m_monitorOpen is not set in this handler. The callback acts on the request, and
        // refresh() then puts the button back to whatever m_monitorOpen holds, so a request that
        // was not carried out leaves it unchecked.
        if (m_toggleMonitor)
            m_toggleMonitor();
        refresh();
    });
    connect(m_assistant, &QToolButton::toggled, this, [this](bool checked) {
        if (checked == m_assistantOpen)
            return;
        m_assistantOpen = checked;
        // The assistant's flag belongs to this view and is set directly, but an open monitor has
        // to be closed through its callback.
        if (m_assistantOpen && m_monitorOpen && m_toggleMonitor)
            m_toggleMonitor();
        refresh();
    });

    // The registry keeps this check and may call it after the view is gone, hence the guarded
    // pointer.
    m_registry->setAreaCheck(
        [self = QPointer<TerminalSessionsView>(this)] { return self && self->isVisible(); });
    // A terminal created for another connection stays out of the stack until that connection is
    // selected.
    connect(m_registry, &TerminalRegistry::entryCreated, this, [this](const QString &id) {
        if (selected() && selected()->id == id)
            attach(id);
    });
    // The widget leaves the stack while its entry still exists, so the layout never holds a page
    // the registry has destroyed.
    connect(m_registry, &TerminalRegistry::entryRemoving, this, [this](const QString &id) {
        if (TerminalEntry *e = m_registry->entry(id)) {
            if (auto *view = dynamic_cast<TerminalView *>(e->surface.get())) {
                m_stack->removeWidget(view);
                view->setParent(nullptr);
            }
        }
        // Makes shownTerminal() return null, so the next refresh() falls back to the overlay.
        if (m_shownId == id)
            m_shownId.clear();
    });
    connect(m_registry, &TerminalRegistry::entryChanged, this, [this](const QString &id) {
        if (selected() && selected()->id == id)
            refresh();
    });
    connect(m_registry, &TerminalRegistry::sessionChanged, this, [this](const QString &id) {
        if (selected() && selected()->id == id)
            reportSession();
    });
    TerminalConnections *connections = m_registry->connections();
    // A terminal that already exists is shown first; reconcile() then decides whether it must be
    // opened or replaced.
    connect(connections, &TerminalConnections::currentConnectionChanged, this, [this] {
        showSelected();
        reconcile();
    });
    connect(connections, &TerminalConnections::connectionChanged, this, [this](const QString &id) {
        if (selected() && selected()->id == id) {
            // In this order refresh() sees the entry as reconcile() left it.
            reconcile();
            refresh();
        }
    });
    if (m_language)
        connect(m_language, &LanguageStore::languageChanged, this, [this] { retranslate(); });
    // Ends in the first refresh(), which touches the header, footer, stack and overlay, so it has
    // to come after all of them are built.
    retranslate();
}

TerminalSessionsView::~TerminalSessionsView()
{
    if (!m_registry)
        return;
    m_registry->setAreaCheck([] { return false; });
    // The terminals must lose this view as their parent before Qt deletes its children, or widgets
    // held by the registry would be deleted with it.
    detachAll();
}

void TerminalSessionsView::retranslate()
{
    auto t = [this](const char *key) {
        return m_language ? m_language->t(QString::fromLatin1(key)) : QString::fromLatin1(key);
    };
    m_reconnect->setText(t("reconnect"));
    m_clear->setText(t("clearTerminal"));
    m_disconnect->setText(t("disconnectConnection"));
    m_monitor->setText(t("serviceMonitor"));
    m_assistant->setText(t("commandAssistant"));
    m_badge->setText(t("disconnectedStatus"));
    // Runs after the texts are set, since the accessible names are copied from them.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *> {
             m_reconnect, m_clear, m_disconnect, m_monitor, m_assistant })
        b->setAccessibleName(b->text());
    m_more->setToolTip(t("moreActions"));
    m_more->setAccessibleName(m_more->toolTip());
    // The overlay texts are translated there, and new label widths need the header fitted again.
    refresh();
}

void TerminalSessionsView::fitHeader()
{
    // What gives way when the row is too narrow: first the address beside the title, then
    // the buttons fold into one menu; last the title is clipped (never a button's words).
    const QMargins margins = m_header->layout()->contentsMargins();
    const int spacing = m_header->layout()->spacing();
    // The header spans the view; its own geometry lags a resize by a layout pass.
    const int room = width() - margins.left() - margins.right();
    // With spacing 8, a dot of 10 and a title of 100, this is 134. If the buttons need 400 they
    // fold below 534, and a subtitle of 90 appears only from 134 + 400 + 90 + 8 = 632.
    int titleRow = m_dot->sizeHint().width() + m_title->sizeHint().width() + 3 * spacing;
    if (m_badge->isVisibleTo(m_header))
        titleRow += m_badge->sizeHint().width() + spacing;
    // The hint leaves out hidden buttons, so their visibility has to be settled before this call,
    // as refresh() does.
    const int buttons = m_actions->sizeHint().width();
    const bool compact = room < titleRow + buttons;
    const bool withAddress = room >= titleRow + buttons + m_subtitle->sizeHint().width() + spacing;
    m_subtitle->setVisible(withAddress);
    // The remembered mode is not enough: the menu button also reports invisible while the whole
    // view is hidden, and a compact header is then applied again.
    if (compact == m_compact && m_more->isVisible() == compact)
        return;
    m_compact = compact;
    m_actions->setVisible(!compact);
    m_more->setVisible(compact);
}

// An empty function is allowed and hides the monitor button.
void TerminalSessionsView::setMonitorToggle(std::function<void()> onToggleMonitor)
{
    m_toggleMonitor = std::move(onToggleMonitor);
    refresh();
}

void TerminalSessionsView::setMonitorOpen(bool open)
{
    m_monitorOpen = open;
    // Opening the monitor from outside closes the assistant too, the same rule as in the button
    // handler.
    if (open)
        m_assistantOpen = false;
    refresh();
}

// Either panel may be null. Adding one to the layout makes it a child of the body, and it stays
// hidden until refresh() finds its flag set.
void TerminalSessionsView::setSidePanels(QWidget *monitor, QWidget *assistant)
{
    auto *body = static_cast<QHBoxLayout *>(m_body->layout());
    for (QWidget *panel : { monitor, assistant }) {
        if (!panel)
            continue;
        panel->hide();
        body->addWidget(panel);
    }
    m_monitorPanel = monitor;
    m_assistantPanel = assistant;
    fitSidePanels();
    refresh();
}

void TerminalSessionsView::fitSidePanels()
{
    // A side panel takes a share of the view, so a narrow window keeps a usable terminal.
    const int panelWidth = std::clamp(width() * 2 / 5, 260, 360);
    for (QWidget *panel : { m_monitorPanel.data(), m_assistantPanel.data() })
        if (panel)
            panel->setFixedWidth(panelWidth);
}

void TerminalSessionsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitSidePanels();
    fitHeader();
}

// Looks up the selected connection's entry instead of m_shownId, so the text also reaches a
// terminal that is not attached at the moment. Without a terminal the text is dropped.
void TerminalSessionsView::typeIntoTerminal(const QString &text)
{
    const auto info = selected();
    TerminalEntry *e = info ? m_registry->entry(info->id) : nullptr;
    auto *view = e ? dynamic_cast<TerminalView *>(e->surface.get()) : nullptr;
    if (!view)
        return;
    view->paste(text);
    view->focusTerminal();
}

// 20 characters stay as they are; 21 become the first 20 plus three dots.
QString TerminalSessionsView::selectionLabel(const QString &text)
{
    return text.size() > 20 ? text.left(20) + QStringLiteral("...") : text;
}

// Read anew on each call and not cached, so callers get the current link state. Handlers compare
// its id with the signal's to ignore other connections.
std::optional<ConnectionInfo> TerminalSessionsView::selected() const
{
    if (!m_registry)
        return std::nullopt;
    TerminalConnections *connections = m_registry->connections();
    const std::optional<QString> id = connections->currentConnectionId();
    if (!id)
        return std::nullopt;
    return connections->connectionInfo(*id);
}

TerminalView *TerminalSessionsView::shownTerminal() const
{
    if (m_shownId.isEmpty() || !m_registry)
        return nullptr;
    TerminalEntry *e = m_registry->entry(m_shownId);
    return e ? dynamic_cast<TerminalView *>(e->surface.get()) : nullptr;
}

QString TerminalSessionsView::overlayTitle() const
{
    return m_stack->currentWidget() == m_overlay ? m_overlayTitle->text() : QString();
}

bool TerminalSessionsView::footerVisible() const
{
    // Tests the footer's own flag, so the answer holds even while the whole view is off screen.
    return !m_footer->isHidden();
}

// Puts the connection's terminal into the stack, and does nothing if no view exists yet;
// entryCreated brings it here later. Calling it again for an attached terminal adds no second
// page.
void TerminalSessionsView::attach(const QString &connectionId)
{
    TerminalEntry *e = m_registry->entry(connectionId);
    auto *view = e ? dynamic_cast<TerminalView *>(e->surface.get()) : nullptr;
    if (!view)
        return;
    const bool wasAttached = view->parentWidget() == m_area;
    if (!wasAttached)
        m_stack->addWidget(view);
    // The widget survives detaching, so the mark is kept on it; without it each attach would
    // connect the signals again and one release would be handled several times.
    if (!view->property("corvaneMenuHooked").toBool()) {
        view->setProperty("corvaneMenuHooked", true);
        connect(view, &TerminalView::contextMenuAt, this, &TerminalSessionsView::openMenuAt);
        connect(view, &TerminalView::mouseReleased, this,
            [this, v = QPointer<TerminalView>(view)](const QPoint &pos, Qt::MouseButton button) {
                // The selection settles a moment after the button goes up.
                QTimer::singleShot(kSelectionCheckMs, this, [this, v, pos, button] {
                    // The terminal may have been destroyed during the delay.
                    if (!v)
                        return;
                    if (!v->selectedText().trimmed().isEmpty())
                        openMenuAt(pos);
                    else if (button != Qt::RightButton)
                        m_menu->close();
                });
            });
    }
    // Must precede refresh(), which finds the page to show through this id.
    m_shownId = connectionId;
    // The stack sizes only its current page, and an opening terminal sits behind the
    // overlay: give it the area's size now, so the session opens with the right grid.
    view->setGeometry(m_area->contentsRect());
    view->show();
    view->fit();
    // REST terminals were left unpolled while off screen.
    if (!wasAttached && e->channel->session() && e->channel->mode() == TerminalChannel::Mode::Rest)
        e->channel->startPolling();
    refresh();
    // Focus waits for the next turn of the event loop, and is skipped if refresh() left the
    // overlay in front or the terminal has gone.
    QTimer::singleShot(0, view, [v = QPointer<TerminalView>(view)] {
        if (v && v->isVisible())
            v->focusTerminal();
    });
}

// Returns the terminals to the registry without ending them. Clearing the parent takes them out of
// this view's ownership and also tells the next attach() that polling may need a restart.
void TerminalSessionsView::detachAll()
{
    if (!m_registry)
        return;
    for (const QString &id : m_registry->connectionIds()) {
        TerminalEntry *e = m_registry->entry(id);
        if (auto *view = e ? dynamic_cast<TerminalView *>(e->surface.get()) : nullptr) {
            if (view->parentWidget() == m_area) {
                m_stack->removeWidget(view);
                view->hide();
                view->setParent(nullptr);
            }
        }
    }
    m_shownId.clear();
}

void TerminalSessionsView::showSelected()
{
    detachAll();
    if (const auto info = selected())
        attach(info->id);
    // attach() returns early when there is no terminal, so the overlay still has to be brought up
    // to date here.
    refresh();
    reportSession();
}

void TerminalSessionsView::reportSession()
{
    if (!onTerminalSessionChange)
        return;
    const auto info = selected();
    // Reports an empty value when nothing is selected, so the listener can drop the previous
    // session.
    onTerminalSessionChange(info ? m_registry->getLiveTerminalSessionId(info->id) : std::nullopt);
}

// Compares the link state with the registry entry and starts what is needed to make them agree. It
// does nothing while hidden; showEvent() calls it again.
void TerminalSessionsView::reconcile()
{
    if (!isVisible())
        return;
    const auto info = selected();
    if (!info)
        return;
    TerminalEntry *e = m_registry->entry(info->id);
    if (info->state == LinkState::Connected) {
        // A successful link clears the mark, so a later drop gets one automatic attempt again.
        m_triedToConnect.remove(info->id);
        if (!e) {
            m_registry->openTerminal(info->id).detach();
        } else if (e->pending() || (e->channel->disconnected() && !e->channel->connecting())) {
            // An entry that is still pending, or whose channel is disconnected and not connecting,
            // is replaced by a new one. The old one goes first because both use the same id.
            m_registry->destroyTerminal(info->id);
            m_registry->openTerminal(info->id).detach();
        }
        return;
    }
    // Without a link, an entry whose channel is not yet disconnected is destroyed, while a
    // disconnected one is kept. Neither case starts a connection in this pass.
    if (e) {
        if (!e->channel->disconnected())
            m_registry->destroyTerminal(info->id);
        return;
    }
    // One automatic attempt per connection. When it fails, the state change leads back here, the
    // id is found in the set, and no retry loop starts; the overlay button remains.
    if (info->state != LinkState::Connecting && !m_triedToConnect.contains(info->id)) {
        m_triedToConnect.insert(info->id);
        m_registry->connections()->connectTo(info->id).detach();
    }
}

// Derives every visible part from the selection, its entry and the panel flags, so it can be
// called after any change and in any number.
void TerminalSessionsView::refresh()
{
    auto t = [this](const char *key, const TextVars &vars = {}) {
        return m_language ? m_language->t(QString::fromLatin1(key), vars) : QString::fromLatin1(key);
    };
    const auto info = selected();
    TerminalEntry *e = info ? m_registry->entry(info->id) : nullptr;
    // Needs an entry: a connection without a terminal is not dead and keeps the clear and
    // disconnect buttons.
    const bool dead = e && e->channel->disconnected();

    m_header->setVisible(info.has_value());
    if (info) {
        setRole(m_dot, info->state == LinkState::Connected ? "success" : "warning");
        m_title->setText(info->title);
        m_subtitle->setText(info->subtitle);
    }
    m_badge->setVisible(dead);
    m_reconnect->setVisible(dead);
    m_clear->setVisible(!dead);
    m_disconnect->setVisible(!dead);
    m_monitor->setVisible(!dead && bool(m_toggleMonitor));
    m_monitor->setChecked(m_monitorOpen);
    m_assistant->setVisible(!dead);
    m_assistant->setChecked(m_assistantOpen);
    // Comes after the texts and visibilities above, since it measures both.
    fitHeader();
    m_footer->setVisible(info && dead);
    if (m_monitorPanel)
        m_monitorPanel->setVisible(m_monitorOpen);
    // The monitor wins if both flags are set.
    if (m_assistantPanel)
        m_assistantPanel->setVisible(m_assistantOpen && !m_monitorOpen);

    // Which overlay, if any.
    QString icon, title, text, button;
    // Only a connected link with a settled entry clears this. A dead channel on a live link counts
    // as settled, so its last output stays readable above the footer.
    bool overlay = true;
    if (!info) {
        icon = QStringLiteral("⌨");
        title = t("noConnection");
        text = t("noConnectionDesc");
    } else if (info->state == LinkState::Connected) {
        if (!e || e->channel->connecting() || e->pending()) {
            icon = QStringLiteral("⟳");
            title = t("reopeningTerminal");
            text = info->title;
        } else {
            overlay = false;
        }
    } else if (info->state == LinkState::Connecting) {
        icon = QStringLiteral("⟳");
        title = t("connectingTo", { { QStringLiteral("name"), info->title } });
    } else if (info->state == LinkState::Failed) {
        icon = QStringLiteral("⚠");
        title = t("failedToConnectTitle");
        text = t("failedToConnectDesc", { { QStringLiteral("name"), info->title } });
        button = t("retryConnection");
    } else {
        icon = QStringLiteral("⏻");
        title = t("disconnectedStatus");
        text = info->title;
        button = t("connectAction");
    }
    m_overlayIcon->setText(icon);
    m_overlayTitle->setText(title);
    m_overlayText->setText(text);
    m_overlayText->setVisible(!text.isEmpty());
    m_overlayButton->setText(button);
    m_overlayButton->setAccessibleName(button);
    // An empty label means there is nothing to offer, as while connecting.
    m_overlayButton->setVisible(!button.isEmpty());
    TerminalView *view = shownTerminal();
    // Even with no overlay due, the terminal can be shown only once attach() has recorded it.
    if (overlay || !view)
        m_stack->setCurrentWidget(m_overlay);
    else
        m_stack->setCurrentWidget(view);
}

void TerminalSessionsView::openMenuAt(const QPoint &globalPos)
{
    TerminalView *view = shownTerminal();
    const QString text = view ? view->selectedText() : QString();
    // A selection of blanks opens no menu, but other text is stored untrimmed so that copying
    // keeps its spaces.
    if (text.trimmed().isEmpty())
        return;
    m_menuText = text;
    m_menu->popup(globalPos);
}

void TerminalSessionsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Attaches a terminal kept from last time before reconcile() looks for a missing or dead one.
    // The widget already counts as visible here, which reconcile() requires.
    showSelected();
    reconcile();
}

void TerminalSessionsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    leave();
}

void TerminalSessionsView::leave()
{
    if (!m_registry)
        return;
    // Sessions, sockets and widgets stay in the registry for the next time; only REST
    // polls stop while nobody looks.
    for (const QString &id : m_registry->connectionIds()) {
        if (TerminalEntry *e = m_registry->entry(id))
            e->channel->stopPolling();
    }
    // Detaching is also what makes attach() restart the stopped polls when the view returns.
    detachAll();
}

} // namespace corvane::terminal
