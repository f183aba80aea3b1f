#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {
class Agent;
class ChatPageState;
struct WorkspaceActions;
} // namespace tovrin

namespace tovrin::ui {

class AgentSidebar;
class NavigationPane;
class PaneDivider;
class PlanAndChatWorkspace;
struct WebPanelMakers;

// The workspace view: the navigation pane, a 6-wide divider and the plan-and-chat workspace in
// one row, split by the preferred navigation width, which lives here for the screen's lifetime.
// Tab moves from the explorer to the left work pane to the right pane.
class WorkspaceView final : public QWidget
{
    Q_OBJECT

public:
    WorkspaceView(ChatPageState &state, const WorkspaceActions &actions, QWidget *parent = nullptr);

    // Shows the state for the current agent (none: the no-agents view beside the navigation).
    void sync(const std::shared_ptr<Agent> &agent);
    // The web panels of the plan-and-chat workspace.
    void setWebPanels(const WebPanelMakers &makers);

    double navigationPaneWidth() const { return m_navigationPaneWidth; }
    NavigationPane *navigationPane() const { return m_navigation; }
    AgentSidebar *explorer() const { return m_explorer; }
    PaneDivider *navigationDivider() const { return m_divider; }
    PlanAndChatWorkspace *planAndChat() const { return m_planAndChat; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void drag(double delta);

    ChatPageState &m_state;
    double m_navigationPaneWidth;
    NavigationPane *m_navigation = nullptr;
    AgentSidebar *m_explorer = nullptr;
    PaneDivider *m_divider = nullptr;
    PlanAndChatWorkspace *m_planAndChat = nullptr;
};

} // namespace tovrin::ui
