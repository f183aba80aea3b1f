// The home screen's agent management: selection, new agents from templates, renaming and
// deleting agents, and the explorer folders (stored only in each agent's "folder").

#include "controllers/controllers_logging.h"
#include "controllers/home/chat_page_state.h"
#include "controllers/home/editor_tab_rules.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "services/account/remote_run_console_access_service.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/agents/agent_service.h"
#include "services/agents/agent_template_service.h"
#include "services/config/feature_flag_service.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_execution_runtime.h"
#include "services/runs/agent_scheduler_service.h"
#include "services/signal_wait.h"
#include "services/telemetry/telemetry_service.h"
#include "services/tools/tools_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The folder value an explorer folder name stands for: none for the root "Agents" (and blanks).
std::optional<QString> folderValue(const QString &folder)
{
    // Only the blank test trims; a name such as " Work " is returned with its spaces.
    if (folder == ChatPageState::kRootFolderName || EcmaText::trimmed(folder).isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

// The keys of the selectable capabilities offering one of the recommended tools (any case).
QStringList capabilityKeysFor(const QStringList &recommendedTools)
{
    QSet<QString> recommended;
    for (const QString &tool : recommendedTools) {
        recommended.insert(tool.toLower());
    }
    QStringList keys;
    for (const BuiltInCapabilityDefinition &capability : ToolsService::selectableCapabilities()) {
        for (const QString &tool : capability.toolNames) {
            if (recommended.contains(tool.toLower())) {
                keys.append(capability.key);
                // One match is enough. Without the break, a capability offering two recommended
                // tools would have its key listed twice.
                break;
            }
        }
    }
    return keys;
}

} // namespace

// The result can be null, when the selected id belongs to no tracked agent.
std::shared_ptr<Agent> ChatPageState::getCurrentAgent() const
{
    return m_runHost.trackedAgentById(selectedAgentId());
}

void ChatPageState::selectAgent(const QString &agentId)
{
    // Filled in by the function given to repaint() and read right after it, so this relies on
    // repaint() running that function before it returns. It stays null when there was nothing
    // unread, and then nothing is saved.
    std::shared_ptr<Agent> reset;
    repaint([&] {
        m_runHost.setSelectedAgentId(agentId);
        m_rightPaneMode = RightPaneMode::run;
        std::shared_ptr<Agent> agent = m_runHost.trackedAgentById(agentId);
        if (agent && agent->unreadCount != 0) {
            agent->unreadCount = 0;
            reset = std::move(agent);
        }
    });
    if (reset) {
        startUnawaited(u"Saving the read state of agent "_s + agentId,
                       m_services.agentService.saveAgentMetadata(reset));
    }
    // Comes after the new id is set, because the watch follows the current selection.
    watchCurrentAgentWorkflow();
}

// Neither repaints nor saves by itself. deleteAgent calls it inside its own repaint, after the
// agent has left the list, and saves the whole list afterwards.
void ChatPageState::selectFirstRemainingAgent()
{
    if (agents().isEmpty()) {
        m_runHost.setSelectedAgentId(QString());
        return;
    }
    const std::shared_ptr<Agent> &first = agents().first();
    first->unreadCount = 0;
    m_runHost.setSelectedAgentId(first->id);
}

void ChatPageState::dropEditorDraftsOf(const QStringList &agentIds)
{
    for (const QString &agentId : agentIds) {
        m_editorDrafts.dropAgent(agentId);
    }
}

// Writes the list as it stands in memory, so callers make their change first. Nobody waits for the
// result.
void ChatPageState::saveAllAgentsUnawaited()
{
    startUnawaited(u"Saving the agents"_s, m_services.agentService.saveAgents(agents()));
}

// Loads the feature flags, picks the visible templates, shows the dialog and creates the chosen
// agent. Each missing requirement is thrown as a StateError, so that it ends in the same status
// message as a failing service.
QCoro::Task<> ChatPageState::showNewAgentTemplateDialog(std::optional<QString> targetFolder)
{
    const QPointer<ChatPageState> self(this);
    try {
        if (!m_featureFlagService) {
            throw StateError(u"The home screen has not been initialised."_s);
        }
        const FeatureFlagSnapshot flags = co_await m_featureFlagService->loadSnapshot();
        if (!self) {
            co_return;
        }
        const bool experimental = flags.isEnabled(u"experimental_templates"_s);
        QList<AgentTemplateDefinition> templates =
            m_templateCatalogue ? m_templateCatalogue(experimental)
                                : m_services.agentTemplateService.visibleTemplates(experimental);
        if (templates.isEmpty()) {
            throw StateError(u"No visible agent templates are available."_s);
        }
        if (!isShown()) {
            co_return;
        }
        if (!m_agentDialogs.showAgentTemplateDialog) {
            throw StateError(u"The window offers no new-agent dialog."_s);
        }
        const std::optional<AgentTemplateSelection> selection =
            co_await m_agentDialogs.showAgentTemplateDialog(std::move(templates));
        // No selection means the dialog was cancelled, which ends quietly without a message.
        if (!self || !selection) {
            co_return;
        }
        // Awaited inside the try block, so an error while saving or seeding the new agent is
        // reported here too.
        co_await createAgentFromTemplate(selection->agentTemplate, selection->agentName,
                                         targetFolder);
    } catch (const std::exception &) {
        const QString error = currentErrorText();
        qCWarning(lcControllers).noquote() << u"Failed to open new agent dialog: "_s + error;
        if (self && isShown()) {
            setAppStatusMessage(u"Failed to open New Agent: "_s + error, AppStatusTone::error);
        }
    }
}

// Shows the new agent at once, then saves it, seeds its workspace, sets its capabilities and saves
// again. Hiding the screen midway does not stop this, it only skips the repaints; destroying the
// state does.
QCoro::Task<> ChatPageState::createAgentFromTemplate(AgentTemplateDefinition agentTemplate,
                                                     QString nameOverride,
                                                     std::optional<QString> targetFolder)
{
    const QPointer<ChatPageState> self(this);
    const Timestamp createdAt = Timestamp::now();
    // The id is the creation time in microseconds: an agent made 1700000000 seconds after the
    // epoch gets "1700000000000000".
    const QString agentId = QString::number(createdAt.microsSinceEpoch());
    std::shared_ptr<Agent> agent =
        AgentTemplateService::buildAgent(agentId, nameOverride, createdAt, agentTemplate);
    const QString folder = targetFolder ? EcmaText::trimmed(*targetFolder) : QString();
    // A missing or blank target leaves the folder as buildAgent set it.
    if (!folder.isEmpty()) {
        agent->folder = folder;
    }
    repaint([&] {
        m_runHost.appendAgent(agent);
        m_runHost.setSelectedAgentId(agentId);
        ensurePinnedTopTabIsFirst();
        m_selectedEditorTab = EditorTabRules::plannerTabId();
    });
    co_await m_services.agentService.saveAgent(agent);
    if (!self) {
        co_return;
    }
    co_await m_services.agentTemplateService.seedWorkspace(agentId, agentTemplate);
    if (!self) {
        co_return;
    }
    if (isShown()) {
        repaint([this] { ++m_workflowRefreshToken; });
    }
    // The selection changed above; the watch follows it now that the folder exists.
    watchCurrentAgentWorkflow();
    // Shown at once: the plan editor's Tools box is already open on the new agent.
    const QStringList capabilityKeys = capabilityKeysFor(agentTemplate.recommendedTools);
    if (isShown()) {
        repaint([&] { agent->selectedCapabilityKeys = capabilityKeys; });
    } else {
        agent->selectedCapabilityKeys = capabilityKeys;
    }
    // The first save was made before the capability keys were set, so this one is needed to store
    // them.
    co_await m_services.agentService.saveAgents(agents());
    if (!self) {
        co_return;
    }
    // Recorded after the last save, so an agent whose creation failed before that sends no event.
    Json properties = Json::object();
    properties["agent_id"] = agentId;
    properties["agent_template_id"] = agentTemplate.id;
    properties["agent_template_name"] = agentTemplate.name;
    properties["llm_provider"] = m_services.llmService.llmProvider();
    properties["model"] = m_services.llmService.model();
    startUnawaited(u"agent_created"_s,
                   TelemetryService::instance().track(u"agent_created"_s, std::move(properties)));
}

QCoro::Task<> ChatPageState::renameAgent(std::shared_ptr<Agent> agent)
{
    if (!m_agentDialogs.showRenameAgentDialog) {
        qCWarning(lcControllers) << "The window offers no rename dialog.";
        co_return;
    }
    const QPointer<ChatPageState> self(this);
    // Stays empty when the dialog throws, so a failed dialog is logged and then treated like a
    // cancelled one.
    std::optional<QString> entered;
    try {
        entered = co_await m_agentDialogs.showRenameAgentDialog(agent->name);
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote() << u"Rename dialog failed: "_s + currentErrorText();
    }
    if (!self || !isShown() || !entered) {
        co_return;
    }
    // A name of blanks only leaves the old name in place, without a message.
    const QString name = EcmaText::trimmed(*entered);
    if (name.isEmpty()) {
        co_return;
    }
    repaint([&] { agent->name = name; });
    // A record comes back only for an agent with companion access enabled; the new name is then
    // published as well as saved.
    if (const std::optional<RemoteRunConsoleAccessRecord> record =
            m_services.remoteRunConsoleAccessService.syncNameIfEnabled(agent)) {
        startUnawaited(u"Publishing the companion access of agent "_s + agent->id,
                       m_services.remoteRunConsoleSyncService.publishAccessChanged(*record));
    }
    startUnawaited(u"Saving agent "_s + agent->id, m_runHost.persistTrackedAgent(agent));
}

// Removes the agent from the workspace at once, while its folder may have to wait for a run to
// end. A dialog that throws leaves confirmed at false, so nothing is deleted without a clear yes.
QCoro::Task<> ChatPageState::deleteAgent(std::shared_ptr<Agent> agent)
{
    if (!m_agentDialogs.confirm) {
        qCWarning(lcControllers) << "The window offers no confirmation dialog.";
        co_return;
    }
    const QPointer<ChatPageState> self(this);
    bool confirmed = false;
    try {
        confirmed = co_await m_agentDialogs.confirm(deleteAgentConfirmation(agent->name));
    } catch (const std::exception &) {
        qCWarning(lcControllers).noquote()
            << u"Delete confirmation failed: "_s + currentErrorText();
    }
    if (!self || !isShown() || !confirmed) {
        co_return;
    }
    const QString agentId = agent->id;
    // Read before the removal, which may change the selection. Deleting an agent that is not
    // selected leaves the selection alone.
    const bool wasSelected = agentId == selectedAgentId();
    repaint([&] {
        m_runHost.removeAgents({agentId});
        if (wasSelected) {
            selectFirstRemainingAgent();
        }
    });
    m_runHost.cancelPendingWorkForAgentIds({agentId});
    // The agent's task would otherwise fire on, and its writes would bring parts of the folder
    // back; the agent itself is not written.
    if (m_scheduler) {
        m_scheduler->cancelScheduledTask(agentId);
    }
    dropEditorDraftsOf({agentId});
    watchCurrentAgentWorkflow();
    if (m_runHost.isAgentExecuting(agentId)) {
        // A run still writes its session, usage and activity files into the folder: the folder
        // goes only once that run has ended.
        m_services.agentService.holdAgentFolder(agentId);
        startUnawaited(u"Deleting the folder of agent "_s + agentId,
                       removeDeletedAgentFolder(agent));
    }
    saveAllAgentsUnawaited();

    Json properties = Json::object();
    properties["agent_id"] = agentId;
    // Templates are optional: a missing or blank id or name is left out of the event, not sent as
    // an empty text.
    const QString templateId = EcmaText::trimmed(agent->templateId.value_or(QString()));
    const QString templateName = EcmaText::trimmed(agent->templateName.value_or(QString()));
    if (!templateId.isEmpty()) {
        properties["agent_template_id"] = templateId;
    }
    if (!templateName.isEmpty()) {
        properties["agent_template_name"] = templateName;
    }
    startUnawaited(u"agent_deleted"_s,
                   TelemetryService::instance().track(u"agent_deleted"_s, std::move(properties)));
}

ConfirmationRequest ChatPageState::deleteAgentConfirmation(const QString &agentName)
{
    ConfirmationRequest request;
    request.title = u"Delete Agent"_s;
    request.text = u"Are you sure you want to delete %1?"_s.arg(agentName);
    request.cancelLabel = u"Cancel"_s;
    request.confirmLabel = u"Delete"_s;
    request.destructive = true;
    return request;
}

// May outlive this state, so what is needed after the first wait is copied into locals beforehand
// and no member is touched later. The agent service is held by reference and must outlive the
// coroutine.
QCoro::Task<> ChatPageState::removeDeletedAgentFolder(std::shared_ptr<Agent> agent)
{
    const QString agentId = agent->id;
    AgentService &agentService = m_services.agentService;
    const QPointer<AgentRunHost> host(&m_runHost);
    if (m_runtime) {
        AgentExecutionController &controller = m_runHost.executionController();
        // The plain reference to the controller is used only while the weak pointer shows that its
        // host still exists.
        AgentExecutionService::StopCallback stop = [host, &controller](const QString &id) {
            if (host) {
                controller.requestStop(id);
            }
        };
        co_await m_runtime->requestStopExecution(agent, std::move(stop),
                                                 m_runHost.executionUiBindings());
    }
    // The signal may announce the end of another agent's run, hence the check in a loop. Unlike
    // stopRunsAndScheduledTasks this has no deadline; it also ends when the host is destroyed, and
    // the folder is then deleted all the same.
    while (host && host->isAgentExecuting(agentId)) {
        co_await waitForSignal(host.data(), &AgentRunHost::executionFinished);
    }
    co_await agentService.deleteHeldAgentFolder(agentId);
}

// Moving to the root clears the agent's folder value, as folderValue returns none for it.
void ChatPageState::moveAgentToFolder(const std::shared_ptr<Agent> &agent, const QString &folder)
{
    repaint([&] { agent->folder = folderValue(folder); });
    saveAllAgentsUnawaited();
}

void ChatPageState::renameAgentFolder(const QString &oldName, const QString &newName)
{
    const QString name = EcmaText::trimmed(newName);
    if (oldName == kRootFolderName || name.isEmpty()) {
        return;
    }
    // Folders exist only as values on the agents, so renaming one means rewriting every agent that
    // carries the exact old name. Renaming "A" to "B" while "B" is in use merges the two.
    repaint([&] {
        for (const std::shared_ptr<Agent> &agent : agents()) {
            if (agent->folder == oldName) {
                agent->folder = name;
            }
        }
    });
    saveAllAgentsUnawaited();
}

// Deletes no agents: those in the folder lose their folder value and so move to the root. Agents
// already there have no value and never match the name.
void ChatPageState::deleteAgentFolder(const QString &name)
{
    if (name == kRootFolderName) {
        return;
    }
    repaint([&] {
        for (const std::shared_ptr<Agent> &agent : agents()) {
            if (agent->folder == name) {
                agent->folder.reset();
            }
        }
    });
    saveAllAgentsUnawaited();
}

} // namespace tovrin
