/*
 * Builds the chat panel and ties its widgets to the agent store, the run controller and the
 * connection store. Signals from these lead to a few update methods that work out the visible
 * page, the controls and the connection strip afresh from current state. A message goes from the
 * editor through the store's input text to RunController, whose draftTaken signal then empties the
 * composer. Streamed changes take a slower path: their ids gather in m_dirtyMessages until a timer
 * passes them to the message list. Hooks called here are optional and tested first.
 */
#include "RightSidebar.h"

#include "ChatStyle.h"
#include "ComposerEdit.h"
#include "ElidedLabel.h"
#include "MessageList.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/storage/LocalStorage.h"

#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::agent {

namespace {

// Translation keys by button position. buildUi makes four buttons that index this array and
// retranslate sets their captions by the same index, so the array and the loop count there must
// change together.
const char *const kPromptKeys[] = { "inspectServer", "analyzeLogs", "deployApp", "troubleshoot" };

} // namespace

// The store must exist, since it is used without a test; connections and storage may be null. The
// order matters: m_context is filled before buildUi hands it to the message list, and the store's
// signals are connected after buildUi because their handlers touch the widgets.
RightSidebar::RightSidebar(AgentChatStore *store, ConnectionStore *connections, LocalStorage *storage,
    const LanguageStore *language, const ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_connections(connections)
    , m_storage(storage)
    , m_language(language)
    , m_theme(theme)
    , m_runs(new RunController(store, language, this))
{
    setObjectName(QStringLiteral("rightSidebar"));
    m_context.language = language;
    m_context.theme = theme;
    m_context.copyText = [this](const QString &text) { return copyText(text); };
    const auto stored = storage ? storage->getItem(QString::fromLatin1(kSendOnEnterKey)) : std::nullopt;
    // Only a stored "false" turns sending on Enter off; a missing entry or another value leaves it
    // on.
    m_sendOnEnter = !stored || *stored != QLatin1String("false");

    // The two timers are started differently. Each edit restarts this one, so the store hears of
    // the text after a pause in typing, while m_viewSync is left to run once started, so a steady
    // stream can't put it off.
    m_inputSync.setSingleShot(true);
    m_inputSync.setInterval(kInputSyncMs);
    connect(&m_inputSync, &QTimer::timeout, this, &RightSidebar::flushInput);
    m_viewSync.setSingleShot(true);
    m_viewSync.setInterval(kViewSyncMs);
    connect(&m_viewSync, &QTimer::timeout, this, &RightSidebar::flushMessageUpdates);

    buildUi();

    connect(m_store, &AgentChatStore::currentAgentIdChanged, this, [this] {
        if (m_store->currentAgentId())
            m_store->loadChatSessions().detach();
        updateControls();
    });
    // When no session is current the list keeps its old widgets, but updateArea has already put
    // the empty page in front of them.
    connect(m_store, &AgentChatStore::currentSessionIdChanged, this, [this] {
        updateArea();
        if (const ChatSession *session = m_store->currentSession())
            m_list->setMessages(session->messages);
        updateControls();
    });
    connect(m_store, &AgentChatStore::messagesReset, this, &RightSidebar::onMessagesReset);
    connect(m_store, &AgentChatStore::messageAdded, this, &RightSidebar::onMessageAdded);
    connect(m_store, &AgentChatStore::messageChanged, this, &RightSidebar::onMessageChanged);
    connect(m_store, &AgentChatStore::sessionsChanged, this, [this] {
        updateArea();
        updateControls();
    });
    connect(m_store, &AgentChatStore::loadingChanged, this, [this] {
        updateArea();
        updateControls();
    });
    connect(m_runs, &RunController::stateChanged, this, [this] {
        updateArea();
        updateControls();
    });
    connect(m_runs, &RunController::draftTaken, this, &RightSidebar::onDraftTaken);
    connect(m_runs, &RunController::statusText, this, &RightSidebar::setStatusText);
    connect(m_runs, &RunController::runFinished, this, &RightSidebar::onRunFinished);
    connect(m_runs, &RunController::modelMissingChanged, this, &RightSidebar::updateModelNotice);
    // Only the controls follow the store's input text; the editor isn't rewritten from it, so the
    // user's cursor stays where it is.
    connect(m_store, &AgentChatStore::inputTextChanged, this, [this] { updateControls(); });
    if (m_connections) {
        connect(m_connections, &ConnectionStore::connectionsChanged, this, &RightSidebar::updateStrip);
        connect(m_connections, &ConnectionStore::connectionUpdated, this, &RightSidebar::updateStrip);
        connect(
            m_connections, &ConnectionStore::currentConnectionIdChanged, this, &RightSidebar::updateStrip);
    }
    if (m_language)
        connect(m_language, &LanguageStore::languageChanged, this, &RightSidebar::retranslate);
    if (m_theme)
        connect(m_theme, &ThemeStore::themeChanged, this, &RightSidebar::applyTheme);

    // The signals above report changes only, so the state that already exists is drawn once by
    // hand.
    applyTheme();
    retranslate();
    updateStrip();
    updateArea();
    updateControls();
    if (const ChatSession *session = m_store->currentSession())
        m_list->setMessages(session->messages);
}

RightSidebar::~RightSidebar() = default;

// Keeps the hooks and passes on those a run needs. The terminal session is answered by the panel
// itself, so that a run asks for it when needed and gets the current one. The parts that depend on
// hooks are then drawn again, since the constructor drew them without any.
void RightSidebar::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
    RunController::Hooks runs;
    runs.composeMessage = m_hooks.composeMessage;
    runs.composeMarker = m_hooks.composeMarker;
    runs.prepareDeployment = m_hooks.prepareDeployment;
    runs.refreshBilling = m_hooks.refreshBilling;
    // The controller keeps this function, so it holds a guarded pointer and answers with nothing
    // once the panel is gone.
    QPointer<RightSidebar> self(this);
    runs.terminalSession = [self]() -> std::optional<QString> {
        return self ? self->effectiveTerminalSession() : std::nullopt;
    };
    m_runs->setHooks(std::move(runs));
    updateStrip();
    updateControls();
    updateModelNotice();
}

void RightSidebar::updateModelNotice()
{
    // Short: the chat's answer above it says what to do.
    m_modelNoticeText->setText(m_context.t(QStringLiteral("modelMissingNotice")));
    m_modelSettings->setText(m_context.t(QStringLiteral("openModelSettings")));
    m_modelSettings->setAccessibleName(m_modelSettings->text());
    // Without a hook to open the settings the button would do nothing, so the notice then shows
    // its text alone.
    m_modelSettings->setVisible(bool(m_hooks.openModelSettings));
    m_modelNotice->setVisible(m_runs->modelMissing());
}

void RightSidebar::buildUi()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Connection strip.
    m_strip = new QFrame(this);
    m_strip->setObjectName(QStringLiteral("chatStrip"));
    auto *strip = new QHBoxLayout(m_strip);
    strip->setContentsMargins(14, 8, 14, 8);
    strip->setSpacing(8);
    m_stripDot = new QLabel(QStringLiteral("●"), m_strip);
    m_stripDot->setObjectName(QStringLiteral("stripDot"));
    strip->addWidget(m_stripDot);
    m_stripKicker = new QLabel(m_strip);
    m_stripKicker->setObjectName(QStringLiteral("stripKicker"));
    strip->addWidget(m_stripKicker);
    // Cut in the middle: the name at the start and "Disconnected" at the end stay.
    m_stripText = new ElidedLabel(m_strip);
    m_stripText->setObjectName(QStringLiteral("stripText"));
    strip->addWidget(m_stripText, 1);
    root->addWidget(m_strip);

    // Message area.
    m_area = new QStackedWidget(this);
    m_empty = new QWidget(m_area);
    m_empty->setObjectName(QStringLiteral("chatEmpty"));
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(24, 24, 24, 24);
    empty->setSpacing(10);
    empty->addStretch(2);
    m_emptyHeading = new QLabel(m_empty);
    m_emptyHeading->setObjectName(QStringLiteral("emptyHeading"));
    m_emptyHeading->setAlignment(Qt::AlignCenter);
    m_emptyHeading->setWordWrap(true);
    empty->addWidget(m_emptyHeading);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setProperty("role", QStringLiteral("dim"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    empty->addWidget(m_emptyText);
    empty->addSpacing(8);
    auto *prompts = new QGridLayout;
    prompts->setSpacing(8);
    for (int i = 0; i < 4; ++i) {
        auto *prompt = new QPushButton(m_empty);
        prompt->setObjectName(QStringLiteral("quickPrompt"));
        prompt->setCursor(Qt::PointingHandCursor);
        connect(prompt, &QPushButton::clicked, this, [this, i] {
            // The editor is read-only while the panel is busy, so a prompt can't replace the text
            // then.
            if (m_editor->isReadOnly())
                return;
            const QString text = m_context.t(QString::fromLatin1(kPromptKeys[i]));
            m_editor->setPlainText(text);
            // The store gets the text at once. setPlainText has also started the input timer,
            // which later writes the same text again.
            m_store->setInputText(text);
            m_editor->setFocus();
            m_editor->moveCursor(QTextCursor::End);
        });
        // Two to a row: prompt 2 goes to row 1, column 0, and prompt 3 beside it.
        prompts->addWidget(prompt, i / 2, i % 2);
        m_prompts.append(prompt);
    }
    empty->addLayout(prompts);
    empty->addStretch(3);
    m_area->addWidget(m_empty);
    m_list = new MessageList(m_context, m_area);
    m_area->addWidget(m_list);
    root->addWidget(m_area, 1);

    // Shown while the service has no model for the agent: what to do, and the way there.
    m_modelNotice = new QFrame(this);
    m_modelNotice->setObjectName(QStringLiteral("modelNotice"));
    auto *notice = new QVBoxLayout(m_modelNotice);
    notice->setContentsMargins(12, 10, 12, 10);
    notice->setSpacing(8);
    m_modelNoticeText = new QLabel(m_modelNotice);
    m_modelNoticeText->setObjectName(QStringLiteral("modelNoticeText"));
    m_modelNoticeText->setWordWrap(true);
    m_modelNoticeText->setTextFormat(Qt::PlainText);
    notice->addWidget(m_modelNoticeText);
    m_modelSettings = new QPushButton(m_modelNotice);
    m_modelSettings->setObjectName(QStringLiteral("openModelSettings"));
    m_modelSettings->setCursor(Qt::PointingHandCursor);
    connect(m_modelSettings, &QPushButton::clicked, this, [this] {
        if (m_hooks.openModelSettings)
            m_hooks.openModelSettings();
    });
    notice->addWidget(m_modelSettings, 0, Qt::AlignLeft);
    m_modelNotice->hide();
    root->addWidget(m_modelNotice);

    // Composer.
    auto *composer = new QFrame(this);
    composer->setObjectName(QStringLiteral("composer"));
    auto *c = new QVBoxLayout(composer);
    c->setContentsMargins(12, 8, 12, 12);
    c->setSpacing(6);

    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(6);
    m_shortcut = new QToolButton(composer);
    m_shortcut->setObjectName(QStringLiteral("chipButton"));
    m_shortcut->setPopupMode(QToolButton::InstantPopup);
    m_shortcutMenu = new QMenu(m_shortcut);
    m_shortcut->setMenu(m_shortcutMenu);
    toolbar->addWidget(m_shortcut);
    m_usage = new QLabel(composer);
    m_usage->setObjectName(QStringLiteral("usageChip"));
    toolbar->addWidget(m_usage);
    toolbar->addStretch(1);
    m_newChat = new QToolButton(composer);
    m_newChat->setObjectName(QStringLiteral("iconButton"));
    // The ASCII plus: the full-width one is in no Latin font, and drawing it would load a
    // CJK font (megabytes) at start for this one glyph.
    m_newChat->setText(QStringLiteral("+"));
    connect(m_newChat, &QToolButton::clicked, this, &RightSidebar::newChat);
    toolbar->addWidget(m_newChat);
    m_history = new QToolButton(composer);
    m_history->setObjectName(QStringLiteral("chipButton"));
    m_historyMenu = new QMenu(m_history);
    m_historyMenu->setObjectName(QStringLiteral("historyMenu"));
    // The menu isn't attached to the button as the other menus are, because the sessions have to
    // be loaded before it can be filled and opened.
    connect(m_history, &QToolButton::clicked, this, [this] { openHistory().detach(); });
    toolbar->addWidget(m_history);
    c->addLayout(toolbar);
    // The status has a line of its own under the toolbar: beside the toolbar's controls a
    // panel of the usual width has no room left to show any of it.
    m_status = new ElidedLabel(composer);
    m_status->setObjectName(QStringLiteral("statusText"));
    m_status->setProperty("role", QStringLiteral("dim"));
    m_status->hide();
    c->addWidget(m_status);
    // Empty at first; addComposerRow puts rows here, between the status line and the editor.
    m_composerRows = new QVBoxLayout;
    m_composerRows->setContentsMargins(0, 0, 0, 0);
    m_composerRows->setSpacing(6);
    c->addLayout(m_composerRows);

    auto *editorFrame = new QFrame(composer);
    editorFrame->setObjectName(QStringLiteral("editorFrame"));
    auto *e = new QVBoxLayout(editorFrame);
    e->setContentsMargins(4, 4, 6, 6);
    e->setSpacing(2);
    m_editor = new ComposerEdit(editorFrame);
    m_editor->setSendOnEnter(m_sendOnEnter);
    m_editor->onSendKey = [this] { send().detach(); };
    // The store waits for the timer, but the controls are updated at once, so Send is enabled with
    // the first character typed.
    connect(m_editor, &QTextEdit::textChanged, this, [this] {
        m_pendingInput = true;
        m_inputSync.start();
        updateControls();
    });
    e->addWidget(m_editor, 1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_addContext = new QToolButton(editorFrame);
    m_addContext->setObjectName(QStringLiteral("iconButton"));
    m_addContext->setText(QStringLiteral("@"));
    m_addContext->setPopupMode(QToolButton::InstantPopup);
    m_contextMenu = new QMenu(m_addContext);
    m_addContext->setMenu(m_contextMenu);
    // What can be added may change between two openings, so it is asked each time the menu is
    // about to show. Without addContext all entries are disabled; without contextAvailable all are
    // enabled as long as addContext is there.
    connect(m_contextMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction *action : m_contextMenu->actions()) {
            const QString kind = action->data().toString();
            action->setEnabled(
                m_hooks.addContext && (!m_hooks.contextAvailable || m_hooks.contextAvailable(kind)));
        }
    });
    actions->addWidget(m_addContext);
    m_send = new QPushButton(editorFrame);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setProperty("role", QStringLiteral("primary"));
    // One button serves both actions, and the run's state at the moment of the click decides.
    // updateControls gives it the matching caption.
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_runs->isStreaming())
            stop();
        else
            send().detach();
    });
    actions->addWidget(m_send);
    e->addLayout(actions);
    c->addWidget(editorFrame, 1);
    root->addWidget(composer);

    setTabOrder(m_editor, m_addContext);
    setTabOrder(m_addContext, m_send);
}

// Sets the panel's translated texts and builds the shortcut and context menus anew. It also runs
// when the send shortcut changes, because the button's caption, the check marks and the
// placeholder depend on that choice.
void RightSidebar::retranslate()
{
    const QString key = QStringLiteral("Ctrl + Enter");
    m_shortcut->setText(m_sendOnEnter
            ? m_context.t(QStringLiteral("enterToSend"))
            : m_context.t(QStringLiteral("shortcutToSend"), { { QStringLiteral("key"), key } }));
    m_shortcut->setToolTip(m_context.t(QStringLiteral("chooseSendShortcut")));
    m_shortcut->setAccessibleName(m_shortcut->toolTip());
    m_shortcutMenu->clear();
    QAction *enter = m_shortcutMenu->addAction(m_context.t(QStringLiteral("enterToSend")));
    QAction *ctrl = m_shortcutMenu->addAction(
        m_context.t(QStringLiteral("shortcutToSend"), { { QStringLiteral("key"), key } }));
    enter->setCheckable(true);
    ctrl->setCheckable(true);
    enter->setChecked(m_sendOnEnter);
    ctrl->setChecked(!m_sendOnEnter);
    connect(enter, &QAction::triggered, this, [this] { setSendOnEnter(true); });
    connect(ctrl, &QAction::triggered, this, [this] { setSendOnEnter(false); });

    m_history->setText(QStringLiteral("⟲ ") + m_context.t(QStringLiteral("chatHistory")));
    m_history->setToolTip(m_context.t(QStringLiteral("history")));
    m_history->setAccessibleName(m_context.t(QStringLiteral("history")));
    m_addContext->setToolTip(m_context.t(QStringLiteral("addContext")));
    m_addContext->setAccessibleName(m_addContext->toolTip());
    // Clearing deletes the old actions together with their connections, so filling the menu again
    // doesn't make one click add a context twice.
    m_contextMenu->clear();
    // Each pair holds a translation key and a kind. The kind is stored as the action's data, where
    // the aboutToShow handler reads it, and is the argument given to addContext.
    const std::pair<const char *, const char *> entries[]
        = { { "addCurrentFile", "file" }, { "addCurrentFolder", "folder" }, { "addLocalProject", "project" },
              { "addSelectedText", "selection" }, { "deployLocalProject", "deploy" } };
    for (const auto &[text, kind] : entries) {
        QAction *action = m_contextMenu->addAction(m_context.t(QString::fromLatin1(text)));
        action->setData(QString::fromLatin1(kind));
        connect(action, &QAction::triggered, this, [this, kind = QString::fromLatin1(kind)] {
            if (m_hooks.addContext)
                m_hooks.addContext(kind);
        });
    }
    for (int i = 0; i < m_prompts.size(); ++i)
        m_prompts[i]->setText(m_context.t(QString::fromLatin1(kPromptKeys[i])));
    m_editor->setAccessibleName(m_context.t(QStringLiteral("send")));
    updatePlaceholder();
    updateStrip();
    updateArea();
    updateControls();
    updateModelNotice();
    // The messages on screen speak the new language too (step labels, badges, cards).
    if (const ChatSession *session = m_store->currentSession())
        m_list->setMessages(session->messages);
}

// The messages are set again because that builds their widgets anew under the new theme. This also
// scrolls the list to its end.
void RightSidebar::applyTheme()
{
    setStyleSheet(chatStyleSheet(m_context.colors()));
    if (const ChatSession *session = m_store->currentSession())
        m_list->setMessages(session->messages);
}

void RightSidebar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

// Loading waits until the panel is first shown and happens once. If agents are known but none is
// chosen, nothing is loaded here; the currentAgentIdChanged handler does it after a choice.
void RightSidebar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (m_store->agents().isEmpty())
        m_store->fetchAgents().detach();
    else if (m_store->currentAgentId())
        m_store->loadChatSessions().detach();
}

// The chosen connection wins even when it is disconnected, as long as the store still lists it.
// Otherwise the first connected one is taken, and with none connected there is no result.
std::optional<Connection> RightSidebar::stripConnection() const
{
    if (!m_connections)
        return std::nullopt;
    const QList<Connection> &all = m_connections->connections();
    if (const auto current = m_connections->currentConnectionId()) {
        for (const Connection &c : all) {
            if (c.id == *current)
                return c;
        }
    }
    for (const Connection &c : all) {
        if (c.status == ConnectionState::CONNECTED)
            return c;
    }
    return std::nullopt;
}

// A live session on the strip's connection comes before the remembered m_activeTerminal, which is
// used when the hook is missing or finds nothing. An empty id counts as no session.
std::optional<QString> RightSidebar::effectiveTerminalSession() const
{
    if (const auto connection = stripConnection(); connection && m_hooks.liveTerminalSession) {
        if (const auto live = m_hooks.liveTerminalSession(connection->id))
            return live;
    }
    if (!m_activeTerminal.isEmpty())
        return m_activeTerminal;
    return std::nullopt;
}

void RightSidebar::updateStrip()
{
    // The hook, when set, replaces the panel's own choice entirely: if it returns nothing the
    // strip is hidden, with no second attempt through stripConnection.
    const auto connection = m_hooks.stripConnection ? m_hooks.stripConnection() : stripConnection();
    m_strip->setVisible(connection.has_value());
    if (!connection)
        return;
    const bool connected = connection->status == ConnectionState::CONNECTED;
    m_stripDot->setProperty("connected", connected);
    // Qt evaluates style sheet rules on dynamic properties when a widget is polished, so a changed
    // property shows only after this pair of calls. The same is done wherever a property is set
    // below.
    m_stripDot->style()->unpolish(m_stripDot);
    m_stripDot->style()->polish(m_stripDot);
    const QString kicker = m_context.t(QStringLiteral("aiOpsKicker"));
    // A lost connection reads as title, subtitle and the word for disconnected, parted by dots; a
    // live one ends after the subtitle.
    QString text = connectionTitle(*connection) + QStringLiteral(" · ") + connectionSubtitle(*connection);
    if (!connected)
        text += QStringLiteral(" · ") + m_context.t(QStringLiteral("disconnected"));
    m_stripKicker->setText(kicker);
    m_stripText->setFullText(text);
    // One name for the whole strip, as it reads.
    m_stripText->setAccessibleName(kicker + QStringLiteral("  ") + text);
}

// Chooses between the empty page and the list. The empty page has two texts: an invitation to
// start when there is no session, and the tagline when a session exists but holds no messages.
void RightSidebar::updateArea()
{
    const ChatSession *session = m_store->currentSession();
    if (!session || session->messages.isEmpty()) {
        m_emptyHeading->setText(
            session ? QStringLiteral("Corvane AI") : m_context.t(QStringLiteral("startChat")));
        m_emptyText->setText(session ? m_context.t(QStringLiteral("aiTagline"))
                                     : m_context.t(QStringLiteral("startChatDesc")));
        m_area->setCurrentWidget(m_empty);
    } else {
        m_area->setCurrentWidget(m_list);
    }
    // Only the session the run streams into is thinking, not whichever one is on screen.
    const bool thinking = session && m_runs->runningSessionId() == session->id && !session->messages.isEmpty()
        && session->messages.last().role != QLatin1String("assistant");
    // The dots therefore show from the user's message until an assistant message becomes the last
    // one.
    m_list->setThinking(thinking);
}

// Works out the state of the composer and its toolbar from scratch, so callers change their own
// state first and then call this. It runs on each edit and should stay cheap.
void RightSidebar::updateControls()
{
    const bool busy = isBusy();
    const bool streaming = m_runs->isStreaming();
    const bool agent = m_store->currentAgentId().has_value();
    const ChatSession *session = m_store->currentSession();

    m_editor->setReadOnly(busy);
    m_editor->setProperty("busy", busy);
    m_editor->style()->unpolish(m_editor);
    m_editor->style()->polish(m_editor);

    if (streaming) {
        m_send->setText(m_context.t(QStringLiteral("stop")));
        m_send->setToolTip(m_context.t(QStringLiteral("stop")));
        m_send->setProperty("role", QStringLiteral("danger"));
        // Stop has to work while the panel is busy, so it ignores the text and the agent.
        m_send->setEnabled(true);
    } else {
        // Spaces alone don't count as text, but a pasted image is enough to send without any.
        const bool hasText = !m_editor->messageText().trimmed().isEmpty() || !m_pastedImages.isEmpty();
        m_send->setText(m_context.t(QStringLiteral("send")));
        m_send->setToolTip(
            busy ? m_context.t(QStringLiteral("waitForCurrentTask")) : m_context.t(QStringLiteral("send")));
        m_send->setProperty("role", QStringLiteral("primary"));
        m_send->setEnabled(hasText && agent && !busy);
    }
    m_send->setAccessibleName(m_send->text());
    m_send->style()->unpolish(m_send);
    m_send->style()->polish(m_send);

    // A session without messages already is a new chat, so another can't be started from it.
    const bool canNew = agent && session && !session->messages.isEmpty() && !busy && !m_creatingChat;
    m_newChat->setEnabled(canNew);
    m_newChat->setToolTip(
        m_context.t(canNew ? QStringLiteral("newChat") : QStringLiteral("newChatDisabledEmpty")));
    m_newChat->setAccessibleName(m_context.t(QStringLiteral("newChat")));

    const int usage = m_hooks.contextUsage ? m_hooks.contextUsage() : 0;
    // The last percent sign has no digit after it, so arg leaves it as it is: a usage of 42 ends
    // in "42%".
    m_usage->setText(QStringLiteral("%1 %2%").arg(m_context.t(QStringLiteral("contextUsage"))).arg(usage));
    m_usage->setToolTip(m_hooks.contextUsageTitle ? m_hooks.contextUsageTitle() : QString());
    m_usage->setAccessibleName(m_usage->text());
    // 64 gives no level, 65 to 84 give "raised", and 85 or more give "high".
    const QString level = usage >= 85 ? QStringLiteral("high")
        : usage >= 65                 ? QStringLiteral("raised")
                                      : QString();
    // The chip is restyled only when the level changes, not on each keystroke. At the start the
    // unset property reads as an empty string, which equals the lowest level.
    if (m_usage->property("level").toString() != level) {
        m_usage->setProperty("level", level);
        m_usage->style()->unpolish(m_usage);
        m_usage->style()->polish(m_usage);
    }
    m_status->setFullText(m_statusText);
    m_status->setVisible(!m_statusText.isEmpty());
    m_status->setProperty("role", m_runs->isDeploying() ? QStringLiteral("accent") : QStringLiteral("dim"));
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    updatePlaceholder();
}

void RightSidebar::updatePlaceholder()
{
    // With images attached there may be nothing left to ask, so no hint is shown.
    if (!m_pastedImages.isEmpty()) {
        m_editor->setPlaceholderText(QString());
        return;
    }
    if (m_sendOnEnter)
        m_editor->setPlaceholderText(m_context.t(QStringLiteral("askPlaceholderCtrl")));
    else
        m_editor->setPlaceholderText(m_context.t(QStringLiteral("askPlaceholderMode"),
            { { QStringLiteral("key"), QStringLiteral("Ctrl + Enter") } }));
}

// Stores the choice as the words the constructor reads back. Without storage it lasts as long as
// the panel.
void RightSidebar::setSendOnEnter(bool on)
{
    m_sendOnEnter = on;
    m_editor->setSendOnEnter(on);
    if (m_storage)
        m_storage->setItem(
            QString::fromLatin1(kSendOnEnterKey), on ? QStringLiteral("true") : QStringLiteral("false"));
    retranslate();
}

// Brings the store up to date with the editor. The timer calls it after a pause and send calls it
// directly, so the timer is stopped to avoid a second write.
void RightSidebar::flushInput()
{
    m_inputSync.stop();
    m_pendingInput = false;
    m_store->setInputText(m_editor->messageText());
}

void RightSidebar::setActiveTerminalSessionId(const QString &sessionId)
{
    // Setting the same id again emits nothing, so listeners hear of real changes only.
    if (m_activeTerminal == sessionId)
        return;
    m_activeTerminal = sessionId;
    emit activeTerminalSessionChanged();
}

// The controls are updated before the signal, so listeners find Send and the placeholder already
// matching the new images.
void RightSidebar::setPastedImages(const QList<Json> &images)
{
    m_pastedImages = images;
    updateControls();
    emit pastedImagesChanged();
}

void RightSidebar::addComposerRow(QWidget *row)
{
    m_composerRows->addWidget(row);
}

// The text is kept in a member and drawn by updateControls, which hides the line when the text is
// empty.
void RightSidebar::setStatusText(const QString &text)
{
    m_statusText = text;
    updateControls();
}

void RightSidebar::setDeploying(bool deploying)
{
    m_runs->setDeploying(deploying);
}

// Does nothing while busy, without an agent, or with neither text nor images. The composer isn't
// emptied here but in onDraftTaken, so a message that the controller doesn't take stays in the
// editor.
Task<void> RightSidebar::send()
{
    if (isBusy() || !m_store->currentAgentId() || !m_editor)
        co_return;
    // The last keystrokes may still be waiting for the input timer, so the store is brought up to
    // date before the run starts.
    flushInput();
    const QString typed = m_editor->messageText().trimmed();
    if (typed.isEmpty() && m_pastedImages.isEmpty())
        co_return;
    co_await m_runs->send(typed, m_pastedImages);
}

// The fallback is used only when the composer is empty; text or images already there are sent
// instead. It is taken by value because a coroutine can run on after the caller's string is gone.
Task<void> RightSidebar::sendWithFallback(QString fallbackText)
{
    if (m_editor && !isBusy() && m_editor->messageText().trimmed().isEmpty() && m_pastedImages.isEmpty()) {
        m_editor->setPlainText(fallbackText);
        m_store->setInputText(fallbackText);
    }
    co_await send();
}

void RightSidebar::onDraftTaken()
{
    // The message is in the chat: the composer starts empty, and what was attached to
    // it has gone with it.
    m_editor->blockSignals(true);
    // With signals blocked, clearing doesn't reach the textChanged handler, which would start the
    // input timer again.
    m_editor->clear();
    // Undo must not bring the sent text back into the editor.
    m_editor->document()->clearUndoRedoStacks();
    m_editor->blockSignals(false);
    m_pendingInput = false;
    m_inputSync.stop();
    m_pastedImages.clear();
    m_extraContext.clear();
    emit pastedImagesChanged();
    // Sending returns the view to the end and resumes following, even if the user had scrolled up.
    m_list->scrollToEnd();
    updateControls();
}

void RightSidebar::onRunFinished()
{
    // Changes still waiting for the view timer are shown first, so listeners to runFinished find
    // the final text in the list.
    flushMessageUpdates();
    updateControls();
    emit runFinished();
}

// The controller is told first, then the attached images are dropped. Text in the editor isn't
// touched here.
void RightSidebar::onSessionExpired()
{
    m_runs->onSessionExpired();
    m_pastedImages.clear();
    emit pastedImagesChanged();
    updateControls();
}

void RightSidebar::newChat()
{
    const auto agent = m_store->currentAgentId();
    if (!agent || m_creatingChat || isBusy())
        return;
    // The flag stays set while the store creates the conversation. Store signals raised meanwhile
    // lead back to updateControls, which keeps the button disabled, and a nested call returns
    // early.
    m_creatingChat = true;
    updateControls();
    m_store->newConversation(*agent);
    m_creatingChat = false;
    updateControls();
    m_editor->setFocus();
}

// Loads the sessions, fills the menu with the newest first and opens it above the button. A
// session is loaded in full only when its entry is picked.
Task<void> RightSidebar::openHistory()
{
    // The panel may be destroyed while the sessions load, so no member is used after the wait
    // until this pointer has been tested.
    QPointer<RightSidebar> self(this);
    co_await m_store->loadChatSessions();
    if (!self)
        co_return;
    m_historyMenu->clear();
    // Pointers are sorted, so the sessions and their messages aren't copied.
    QList<const ChatSession *> sessions;
    for (const ChatSession &s : m_store->sessions())
        sessions.append(&s);
    // A session that was never updated is placed by its creation time. The stable sort keeps the
    // store's order for equal times.
    auto when = [](const ChatSession *s) { return s->updatedAt.value_or(s->createdAt); };
    std::stable_sort(sessions.begin(), sessions.end(),
        [&when](const ChatSession *a, const ChatSession *b) { return when(a) > when(b); });
    if (sessions.isEmpty()) {
        m_historyMenu->addAction(m_context.t(QStringLiteral("noHistory")))->setEnabled(false);
    }
    const QLocale locale = m_language && m_language->language() == QLatin1String(LanguageStore::kChinese)
        ? QLocale(QLocale::Chinese, QLocale::China)
        : QLocale(QLocale::English, QLocale::UnitedStates);
    for (const ChatSession *s : sessions) {
        // This title stands unless the session has a first user message whose text, without the
        // server context and with its white space folded, isn't empty. Later user messages aren't
        // looked at.
        QString title = sessionTitle(*s, AgentTexts { m_language, {} });
        for (const AgentMessage &m : s->messages) {
            if (m.role == QLatin1String("user")) {
                const QString text = stripServerContext(m.content).simplified();
                if (!text.isEmpty())
                    title = text;
                break;
            }
        }
        // A title of 48 characters stays whole; one of 60 becomes its first 47 and an ellipsis, 48
        // again. The mark for the current session is added afterwards, so it can't be cut off.
        if (title.size() > 48)
            title = title.left(47) + QStringLiteral("…");
        QString right = locale.toString(QDateTime::fromMSecsSinceEpoch(when(s)), QLocale::ShortFormat);
        if (s->messageCount)
            right += QStringLiteral(" · %1").arg(*s->messageCount);
        const bool current = m_store->currentSessionId() == s->id;
        if (current)
            title += QStringLiteral("  [") + m_context.t(QStringLiteral("historyCurrent")) + QLatin1Char(']');
        // QMenu sets what follows a tab in the column for shortcuts, which lines up the dates and
        // counts on the right.
        QAction *row = m_historyMenu->addAction(title + QLatin1Char('\t') + right);
        row->setCheckable(true);
        row->setChecked(current);
        row->setData(s->id);
        // The id is copied into the handler, because the session pointer is meant for this
        // function only and the menu stays open after it returns.
        connect(row, &QAction::triggered, this, [this, id = s->id] {
            m_store->loadSessionMessages(id).detach();
            // Turns following on again, so the list goes to its end as the loaded messages are
            // laid out.
            m_list->scrollToEnd();
        });
    }
    // The menu's right edge meets the button's right edge and its bottom the button's top. With a
    // button 90 wide and a menu of 300 by 400, it opens 210 to the left and 400 up.
    m_historyMenu->popup(
        m_history->mapToGlobal(QPoint(m_history->width() - m_historyMenu->sizeHint().width(), 0)
            - QPoint(0, m_historyMenu->sizeHint().height())));
}

// Resets of other sessions are ignored; their messages are read from the store when they become
// current.
void RightSidebar::onMessagesReset(const QString &sessionId)
{
    if (m_store->currentSessionId() != sessionId)
        return;
    // The whole list is about to be built from the store's current state, so single updates still
    // waiting are no longer needed.
    m_dirtyMessages.clear();
    updateArea();
    if (const ChatSession *session = m_store->currentSession())
        m_list->setMessages(session->messages);
    updateControls();
}

void RightSidebar::onMessageAdded(const QString &sessionId, const QString &messageId)
{
    if (m_store->currentSessionId() != sessionId)
        return;
    const ChatSession *session = m_store->currentSession();
    // The first message of a session also brings the list to the front in place of the empty page.
    updateArea();
    // Searched from the end, where a new message normally sits.
    for (auto it = session->messages.crbegin(); it != session->messages.crend(); ++it) {
        if (it->id == messageId) {
            m_list->appendMessage(*it);
            break;
        }
    }
    updateControls();
}

void RightSidebar::onMessageChanged(const QString &sessionId, const QString &messageId)
{
    if (m_store->currentSessionId() != sessionId)
        return;
    // Only the id is kept, and once: ten changes before the next flush cost one update, which
    // shows the newest state.
    if (!m_dirtyMessages.contains(messageId))
        m_dirtyMessages.append(messageId);
    // A stream may update a message thousands of times a second; the screen shows at
    // most one state per frame.
    if (!m_viewSync.isActive())
        m_viewSync.start();
}

void RightSidebar::flushMessageUpdates()
{
    m_viewSync.stop();
    // The ids are taken out before the widgets are touched, so a change reported meanwhile goes
    // into the next round. An id that isn't in the current session finds no match and is dropped.
    const QStringList dirty = std::exchange(m_dirtyMessages, {});
    const ChatSession *session = m_store->currentSession();
    if (!session)
        return;
    // The measured time sets the next interval. Updates that took 30 ms ask for 60 ms, held
    // between kViewSyncMs and eight times that value.
    QElapsedTimer cost;
    cost.start();
    for (const QString &id : dirty) {
        for (auto it = session->messages.crbegin(); it != session->messages.crend(); ++it) {
            if (it->id == id) {
                m_list->updateMessage(*it);
                break;
            }
        }
    }
    // When showing the stream costs more than a frame (a slow machine, a busy one), the
    // screen is brought up to date less often, so reading the stream keeps most of the
    // time and the answer is complete sooner.
    m_viewSync.setInterval(std::clamp(int(2 * cost.elapsed()), kViewSyncMs, 8 * kViewSyncMs));
}

// Reads the clipboard back after writing, so the caller learns whether the text really arrived.
// False means there is no clipboard or it holds something else.
bool RightSidebar::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}

} // namespace corvane::agent
