/*
 * Switches between the no-agents view and the three working panes, and places them by hand with
 * setGeometry instead of a layout. sync is the entry for new state: it changes visibility when an
 * agent appears or goes, then passes the agent's data to the editor and the right pane. Resizing,
 * dragging the divider and that switch all end in relayout, which works from m_hasAgent and
 * m_workPaneRatio.
 */
#include "ui/home/plan_and_chat_workspace.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/home/editor_tab_content.h"
#include "controllers/home/workspace_actions.h"
#include "controllers/home/workspace_layout.h"
#include "services/config/app_paths.h"
#include "ui/home/editor_panel.h"
#include "ui/home/no_agents_view.h"
#include "ui/home/pane_divider.h"
#include "ui/home/right_chat_pane.h"
#include "ui/web_panel_makers.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

PlanAndChatWorkspace::PlanAndChatWorkspace(ChatPageState &state, const WorkspaceActions &actions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(actions)
    , m_workPaneRatio(WorkspaceLayout::kDefaultWorkPaneRatio)
    , m_panes(AppPaths::instance())
{
    setObjectName(u"planAndChatWorkspace"_s);
    m_noAgents = new NoAgentsView(this);
    connect(m_noAgents, &NoAgentsView::newAgentRequested, this, [this] {
        // The dialog call is evaluated first and its result is handed to the task runner under
        // this name.
        m_state.tasks().start(u"Opening New Agent"_s,
                              m_state.showNewAgentTemplateDialog(std::nullopt));
    });
    m_editor = new EditorPanel(this);
    m_editor->setObjectName(u"leftWorkPane"_s);
    m_divider = new PaneDivider(this);
    m_divider->setObjectName(u"workPaneDivider"_s);
    connect(m_divider, &PaneDivider::dragged, this, &PlanAndChatWorkspace::drag);
    m_right = new RightChatPane(state, actions, this);
    // Tab order: the left work pane, then the right pane.
    setTabOrder(m_editor, m_right);
    // Matches m_hasAgent starting as false. sync touches visibility only on a change, so without
    // these calls a first sync with no agent would leave the panes visible.
    m_editor->hide();
    m_divider->hide();
    m_right->hide();
}

void PlanAndChatWorkspace::sync(const std::shared_ptr<Agent> &agent)
{
    const bool hasAgent = agent != nullptr;
    if (hasAgent != m_hasAgent) {
        m_hasAgent = hasAgent;
        m_noAgents->setVisible(!hasAgent);
        m_editor->setVisible(hasAgent);
        m_divider->setVisible(hasAgent);
        m_right->setVisible(hasAgent);
        // relayout skips the panes while there is no agent, so they may hold a geometry from
        // before the last resize.
        relayout();
    }
    // Without an agent the hidden panes are not updated and keep what they last showed.
    if (hasAgent) {
        syncLeftWorkPane(agent);
        m_right->sync(agent);
    }
}

// The editor's makers are only stored here, and no tab is rebuilt; the right pane receives its own
// copy.
void PlanAndChatWorkspace::setWebPanels(const WebPanelMakers &makers)
{
    m_panes.setPageViewerMaker(makers.pageViewer);
    m_panes.setFilePreviewMaker(makers.filePreview);
    m_right->setWebPanels(makers);
}

// Moves the editor's inputs over one by one, and wraps contentOf so that the editor receives
// widgets where the state supplies content records.
void PlanAndChatWorkspace::syncLeftWorkPane(const std::shared_ptr<Agent> &agent)
{
    LeftWorkPaneInputs pane = m_state.buildLeftWorkPane(agent);
    EditorPanelInputs inputs;
    inputs.openTabIds = std::move(pane.openTabIds);
    inputs.selectedTabId = std::move(pane.selectedTabId);
    inputs.openTab = std::move(pane.openTab);
    inputs.closeTab = std::move(pane.closeTab);
    inputs.labelOf = std::move(pane.labelOf);
    inputs.iconOf = std::move(pane.iconOf);
    inputs.tooltipOf = std::move(pane.tooltipOf);
    // The state's contentOf is moved into the lambda because pane is gone when this function
    // returns. The editor passes in the widget it shows now, which is what lets paneFor reuse it.
    inputs.contentOf = [this, contentOf = std::move(pane.contentOf)](const QString &id,
                                                                     QWidget *current) {
        return m_panes.paneFor(contentOf(id), current);
    };
    m_editor->setInputs(std::move(inputs));
}

void PlanAndChatWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Places only what is visible: the no-agents view fills the area, or the three panes share it from
// left to right without a gap.
void PlanAndChatWorkspace::relayout()
{
    const QRect area = rect();
    if (!m_hasAgent) {
        m_noAgents->setGeometry(area);
        return;
    }
    const PaneSplit split = WorkspaceLayout::workPaneSplit(area.width(), m_workPaneRatio);
    const int left = int(std::lround(split.first));
    // The divider gives way when space runs out, and the right pane never gets a negative width.
    // With width 1000 and left 600 the divider gets 6 and the right pane 394; with width 603 they
    // get 3 and 0.
    const int divider = std::min(PaneDivider::kWidth, std::max(0, area.width() - left));
    m_editor->setGeometry(0, 0, left, area.height());
    m_divider->setGeometry(left, 0, divider, area.height());
    m_right->setGeometry(left + divider, 0, std::max(0, area.width() - left - divider),
                         area.height());
}

void PlanAndChatWorkspace::drag(double delta)
{
    const double ratio = WorkspaceLayout::draggedWorkPaneRatio(width(), m_workPaneRatio, delta);
    // A move that leaves the ratio as it was needs no new layout.
    if (ratio != m_workPaneRatio) {
        m_workPaneRatio = ratio;
        relayout();
    }
}

} // namespace tovrin::ui
