/*
 * Fills a rounded rectangle in a theme role and outlines it if an outline is set. The setters ask
 * for a repaint only when the role really changes.
 */
#include "ui/widgets/rounded_box.h"

#include <QPainter>

namespace tovrin::ui {

RoundedBox::RoundedBox(ThemeRole fill, std::optional<ThemeRole> outline, int radius,
                       QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_outline(outline)
    , m_radius(radius)
{
}

void RoundedBox::setFill(ThemeRole fill)
{
    if (fill != m_fill) {
        m_fill = fill;
        update();
    }
}

void RoundedBox::setOutline(std::optional<ThemeRole> outline)
{
    if (outline != m_outline) {
        m_outline = outline;
        update();
    }
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeRoles &roles = ThemeRoles::current();
    painter.setBrush(roles.color(m_fill));
    if (m_outline) {
        painter.setPen(QPen(roles.color(*m_outline), 1));
    } else {
        painter.setPen(Qt::NoPen);
    }
    // Half a pixel in on each side, the outline of width 1 runs along pixel centres, so it stays
    // sharp and is not cut at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

} // namespace tovrin::ui
