#pragma once

#include "controllers/home/right_pane_rules.h"
#include "ui/web_panel_makers.h"

#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace tovrin {
class ChatPageState;
struct WorkspaceActions;
} // namespace tovrin

namespace tovrin::ui {

class ChatPanel;
class CodegenConsolePanel;
class PlannerConsolePanel;
class SegmentedChoice;

// The right chat pane of the plan-and-chat workspace: a header at least 34 high with a bottom
// border ("Run Console" when only the Run Console is on offer, else the mode switcher) over
// the panel of the shown mode. Each panel is made when its mode is first shown and kept, so
// that its composer text survives a switch; every repaint hands the shown one new inputs.
class RightChatPane final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderMinimumHeight = 34;

    RightChatPane(ChatPageState &state, const WorkspaceActions &actions, QWidget *parent = nullptr);
    ~RightChatPane() override;

    // Shows the state for agent, which must be loaded.
    void sync(const std::shared_ptr<Agent> &agent);
    // The Run Console's report cards come from makers.reportCard; without it they show as text.
    void setWebPanels(WebPanelMakers makers);

    const RightPaneView &view() const { return m_view; }
    QWidget *header() const { return m_header; }
    QLabel *title() const { return m_title; }
    SegmentedChoice *switcher() const { return m_switcher; }
    // The panel of the shown mode.
    QWidget *shownPanel() const;
    ChatPanel *runConsole() const { return m_runConsole; }
    PlannerConsolePanel *plannerConsole() const { return m_plannerConsole; }
    CodegenConsolePanel *codegenConsole() const { return m_codegenConsole; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncHeader();
    void choose(int index);

    ChatPageState &m_state;
    const WorkspaceActions &m_actions;
    RightPaneView m_view;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    SegmentedChoice *m_switcher = nullptr;
    QList<RightPaneSegment> m_shownSegments;
    QStackedWidget *m_body = nullptr;
    ChatPanel *m_runConsole = nullptr;
    PlannerConsolePanel *m_plannerConsole = nullptr;
    CodegenConsolePanel *m_codegenConsole = nullptr;
    // Web panels.
    void installCards();
    WebPanelMakers m_webPanels;
};

} // namespace tovrin::ui
