#pragma once

// Our terminal widget. Bytes from the host go to the emulation as they arrive (in time
// slices, so that a flood never blocks the event loop for long); the screen is repainted
// at most once per frame through an idle timer and a maximum-latency timer, and only the
// lines the emulation reports as changed. Keys, pastes and mouse events are encoded as
// the emulation's modes ask. Nothing the host sends can read or write the clipboard or
// run anything.

#include "TerminalPainter.h"

#include "client/sessions/terminal/TerminalEmulation.h"
#include "client/sessions/terminal/TerminalSelection.h"
#include "client/sessions/terminal/TerminalSurface.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QWidget>

#include <memory>

class QScrollBar;
class QTimer;

namespace corvane::terminal {

struct RepaintTimings
{
    int idleMs = 10; // quiet this long after output: paint
    int maxLatencyMs = 16; // output keeps coming: paint at least this often
    int synchronizedMaxMs = 150; // a program that never ends its synchronized update
    int feedSliceMs = 8; // parse at most this long per turn of the event loop
};

class TerminalView : public QWidget, public TerminalSurface
{
    Q_OBJECT
public:
    TerminalView(std::unique_ptr<TerminalEmulation> emulation, const TerminalColors &colors,
        QWidget *parent = nullptr);
    ~TerminalView() override;

    // --- TerminalSurface ---
    void write(const QString &text) override;
    void writeLine(const QString &text) override;
    void clear() override;
    int cols() const override;
    int rows() const override;
    void fit() override;
    void setTerminalFont(const QString &family, int pointSize) override;
    void focusTerminal() override;

    // Raw bytes from the host.
    void writeBytes(const QByteArray &bytes);
    // Parses everything still queued at once (tests, benchmarks).
    void flushPending();
    bool hasPendingBytes() const { return !m_pending.isEmpty(); }
    bool repaintScheduled() const;

    TerminalEmulation &emulation() { return *m_emulation; }
    const TerminalColors &colors() const { return m_painter.colors(); }
    const CellMetrics &cellMetrics() const { return m_painter.metrics(); }
    void setRepaintTimings(const RepaintTimings &timings);

    // Lines scrolled back from the live screen (0: at the bottom).
    int scrollOffset() const { return m_scrollOffset; }
    void scrollLines(int delta); // positive: back into the scrollback
    void scrollToBottom();

    QString selectedText() const;
    bool hasSelection() const { return !m_selection.isEmpty(); }
    void selectAll();
    void clearSelection();
    void copySelection();
    void paste(const QString &text);

    QSize sizeHint() const override;
    // The widget size that holds `cols` x `rows` cells.
    QSize sizeForGrid(int cols, int rows) const;

    // Counters for tests and the benchmark.
    int paintCount() const { return m_paints; }

signals:
    // The left button went up over the terminal (the sessions view checks the
    // selection a moment later).
    void mouseReleased(const QPoint &globalPos, Qt::MouseButton button);
    // A right click: never the system menu.
    void contextMenuAt(const QPoint &globalPos);
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void feedSome();
    void scheduleRepaint();
    void repaintDamage();
    void send(const QString &data);
    CellPos cellAt(const QPoint &pos) const; // emulation row, column
    QPoint gridAt(const QPoint &pos) const; // visible column, row (clamped)
    void updateScrollBar();
    void updateCursorRow();
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;

    std::unique_ptr<TerminalEmulation> m_emulation;
    TerminalPainter m_painter;
    TerminalSelection m_selection;
    RepaintTimings m_timings;
    QScrollBar *m_scrollBar;
    QTimer *m_idleTimer;
    QTimer *m_latencyTimer;
    QTimer *m_feedTimer;
    QTimer *m_blinkTimer;
    QElapsedTimer m_synchronizedSince;
    QByteArray m_pending;
    qsizetype m_pendingPos = 0;
    int m_scrollOffset = 0;
    bool m_blinkOn = true;
    int m_cursorRowPainted = -1;
    bool m_selecting = false;
    QElapsedTimer m_lastDoubleClick;
    int m_mouseButtonDown = -1;
    int m_paints = 0;
    bool m_inScrollBarUpdate = false;
};

} // namespace corvane::terminal
