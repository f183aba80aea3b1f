/*
 * Builds the tools region once and afterwards only carries the controller's state into it.
 * showState() is the one way in: it reads the header line, the selected server, the list's
 * revision and the kind of body, then picks one of three stacked pages. Clicks go the other way,
 * from the refresh button and the empty page's button to the controller. The constructor does not
 * call showState() and nothing here listens for changes, so the owner calls it after construction
 * and after each change in the controller.
 */
#include "ui/mcp_setup/mcp_tools_area.h"

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "services/task_scope.h"
#include "ui/mcp_setup/mcp_tools_pane.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

McpToolsArea::McpToolsArea(McpSetupController &controller, QWidget *parent)
    : McpSetupRegion(parent)
    , m_controller(controller)
{
    setObjectName(u"mcp.tools"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 12, 12);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_heading =
        mcpSetupLabel(u"Tools"_s, TextStyle{.pixelSize = 16, .weight = QFont::DemiBold}, this);
    m_heading->setObjectName(u"mcp.tools.heading"_s);
    titles->addWidget(m_heading);
    m_headerLine = mcpSetupLabel(
        QString(), TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, this);
    m_headerLine->setObjectName(u"mcp.tools.count"_s);
    titles->addWidget(m_headerLine);
    // The titles take all the spare width, which keeps the refresh button at the right edge.
    header->addLayout(titles, 1);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(u"mcp.tools.refresh"_s);
    m_refresh->setIcon(PaneFonts::icon(u"refresh"_s, ThemeRole::onSurfaceVariant));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(u"Refresh tools"_s);
    m_refresh->setAccessibleName(u"Refresh tools"_s);
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    m_serverName = new ElidedLabel(QString(), this);
    m_serverName->setObjectName(u"mcp.tools.server"_s);
    m_serverName->setTextStyle(TextStyle{.pixelSize = 13, .weight = QFont::Medium});
    column->addWidget(m_serverName);

    m_body = new QVBoxLayout;
    m_body->setSpacing(0);
    m_stack = new QStackedWidget(this);
    m_empty = new McpToolsEmptyView(m_stack);
    m_stack->addWidget(m_empty);
    m_loading = new QWidget(m_stack);
    auto *loading = new QVBoxLayout(m_loading);
    m_spinner = new BusyRing(24, m_loading);
    m_spinner->setObjectName(u"mcp.tools.spinner"_s);
    loading->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);
    m_list = new McpToolsList(m_stack);
    m_stack->addWidget(m_list);
    m_body->addWidget(m_stack, 1);
    column->addLayout(m_body, 1);

    connect(m_refresh, &QToolButton::clicked, this, [this] { m_controller.refreshTools(); });
    // The empty page reports the action of the state it shows. Loading a server is started as a
    // task in the controller's scope, while a refresh is a plain call, the same one the header's
    // button makes.
    connect(m_empty, &McpToolsEmptyView::buttonClicked, this,
            [this](McpToolsEmptyState::Action action) {
                switch (action) {
                case McpToolsEmptyState::Action::loadServer:
                    m_controller.tasks().start(u"Loading the MCP server"_s,
                                               m_controller.handleLoadSelectedServer());
                    break;
                case McpToolsEmptyState::Action::refresh:
                    m_controller.refreshTools();
                    break;
                case McpToolsEmptyState::Action::none:
                    break;
                }
            });
}

QWidget *McpToolsArea::currentBody() const
{
    return m_stack->currentWidget();
}

void McpToolsArea::showState()
{
    m_headerLine->setText(m_controller.toolsHeaderLine());
    m_refresh->setEnabled(m_controller.refreshToolsEnabled());
    const McpServerConfig *selected = m_controller.selectedServer();
    m_serverName->setVisible(selected != nullptr);
    m_serverName->setText(selected ? selected->name : QString());
    // Filling the list resets its model and rebuilds the open schema boxes, which loses any text
    // selected in them, so it is done only when the revision has moved. The shown revision starts
    // at 0: a controller still at 0 leaves the list empty, and a move to 1 fills it once however
    // often showState() runs.
    if (m_shownRevision != m_controller.toolsRevision()) {
        m_shownRevision = m_controller.toolsRevision();
        const McpToolsState &state = m_controller.toolsState();
        m_list->setTools(state.serverId, state.tools);
    }
    switch (m_controller.toolsBody()) {
    case McpToolsBody::loading:
        m_stack->setCurrentWidget(m_loading);
        break;
    case McpToolsBody::listed:
        m_stack->setCurrentWidget(m_list);
        break;
    case McpToolsBody::noSelection:
    case McpToolsBody::serverInactive:
    case McpToolsBody::unavailable:
    case McpToolsBody::noTools:
        // Without an empty state from the controller, the page comes up with what it showed last.
        if (const std::optional<McpToolsEmptyState> empty = m_controller.toolsEmptyState()) {
            // A page already on screen with an equal state is left alone, which saves setting its
            // texts and measuring its icon again on each call.
            if (!(empty == m_empty->state()) || m_stack->currentWidget() != m_empty) {
                m_empty->showEmptyState(*empty);
            }
        }
        m_stack->setCurrentWidget(m_empty);
        break;
    }
}

} // namespace tovrin::ui
