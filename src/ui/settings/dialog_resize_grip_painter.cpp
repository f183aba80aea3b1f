/*
 * Draws its strokes across the bottom-right corner of the given size, and brackets them with save
 * and restore so that the caller's pen and render hints survive.
 */
#include "ui/settings/dialog_resize_grip_painter.h"

#include <QPainter>
#include <QPen>

namespace tovrin::ui {

void DialogResizeGripPainter::paint(QPainter &painter, QSizeF size) const
{
    const qreal w = size.width();
    const qreal h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, 1.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    for (const qreal d : {5.0, 10.0, 15.0}) {
        painter.drawLine(QPointF(w - d, h), QPointF(w, h - d));
    }
    painter.restore();
}

} // namespace tovrin::ui
