#include "ui/mcp_setup/mcp_tools_area.h"

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

McpToolsArea::McpToolsArea(McpSetupController &controller, QWidget *parent)
    : McpSetupRegion(parent)
    , m_controller(controller)
{
    setObjectName(u"mcp.tools"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    m_heading =
        mcpSetupLabel(u"Tools"_s, TextStyle{.pixelSize = 16, .weight = QFont::DemiBold}, this);
    m_heading->setObjectName(u"mcp.tools.heading"_s);
    column->addWidget(m_heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(8);
    column->addLayout(m_body, 1);
    column->addStretch(1);
}

void McpToolsArea::showState()
{
    // The tools pane shows the selected server's tools from the controller's tools state.
    Q_UNUSED(m_controller)
}

} // namespace tovrin::ui
