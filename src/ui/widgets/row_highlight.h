#pragma once

#include <QRect>

class QPainter;

namespace tovrin::ui {

// Paints what marks a clickable list row: a rounded tint of the primary colour at 12 % while it
// is selected and a primary ring while it has the focus.
void paintRowHighlight(QPainter &painter, const QRect &rect, bool selected, bool focused,
                       qreal radius);

} // namespace tovrin::ui
