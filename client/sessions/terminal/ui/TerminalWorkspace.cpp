/*
 * Puts a bar with a labelled connection picker above the sessions view and keeps the picker and
 * the connection store in step. A choice in the picker goes to the store; the store's signals come
 * back through fill(), which rebuilds the list and selects the store's current connection again.
 * The store decides what is current, so the picker can be refilled at any time.
 */
#include "TerminalWorkspace.h"

#include "TerminalSessionsView.h"

#include "client/core/connections/ConnectionStore.h"
#include "client/core/i18n/LanguageStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvane::terminal {

TerminalWorkspace::TerminalWorkspace(
    ConnectionStore *connections, const LanguageStore *language, TerminalSessionsView *view, QWidget *parent)
    : QWidget(parent)
    , m_connections(connections)
    , m_picker(new QComboBox(this))
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setProperty("role", QStringLiteral("panel"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    auto *label = new QLabel(language->t(QStringLiteral("terminal")), bar);
    label->setProperty("role", QStringLiteral("dim"));
    label->setBuddy(m_picker);
    m_picker->setAccessibleName(label->text());
    m_picker->setMinimumContentsLength(28);
    row->addWidget(label);
    row->addWidget(m_picker);
    row->addStretch(1);
    root->addWidget(bar);
    // From here the view is a child of this widget and is destroyed with it.
    view->setParent(this);
    root->addWidget(view, 1);

    // The dash row carries an empty id, which becomes nullopt: no connection selected.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString id = m_picker->itemData(index).toString();
        m_connections->selectConnection(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
    });
    connect(m_connections, &ConnectionStore::connectionsChanged, this, &TerminalWorkspace::fill);
    connect(m_connections, &ConnectionStore::connectionUpdated, this, &TerminalWorkspace::fill);
    connect(m_connections, &ConnectionStore::currentConnectionIdChanged, this, &TerminalWorkspace::fill);
    fill();
}

void TerminalWorkspace::fill()
{
    // Without the blocker, clear() would move the index to -1, the handler above would read an
    // empty id, and the store's selection would be dropped before it is read below.
    const QSignalBlocker block(m_picker);
    m_picker->clear();
    m_picker->addItem(QStringLiteral("—"), QString());
    for (const Connection &c : m_connections->connections())
        m_picker->addItem(connectionOptionLabel(c), c.id);
    const int index = m_picker->findData(m_connections->currentConnectionId().value_or(QString()));
    // findData() gives -1 for an id that is not in the list; max() turns that into row 0, the
    // dash.
    m_picker->setCurrentIndex(std::max(0, index));
}

} // namespace corvane::terminal
