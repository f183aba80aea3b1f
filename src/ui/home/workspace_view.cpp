/*
 * Places the navigation pane, the divider and the workspace by hand rather than with a Qt layout.
 * The preferred navigation width is the one piece of layout state: drag changes it, and relayout
 * turns it and the current size into geometry, also after each resize. State for an agent goes the
 * other way, from sync into the explorer and the workspace.
 */
#include "ui/home/workspace_view.h"

#include "controllers/home/workspace_inputs.h"
#include "controllers/home/workspace_layout.h"
#include "services/config/app_paths.h"
#include "ui/explorer/agent_sidebar.h"
#include "ui/home/navigation_pane.h"
#include "ui/home/pane_divider.h"
#include "ui/home/plan_and_chat_workspace.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

WorkspaceView::WorkspaceView(ChatPageState &state, const WorkspaceActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_navigationPaneWidth(WorkspaceLayout::kDefaultNavigationPaneWidth)
{
    setObjectName(u"workspaceView"_s);
    m_navigation = new NavigationPane(this);
    m_explorer = new AgentSidebar(AppPaths::instance());
    m_navigation->setExplorer(m_explorer);
    m_divider = new PaneDivider(this);
    m_divider->setObjectName(u"navigationDivider"_s);
    connect(m_divider, &PaneDivider::dragged, this, &WorkspaceView::drag);
    m_planAndChat = new PlanAndChatWorkspace(state, actions, this);
    setTabOrder(m_navigation, m_planAndChat);
}

void WorkspaceView::sync(const std::shared_ptr<Agent> &agent)
{
    // The explorer is told the pane's actual width at this moment, which can differ from the
    // preferred one.
    m_explorer->setInputs(WorkspaceInputs::explorer(m_state, m_navigation->width()));
    m_planAndChat->sync(agent);
}

void WorkspaceView::setWebPanels(const WebPanelMakers &makers)
{
    m_planAndChat->setWebPanels(makers);
}

void WorkspaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void WorkspaceView::relayout()
{
    const QRect area = rect();
    const PaneSplit split = WorkspaceLayout::navigationSplit(area.width(), m_navigationPaneWidth);
    const int navigation = int(std::lround(split.first));
    // Rounding first keeps the three parts on whole pixels without gaps. At 1000 wide with a split
    // of 280.4, navigation gets 280, the divider 6 and the workspace 714. If navigation takes the
    // whole width, the other two shrink to 0 instead of going negative.
    const int divider = std::min(PaneDivider::kWidth, std::max(0, area.width() - navigation));
    m_navigation->setGeometry(0, 0, navigation, area.height());
    m_navigation->setVisible(navigation > 0);
    m_divider->setGeometry(navigation, 0, divider, area.height());
    m_planAndChat->setGeometry(navigation + divider, 0,
                               std::max(0, area.width() - navigation - divider), area.height());
}

void WorkspaceView::drag(double delta)
{
    const double width =
        WorkspaceLayout::draggedNavigationPaneWidth(this->width(), m_navigationPaneWidth, delta);
    // A drag that leaves the width as it was skips the relayout.
    if (width != m_navigationPaneWidth) {
        m_navigationPaneWidth = width;
        relayout();
    }
}

} // namespace tovrin::ui
