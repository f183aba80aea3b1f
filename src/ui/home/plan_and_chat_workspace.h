#pragma once

#include "ui/home/editor_tab_panes.h"

#include <QWidget>

#include <memory>

namespace tovrin {
class Agent;
class ChatPageState;
struct WorkspaceActions;
} // namespace tovrin

namespace tovrin::ui {

class EditorPanel;
class NoAgentsView;
class PaneDivider;
class RightChatPane;
struct WebPanelMakers;

// The plan-and-chat workspace: without a current agent the no-agents view; otherwise the left
// work pane (the editor tab strip over the selected tab's panel), a 6-wide divider and the
// right chat pane, split by the work-pane ratio, which lives here for the screen's lifetime.
class PlanAndChatWorkspace final : public QWidget
{
    Q_OBJECT

public:
    PlanAndChatWorkspace(ChatPageState &state, const WorkspaceActions &actions,
                         QWidget *parent = nullptr);

    // Shows the state for agent (none: the no-agents view).
    void sync(const std::shared_ptr<Agent> &agent);
    // The page viewers, file previews and report cards of the panes shown from now on.
    void setWebPanels(const WebPanelMakers &makers);

    double workPaneRatio() const { return m_workPaneRatio; }
    NoAgentsView *noAgentsView() const { return m_noAgents; }
    EditorPanel *leftWorkPane() const { return m_editor; }
    // What the left work pane's tabs are built with.
    EditorTabPanes &tabPanes() { return m_panes; }
    PaneDivider *divider() const { return m_divider; }
    RightChatPane *rightChatPane() const { return m_right; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void drag(double delta);
    void syncLeftWorkPane(const std::shared_ptr<Agent> &agent);

    ChatPageState &m_state;
    const WorkspaceActions &m_actions;
    double m_workPaneRatio;
    bool m_hasAgent = false;
    NoAgentsView *m_noAgents = nullptr;
    EditorPanel *m_editor = nullptr;
    PaneDivider *m_divider = nullptr;
    RightChatPane *m_right = nullptr;
    EditorTabPanes m_panes;
};

} // namespace tovrin::ui
