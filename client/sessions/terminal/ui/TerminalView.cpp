/*
 * Connects a terminal emulation to a Qt widget. Host bytes are queued, fed to the emulation in
 * time-limited slices and shown by coalesced repaints of the damaged rows, while keys, pastes,
 * mouse reports and the emulation's own replies leave through onData. The emulation holds the
 * screen and scrollback; the widget adds a scroll offset, which is 0 at the live screen and grows
 * towards older lines, plus a selection and the cursor blink. Selection rows count from the top of
 * the live screen with scrollback negative, so a visible row minus the offset gives a selection
 * row.
 */
#include "TerminalView.h"

#include "client/sessions/terminal/TerminalInput.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>

namespace corvane::terminal {

namespace {

// The time budget is checked only between slices, so this size bounds how far one turn can overrun
// it. 150 KiB goes in as 64, 64 and 22 KiB.
constexpr qsizetype kFeedSlice = 64 * 1024;
constexpr int kBlinkMs = 600;
constexpr int kWheelLines = 3;

} // namespace

TerminalView::TerminalView(
    std::unique_ptr<TerminalEmulation> emulation, const TerminalColors &colors, QWidget *parent)
    : QWidget(parent)
    , m_emulation(std::move(emulation))
    , m_scrollBar(new QScrollBar(Qt::Vertical, this))
    , m_idleTimer(new QTimer(this))
    , m_latencyTimer(new QTimer(this))
    , m_feedTimer(new QTimer(this))
    , m_blinkTimer(new QTimer(this))
{
    // Qt no longer clears the background before a paint, so paintEvent must fill the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held too, because mouse reporting passes them on with
    // MouseButton::None.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    setAccessibleName(QStringLiteral("Terminal"));
    m_painter.setColors(colors);
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    m_painter.setFont(font, devicePixelRatioF());

    // The blink timer is left out because it has to repeat.
    for (QTimer *timer : { m_idleTimer, m_latencyTimer, m_feedTimer })
        timer->setSingleShot(true);
    m_idleTimer->setTimerType(Qt::PreciseTimer);
    m_latencyTimer->setTimerType(Qt::PreciseTimer);
    setRepaintTimings(m_timings);
    connect(m_idleTimer, &QTimer::timeout, this, &TerminalView::repaintDamage);
    connect(m_latencyTimer, &QTimer::timeout, this, &TerminalView::repaintDamage);
    // A zero interval resumes feeding once the event loop has handled the events already waiting.
    m_feedTimer->setInterval(0);
    connect(m_feedTimer, &QTimer::timeout, this, &TerminalView::feedSome);
    m_blinkTimer->setInterval(kBlinkMs);
    connect(m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkOn = !m_blinkOn;
        updateCursorRow();
    });

    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // The bar runs opposite to the offset: its maximum is the live screen. With a maximum of 500,
    // value 480 means 20 lines back.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_inScrollBarUpdate)
            return;
        m_scrollOffset = m_scrollBar->maximum() - value;
        update();
    });

    // Replies the host asked for (device attributes, cursor position) go back as input.
    m_emulation->onReply
        = [this](std::string_view reply) { send(QString::fromUtf8(reply.data(), qsizetype(reply.size()))); };
    updateScrollBar();
}

TerminalView::~TerminalView()
{
    // The callback captures this view, so it is cut before the members it uses are destroyed.
    m_emulation->onReply = nullptr;
}

// The two timer intervals have to be pushed into the timers; the feed budget and the synchronized
// bound are read from m_timings at each use.
void TerminalView::setRepaintTimings(const RepaintTimings &timings)
{
    m_timings = timings;
    m_idleTimer->setInterval(timings.idleMs);
    m_latencyTimer->setInterval(timings.maxLatencyMs);
}

// --- output ---

void TerminalView::write(const QString &text)
{
    writeBytes(text.toUtf8());
}

void TerminalView::writeLine(const QString &text)
{
    writeBytes(text.toUtf8() + "\r\n");
}

// With nothing queued, the first slice is parsed within this call, so small output skips a trip
// through the event loop. With a queue, the bytes only join its end, which keeps their order;
// feedSome has already started the timer that will reach them.
void TerminalView::writeBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_pending.isEmpty()) {
        m_pending = bytes;
        m_pendingPos = 0;
        feedSome();
        return;
    }
    m_pending.append(bytes);
}

void TerminalView::feedSome()
{
    // Parse in slices until the time budget of this turn is spent; the rest waits for
    // the next turn, so keystrokes and paints get through a flood.
    QElapsedTimer spent;
    spent.start();
    while (m_pendingPos < m_pending.size()) {
        const qsizetype n = std::min(kFeedSlice, m_pending.size() - m_pendingPos);
        m_emulation->feed(std::string_view(m_pending.constData() + m_pendingPos, size_t(n)));
        // Progress is kept as a position instead of cutting the front off the buffer, which would
        // move the remaining bytes after each slice.
        m_pendingPos += n;
        // Testing after the feed means at least one slice goes through per turn, even with a
        // budget of zero.
        if (spent.elapsed() >= m_timings.feedSliceMs)
            break;
    }
    if (m_pendingPos >= m_pending.size()) {
        m_pending.clear();
        m_pendingPos = 0;
    } else {
        m_feedTimer->start();
    }
    scheduleRepaint();
}

// Feeds the remaining bytes in one call with no time budget. fit needs this so that output
// received for the old grid is parsed at the old size.
void TerminalView::flushPending()
{
    while (!m_pending.isEmpty()) {
        m_emulation->feed(
            std::string_view(m_pending.constData() + m_pendingPos, size_t(m_pending.size() - m_pendingPos)));
        m_pending.clear();
        m_pendingPos = 0;
    }
    m_feedTimer->stop();
    scheduleRepaint();
}

bool TerminalView::repaintScheduled() const
{
    return m_idleTimer->isActive() || m_latencyTimer->isActive();
}

// The idle timer restarts with each piece of output, and the latency timer keeps running from the
// first. With 5 ms idle and 30 ms latency, output every 2 ms keeps pushing the idle timer back,
// and the latency timer repaints at 30 ms.
void TerminalView::scheduleRepaint()
{
    m_idleTimer->start();
    if (!m_latencyTimer->isActive())
        m_latencyTimer->start();
}

void TerminalView::repaintDamage()
{
    if (m_emulation->modes().synchronizedOutput) {
        // The program is drawing a frame: wait for its end, within a bound.
        if (!m_synchronizedSince.isValid())
            m_synchronizedSince.start();
        // The clock starts at the first repaint that was held back, not when the program switched
        // the mode on. Only the idle timer is rearmed, so the mode is polled at that interval
        // until it ends or the bound is reached.
        if (m_synchronizedSince.elapsed() < m_timings.synchronizedMaxMs) {
            m_idleTimer->start();
            return;
        }
    }
    // The next synchronized frame gets a full waiting time of its own.
    m_synchronizedSince.invalidate();
    m_idleTimer->stop();
    m_latencyTimer->stop();

    // A held frame returns before this point, so its damage stays in the emulation until it can be
    // shown.
    const TermDamage damage = m_emulation->takeDamage();
    if (damage.scrolledUp > 0) {
        // Text that scrolls up gets a lower row number, so the selection has to move along to stay
        // on the same text.
        m_selection.scrolled(damage.scrolledUp, *m_emulation);
        // Someone reading the scrollback keeps looking at the same lines.
        if (m_scrollOffset > 0)
            m_scrollOffset = std::min(m_scrollOffset + damage.scrolledUp, m_emulation->scrollbackLines());
    }
    updateScrollBar();
    // Damage rows are live screen rows and match the visible rows only at offset 0. After a
    // scroll, each visible row has new content, so a partial update would not do.
    if (damage.all || damage.scrolledUp > 0 || m_scrollOffset > 0) {
        update();
    } else {
        QRegion region;
        for (size_t r = 0; r < damage.rows.size(); ++r) {
            if (damage.rows[r])
                region += m_painter.rowRect(int(r), width());
        }
        // The cursor can change rows without damaging a cell. Both its new row and the row it was
        // last painted in are needed, or the old cursor would stay visible.
        const int cursorRow = m_emulation->cursor().row;
        if (cursorRow != m_cursorRowPainted) {
            region += m_painter.rowRect(cursorRow, width());
            if (m_cursorRowPainted >= 0)
                region += m_painter.rowRect(m_cursorRowPainted, width());
        }
        if (!region.isEmpty())
            update(region);
    }
    // Output resets the blink, so the cursor is seen where typing happens.
    m_blinkOn = true;
}

void TerminalView::clear()
{
    m_selection.clear();
    // Output that is queued but not yet parsed is dropped too, or it would appear after the clear.
    // A feed timer still running finds an empty queue.
    m_pending.clear();
    m_pendingPos = 0;
    // Erase the scrollback and the screen, cursor home; the program redraws on its next
    // output.
    m_emulation->feed("\x1b[3J\x1b[H\x1b[2J");
    m_scrollOffset = 0;
    scheduleRepaint();
}

// --- geometry and fonts ---

int TerminalView::cols() const
{
    return m_emulation->cols();
}

int TerminalView::rows() const
{
    return m_emulation->rows();
}

// The inverse of fit. With cells 8 wide, padding 4 and a bar of 12, 80 columns need 8 + 640 + 12 =
// 660 pixels, and fit turns 660 back into (660 - 12 - 8) / 8 = 80.
QSize TerminalView::sizeForGrid(int cols, int rows) const
{
    const CellMetrics &m = m_painter.metrics();
    return QSize(m.paddingLeft * 2 + cols * m.width + m_scrollBar->sizeHint().width(),
        m.paddingTop * 2 + rows * m.height);
}

QSize TerminalView::sizeHint() const
{
    return sizeForGrid(m_emulation->cols(), m_emulation->rows());
}

void TerminalView::fit()
{
    const CellMetrics &m = m_painter.metrics();
    const int barWidth = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - barWidth, 0, barWidth, height());
    // The lower bounds keep the grid usable when the widget is tiny or not laid out yet and the
    // division gives zero or a negative number.
    const int cols = std::clamp((width() - barWidth - m.paddingLeft * 2) / m.width, 2, 1000);
    const int rows = std::clamp((height() - m.paddingTop * 2) / m.height, 1, 500);
    // Many pixel sizes give the same grid. Stopping here keeps the selection and spares the
    // emulation a resize.
    if (cols == m_emulation->cols() && rows == m_emulation->rows())
        return;
    flushPending();
    m_emulation->resize(rows, cols);
    // The selection's rows and columns refer to the old grid.
    m_selection.clear();
    m_scrollOffset = std::min(m_scrollOffset, m_emulation->scrollbackLines());
    updateScrollBar();
    update();
}

void TerminalView::setTerminalFont(const QString &family, int pointSize)
{
    QFont font;
    // The chosen family first, then the usual programmer fonts, then whatever monospace
    // face the system has.
    font.setFamilies({ family, QStringLiteral("JetBrains Mono"), QStringLiteral("Fira Code"),
        QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("WenQuanYi Micro Hei Mono"), QStringLiteral("monospace") });
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(pointSize);
    font.setKerning(false);
    m_painter.setFont(font, devicePixelRatioF());
    fit();
    // fit returns early when the grid is unchanged, but the glyphs still have to be redrawn in the
    // new font.
    update();
}

void TerminalView::focusTerminal()
{
    setFocus(Qt::OtherFocusReason);
}

void TerminalView::resizeEvent(QResizeEvent *)
{
    fit();
    // Runs after fit, so cols() and rows() already give the new grid. It is also called when only
    // the pixel size changed.
    if (onResized)
        onResized();
}

// --- painting ---

void TerminalView::paintEvent(QPaintEvent *event)
{
    ++m_paints;
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, m_painter.colors().background);
    const CellMetrics &m = m_painter.metrics();
    // Only the rows touching the exposed area are painted. With padding 4 and height 16, an area
    // from y 36 to 67 gives rows (36 - 4) / 16 = 2 to (67 - 4) / 16 = 3.
    const int first = std::max(0, (area.top() - m.paddingTop) / m.height);
    const int last = std::min(m_emulation->rows() - 1, (area.bottom() - m.paddingTop) / m.height);
    const TermCursor cursor = m_emulation->cursor();
    TerminalPainter::CursorState cursorState;
    // The cursor blinks only with focus and is steady without it. It is hidden while scrolled
    // back, since its row number then belongs to an older line on view.
    cursorState.show = cursor.visible && (m_blinkOn || !hasFocus()) && m_scrollOffset == 0;
    cursorState.focused = hasFocus();
    cursorState.row = cursor.row;
    cursorState.col = cursor.col;
    m_painter.paintRows(painter, *m_emulation, first, last, m_scrollOffset, m_selection, cursorState);
    m_cursorRowPainted = cursor.row;
}

void TerminalView::updateCursorRow()
{
    // Scrolling back moves the live rows down the view. On 24 rows, a cursor in row 20 at offset 5
    // lands on 25 and needs no update.
    const int row = m_emulation->cursor().row + m_scrollOffset;
    if (row >= 0 && row < m_emulation->rows())
        update(m_painter.rowRect(row, width()));
}

void TerminalView::updateScrollBar()
{
    // The flag stops the bar's own signals from writing the offset. If the scrollback shrinks from
    // 100 to 50 lines at offset 10, setRange cuts the value from 90 to 50, and the handler would
    // take that as offset 0.
    m_inScrollBarUpdate = true;
    const int lines = m_emulation->scrollbackLines();
    m_scrollBar->setRange(0, lines);
    m_scrollBar->setPageStep(m_emulation->rows());
    m_scrollBar->setValue(lines - m_scrollOffset);
    m_scrollBar->setVisible(lines > 0);
    m_inScrollBarUpdate = false;
}

// A positive delta goes back to older lines. The result is clamped to the scrollback, and nothing
// is redrawn when it is already at the end.
void TerminalView::scrollLines(int delta)
{
    const int offset = std::clamp(m_scrollOffset + delta, 0, m_emulation->scrollbackLines());
    if (offset == m_scrollOffset)
        return;
    m_scrollOffset = offset;
    updateScrollBar();
    update();
}

void TerminalView::scrollToBottom()
{
    scrollLines(-m_scrollOffset);
}

// --- selection and clipboard ---

QString TerminalView::selectedText() const
{
    return m_selection.text(*m_emulation);
}

void TerminalView::selectAll()
{
    m_selection.start({ -m_emulation->scrollbackLines(), 0 }, TerminalSelection::Unit::Cell, *m_emulation);
    // Columns in a selection are boundaries between cells, so the end is cols(), one past the last
    // cell.
    m_selection.extend({ m_emulation->rows() - 1, m_emulation->cols() }, *m_emulation);
    update();
}

void TerminalView::clearSelection()
{
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    update();
}

void TerminalView::copySelection()
{
    const QString text = selectedText();
    // An empty selection leaves the clipboard's present content alone.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TerminalView::paste(const QString &text)
{
    if (text.isEmpty())
        return;
    send(encodePaste(text, m_emulation->modes()));
}

// Keys, pastes, mouse reports and emulation replies all leave here. Data is dropped when it is
// empty or no onData is set.
void TerminalView::send(const QString &data)
{
    if (!data.isEmpty() && onData)
        onData(data);
}

// --- keyboard ---

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const int key = event->key();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    if (shift && !ctrl && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One line less than a screen, so a line of context stays on view: 23 of 24 rows. A
        // one-row terminal still moves by one.
        const int page = std::max(1, m_emulation->rows() - 1);
        scrollLines(key == Qt::Key_PageUp ? page : -page);
        return;
    }
    if (ctrl && shift && key == Qt::Key_C) {
        copySelection();
        return;
    }
    if ((ctrl && shift && key == Qt::Key_V) || (shift && key == Qt::Key_Insert)) {
        paste(QApplication::clipboard()->text());
        return;
    }
    // The filter comes after the scroll, copy and paste shortcuts, so it does not see those, and
    // before encoding, so a key it takes never reaches the host.
    if (keyFilter && keyFilter(key, mods))
        return;
    const QString data = encodeKey(key, mods, event->text(), m_emulation->modes());
    // A key that sends nothing goes to the base class, which lets parent widgets have it. Scroll
    // position and selection stay as they are.
    if (data.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    scrollToBottom();
    clearSelection();
    m_blinkOn = true;
    send(data);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text is sent; text still being composed is not.
    if (!event->commitString().isEmpty()) {
        scrollToBottom();
        send(event->commitString());
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Input methods use this rectangle to place their candidate window beside the cursor.
    if (query == Qt::ImCursorRectangle || query == Qt::ImInputItemClipRectangle) {
        const CellMetrics &m = m_painter.metrics();
        const TermCursor c = m_emulation->cursor();
        return QRect(m.paddingLeft + c.col * m.width, m.paddingTop + c.row * m.height, m.width, m.height);
    }
    if (query == Qt::ImEnabled)
        return true;
    return QWidget::inputMethodQuery(query);
}

// Qt asks here first on Tab and Shift+Tab; a false answer lets the key go on to keyPressEvent.
bool TerminalView::focusNextPrevChild(bool)
{
    // Tab belongs to the shell (completion), not to focus navigation.
    return false;
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    m_blinkOn = true;
    m_blinkTimer->start();
    updateCursorRow();
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Without focus the cursor stays steadily on, so no timer needs to run.
    m_blinkTimer->stop();
    m_blinkOn = true;
    updateCursorRow();
}

// --- mouse ---

QPoint TerminalView::gridAt(const QPoint &pos) const
{
    // Gives the visible cell as x = column, y = row, ignoring the scroll offset. Positions outside
    // the grid, as during a drag, are clamped to the nearest edge cell.
    const CellMetrics &m = m_painter.metrics();
    const int col = std::clamp((pos.x() - m.paddingLeft) / m.width, 0, m_emulation->cols() - 1);
    const int row = std::clamp((pos.y() - m.paddingTop) / m.height, 0, m_emulation->rows() - 1);
    return { col, row };
}

CellPos TerminalView::cellAt(const QPoint &pos) const
{
    const CellMetrics &m = m_painter.metrics();
    const QPoint grid = gridAt(pos);
    // Past the middle of a cell the selection boundary moves to the next one.
    const int col = std::clamp((pos.x() - m.paddingLeft + m.width / 2) / m.width, 0, m_emulation->cols());
    // With cells 8 wide and padding 4, x = 25 gives boundary (25 - 4 + 4) / 8 = 3, although the
    // pointer is in cell 2. Visible row 2 at offset 5 becomes -3, a scrollback line.
    return { grid.y() - m_scrollOffset, col };
}

bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const
{
    // Shift always selects, as in other terminals.
    return m_emulation->modes().mouse != MouseMode::None && !(modifiers & Qt::ShiftModifier);
}

namespace {

MouseButton buttonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButton::Left;
    case Qt::MiddleButton:
        return MouseButton::Middle;
    case Qt::RightButton:
        return MouseButton::Right;
    default:
        return MouseButton::None;
    }
}

} // namespace

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    emit clicked();
    if (reportsMouse(event->modifiers())) {
        const QPoint g = gridAt(event->position().toPoint());
        // Remembered so that later moves can report which button is held.
        m_mouseButtonDown = int(buttonOf(event->button()));
        send(encodeMouse(MouseAction::Press, buttonOf(event->button()), g.x(), g.y(), event->modifiers(),
            m_emulation->modes()));
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (hasSelection())
            emit contextMenuAt(event->globalPosition().toPoint());
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        paste(QApplication::clipboard()->text(QClipboard::Selection));
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const CellPos at = cellAt(event->position().toPoint());
    // Qt delivers a third click as an ordinary press, so it is recognised by its time since the
    // double click. It wins over Shift, and the timer is cleared so that it counts once.
    const bool triple = m_lastDoubleClick.isValid()
        && m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    m_lastDoubleClick.invalidate();
    if (triple)
        m_selection.start(at, TerminalSelection::Unit::Line, *m_emulation);
    else if (event->modifiers() & Qt::ShiftModifier && hasSelection())
        m_selection.extend(at, *m_emulation);
    else
        m_selection.start(at, TerminalSelection::Unit::Cell, *m_emulation);
    m_selecting = true;
    update();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this event in place of the second press. Programs that track the mouse, and the
    // other buttons, still need it handled as a press.
    if (reportsMouse(event->modifiers()) || event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    const QPoint grid = gridAt(event->position().toPoint());
    // Uses the cell under the pointer, not the rounded boundary of cellAt, which could fall into
    // the next word when the right half of a cell is clicked.
    m_selection.start({ grid.y() - m_scrollOffset, grid.x() }, TerminalSelection::Unit::Word, *m_emulation);
    m_selecting = true;
    m_lastDoubleClick.start();
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (reportsMouse(event->modifiers())) {
        const QPoint g = gridAt(event->position().toPoint());
        const MouseButton held = m_mouseButtonDown >= 0 ? MouseButton(m_mouseButtonDown) : MouseButton::None;
        send(encodeMouse(MouseAction::Move, held, g.x(), g.y(), event->modifiers(), m_emulation->modes()));
        return;
    }
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    // Dragging past the top or bottom scrolls one line per move event. This comes before the
    // extend because cellAt clamps to the edge row, which after the scroll is a new line.
    if (pos.y() < 0)
        scrollLines(1);
    else if (pos.y() > height())
        scrollLines(-1);
    m_selection.extend(cellAt(pos), *m_emulation);
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (reportsMouse(event->modifiers())) {
        const QPoint g = gridAt(event->position().toPoint());
        send(encodeMouse(MouseAction::Release, buttonOf(event->button()), g.x(), g.y(), event->modifiers(),
            m_emulation->modes()));
        m_mouseButtonDown = -1;
        return;
    }
    m_selecting = false;
    if (hasSelection()) {
        // X11 habit: the selection is also the primary selection.
        QClipboard *clipboard = QApplication::clipboard();
        if (clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
    // Sent after the selection is final. Releases reported to the program return earlier and do
    // not emit it.
    emit mouseReleased(event->globalPosition().toPoint(), event->button());
}

void TerminalView::contextMenuEvent(QContextMenuEvent *event)
{
    // The sessions view shows its own menu on right click; never the system one.
    event->accept();
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    // A wheel notch is 120 units, and the division truncates: 240 gives 2 and 60 gives 0.
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0) {
        event->accept();
        return;
    }
    const TermModes modes = m_emulation->modes();
    if (reportsMouse(event->modifiers())) {
        const QPoint g = gridAt(event->position().toPoint());
        // Wheel steps are reported as presses, one per notch, with no release following.
        const MouseButton button = notches > 0 ? MouseButton::WheelUp : MouseButton::WheelDown;
        for (int i = 0; i < std::abs(notches); ++i)
            send(encodeMouse(MouseAction::Press, button, g.x(), g.y(), event->modifiers(), modes));
    } else if (modes.alternateScreen) {
        // Full-screen programs without mouse reporting (less, man) scroll with arrows.
        const QString arrow = encodeKey(notches > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, {}, modes);
        // The arrows are gathered so that onData is called once: two notches send six arrows in
        // one piece.
        QString keys;
        for (int i = 0; i < std::abs(notches) * kWheelLines; ++i)
            keys += arrow;
        send(keys);
    } else {
        // Turning the wheel away from the user is positive and goes back to older lines.
        scrollLines(notches * kWheelLines);
    }
    event->accept();
}

} // namespace corvane::terminal
