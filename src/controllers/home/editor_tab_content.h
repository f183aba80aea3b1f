#pragma once

#include "controllers/home/editor_tab_icon.h"
#include "controllers/panes/agent_file_panel_controller.h"
#include "controllers/panes/incoming_work_panel_controller.h"
#include "controllers/panes/instructions_panel_controller.h"
#include "controllers/panes/kept_edits.h"
#include "controllers/panes/scheduling_panel_controller.h"
#include "controllers/planner/planner_panel_controller.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tovrin {

struct Agent;
class ActivityService;
class Agent2AgentService;
class LlmUsageService;
class WorkService;

// The inputs of every editor tab's pane as the home screen hands them over: one record per tab
// kind, holding what the pane is built from and the callbacks it calls. Services are the home
// screen's own and outlive the records; callbacks do nothing once the screen's state is gone.

// A status-bar message in the tone the callback stands for.
using EditorTabMessage = std::function<void(const QString &message)>;

// No pane: an unknown id, or a page id without page data.
struct EmptyTabContent
{
};

// "planner": the plan editor.
struct PlannerTabContent
{
    PlannerPanelInputs inputs;
};

// "instructions": the agent profile editor. The save task raises when the record was not written.
struct InstructionsTabContent
{
    std::shared_ptr<Agent> agent;
    InstructionsPanelController::SaveFunction save;
    EditorTabMessage status;
    EditorTabMessage error;
    std::shared_ptr<KeptEdits> keptEdits;
};

// "scheduling": the schedule editor.
struct SchedulingTabContent
{
    std::shared_ptr<Agent> agent;
    SchedulingCallbacks callbacks;
    std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits;
};

// "executions": the execution history.
struct ExecutionsTabContent
{
    std::shared_ptr<Agent> agent;
};

// "incoming_work": the incoming work queue.
struct IncomingWorkTabContent
{
    std::shared_ptr<Agent> agent;
    Agent2AgentService *agent2AgentService = nullptr;
    WorkService *workService = nullptr;
    IncomingWorkPanelController::Callbacks callbacks;
};

// "activity": the activity log.
struct ActivityTabContent
{
    std::shared_ptr<Agent> agent;
    ActivityService *activityService = nullptr;
};

// "usage": the agent's model usage.
struct UsageTabContent
{
    std::shared_ptr<Agent> agent;
    LlmUsageService *llmUsageService = nullptr;
};

// "artifacts": recent workspace entries.
struct ArtifactsTabContent
{
    std::shared_ptr<Agent> agent;
    std::function<void(const QString &workspacePath)> openWorkspacePath;
};

// "memory": the agent's memory.
struct MemoryTabContent
{
    std::shared_ptr<Agent> agent;
    std::shared_ptr<KeptEdits> keptEdits;
};

// "file:" ids (inputs.initialFilename) and "workspace:" ids other than tables
// (inputs.initialWorkspacePath, followed by the scalar refresh token for a scalar).
struct FileTabContent
{
    AgentFilePanelController::Inputs inputs;
    EditorTabMessage status;
    EditorTabMessage error;
};

// A "workspace:" id naming data/tables/<name>.json: the table editor.
struct TableTabContent
{
    std::shared_ptr<Agent> agent;
    QString tableName;
    int refreshToken = 0;
    // Switches the right pane to the planner while the planner is on; else nothing.
    std::function<void()> askPlanner;
    std::shared_ptr<KeptEdits> keptEdits;
};

// "skill:" ids: the skill editor.
struct SkillTabContent
{
    std::shared_ptr<Agent> agent;
    QString skillName;
    EditorTabMessage status;
    EditorTabMessage error;
    std::shared_ptr<KeptEdits> keptEdits;
};

// Page ids with page data: the current agent's page of that name (the agent id inside the tab id
// only tells tabs apart).
struct PageTabContent
{
    std::shared_ptr<Agent> agent;
    QString pageName;
    int refreshToken = 0;
};

// What one editor tab shows: the record of its kind.
struct EditorTabContent
{
    // In the order of the alternatives of panel.
    enum class Kind {
        empty,
        planner,
        instructions,
        scheduling,
        executions,
        incomingWork,
        activity,
        usage,
        artifacts,
        memory,
        file,
        table,
        skill,
        page,
    };

    QString tabId;
    std::variant<EmptyTabContent, PlannerTabContent, InstructionsTabContent, SchedulingTabContent,
                 ExecutionsTabContent, IncomingWorkTabContent, ActivityTabContent, UsageTabContent,
                 ArtifactsTabContent, MemoryTabContent, FileTabContent, TableTabContent,
                 SkillTabContent, PageTabContent>
        panel;

    Kind kind() const { return static_cast<Kind>(panel.index()); }
    // The agent the pane shows; null for the empty pane or without an agent.
    std::shared_ptr<Agent> agent() const;
    // Whether a pane built from the shown record may take this record's inputs instead of being
    // built again: same kind, same agent object, same file, table, skill or page. A usage pane
    // takes any usage record (it compares agent ids itself).
    bool fits(const EditorTabContent &shown) const;
};

// The left work pane: the strip of editor tabs over the selected tab's content.
struct LeftWorkPaneInputs
{
    // A copy of the open-tab list, ["planner"] when it was empty.
    QStringList openTabIds;
    QString selectedTabId;
    QString pinnedTabId;
    std::function<void(const QString &id)> openTab;
    std::function<void(const QString &id)> closeTab;
    std::function<QString(const QString &id)> labelOf;
    std::function<EditorTabIcon(const QString &id)> iconOf;
    std::function<std::optional<QString>(const QString &id)> tooltipOf;
    // The content of a tab for the agent the pane was built for.
    std::function<EditorTabContent(const QString &id)> contentOf;
};

} // namespace tovrin
