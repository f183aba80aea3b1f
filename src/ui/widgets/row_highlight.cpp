/*
 * Draws two independent marks on the same box, the tint first and the ring over it, so a row can
 * show both, and one that is neither selected nor focused gets nothing.
 */
#include "ui/widgets/row_highlight.h"

#include "ui/widgets/theme_roles.h"

#include <QPainter>

namespace tovrin::ui {

void paintRowHighlight(QPainter &painter, const QRect &rect, bool selected, bool focused,
                       qreal radius)
{
    const ThemeRoles &roles = ThemeRoles::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected) {
        QColor tint = roles.primary;
        tint.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (focused) {
        painter.setPen(QPen(roles.primary, 1.5));
        // Without this the ring would be filled with whatever brush is set, such as the tint a
        // second time.
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }
    painter.restore();
}

} // namespace tovrin::ui
