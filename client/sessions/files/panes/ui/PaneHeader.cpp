/*
 * Shows which connection and path a pane is on, and reports the user's choices as signals without
 * acting on them. A picked connection, clicked crumb or entered path is only emitted; the shown
 * state changes when the owner calls setConnection() or setCrumbs(). The selector is refilled
 * whenever the connection store changes. Language and theme changes rebuild the crumb buttons,
 * since texts, icons and colours are fixed when a button is made.
 */
#include "PaneHeader.h"

#include "FileIcons.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"
#include "client/core/prefs/ThemeStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::files {

// m_crumbRow is constructed on m_crumbHolder, and members are initialised in declaration order, so
// the holder has to be declared first. The holder has no parent until setWidget() hands it to the
// scroll area.
PaneHeader::PaneHeader(
    Mode mode, ConnectionStore *connections, LanguageStore *language, ThemeStore *theme, QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_connections(connections)
    , m_language(language)
    , m_theme(theme)
    , m_selector(new QComboBox(this))
    , m_crumbArea(new QScrollArea(this))
    , m_crumbHolder(new QWidget)
    , m_crumbRow(new QHBoxLayout(m_crumbHolder))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 14, 6); // the sidebar's resize handle covers the right edge
    column->setSpacing(6);
    m_selector->setObjectName(QStringLiteral("connectionSelector"));
    m_selector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_selector->setMinimumContentsLength(12);
    column->addWidget(m_selector);

    m_crumbRow->setContentsMargins(0, 0, 0, 0);
    m_crumbRow->setSpacing(0);
    // This stretch must stay the last item: it pushes the crumbs to the left, and setCrumbs()
    // inserts in front of it and removes everything before it.
    m_crumbRow->addStretch();
    m_crumbArea->setWidget(m_crumbHolder);
    m_crumbArea->setWidgetResizable(true);
    m_crumbArea->setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still hold the scroll position, which setCrumbs() sets through the
    // horizontal one.
    m_crumbArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbArea->setFixedHeight(26);
    m_crumbArea->setObjectName(QStringLiteral("breadcrumb"));
    column->addWidget(m_crumbArea);

    // The path field exists in Transfer mode alone, which is why retranslate() tests the pointer.
    if (mode == Mode::Transfer) {
        m_path = new QLineEdit(this);
        m_path->setObjectName(QStringLiteral("pathJump"));
        m_path->setClearButtonEnabled(true);
        column->addWidget(m_path);
        connect(m_path, &QLineEdit::returnPressed, this, [this] {
            // Input that normalizes to nothing is ignored and stays in the field; an accepted path
            // is cleared from it before the signal goes out.
            const QString path = normalizeJumpPath(m_path->text());
            if (path.isEmpty())
                return;
            m_path->clear();
            emit pathEntered(path);
        });
    }

    // activated fires for a choice by the user, not for setCurrentIndex(), so refilling the list
    // cannot be mistaken for a choice.
    connect(m_selector, &QComboBox::activated, this, [this](int index) {
        const QString id = m_selector->itemData(index).toString();
        if (!id.isEmpty())
            emit connectionChosen(id);
    });
    connect(connections, &ConnectionStore::connectionsChanged, this, &PaneHeader::refillSelector);
    connect(connections, &ConnectionStore::connectionUpdated, this, &PaneHeader::refillSelector);
    connect(language, &LanguageStore::languageChanged, this, &PaneHeader::retranslate);
    connect(theme, &ThemeStore::themeChanged, this, &PaneHeader::restyle);
    refillSelector();
    retranslate();
    restyle();
}

void PaneHeader::setConnection(const std::optional<QString> &connectionId)
{
    m_connectionId = connectionId;
    refillSelector();
}

void PaneHeader::refillSelector()
{
    // Clearing and refilling moves the current index several times; the blocker keeps these
    // passing states from listeners.
    QSignalBlocker block(m_selector);
    m_selector->clear();
    for (const Connection &connection : m_connections->connections())
        m_selector->addItem(connectionOptionLabel(connection), connection.id);
    // findData() returns -1 for a connection no longer in the list, which leaves nothing selected,
    // as when no connection is set.
    m_selector->setCurrentIndex(m_connectionId ? m_selector->findData(*m_connectionId) : -1);
}

void PaneHeader::setCrumbs(const QList<Crumb> &crumbs)
{
    // Crumbs with the same paths and kinds keep their buttons, and with them keyboard focus and
    // scroll position. Labels are not compared, so a caller needing a rebuild for the same path
    // must empty m_crumbs first.
    if (crumbs.size() == m_crumbs.size()) {
        bool same = true;
        for (qsizetype i = 0; i < crumbs.size() && same; ++i)
            same = crumbs[i].path == m_crumbs[i].path && crumbs[i].kind == m_crumbs[i].kind;
        if (same)
            return;
    }
    m_crumbs = crumbs;
    m_crumbButtons.clear();
    while (m_crumbRow->count() > 1) { // everything but the closing stretch
        // takeAt() gives up ownership of the item but does not delete its widget, so both are
        // deleted here.
        QLayoutItem *item = m_crumbRow->takeAt(0);
        delete item->widget();
        delete item;
    }
    const Palette &c = m_theme->colors();
    for (qsizetype i = 0; i < crumbs.size(); ++i) {
        const Crumb &crumb = crumbs[i];
        // The first crumb has no separator, and the second gets one only if it is the home crumb.
        // Three crumbs a, b, c without home read "a b / c"; a home crumb in second place reads "a
        // · home".
        if (i > 1 || (i == 1 && crumb.kind == Crumb::Kind::Home)) {
            auto *separator
                = new QLabel(crumb.kind == Crumb::Kind::Home ? QStringLiteral("·") : QStringLiteral("/"));
            separator->setStyleSheet(QStringLiteral("color: %1; padding: 0 1px;").arg(c.textDim));
            m_crumbRow->insertWidget(m_crumbRow->count() - 1, separator);
        }
        auto *button = new QToolButton;
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(crumb.path);
        if (crumb.kind == Crumb::Kind::Home) {
            button->setText(m_language->t(QStringLiteral("homeDirectory")));
            button->setIcon(fileGlyphIcon(FileGlyph::Home, QColor(c.accent), 14));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        } else {
            button->setText(crumb.label);
        }
        button->setAccessibleName(crumb.kind == Crumb::Kind::Folder ? crumb.path : button->text());
        // The bold crumb marks the end of the path. A home crumb in last place is not emphasised,
        // and neither is the one before it.
        const bool last = i == crumbs.size() - 1 && crumb.kind != Crumb::Kind::Home;
        button->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; padding: 2px 4px; border: none; border-radius: 4px; %2 }"
                           "QToolButton:hover, QToolButton:focus { background: %3; }")
                .arg(last ? c.text : c.textDim, last ? QStringLiteral("font-weight: 600;") : QString(),
                    c.bgTertiary));
        // The crumb is captured by value because the reference points into the caller's list,
        // which may be gone by the time of a click.
        connect(button, &QToolButton::clicked, this, [this, crumb] { emit crumbClicked(crumb); });
        m_crumbRow->insertWidget(m_crumbRow->count() - 1, button);
        m_crumbButtons.append(button);
    }
    // The deepest folder is what matters: keep the end of a long path in view.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The scroll range is still the old one until the layout has taken in the new buttons,
            // so this waits for the event loop. With the header as context object, the call is
            // dropped if the header is destroyed first.
            m_crumbArea->horizontalScrollBar()->setValue(m_crumbArea->horizontalScrollBar()->maximum());
        },
        Qt::QueuedConnection);
}

void PaneHeader::retranslate()
{
    const QString choose = m_language->t(QStringLiteral("selectSSHConnection"));
    m_selector->setAccessibleName(choose);
    m_selector->setToolTip(choose);
    m_selector->setPlaceholderText(choose);
    m_crumbArea->setAccessibleName(m_language->t(QStringLiteral("currentPath")));
    if (m_path) {
        m_path->setPlaceholderText(m_language->t(QStringLiteral("pathJumpPlaceholder")));
        m_path->setAccessibleName(m_path->placeholderText());
        m_path->setToolTip(m_path->placeholderText());
    }
    // Emptying m_crumbs defeats the unchanged check in setCrumbs(), which would otherwise keep the
    // buttons in the old language. The copy is needed because the list being cleared is the one to
    // show again. While there are no crumbs, both lists are empty and nothing is rebuilt.
    const QList<Crumb> crumbs = m_crumbs;
    m_crumbs.clear();
    setCrumbs(crumbs);
}

void PaneHeader::restyle()
{
    m_crumbHolder->setStyleSheet(QStringLiteral("background: transparent;"));
    m_crumbArea->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Forces the same rebuild, here because the palette's colours are written into each button's
    // style sheet and the home icon.
    const QList<Crumb> crumbs = m_crumbs;
    m_crumbs.clear();
    setCrumbs(crumbs);
}

} // namespace corvane::files
