/*
 * Shows either a view for the case of no agent or three panes side by side: the editor on the
 * left, a divider and the right chat pane. sync switches between the two sets when an agent
 * appears or goes, then passes the agent's state to the panes. Positions are set by hand in
 * relayout, with no Qt layout, from the widget's size and a stored ratio. A resize, a drag of the
 * divider and a switch of sets therefore all end there.
 */
#include "ui/plan_and_chat_workspace.h"

#include "controllers/chat_page_state.h"
#include "controllers/workspace_actions.h"
#include "controllers/workspace_layout.h"
#include "ui/editor_panel.h"
#include "ui/no_agents_view.h"
#include "ui/pane_divider.h"
#include "ui/right_chat_pane.h"
#include "ui/widgets/theme_roles.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// A pane naming the panel that a tab will show.
QWidget *tabPlaceholder(const QString &tabId)
{
    auto *pane = new QWidget;
    pane->setObjectName(u"tabPlaceholder"_s);
    // syncLeftWorkPane reads this property back to tell whether the pane on show already belongs
    // to the wanted tab.
    pane->setProperty("tabId", tabId);
    auto *layout = new QVBoxLayout(pane);
    QLabel *label =
        styledLabel(tabId, TextStyle{15, QFont::Normal, ThemeRole::onSurfaceVariant}, pane);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return pane;
}

} // namespace

PlanAndChatWorkspace::PlanAndChatWorkspace(ChatPageState &state, const WorkspaceActions &actions,
                                           QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(actions)
    , m_workPaneRatio(WorkspaceLayout::kDefaultWorkPaneRatio)
{
    setObjectName(u"planAndChatWorkspace"_s);
    m_noAgents = new NoAgentsView(this);
    connect(m_noAgents, &NoAgentsView::newAgentRequested, this, [this] {
        if (m_actions.showNewAgentTemplateDialog) {
            m_actions.showNewAgentTemplateDialog(std::nullopt);
        }
    });
    m_editor = new EditorPanel(this);
    m_editor->setObjectName(u"leftWorkPane"_s);
    m_divider = new PaneDivider(this);
    m_divider->setObjectName(u"workPaneDivider"_s);
    connect(m_divider, &PaneDivider::dragged, this, &PlanAndChatWorkspace::drag);
    m_right = new RightChatPane(state, actions, this);
    // Tab order: the left work pane, then the right pane.
    setTabOrder(m_editor, m_right);
    // The panes start hidden, and sync shows them once m_hasAgent changes to true.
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
        // relayout places only the set now in use, so the panes just shown may still have an old
        // geometry until it runs.
        relayout();
    }
    // Done on each call with an agent, not just on a switch, as tabs and chat can change while the
    // agent stays.
    if (hasAgent) {
        syncLeftWorkPane(agent);
        m_right->sync(agent);
    }
}

void PlanAndChatWorkspace::syncLeftWorkPane(const std::shared_ptr<Agent> &)
{
    EditorPanelInputs inputs;
    inputs.openTabIds = m_state.openEditorTabs();
    // With no tab open the panel still gets one, the planner tab.
    if (inputs.openTabIds.isEmpty()) {
        inputs.openTabIds.append(u"planner"_s);
    }
    inputs.selectedTabId = m_state.selectedEditorTab();
    inputs.openTab = m_actions.openEditorTab;
    inputs.closeTab = m_actions.closeEditorTab;
    inputs.labelOf = [](const QString &id) { return id; };
    inputs.iconOf = [](const QString &) { return EditorTabIcon::plainFile; };
    inputs.tooltipOf = [](const QString &) { return std::optional<QString>(); };
    // Returning the current widget keeps it across syncs; a new placeholder is made only when the
    // tab id differs.
    inputs.contentOf = [](const QString &id, QWidget *current) -> QWidget * {
        if (current && current->property("tabId").toString() == id) {
            return current;
        }
        return tabPlaceholder(id);
    };
    m_editor->setInputs(std::move(inputs));
}

void PlanAndChatWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void PlanAndChatWorkspace::relayout()
{
    const QRect area = rect();
    if (!m_hasAgent) {
        m_noAgents->setGeometry(area);
        return;
    }
    const PaneSplit split = WorkspaceLayout::workPaneSplit(area.width(), m_workPaneRatio);
    const int left = int(std::lround(split.first));
    // The divider gets no more than the space left over. At a width of 300 with left at 298 it has
    // at most 2 pixels, and the right pane's width is held at 0 or above.
    const int divider = std::min(PaneDivider::kWidth, std::max(0, area.width() - left));
    m_editor->setGeometry(0, 0, left, area.height());
    m_divider->setGeometry(left, 0, divider, area.height());
    m_right->setGeometry(left + divider, 0, std::max(0, area.width() - left - divider),
                         area.height());
}

void PlanAndChatWorkspace::drag(double delta)
{
    // The ratio is stored, not a pixel position, so the new split also carries over to later
    // resizes. An unchanged ratio needs no new layout.
    const double ratio = WorkspaceLayout::draggedWorkPaneRatio(width(), m_workPaneRatio, delta);
    if (ratio != m_workPaneRatio) {
        m_workPaneRatio = ratio;
        relayout();
    }
}

} // namespace tovrin::ui
