#pragma once

#include "controllers/planner/tool_access_items.h"
#include "models/agent.h"
#include "models/json_support.h"
#include "models/mcp_server_config.h"
#include "services/task_scope.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class AppPaths;
class PlanEditorSurface;
class PlannerService;
class PlannerWorkspaceController;

// What the main screen hands the plan editor at every rebuild.
struct PlannerPanelInputs
{
    // The selected agent, shared with the runs and screens that change it in place.
    std::shared_ptr<Agent> agent;
    // Starts a run of the agent without user text.
    std::function<void(std::shared_ptr<Agent>)> onRunOnce;
    // Persists the whole agent record; logs its own failures.
    std::function<QCoro::Task<>(std::shared_ptr<Agent>)> onSaveAgent;
    // A success-tone message for the status bar.
    std::function<void(const QString &)> onStatus;
    // Changes when the agent's document changed on disk while the editor was clean.
    int workflowRefreshToken = 0;
    // Given only when the planner is switched on.
    QPointer<PlannerWorkspaceController> workspaceController;
    // Told whenever the editor's unsaved state flips.
    std::function<void(bool)> onDirtyChanged;
};

// The logic of the plan editor: the agent's workflow document loaded into the editor, saved
// after a pause in typing (and on demand, or before a one-off run), the unsaved state reported
// to the main screen, the draft lent to the planner through the workspace controller, and the
// Tools box that picks the agent's built-in capabilities and MCP servers. A load or save result
// that arrives after the agent changed or the controller is gone never touches the editor, and
// one agent's text is never written into another agent's document.
class PlannerPanelController final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAutosaveDelay{700};

    using PlanReader = std::function<QCoro::Task<QString>(QString agentId)>;
    using ServerStarter = std::function<QCoro::Task<>(McpServerConfig config, QString agentId)>;

    // The editor must outlive the controller or be detached by dispose() first.
    PlannerPanelController(AppPaths &paths, PlanEditorSurface &editor, QObject *parent = nullptr,
                           std::chrono::milliseconds autosaveDelay = kAutosaveDelay);
    // Disposes the controller when dispose() was not called.
    ~PlannerPanelController() override;
    Q_DISABLE_COPY_MOVE(PlannerPanelController)

    // Test seams: the document reader (PlannerService::readPlan) and the MCP server start
    // (McpService::startServer for the agent's session).
    void setPlanReader(PlanReader reader) { m_readPlan = std::move(reader); }
    void setServerStarter(ServerStarter starter) { m_startServer = std::move(starter); }

    // The inputs of every rebuild. The first call loads the document, the tools and the MCP
    // servers; later ones reload after another agent object or refresh token (saving the text
    // of the agent being left first) and bind the workspace controller again after another
    // agent object or controller.
    void setInputs(PlannerPanelInputs inputs);
    const PlannerPanelInputs &inputs() const { return m_inputs; }
    const std::shared_ptr<Agent> &agent() const { return m_inputs.agent; }

    // Every change of the editor's text or selection; ignored while the controller itself
    // replaces the text.
    void editorChanged();

    // The header's title: the document's workflow title, else "Untitled workflow".
    QString title() const;
    // An agent is shown, its document is loaded and the editor text differs from it.
    bool isDirty() const;
    const QString &lastSavedText() const { return m_lastSavedText; }
    const std::optional<QString> &loadedAgentId() const { return m_loadedAgentId; }
    bool isAutosavePending() const { return m_autosave.isActive(); }

    // (Re)loads the current agent's document into the editor.
    QCoro::Task<> loadPlan();
    // Saves the editor text for the current agent; nothing without an agent or while the
    // editor does not hold that agent's document yet (a load is under way). Passes on a failed
    // document write.
    QCoro::Task<> handleSaveInternal(bool withStatus, bool force = false);
    // The save routine: the document, the agent's MCP servers, the tool list and the agent
    // record, then "Plan saved." when asked. Without force an unchanged text of the loaded
    // agent writes nothing. A failed document write stops it and is passed on.
    QCoro::Task<> savePlanSnapshot(std::shared_ptr<Agent> agent, QStringList serverIds,
                                   QString text, bool withStatus, bool force = false);
    // "Save Plan": writes even an unchanged text, with status, then drops the revert snapshot.
    QCoro::Task<> handleSave();
    // "Run Once": writes the text, drops the revert snapshot and starts the run; a failed
    // write starts nothing and is passed on.
    QCoro::Task<> handleRunOnce();
    // The planner's draft reader: saves the editor text (forced, no status) and answers it.
    QCoro::Task<QString> flushAndReadCurrentDraft();
    // The planner's disk refresher: reloads while the controller exists, whatever the editor
    // holds.
    QCoro::Task<> refreshFromDisk();
    // Fetches the tools of the agent with the selected MCP servers, filtered.
    QCoro::Task<> loadTools();
    const std::vector<Json> &availableTools() const { return m_availableTools; }

    // Tools box.
    QCoro::Task<> loadMcpServers();
    QCoro::Task<> toggleBuiltInCapability(QString key, bool on);
    QCoro::Task<> toggleMcpServer(QString serverId, bool on);
    const QStringList &selectedMcpServerIds() const { return m_selectedServerIds; }
    bool isToggleInFlight(const QString &serverId) const
    {
        return m_togglesInFlight.contains(serverId);
    }
    std::vector<BuiltInToolCapability> builtInItems() const;
    std::vector<McpServerAccessItem> mcpItems() const;
    // The collapsed Tools box's line: "<n> built-ins enabled • <m> MCP servers enabled".
    QString buildToolsSummary() const;
    static QString builtInSectionSummary(const std::vector<BuiltInToolCapability> &items);
    static QString mcpSectionSummary(const std::vector<McpServerAccessItem> &items);

    bool isToolsExpanded() const { return m_toolsExpanded; }
    bool isBuiltInExpanded() const { return m_builtInExpanded; }
    bool isMcpExpanded() const { return m_mcpExpanded; }
    void flipToolsExpanded();
    void flipBuiltInExpanded();
    void flipMcpExpanded();

    // The schemas without the skill loader and the understanding-module tools (names in any
    // letter case); schemas without a "function" object are kept.
    static std::vector<Json> filterAvailableTools(const std::vector<Json> &tools);

    // Cancels the autosave, saves the text of the current agent without waiting, rebinds the
    // workspace controller without callbacks and detaches the editor. Later calls do nothing.
    void dispose();

    // Loads, toggles and saves started without being awaited.
    TaskScope &tasks() { return m_tasks; }

Q_SIGNALS:
    void changed();

private:
    // Saves the text of the agent being left, then loads the shown agent's document, tools and
    // servers.
    QCoro::Task<> applyNewInputs(std::shared_ptr<Agent> previous, QStringList serverIds,
                                 QString text);
    QCoro::Task<> pruneDeletedMcpServers(QHash<QString, McpServerConfig> serversById);
    QCoro::Task<> persistSelectedMcpServers();
    QCoro::Task<> toggleMcpServerSteps(QString serverId, bool on);
    void bindWorkspace();
    void scheduleAutosave();
    void reportDirty();
    void collapseSwitches();
    void startLoads();
    bool showsAgent(const QString &agentId) const;

    std::shared_ptr<PlannerService> m_planner;
    PlanEditorSurface *m_editor;
    PlannerPanelInputs m_inputs;
    bool m_started = false;
    bool m_disposed = false;
    PlanReader m_readPlan;
    ServerStarter m_startServer;
    TaskScope m_tasks;

    QString m_lastSavedText;
    std::optional<QString> m_loadedAgentId;
    quint64 m_loadGeneration = 0;
    bool m_suppress = false;
    bool m_lastReportedDirty = false;
    // The document the title was last read from, and that title.
    mutable bool m_titleRead = false;
    mutable QString m_titleSource;
    mutable QString m_title;
    QTimer m_autosave;

    QStringList m_selectedServerIds;
    std::vector<Json> m_availableTools;
    std::vector<McpServerConfig> m_enabledServers;
    QHash<QString, McpServerConfig> m_serversById;
    QSet<QString> m_togglesInFlight;
    bool m_toolsExpanded = false;
    bool m_builtInExpanded = false;
    bool m_mcpExpanded = false;
};

} // namespace tovrin
