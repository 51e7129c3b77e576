/*
 * Lays out one command row and turns mouse, key, hover and focus input into the signals activated
 * and copyRequested; inserting and copying the text are left to whoever connects to them. Whether
 * the copy button shows, and with which icon, follows from the m_copied timer, m_hovered and the
 * keyboard focus. updateCopy reads all three, so each handler that changes one of them calls it
 * afterwards. The accessible name is likewise rebuilt from the badge and the command whenever
 * either label setter runs.
 */
#include "CommandRow.h"

#include "AssistantIcons.h"

#include "client/sessions/sidebar/SidebarIcons.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane::assistant {

CommandRow::CommandRow(int position, const QString &command, QWidget *parent)
    : QFrame(parent)
    , m_command(command)
    , m_copied(new QTimer(this))
{
    setObjectName(QStringLiteral("commandRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(8);
    m_position = new QLabel(QString::number(position), this);
    m_position->setObjectName(QStringLiteral("commandPosition"));
    m_position->setAlignment(Qt::AlignCenter);
    m_position->setFixedSize(20, 20);
    row->addWidget(m_position, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    m_badge = new QLabel(QStringLiteral("sudo"), this);
    m_badge->setObjectName(QStringLiteral("sudoBadge"));
    m_text = new QLabel(command, this);
    m_text->setObjectName(QStringLiteral("commandText"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo gives a real pixel size even when the font was set in points, where
    // QFont::pixelSize() returns -1. A 13 px row font stays at 13, a 9 px one is raised to 11.
    mono.setPixelSize(std::max(11, QFontInfo(font()).pixelSize()));
    m_text->setFont(mono);
    line->addWidget(m_badge);
    line->addWidget(m_text, 1);
    texts->addLayout(line);
    m_description = new QLabel(this);
    m_description->setProperty("role", QStringLiteral("dim"));
    m_description->setObjectName(QStringLiteral("commandDescription"));
    m_description->setWordWrap(true);
    texts->addWidget(m_description);
    row->addLayout(texts, 1);

    m_copy = new QToolButton(this);
    m_copy->setObjectName(QStringLiteral("commandCopy"));
    m_copy->setAutoRaise(true);
    m_copy->setFixedSize(26, 26);
    m_copy->setIconSize(QSize(14, 14));
    m_copy->setFocusPolicy(Qt::NoFocus); // the row's own key (Ctrl+C) copies
    QSizePolicy keep = m_copy->sizePolicy();
    // The hidden button keeps its place, so the command text does not shift when the pointer
    // enters or leaves the row.
    keep.setRetainSizeWhenHidden(true);
    m_copy->setSizePolicy(keep);
    row->addWidget(m_copy, 0, Qt::AlignTop);

    m_copied->setSingleShot(true);
    m_copied->setInterval(kCopiedFeedbackMs);
    connect(m_copied, &QTimer::timeout, this, &CommandRow::updateCopy);
    connect(m_copy, &QToolButton::clicked, this, [this] {
        emit copyRequested();
        // The timer must run before updateCopy, which takes the tick from isActive(). A second
        // copy restarts the full 1500 ms.
        m_copied->start();
        updateCopy();
    });
    updateCopy();
    updateAccessibleName();
}

void CommandRow::setDescription(const QString &text)
{
    m_description->setText(text);
    updateAccessibleName();
}

QString CommandRow::description() const
{
    return m_description->text();
}

void CommandRow::setSudo(bool sudo)
{
    // The badge has to change first, since updateAccessibleName reads it back through sudoShown.
    m_badge->setVisible(sudo);
    updateAccessibleName();
}

bool CommandRow::sudoShown() const
{
    // isHidden() reads the badge's own flag, so the answer holds while a parent is collapsed;
    // isVisible() would be false there.
    return !m_badge->isHidden();
}

void CommandRow::setCopyTexts(const QString &tooltip)
{
    m_copy->setToolTip(tooltip);
    m_copy->setAccessibleName(tooltip);
}

void CommandRow::setColors(const QColor &icon, const QColor &done)
{
    m_iconColor = icon;
    m_doneColor = done;
    updateCopy();
}

bool CommandRow::copyVisible() const
{
    return !m_copy->isHidden();
}

bool CommandRow::showingCopied() const
{
    return m_copied->isActive();
}

// Also runs on timeout: a single-shot timer is already inactive when it emits, so that call brings
// the copy icon back.
void CommandRow::updateCopy()
{
    // A tick stands in for the copy icon for a moment after a copy.
    const bool done = m_copied->isActive();
    m_copy->setIcon(
        done ? sidebar::glyphIcon(sidebar::Glyph::Check, m_doneColor, 14) : copyIcon(m_iconColor, 14));
    m_copy->setVisible(done || m_hovered || hasFocus());
}

void CommandRow::updateAccessibleName()
{
    setAccessibleName((sudoShown() ? QStringLiteral("sudo ") : QString()) + m_command);
    setAccessibleDescription(m_description->text());
    setToolTip(m_description->text());
}

void CommandRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the row before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit activated();
    QFrame::mouseReleaseEvent(event);
}

void CommandRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit activated();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        // Going through click() gives the keyboard the same signal and tick as the mouse.
        m_copy->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

void CommandRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    updateCopy();
    QFrame::enterEvent(event);
}

void CommandRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    updateCopy();
    QFrame::leaveEvent(event);
}

void CommandRow::focusInEvent(QFocusEvent *event)
{
    // Qt has already moved the focus when this event arrives, so hasFocus() is up to date.
    updateCopy();
    QFrame::focusInEvent(event);
}

void CommandRow::focusOutEvent(QFocusEvent *event)
{
    updateCopy();
    QFrame::focusOutEvent(event);
}

} // namespace corvane::assistant
