/*
 * Keeps three things in step for the agent it is handed: the text in the plan editor, the plan
 * document on disk and the agent's choice of tools and MCP servers. An agent change saves the text
 * being left, loads the new document and then lists tools and servers again; typing only restarts
 * a timer that saves later. Loads and saves are coroutines, so the controller may be gone or show
 * another agent when they resume, and they check this before touching its state. The loaded agent
 * id and the last saved text decide whether the editor is dirty and whether its text may be
 * written. Inputs must be set before anything loads, and disposal saves once more and then ignores
 * new inputs.
 */
#include "controllers/planner/planner_panel_controller.h"

#include "controllers/controllers_logging.h"
#include "controllers/planner/plan_editor_surface.h"
#include "models/exceptions.h"
#include "services/mcp/mcp_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Tools the plan editor does not count or show: the skill loader and the understanding module.
const QSet<QString> kHiddenToolNames{
    u"load_skill"_s,
    u"iim_init"_s,
    u"iim_observe"_s,
    u"iim_qa"_s,
    u"iim_get_information_needs"_s,
    u"iim_get_state"_s,
};

// A function object's text member, "" when absent or not a text.
QString functionText(const Json &schema, const char *member)
{
    if (!schema.is_object()) {
        return {};
    }
    const auto function = schema.find("function");
    if (function == schema.end() || !function->is_object()) {
        return {};
    }
    // A member of another type counts as missing, because get<std::string>() would throw on it:
    // {"function": {"name": 5}} gives "".
    const auto value = function->find(member);
    if (value == function->end() || !value->is_string()) {
        return {};
    }
    return QString::fromStdString(value->get<std::string>());
}

// Only exactly one takes the singular, so zero reads as "0 built-ins enabled".
QString countText(qsizetype count, const QString &one, const QString &many)
{
    return count == 1 ? u"1 "_s + one : QString::number(count) + u" "_s + many;
}

// Names at most two labels and counts the rest: A, B, C and D give "4 enabled: A, B +2", while A
// and B alone give "2 enabled: A, B".
QString sectionSummary(const QStringList &labels, const QString &none)
{
    if (labels.isEmpty()) {
        return none;
    }
    QString summary = QString::number(labels.size()) + u" enabled: "_s + labels.first();
    if (labels.size() >= 2) {
        summary += u", "_s + labels.at(1);
    }
    if (labels.size() > 2) {
        summary += u" +"_s + QString::number(labels.size() - 2);
    }
    return summary;
}

// A task that completes at once, for a caller that must await something when there is no
// controller left to refresh.
QCoro::Task<> nothingToDo()
{
    co_return;
}

} // namespace

PlannerPanelController::PlannerPanelController(AppPaths &paths, PlanEditorSurface &editor,
                                               QObject *parent,
                                               std::chrono::milliseconds autosaveDelay)
    : QObject(parent)
    , m_planner(std::make_shared<PlannerService>(paths))
    , m_editor(&editor)
{
    // Starting a running timer again begins the full delay anew, so a burst of edits leads to one
    // save after the last of them.
    m_autosave.setSingleShot(true);
    m_autosave.setTimerType(Qt::PreciseTimer);
    m_autosave.setInterval(autosaveDelay);
    connect(&m_autosave, &QTimer::timeout, this, [this] {
        if (!m_disposed && m_inputs.agent) {
            m_tasks.start(u"Autosaving plan"_s, handleSaveInternal(false));
        }
    });
    // The reader holds its own share of the planner service instead of a pointer to the
    // controller.
    const std::shared_ptr<PlannerService> planner = m_planner;
    m_readPlan = [planner](QString agentId) { return planner->readPlan(std::move(agentId)); };
    m_startServer = [](McpServerConfig config, QString agentId) {
        return McpService::instance().startServer(std::move(config), std::move(agentId));
    };
}

PlannerPanelController::~PlannerPanelController()
{
    dispose();
}

// Runs once, either called directly or from the destructor. The text is read from the editor
// before the pointer is cleared.
void PlannerPanelController::dispose()
{
    if (m_disposed) {
        return;
    }
    m_autosave.stop();
    // Set before the last save starts, so that showsAgent() is false when that save resumes and it
    // leaves the members alone. The save itself does not test this flag and still writes.
    m_disposed = true;
    if (m_inputs.agent && m_editor) {
        m_tasks.start(u"Saving plan"_s, savePlanSnapshot(m_inputs.agent, m_selectedServerIds,
                                                         m_editor->text(), false));
    }
    // Bound again without callbacks, the controller reads the saved document and keeps the
    // revert snapshot of this agent.
    if (PlannerWorkspaceController *workspace = m_inputs.workspaceController) {
        workspace->bind(m_inputs.agent ? std::optional<QString>(m_inputs.agent->id) : std::nullopt,
                        {}, {});
    }
    // The editor belongs to someone else; work that resumes later finds the null pointer and skips
    // it.
    m_editor = nullptr;
}

// The first call has no earlier text to save and starts all loads side by side. Later calls start
// work only for what differs from the inputs held so far.
void PlannerPanelController::setInputs(PlannerPanelInputs inputs)
{
    if (m_disposed) {
        return;
    }
    if (!m_started) {
        m_started = true;
        m_inputs = std::move(inputs);
        m_selectedServerIds = m_inputs.agent ? m_inputs.agent->mcpServers : QStringList();
        collapseSwitches();
        m_tasks.start(u"Loading plan"_s, loadPlan());
        startLoads();
        bindWorkspace();
        Q_EMIT changed();
        return;
    }
    const std::shared_ptr<Agent> previous = m_inputs.agent;
    // Compares the shared pointers, not the ids, so a new record of the same agent also counts as
    // a change and is loaded again.
    const bool agentChanged = inputs.agent != previous;
    const bool tokenChanged = inputs.workflowRefreshToken != m_inputs.workflowRefreshToken;
    const bool workspaceChanged =
        inputs.workspaceController.data() != m_inputs.workspaceController.data();
    // Selection and text are copied before the inputs are replaced, because they still belong to
    // the previous agent and are saved under its id.
    const QStringList serverIds = m_selectedServerIds;
    const QString text = m_editor ? m_editor->text() : QString();
    m_inputs = std::move(inputs);
    // A new refresh token reloads the document even though the agent stayed the same. The pending
    // autosave is stopped because applyNewInputs() saves the text itself.
    if (agentChanged || tokenChanged) {
        m_autosave.stop();
        // The selection follows the new record at once, so that a toggle made while the text
        // of the agent being left is saved changes the right agent.
        m_selectedServerIds = m_inputs.agent ? m_inputs.agent->mcpServers : QStringList();
        if (agentChanged) {
            collapseSwitches();
        }
        m_tasks.start(u"Reloading plan"_s, applyNewInputs(previous, serverIds, text));
    }
    // The callbacks given to the workspace carry the agent's id, so a new agent needs a new
    // binding even when the workspace is the same.
    if (agentChanged || workspaceChanged) {
        bindWorkspace();
    }
    reportDirty();
    Q_EMIT changed();
}

// Saving comes before loading because loadPlan() replaces both the editor's text and the loaded
// agent id that allows the old text to be written.
QCoro::Task<> PlannerPanelController::applyNewInputs(std::shared_ptr<Agent> previous,
                                                     QStringList serverIds, QString text)
{
    const QPointer<PlannerPanelController> guard(this);
    if (previous) {
        // A failed write of the text being left must not keep the new agent's document from
        // being shown.
        try {
            QCoro::Task<> saving = savePlanSnapshot(previous, serverIds, text, false);
            co_await std::move(saving);
        } catch (const std::exception &error) {
            qCWarning(lcControllers).noquote()
                << u"Saving the plan of agent %1 failed: %2"_s.arg(previous->id, errorText(error));
        }
    }
    // The save may have taken long enough for the controller to be destroyed or disposed; the
    // guard is tested first because m_disposed is itself a member.
    if (!guard || m_disposed) {
        co_return;
    }
    co_await loadPlan();
    if (!guard || m_disposed) {
        co_return;
    }
    startLoads();
}

void PlannerPanelController::startLoads()
{
    m_tasks.start(u"Loading tools"_s, loadTools());
    m_tasks.start(u"Loading MCP servers"_s, loadMcpServers());
}

// The workspace may call these functions after the controller is gone, so they hold a guarded
// pointer and a share of the planner service. A living controller saves and returns the editor's
// text; otherwise the draft is read from disk.
void PlannerPanelController::bindWorkspace()
{
    PlannerWorkspaceController *workspace = m_inputs.workspaceController;
    if (!workspace) {
        return;
    }
    const std::optional<QString> agentId =
        m_inputs.agent ? std::optional<QString>(m_inputs.agent->id) : std::nullopt;
    const QPointer<PlannerPanelController> self(this);
    const std::shared_ptr<PlannerService> planner = m_planner;
    PlannerWorkspaceController::DraftReader draft = [self, planner,
                                                     agentId]() -> QCoro::Task<QString> {
        if (self && !self->m_disposed) {
            return self->flushAndReadCurrentDraft();
        }
        return planner->readPlan(agentId.value_or(QString()));
    };
    PlannerWorkspaceController::DiskRefresher refresh = [self]() -> QCoro::Task<> {
        if (self && !self->m_disposed) {
            return self->refreshFromDisk();
        }
        return nothingToDo();
    };
    workspace->bind(agentId, std::move(draft), std::move(refresh));
}

// Replacing the text in loadPlan() also counts as a change for the editor, and m_suppress keeps
// that from being taken for typing. A real edit drops the revert snapshot and starts the autosave
// delay.
void PlannerPanelController::editorChanged()
{
    if (m_suppress || m_disposed) {
        return;
    }
    if (PlannerWorkspaceController *workspace = m_inputs.workspaceController) {
        workspace->clearRevertSnapshot();
    }
    scheduleAutosave();
    reportDirty();
    Q_EMIT changed();
}

void PlannerPanelController::scheduleAutosave()
{
    if (m_inputs.agent) {
        m_autosave.start();
    }
}

// While another agent's document is still being read, the editor holds the former agent's text.
// The id comparison makes the result false until the two belong together.
bool PlannerPanelController::isDirty() const
{
    return m_inputs.agent && m_loadedAgentId && *m_loadedAgentId == m_inputs.agent->id && m_editor
           && m_editor->text() != m_lastSavedText;
}

// Tells the listener only about transitions. The new value is stored before the callback runs, so
// a report made from within the callback compares with the current state.
void PlannerPanelController::reportDirty()
{
    const bool dirty = isDirty();
    if (dirty == m_lastReportedDirty) {
        return;
    }
    m_lastReportedDirty = dirty;
    if (m_inputs.onDirtyChanged) {
        m_inputs.onDirtyChanged(dirty);
    }
}

// Compares ids, so a result that arrives late is still accepted when the agent's record was
// replaced by another one with the same id.
bool PlannerPanelController::showsAgent(const QString &agentId) const
{
    return !m_disposed && m_inputs.agent && m_inputs.agent->id == agentId;
}

QString PlannerPanelController::title() const
{
    // Read from the document again only when it changed: the header is shown on every repaint.
    const QString text = m_editor ? m_editor->text() : QString();
    // The flag is needed for the first call: an empty editor equals the initially empty source
    // text and would otherwise pass for already read.
    if (!m_titleRead || text != m_titleSource) {
        m_titleSource = text;
        m_title = PlannerService::extractWorkflowTitle(text);
        m_titleRead = true;
    }
    return m_title.isEmpty() ? u"Untitled workflow"_s : m_title;
}

// Each load takes a new number, and only the latest may fill the editor. If load 1 is still
// reading when load 2 starts, load 1 resumes, finds 2 and drops its document. The branch without
// an agent counts up too, so it also cancels a read under way.
QCoro::Task<> PlannerPanelController::loadPlan()
{
    const quint64 generation = ++m_loadGeneration;
    const std::shared_ptr<Agent> agent = m_inputs.agent;
    if (!agent) {
        m_suppress = true;
        if (m_editor && !m_editor->text().isEmpty()) {
            m_editor->replaceText(QString());
        }
        m_suppress = false;
        m_lastSavedText.clear();
        m_loadedAgentId.reset();
        reportDirty();
        Q_EMIT changed();
        co_return;
    }
    const QString agentId = agent->id;
    const QPointer<PlannerPanelController> guard(this);
    // If the read throws, the loaded agent id keeps its old value, so the text still in the editor
    // cannot be saved as another agent's plan.
    QCoro::Task<QString> reading = m_readPlan(agentId);
    const QString document = co_await std::move(reading);
    if (!guard || !m_editor || generation != m_loadGeneration || !showsAgent(agentId)) {
        co_return;
    }
    m_suppress = true;
    // The caret is kept across the reload and clamped to the new length: position 120 in a
    // document of 80 characters becomes 80.
    const int base = m_editor->selectionBase();
    if (m_editor->text() != document) {
        m_editor->replaceText(document);
    }
    m_editor->placeCaret(std::clamp(base, 0, int(document.size())));
    m_suppress = false;
    // From here to the id below there is no await, so text, saved text and loaded agent id change
    // together as far as other tasks can see.
    m_lastSavedText = document;
    m_loadedAgentId = agentId;
    reportDirty();
    Q_EMIT changed();
}

// Saves what the editor holds at this moment, which makes a pending autosave pointless. Without an
// agent or an editor it does nothing.
QCoro::Task<> PlannerPanelController::handleSaveInternal(bool withStatus, bool force)
{
    m_autosave.stop();
    if (!m_inputs.agent || !m_editor) {
        co_return;
    }
    QCoro::Task<> saving =
        savePlanSnapshot(m_inputs.agent, m_selectedServerIds, m_editor->text(), withStatus, force);
    co_await std::move(saving);
}

QCoro::Task<> PlannerPanelController::savePlanSnapshot(std::shared_ptr<Agent> agent,
                                                       QStringList serverIds, QString text,
                                                       bool withStatus, bool force)
{
    // The editor holds the text of the agent whose document was loaded last; before that load
    // has finished, its text belongs to no agent and is never written.
    if (!agent || !m_loadedAgentId || *m_loadedAgentId != agent->id) {
        co_return;
    }
    // Unchanged text is skipped unless the caller forces the write, as the explicit save, the run
    // and the server toggles do.
    if (!force && text == m_lastSavedText) {
        co_return;
    }
    const QPointer<PlannerPanelController> guard(this);
    // Everything needed after the first await is copied now, since the controller may be destroyed
    // or given other inputs while the document is written.
    const std::shared_ptr<PlannerService> planner = m_planner;
    const auto onSaveAgent = m_inputs.onSaveAgent;
    const auto onStatus = m_inputs.onStatus;
    const QString agentId = agent->id;

    // The document is written before the agent record. If this write throws, nothing below runs,
    // and the text stays dirty because the last saved text was not moved on.
    co_await planner->savePlan(agentId, text);
    agent->mcpServers = serverIds;
    const ToolsService::SharedToolList tools =
        co_await ToolsService::instance().getAvailableTools(agentId, serverIds);
    if (guard && showsAgent(agentId)) {
        m_availableTools = filterAvailableTools(*tools);
        Q_EMIT changed();
    }
    if (onSaveAgent) {
        QCoro::Task<> savingAgent = onSaveAgent(agent);
        co_await std::move(savingAgent);
    }
    if (guard && showsAgent(agentId)) {
        // Records the text that was written, not what the editor holds now. If "ab" was saved and
        // the user has typed "abc" meanwhile, the editor rightly stays dirty.
        m_lastSavedText = text;
        m_loadedAgentId = agentId;
        reportDirty();
        Q_EMIT changed();
    }
    if (withStatus && onStatus) {
        onStatus(u"Plan saved."_s);
    }
}

// The snapshot is dropped only after the save has succeeded; an exception leaves it in place. The
// workspace is taken beforehand because the inputs may change during the save.
QCoro::Task<> PlannerPanelController::handleSave()
{
    const QPointer<PlannerWorkspaceController> workspace = m_inputs.workspaceController;
    co_await handleSaveInternal(true, true);
    if (workspace) {
        workspace->clearRevertSnapshot();
    }
}

// The run starts after the forced save, so it finds the current document on disk. It receives the
// agent shown when the operation began, even if another one has been selected since.
QCoro::Task<> PlannerPanelController::handleRunOnce()
{
    const std::shared_ptr<Agent> agent = m_inputs.agent;
    if (!agent) {
        co_return;
    }
    const QPointer<PlannerWorkspaceController> workspace = m_inputs.workspaceController;
    const auto onRunOnce = m_inputs.onRunOnce;
    co_await handleSaveInternal(false, true);
    if (workspace) {
        workspace->clearRevertSnapshot();
    }
    if (onRunOnce) {
        onRunOnce(agent);
    }
}

// Returns the editor's text after the save, including anything typed while it ran. The copy taken
// first serves when the controller or its editor has gone by then.
QCoro::Task<QString> PlannerPanelController::flushAndReadCurrentDraft()
{
    const QPointer<PlannerPanelController> guard(this);
    const QString text = m_editor ? m_editor->text() : QString();
    co_await handleSaveInternal(false, true);
    if (guard && m_editor) {
        co_return m_editor->text();
    }
    co_return text;
}

QCoro::Task<> PlannerPanelController::refreshFromDisk()
{
    if (m_disposed) {
        co_return;
    }
    co_await loadPlan();
}

// Asks with the selection as it was at the start and drops the answer if another agent is shown by
// the time it arrives.
QCoro::Task<> PlannerPanelController::loadTools()
{
    if (!m_inputs.agent) {
        co_return;
    }
    const QString agentId = m_inputs.agent->id;
    const QStringList serverIds = m_selectedServerIds;
    const QPointer<PlannerPanelController> guard(this);
    const ToolsService::SharedToolList tools =
        co_await ToolsService::instance().getAvailableTools(agentId, serverIds);
    if (!guard || !showsAgent(agentId)) {
        co_return;
    }
    m_availableTools = filterAvailableTools(*tools);
    Q_EMIT changed();
}

// Names are compared in lower case, so "Load_Skill" is hidden too. A schema without a readable
// name yields "" and is kept.
std::vector<Json> PlannerPanelController::filterAvailableTools(const std::vector<Json> &tools)
{
    std::vector<Json> kept;
    kept.reserve(tools.size());
    for (const Json &schema : tools) {
        if (!kHiddenToolNames.contains(functionText(schema, "name").toLower())) {
            kept.push_back(schema);
        }
    }
    return kept;
}

QCoro::Task<> PlannerPanelController::loadMcpServers()
{
    const QPointer<PlannerPanelController> guard(this);
    const std::optional<std::vector<McpServerConfig>> configs =
        co_await McpService::instance().tryLoadConfigs();
    if (!guard || m_disposed) {
        co_return;
    }
    std::vector<McpServerConfig> enabled;
    QHash<QString, McpServerConfig> byId;
    for (const McpServerConfig &config : configs.value_or(std::vector<McpServerConfig>{})) {
        if (config.enabled) {
            enabled.push_back(config);
        }
        // Disabled servers are recorded here as well; this lets pruning and the list tell a
        // disabled server from a deleted one.
        byId.insert(config.serverId, config);
    }
    // A configuration that could not be read says nothing about which servers exist: the
    // selection stays as it is and its servers show as unavailable.
    if (configs) {
        co_await pruneDeletedMcpServers(byId);
        if (!guard || m_disposed) {
            co_return;
        }
    }
    m_enabledServers = std::move(enabled);
    m_serversById = std::move(byId);
    Q_EMIT changed();
}

// Removes only ids that no longer exist in the configuration. With a, b and c selected and only a
// and c configured, the selection becomes a and c in the same order and the agent is saved; equal
// sizes mean nothing was removed.
QCoro::Task<>
PlannerPanelController::pruneDeletedMcpServers(QHash<QString, McpServerConfig> serversById)
{
    const std::shared_ptr<Agent> agent = m_inputs.agent;
    if (!agent || m_selectedServerIds.isEmpty()) {
        co_return;
    }
    QStringList remaining;
    for (const QString &id : std::as_const(m_selectedServerIds)) {
        if (serversById.contains(id)) {
            remaining.append(id);
        }
    }
    if (remaining.size() == m_selectedServerIds.size()) {
        co_return;
    }
    m_selectedServerIds = remaining;
    agent->mcpServers = remaining;
    Q_EMIT changed();
    if (const auto onSaveAgent = m_inputs.onSaveAgent) {
        QCoro::Task<> saving = onSaveAgent(agent);
        co_await std::move(saving);
    }
}

// Copies the selection into the shared agent record before saving, so other holders of that record
// see it without waiting for the write.
QCoro::Task<> PlannerPanelController::persistSelectedMcpServers()
{
    const std::shared_ptr<Agent> agent = m_inputs.agent;
    if (!agent) {
        co_return;
    }
    agent->mcpServers = m_selectedServerIds;
    if (const auto onSaveAgent = m_inputs.onSaveAgent) {
        QCoro::Task<> saving = onSaveAgent(agent);
        co_await std::move(saving);
    }
}

// Switching on a key that is already present adds no duplicate, and switching off removes every
// occurrence. The change is announced before the save, so the switch moves at once.
QCoro::Task<> PlannerPanelController::toggleBuiltInCapability(QString key, bool on)
{
    const std::shared_ptr<Agent> agent = m_inputs.agent;
    if (!agent || m_disposed) {
        co_return;
    }
    QStringList keys = agent->selectedCapabilityKeys;
    if (on && !keys.contains(key)) {
        keys.append(key);
    } else if (!on) {
        keys.removeAll(key);
    }
    agent->selectedCapabilityKeys = keys;
    Q_EMIT changed();
    if (const auto onSaveAgent = m_inputs.onSaveAgent) {
        QCoro::Task<> saving = onSaveAgent(agent);
        co_await std::move(saving);
    }
}

QCoro::Task<> PlannerPanelController::toggleMcpServer(QString serverId, bool on)
{
    // A toggle that asks for the present state, or comes while one for the same server is running,
    // is ignored. Different servers can be toggled at the same time.
    if (m_disposed || !m_inputs.agent || m_togglesInFlight.contains(serverId)
        || on == m_selectedServerIds.contains(serverId)) {
        co_return;
    }
    m_togglesInFlight.insert(serverId);
    Q_EMIT changed();
    const QPointer<PlannerPanelController> guard(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> steps = toggleMcpServerSteps(serverId, on);
        co_await std::move(steps);
    } catch (...) {
        // The exception is held back so that the in-flight mark is removed on success and failure
        // alike; a mark left behind would block every later toggle of this server. The caller
        // still receives the failure.
        failure = std::current_exception();
    }
    if (guard) {
        m_togglesInFlight.remove(serverId);
        Q_EMIT changed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Switching on selects and saves before the server is started, and the tools are listed last, when
// the server can answer for its own. A failed start therefore leaves the server selected.
QCoro::Task<> PlannerPanelController::toggleMcpServerSteps(QString serverId, bool on)
{
    const QPointer<PlannerPanelController> guard(this);
    const QString agentId = m_inputs.agent->id;
    if (on) {
        const auto server = std::find_if(
            m_enabledServers.begin(), m_enabledServers.end(),
            [&](const McpServerConfig &config) { return config.serverId == serverId; });
        // Only an enabled server can be switched on, while the other branch also removes ids of
        // disabled or missing servers.
        if (server == m_enabledServers.end()) {
            co_return;
        }
        // A copy, because loadMcpServers() may replace the list during the awaits below and leave
        // the iterator dangling.
        const McpServerConfig config = *server;
        m_selectedServerIds.append(serverId);
        Q_EMIT changed();
        co_await persistSelectedMcpServers();
        if (!guard || m_disposed) {
            co_return;
        }
        QCoro::Task<> starting = m_startServer(config, agentId);
        co_await std::move(starting);
    } else {
        m_selectedServerIds.removeAll(serverId);
        Q_EMIT changed();
        co_await persistSelectedMcpServers();
    }
    if (!guard || m_disposed) {
        co_return;
    }
    co_await handleSaveInternal(false, true);
    if (!guard || m_disposed) {
        co_return;
    }
    co_await loadTools();
}

std::vector<BuiltInToolCapability> PlannerPanelController::builtInItems() const
{
    // The capabilities never change while the program runs, and building them (tool schemas and
    // all) at every repaint of a streaming run would cost each delta.
    static const std::vector<BuiltInToolCapability> kCapabilities = [] {
        std::vector<BuiltInToolCapability> all;
        for (const BuiltInCapabilityDefinition &capability :
             ToolsService::selectableCapabilities()) {
            all.push_back({capability.key, capability.label, capability.description, false});
        }
        return all;
    }();
    // The enabled flags are set on a copy, so the shared list stays free of any agent's choices.
    // Without an agent all flags are false.
    std::vector<BuiltInToolCapability> items = kCapabilities;
    for (BuiltInToolCapability &item : items) {
        item.enabled = m_inputs.agent && m_inputs.agent->selectedCapabilityKeys.contains(item.key);
    }
    return items;
}

// Enabled servers come first in configuration order, followed by selected ids that are not among
// them, so that those can still be seen and switched off.
std::vector<McpServerAccessItem> PlannerPanelController::mcpItems() const
{
    QHash<QString, int> counts;
    for (const Json &schema : m_availableTools) {
        const QString server = functionText(schema, "mcpServerName");
        if (!server.isEmpty()) {
            ++counts[server];
        }
    }
    std::vector<McpServerAccessItem> items;
    QSet<QString> listed;
    for (const McpServerConfig &server : m_enabledServers) {
        const bool selected = m_selectedServerIds.contains(server.serverId);
        std::optional<int> count;
        // Tools are matched by server name, since that is what their schemas carry. A selected
        // server with no listed tools gets no count rather than zero.
        if (selected && counts.contains(server.name)) {
            count = counts.value(server.name);
        }
        items.push_back({server.serverId, server.name, server.serverId, count, selected, true});
        listed.insert(server.serverId);
    }
    for (const QString &id : m_selectedServerIds) {
        if (listed.contains(id)) {
            continue;
        }
        listed.insert(id);
        const auto configured = m_serversById.constFind(id);
        const bool known = configured != m_serversById.cend();
        const QString name = known ? configured->name.trimmed() : QString();
        // A configured server with a blank name is shown by its id, as is one that is not
        // configured at all.
        items.push_back({id, name.isEmpty() ? id : name,
                         known ? u"Disabled MCP server"_s : u"Deleted or unavailable MCP server"_s,
                         std::nullopt, true, false});
    }
    return items;
}

// Counts selected servers even when they are disabled or missing, so it can read "1 built-in
// enabled • 2 MCP servers enabled" with only one of the two available.
QString PlannerPanelController::buildToolsSummary() const
{
    const std::vector<BuiltInToolCapability> builtIns = builtInItems();
    const std::vector<McpServerAccessItem> servers = mcpItems();
    const auto enabled =
        std::count_if(builtIns.begin(), builtIns.end(),
                      [](const BuiltInToolCapability &item) { return item.enabled; });
    const auto selected =
        std::count_if(servers.begin(), servers.end(),
                      [](const McpServerAccessItem &item) { return item.selected; });
    return countText(enabled, u"built-in enabled"_s, u"built-ins enabled"_s) + u" • "_s
           + countText(selected, u"MCP server enabled"_s, u"MCP servers enabled"_s);
}

QString
PlannerPanelController::builtInSectionSummary(const std::vector<BuiltInToolCapability> &items)
{
    QStringList labels;
    for (const BuiltInToolCapability &item : items) {
        if (item.enabled) {
            labels.append(item.label);
        }
    }
    return sectionSummary(labels, u"No built-in tools enabled"_s);
}

QString PlannerPanelController::mcpSectionSummary(const std::vector<McpServerAccessItem> &items)
{
    QStringList labels;
    for (const McpServerAccessItem &item : items) {
        if (item.selected) {
            labels.append(item.label);
        }
    }
    return sectionSummary(labels, u"No MCP servers enabled"_s);
}

// Used for the first inputs and for a change of agent; a reload of the same agent leaves the
// sections as the user opened them.
void PlannerPanelController::collapseSwitches()
{
    m_toolsExpanded = m_builtInExpanded = m_mcpExpanded = false;
}

void PlannerPanelController::flipToolsExpanded()
{
    m_toolsExpanded = !m_toolsExpanded;
    Q_EMIT changed();
}

void PlannerPanelController::flipBuiltInExpanded()
{
    m_builtInExpanded = !m_builtInExpanded;
    Q_EMIT changed();
}

void PlannerPanelController::flipMcpExpanded()
{
    m_mcpExpanded = !m_mcpExpanded;
    Q_EMIT changed();
}

} // namespace tovrin
