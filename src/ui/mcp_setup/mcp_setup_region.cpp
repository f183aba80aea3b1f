/*
 * Gives the regions of the setup page their common look: a maker of styled labels and a base
 * widget that paints a rounded card behind its children.
 */
#include "ui/mcp_setup/mcp_setup_region.h"

#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

QLabel *mcpSetupLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Server names and other texts are shown literally, even if they contain markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    if (style.role == ThemeRole::onSurfaceVariant) {
        label->setProperty("tovrinRole", u"secondary"_s);
    }
    return label;
}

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
    // The half pixel inset centres the 1 wide outline on the edge pixels, so it stays sharp and
    // unclipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace tovrin::ui
