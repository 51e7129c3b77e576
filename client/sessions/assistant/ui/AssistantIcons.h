#pragma once

// The command assistant's icons, drawn in code so they follow the theme's colours.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace corvane::assistant {

// A category's icon by its icon id; an id without its own icon gets the general one.
void drawCategoryIcon(QPainter &painter, const QString &iconId, const QRectF &rect, const QColor &color);
QIcon copyIcon(const QColor &color, int size = 16);

} // namespace corvane::assistant
