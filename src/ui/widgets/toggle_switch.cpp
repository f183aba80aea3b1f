/*
 * Paints a checkable button as a track with a thumb, reading the current theme roles on each
 * paint, so a repaint is enough to follow a theme change.
 */
#include "ui/widgets/toggle_switch.h"

#include "ui/widgets/theme_roles.h"

#include <QPainter>

namespace tovrin::ui {

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    painter.setPen(on ? Qt::NoPen : QPen(roles.outline, 1.5));
    QColor fill = on ? roles.primary : roles.surfaceContainerHighest;
    if (!isEnabled()) {
        fill.setAlphaF(0.38f);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    // At 40 by 22 the track spans x 1 to 39 and is 20 high. On, the thumb is 14 wide and starts at
    // 39 - 3 - 14 = 22; off, it is 10 wide and starts at 6.
    const qreal thumb = on ? track.height() - 6 : track.height() - 10;
    const qreal x = on ? track.right() - 3 - thumb : track.left() + 5;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? roles.onPrimary : roles.outline);
    painter.drawEllipse(QRectF(x, track.center().y() - thumb / 2, thumb, thumb));
    // The ring shows only when the keyboard moved the focus in this window.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(roles.primary, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1,
                                radius + 1);
    }
}

} // namespace tovrin::ui
