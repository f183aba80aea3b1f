#include "ui/mcp_setup/mcp_setup_region.h"

#include "ui/widgets/theme_roles.h"

#include <QPainter>

namespace tovrin::ui {

McpSetupRegion::McpSetupRegion(QWidget *parent)
    : QWidget(parent)
{
}

void McpSetupRegion::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(roles.outlineVariant, 1));
    painter.setBrush(roles.surfaceContainerLow);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace tovrin::ui
