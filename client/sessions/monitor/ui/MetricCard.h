#pragma once

// One figure of the host monitor: a label, a large value, a detail line, a bar for the
// percentage (coloured by how full it is) and a trend line of the readings the panel
// has seen. Painted, so a refresh every few seconds costs one repaint.

#include "client/core/prefs/ThemeStore.h"
#include "client/sessions/monitor/MonitorSnapshot.h"

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

namespace corvane::monitor {

struct CardContent
{
    QString label;
    QString value;
    QString detail;
    std::optional<double> percent; // no bar colour without one
    std::vector<std::optional<double>> trend; // oldest first; gaps stay gaps
    double trendMax = 100; // the top of the trend's scale
};

class MetricCard : public QWidget
{
    Q_OBJECT
public:
    explicit MetricCard(QWidget *parent = nullptr);

    void setContent(const CardContent &content);
    void setPalette(const Palette &palette);
    const CardContent &content() const { return m_content; }

    // The bar's colour and filled share, as painted.
    QColor barColor() const;
    double barShare() const { return barFraction(m_content.percent); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintTrend(QPainter &p, const QRectF &area, const QColor &color) const;

    CardContent m_content;
    Palette m_palette;
};

} // namespace corvane::monitor
