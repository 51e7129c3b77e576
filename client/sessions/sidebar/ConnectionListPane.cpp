/*
 * Joins the connection store, the filtered list model and the row view into one pane with search,
 * group filter, error line and inline group editor. Input goes from the widgets to the model or
 * the store, and their signals come back to refreshState, refreshGroups and placeGroupEditor,
 * which work out the display anew from current state. The group editor is tied to a connection id,
 * not a row, so it can follow its row through scrolling and resets. One timer drives both the
 * loading and the deletion spinner, and stops itself when neither is needed. Deletion runs as a
 * coroutine that may outlive the pane.
 */
#include "ConnectionListPane.h"

#include "ConnectionFilter.h"
#include "ConnectionListModel.h"
#include "ConnectionListView.h"
#include "ConnectionRowDelegate.h"
#include "SidebarIcons.h"

#include "client/core/async/Task.h"
#include "client/core/connections/ConnectionStore.h"
#include "client/core/dialogs/Dialogs.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

using Part = ConnectionRowDelegate::Part;

namespace {

// The group filter's drop-down arrow: a thin chevron in the theme's dim text colour.
// Once a style sheet styles the drop-down, the style draws no arrow of its own, and a
// style-sheet arrow can only be an image file per theme.
class GroupCombo : public QComboBox
{
public:
    using QComboBox::QComboBox;
    void setArrowColor(const QColor &color)
    {
        m_arrow = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints the box and its text first; the chevron then goes on top.
        QComboBox::paintEvent(event);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // The style says where the arrow area lies, so the chevron follows the width that restyle
        // sets for the drop-down.
        const QRect box
            = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
        const QPointF c = QRectF(box).center();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(isEnabled() ? m_arrow : m_arrow.darker(140), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // Eight pixels wide and four high around the centre: for a centre of (10, 10) the points
        // are (6, 8), (10, 12) and (14, 8).
        const QPointF chevron[] = { c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2) };
        painter.drawPolyline(chevron, 3);
    }

private:
    QColor m_arrow { Qt::gray };
};

// Takes focus by Tab and by click. The button comes without an icon or a name; restyle and
// retranslate supply them.
QToolButton *iconButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(14, 14));
    return button;
}

// Escape in the group field closes the editor without a change.
class EscapeFilter : public QObject
{
public:
    EscapeFilter(std::function<void()> onEscape, QObject *parent)
        : QObject(parent)
        , m_onEscape(std::move(onEscape))
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning true uses up the key press, so neither the field nor a parent widget acts on
        // the same Escape.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_onEscape();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onEscape;
};

} // namespace

// Builds the widgets without texts or icons, connects them, and lets the three calls at the end
// fill everything in. Those calls touch nearly every member, so they must stay after the last
// widget is created.
ConnectionListPane::ConnectionListPane(
    ConnectionStore *store, LanguageStore *language, ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_language(language)
    , m_theme(theme)
    , m_model(new ConnectionListModel(store, language, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Search and group filter.
    m_filters = new QWidget(this);
    auto *filters = new QHBoxLayout(m_filters);
    filters->setContentsMargins(10, 0, 10, 0);
    filters->setSpacing(6);
    m_search = new QLineEdit(m_filters);
    m_search->setClearButtonEnabled(true);
    m_search->setObjectName(QStringLiteral("connectionSearch"));
    m_groups = new GroupCombo(m_filters);
    m_groups->setObjectName(QStringLiteral("groupFilter"));
    // The width follows the minimum length of six characters and not the longest entry, so a long
    // group name cannot squeeze the search field.
    m_groups->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_groups->setMinimumContentsLength(6);
    filters->addWidget(m_search, 3);
    filters->addWidget(m_groups, 2);
    layout->addWidget(m_filters);

    // The registry's error, dismissible.
    m_errorLine = new QWidget(this);
    m_errorLine->setObjectName(QStringLiteral("sidebarError"));
    auto *error = new QHBoxLayout(m_errorLine);
    error->setContentsMargins(12, 0, 6, 0);
    m_errorText = new QLabel(m_errorLine);
    m_errorText->setProperty("role", QStringLiteral("danger"));
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorClose = iconButton(m_errorLine);
    error->addWidget(m_errorText, 1);
    error->addWidget(m_errorClose, 0, Qt::AlignTop);
    layout->addWidget(m_errorLine);

    // Loading, empty, list.
    m_pages = new QStackedWidget(this);
    auto *loading = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    m_loadingSpinner = new QLabel(loading);
    m_loadingSpinner->setAlignment(Qt::AlignCenter);
    m_loadingText = new QLabel(loading);
    m_loadingText->setAlignment(Qt::AlignCenter);
    m_loadingText->setProperty("role", QStringLiteral("dim"));
    loadingLayout->addWidget(m_loadingSpinner);
    loadingLayout->addWidget(m_loadingText);
    loadingLayout->addStretch(2);
    // Pages are addressed by the order they are added: 0 loading, 1 empty, 2 list. refreshState
    // and the spinner timer rely on these numbers.
    m_pages->addWidget(loading);

    auto *empty = new QWidget(m_pages);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    m_emptyTitle = new QLabel(empty);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setProperty("role", QStringLiteral("heading"));
    m_emptyHint = new QLabel(empty);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setProperty("role", QStringLiteral("dim"));
    emptyLayout->addWidget(m_emptyTitle);
    emptyLayout->addWidget(m_emptyHint);
    emptyLayout->addStretch(2);
    m_pages->addWidget(empty);

    auto *listPage = new QWidget(m_pages);
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new ConnectionListView(language, listPage);
    m_view->setObjectName(QStringLiteral("connectionList"));
    m_delegate = new ConnectionRowDelegate(theme, language, m_view);
    m_view->setItemDelegate(m_delegate);
    m_view->setModel(m_model);
    m_noMatch = new QLabel(listPage);
    m_noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_noMatch->setProperty("role", QStringLiteral("dim"));
    m_noMatch->setContentsMargins(0, 24, 0, 0);
    // The list and the notice share this page. refreshState shows one and hides the other, and the
    // hidden one takes up no space.
    listLayout->addWidget(m_view, 1);
    listLayout->addWidget(m_noMatch, 1);
    m_pages->addWidget(listPage);
    layout->addWidget(m_pages, 1);

    // Inline group editor, placed over a row's group line.
    m_groupEditor = new QWidget(m_view->viewport());
    m_groupEditor->setObjectName(QStringLiteral("groupEditor"));
    auto *editor = new QHBoxLayout(m_groupEditor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(2);
    m_groupField = new QLineEdit(m_groupEditor);
    m_groupField->setObjectName(QStringLiteral("groupEditorField"));
    m_groupSave = iconButton(m_groupEditor);
    m_groupCancel = iconButton(m_groupEditor);
    editor->addWidget(m_groupField, 1);
    editor->addWidget(m_groupSave);
    editor->addWidget(m_groupCancel);
    m_groupEditor->hide();
    m_groupField->installEventFilter(new EscapeFilter([this] { closeGroupEditor(); }, this));

    m_spinner = new QTimer(this);
    // At 18 degrees every 40 ms a full turn takes 20 ticks, or 800 ms.
    m_spinner->setInterval(40);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = std::fmod(m_spinnerAngle + 18, 360);
        m_delegate->setSpinnerAngle(m_spinnerAngle);
        // The connection being deleted may be hidden by the filter and then has no row to repaint.
        if (auto id = m_model->deleting(); id && m_model->rowOf(*id) >= 0)
            m_view->viewport()->update(m_view->visualRect(m_model->index(m_model->rowOf(*id))));
        if (m_pages->currentIndex() == 0)
            m_loadingSpinner->setPixmap(sidebar::glyphIcon(
                sidebar::Glyph::Spinner, QColor(m_theme->colors().accent), 24, m_spinnerAngle)
                                            .pixmap(24, 24));
        // The timer stops here and nowhere else. Code that needs the animation just starts it, as
        // refreshState and removeConnection do.
        if (!m_model->deleting() && m_pages->currentIndex() != 0)
            m_spinner->stop();
    });

    // Wiring.
    connect(m_search, &QLineEdit::textChanged, m_model, &ConnectionListModel::setSearchText);
    // Qt emits activated for a choice by the user, not for setCurrentIndex, so refilling the box
    // does not set the filter again. The item data carries the key, while the item text is
    // translated.
    connect(m_groups, &QComboBox::activated, this,
        [this](int index) { m_model->setGroupFilter(m_groups->itemData(index).toString()); });
    connect(m_errorClose, &QToolButton::clicked, store, &ConnectionStore::clearError);
    connect(m_view, &ConnectionListView::rowActivated, this, &ConnectionListPane::activate);
    connect(m_view, &ConnectionListView::partActivated, this, [this](const QString &id, Part part) {
        switch (part) {
        case Part::Edit:
            emit editConnectionRequested(id);
            break;
        case Part::Delete:
            removeConnection(id);
            break;
        case Part::Details:
            m_model->setExpanded(id, !m_model->isExpanded(id));
            break;
        case Part::EditGroup:
            editGroup(id);
            break;
        case Part::None:
            break;
        }
    });
    connect(m_groupField, &QLineEdit::returnPressed, this, &ConnectionListPane::saveGroup);
    connect(m_groupSave, &QToolButton::clicked, this, &ConnectionListPane::saveGroup);
    connect(m_groupCancel, &QToolButton::clicked, this, &ConnectionListPane::closeGroupEditor);
    // The editor is a separate widget above the rows and does not scroll with them, so it is
    // placed again on each scroll step.
    connect(
        m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ConnectionListPane::placeGroupEditor);
    // After a reset the edited row may have a new number or be gone. The editor follows it or
    // closes, and then the page and the no-match notice are chosen from the new row count.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        placeGroupEditor();
        refreshState();
    });
    connect(m_model, &ConnectionListModel::groupsChanged, this, &ConnectionListPane::refreshGroups);
    connect(m_model, &ConnectionListModel::groupFilterChanged, this, &ConnectionListPane::refreshGroups);
    connect(store, &ConnectionStore::loadingChanged, this, &ConnectionListPane::refreshState);
    connect(store, &ConnectionStore::errorChanged, this, &ConnectionListPane::refreshState);
    connect(language, &LanguageStore::languageChanged, this, &ConnectionListPane::retranslate);
    connect(theme, &ThemeStore::themeChanged, this, &ConnectionListPane::restyle);

    // Each pair begins with the widget that ended the one before, which is what links them into a
    // single chain.
    setTabOrder(m_search, m_groups);
    setTabOrder(m_groups, m_errorClose);
    setTabOrder(m_errorClose, m_view);
    retranslate();
    restyle();
    refreshState();
}

void ConnectionListPane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The delegate paints the rows, so they are repainted explicitly when the style changes.
    if (event->type() == QEvent::StyleChange)
        m_view->viewport()->update();
}

void ConnectionListPane::retranslate()
{
    auto t = [this](const char *key) { return m_language->t(QLatin1String(key)); };
    m_search->setPlaceholderText(t("connectionsSearchPlaceholder"));
    m_search->setAccessibleName(t("connectionsSearchPlaceholder"));
    m_groups->setAccessibleName(t("groupLabel"));
    m_groups->setToolTip(t("groupLabel"));
    m_errorClose->setAccessibleName(t("dismissError"));
    m_errorClose->setToolTip(t("dismissError"));
    m_loadingText->setText(t("loadingConnectionList"));
    m_emptyTitle->setText(t("noSshConnections"));
    m_emptyHint->setText(t("addServerPrompt"));
    m_noMatch->setText(t("noMatchingConnections"));
    m_view->setAccessibleName(t("hostInventory"));
    // An empty field means the default group, so the placeholder names what saving it would give.
    m_groupField->setPlaceholderText(t("defaultGroup"));
    m_groupField->setAccessibleName(t("editGroup"));
    m_groupSave->setAccessibleName(t("save"));
    m_groupSave->setToolTip(t("save"));
    m_groupCancel->setAccessibleName(t("cancel"));
    m_groupCancel->setToolTip(t("cancel"));
    // The combo box entries hold translated text and must be built again in the new language.
    refreshGroups();
    m_view->viewport()->update();
}

void ConnectionListPane::restyle()
{
    const Palette &c = m_theme->colors();
    // The pane sits on the sidebar's panel colour, whatever the stack around it paints.
    // No separator beside the group filter's arrow: the box is a filter, not a form field.
    setStyleSheet(QStringLiteral("QStackedWidget, QStackedWidget > QWidget { background: transparent; }"
                                 "QComboBox::drop-down { border: none; width: 20px; }"));
    // The cast relies on the constructor creating a GroupCombo; changing the type there breaks
    // this line.
    static_cast<GroupCombo *>(m_groups)->setArrowColor(QColor(c.textDim));
    // An icon is drawn in a fixed colour, so a theme change needs new ones.
    m_errorClose->setIcon(sidebar::glyphIcon(sidebar::Glyph::Close, QColor(c.red), 14));
    m_groupSave->setIcon(sidebar::glyphIcon(sidebar::Glyph::Check, QColor(c.green), 14));
    m_groupCancel->setIcon(sidebar::glyphIcon(sidebar::Glyph::Close, QColor(c.textDim), 14));
    m_view->viewport()->update();
}

// Refills the group box from the model and selects the model's filter again. The model owns the
// choice and the box just mirrors it.
void ConnectionListPane::refreshGroups()
{
    const QString filter = m_model->groupFilter();
    // Clearing and refilling moves the current index several times; blocking keeps those passing
    // values from listeners.
    m_groups->blockSignals(true);
    m_groups->clear();
    m_groups->addItem(m_language->t(QStringLiteral("allGroups")), QString::fromLatin1(sidebar::kAllGroups));
    QStringList keys = m_model->groupKeys();
    // The last connection of the filtered group may have left it. The group stays listed so that
    // the box still names the filter that is in force.
    if (filter != QLatin1String(sidebar::kAllGroups) && !keys.contains(filter))
        keys.append(filter);
    for (const auto &key : std::as_const(keys))
        m_groups->addItem(sidebar::groupDisplay(key, *m_language), key);
    // findData gives -1 when nothing matches, and qMax turns that into entry 0, all groups.
    m_groups->setCurrentIndex(qMax(0, m_groups->findData(filter)));
    m_groups->blockSignals(false);
}

// Works out visibility from the store and the model each time and remembers nothing, so it can be
// called from any signal and in any order.
void ConnectionListPane::refreshState()
{
    const bool any = !m_store->connections().isEmpty();
    m_filters->setVisible(any);
    const auto error = m_store->error();
    m_errorLine->setVisible(error && any);
    m_errorText->setText(error.value_or(QString()));
    // Existing records win over loading: a reload keeps the list on screen, and the loading page
    // appears only while there is nothing to show.
    int page = 2;
    if (!any)
        page = m_store->loading() ? 0 : 1;
    m_pages->setCurrentIndex(page);
    // Starting a running QTimer restarts its interval, so frequent calls could hold the animation
    // back.
    if (page == 0 && !m_spinner->isActive())
        m_spinner->start();
    // Records exist but the filter hides them all, which is a different case from the empty
    // registry on page 1.
    const bool noMatch = any && m_model->rowCount() == 0;
    m_view->setVisible(!noMatch);
    m_noMatch->setVisible(noMatch);
}

void ConnectionListPane::activate(const QString &id)
{
    const Connection *connection = m_store->find(id);
    if (!connection)
        return;
    // Copied before the selection and the signal, because their handlers may change the record or
    // the list the pointer leads into.
    const ConnectionState state = connection->status;
    m_store->selectConnection(id);
    emit openTerminalRequested(id);
    // A connection that is up or on its way is just shown, not started a second time. The task is
    // detached, so this method returns without waiting for the result.
    if (state != ConnectionState::CONNECTED && state != ConnectionState::CONNECTING)
        m_store->connect(id).detach();
}

void ConnectionListPane::removeConnection(const QString &id)
{
    // One at a time, as the row spinner shows; one question at a time too.
    if (m_model->deleting() || m_confirmingDelete)
        return;
    const Connection *connection = m_store->find(id);
    if (!connection)
        return;
    // Deleting loses the profile and its saved secret for good, and a mis-click on the
    // small icon (or Delete on a selected row) is easy: ask first.
    const bool live = connection->status == ConnectionState::CONNECTED
        || connection->status == ConnectionState::CONNECTING;
    // A connection without a name is shown by its host, so the question still says what will be
    // deleted.
    const QString name = connection->name.isEmpty() ? connection->host : connection->name;
    ConfirmRequest request;
    request.title = m_language->t(QStringLiteral("deleteConnection"));
    request.message
        = m_language->t(QString::fromLatin1(live ? "deleteConnectedConfirmMessage" : "deleteConfirmMessage"),
            { { QStringLiteral("name"), name } });
    request.acceptText = m_language->t(QStringLiteral("delete"));
    request.destructive = true;
    // Set only if a question will really be asked. Without dialogs nothing would clear the flag,
    // and later deletions would be refused.
    m_confirmingDelete = m_dialogs != nullptr;
    // The lambda captures nothing and takes all it needs as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda object, which is gone once this
    // statement ends, while the coroutine may still be waiting.
    [](QPointer<ConnectionListPane> self, ConnectionStore *store, Dialogs *dialogs, ConfirmRequest request,
        QString id) -> Task<void> {
        if (dialogs) {
            const bool confirmed = co_await dialogs->confirm(request);
            // The pane may be destroyed while the question is open; the QPointer is then null and
            // no member may be touched.
            if (!self)
                co_return;
            self->m_confirmingDelete = false;
            // Things may have changed during the wait, so the conditions are checked again: the
            // record may already be gone or another deletion may be running.
            if (!confirmed || self->m_model->deleting() || !store->find(id))
                co_return;
        }
        self->m_model->setDeleting(id);
        self->m_spinner->start();
        co_await store->removeConnection(id);
        // The removal is a second wait, so the pane is checked again. Clearing the id also lets
        // the timer stop at its next tick.
        if (self)
            self->m_model->setDeleting(std::nullopt);
    }(this, m_store, m_dialogs, std::move(request), id)
                           .detach();
}

void ConnectionListPane::editGroup(const QString &id)
{
    const Connection *connection = m_store->find(id);
    // A connection hidden by the filter has no row to place the editor on.
    if (!connection || m_model->rowOf(id) < 0)
        return;
    // Must be set before placeGroupEditor, which finds the row through it.
    m_groupEditId = id;
    const QString key = sidebar::groupKey(connection->group);
    // The default group appears as an empty field, so the internal key is not shown as if it were
    // a name the user typed.
    m_groupField->setText(key == QLatin1String(kDefaultGroup) ? QString() : key);
    placeGroupEditor();
    m_groupEditor->show();
    m_groupField->setFocus();
    m_groupField->selectAll();
}

// Moves the editor to its connection's current row, or closes it when that row no longer exists.
// With no edit in progress it does nothing, so the scroll and reset handlers can call it freely.
void ConnectionListPane::placeGroupEditor()
{
    const int row = m_groupEditId ? m_model->rowOf(*m_groupEditId) : -1;
    if (row < 0) {
        if (m_groupEditor->isVisible())
            closeGroupEditor();
        return;
    }
    // The delegate knows the edited row by number, which can change after a reset, so it is told
    // again at each placement.
    m_delegate->setEditingGroupRow(row);
    // visualRect is in viewport coordinates, and the editor is a child of the viewport, so the
    // rectangle needs no conversion.
    const QRect rect = ConnectionRowDelegate::layout(m_view->visualRect(m_model->index(row))).groupLine;
    // Slightly larger than the text line to make room for the field's frame: a 100 by 16 line at
    // (10, 20) gives a 104 by 22 editor at (6, 17).
    m_groupEditor->setGeometry(rect.adjusted(-4, -3, 0, 3));
    m_view->viewport()->update();
}

void ConnectionListPane::saveGroup()
{
    if (!m_groupEditId)
        return;
    // A copy, because closeGroupEditor resets the optional before the id is used for the store.
    const QString id = *m_groupEditId;
    const Connection *connection = m_store->find(id);
    // The old key is taken before the store changes the group. After that the pointer is only
    // tested for null, and the record is looked up anew.
    const QString oldKey = connection ? sidebar::groupKey(connection->group) : QString();
    const QString typed = m_groupField->text().trimmed();
    // Closed before the store is changed, so a model reset caused by the new group finds no editor
    // to move. The typed text has been read by then.
    closeGroupEditor();
    m_store->setConnectionGroup(id, typed);
    // A filter showing the old group follows the connection to its new one.
    if (connection && m_model->groupFilter() == oldKey)
        if (const Connection *updated = m_store->find(id))
            m_model->setGroupFilter(sidebar::groupKey(updated->group));
}

void ConnectionListPane::closeGroupEditor()
{
    // Asked before hiding, since Qt takes the focus away from a widget that is hidden.
    const bool hadFocus = m_groupEditor->isAncestorOf(QApplication::focusWidget());
    m_groupEditId.reset();
    // No row has the number -1, so the delegate treats none as being edited.
    m_delegate->setEditingGroupRow(-1);
    m_groupEditor->hide();
    m_view->viewport()->update();
    // Returns the keyboard to the list after Save, Cancel or Escape, but leaves the focus alone if
    // the user had already moved elsewhere.
    if (hadFocus)
        m_view->setFocus();
}

} // namespace corvane
