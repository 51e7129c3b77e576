#pragma once

// A vertical handle between two columns. Pressing starts a drag: the whole application
// shows the resize cursor until release, and the handle is drawn in the accent colour.
// `sizeForDrag` turns (width at press, x at press, x now) into the new width, bounds
// included. Left and right arrows move it by 10 px from the keyboard.

#include <QColor>
#include <QWidget>

#include <functional>

namespace corvane::shell {

class Divider : public QWidget
{
    Q_OBJECT
public:
    using SizeForDrag = std::function<int(int startWidth, int startX, int x)>;

    // `visibleWidth` is the drawn line; the widget is `gripWidth` wide for the mouse.
    Divider(std::function<int()> currentWidth, SizeForDrag sizeForDrag, std::function<void(int)> apply,
        int gripWidth, QWidget *parent = nullptr);
    ~Divider() override;

    bool dragging() const { return m_dragging; }
    // The drawn line: `lineWidth` px in the middle of the grip.
    void setLine(const QColor &color, const QColor &activeColor, int lineWidth);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void endDrag();

    std::function<int()> m_currentWidth;
    SizeForDrag m_sizeForDrag;
    std::function<void(int)> m_apply;
    QColor m_line;
    QColor m_activeLine;
    int m_lineWidth = 1;
    bool m_dragging = false;
    int m_startWidth = 0;
    int m_startX = 0;
};

} // namespace corvane::shell
