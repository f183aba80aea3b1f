#include "services/runs/agent_execution_service.h"

#include "models/a2a/work_failure.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_run_outcome.h"
#include "services/runs/workflow_handoff_steps.h"
#include "services/telemetry/telemetry_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "tools/tools_service.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The waiting execution of the agent: "waitingRunExecutionId", else "activePlanExecutionId".
std::optional<QString> waitingExecutionId(const Agent &agent)
{
    if (agent.waitingRunExecutionId && !agent.waitingRunExecutionId->isEmpty()) {
        return agent.waitingRunExecutionId;
    }
    if (agent.activePlanExecutionId && !agent.activePlanExecutionId->isEmpty()) {
        return agent.activePlanExecutionId;
    }
    return std::nullopt;
}

// A conversation this long starts over rather than being continued.
constexpr qsizetype kMaxContinuedSessionMessages = 20;

bool isBlank(const std::optional<QString> &text)
{
    return !text || EcmaText::trimmed(*text).isEmpty();
}

} // namespace

AgentExecutionService::AgentExecutionService(
    LlmService &llmService, LocalRuntimeReadiness &ollamaSetupService,
    PlannerService &plannerService, RemoteRunConsoleSyncService &remoteRunConsoleSyncService,
    SkillService &skillService, ToolsService &toolsService,
    AgentWorkspaceService &agentWorkspaceService)
    : m_plannerService(plannerService)
    , m_llmService(llmService)
    , m_toolsService(toolsService)
    , m_skillService(skillService)
    , m_agentWorkspaceService(agentWorkspaceService)
    , m_ollamaSetupService(ollamaSetupService)
    , m_executionSessions(AppPaths::instance())
    , m_delegationWaits(AppPaths::instance())
    , m_remoteRunConsoleSyncService(remoteRunConsoleSyncService)
    , m_paths(AppPaths::instance())
    , m_instructions(agentWorkspaceService, skillService)
    , m_toolResolver(toolsService, skillService)
{
}

AgentExecutionService::~AgentExecutionService() = default;

std::unique_ptr<AgentRun> AgentExecutionService::beginRun(std::shared_ptr<Agent> agent,
                                                          AgentExecutionUiBindings bindings,
                                                          AgentRunKind kind)
{
    const AgentRunServices services{m_llmService, m_ollamaSetupService,
                                    m_remoteRunConsoleSyncService, m_toolsService, m_tasks};
    return std::make_unique<AgentRun>(services, std::move(agent), std::move(bindings), kind);
}

QCoro::Task<> AgentExecutionService::startNewConversation(std::shared_ptr<Agent> agent,
                                                          QString userText,
                                                          AgentExecutionUiBindings bindings)
{
    std::unique_ptr<AgentRun> run = beginRun(agent, bindings, AgentRunKind::chatTurn);
    const bool ready = co_await run->passLocalRuntimePreflight();
    if (!ready) {
        co_return;
    }
    const QString workflowText = co_await m_plannerService.readPlan(agent->id);
    if (shouldRouteUserPromptToSavedWorkflow(userText)) {
        co_await runSavedWorkflowForUserPrompt(agent, workflowText, userText, bindings,
                                               std::nullopt, std::nullopt, nullptr);
        co_return;
    }
    std::exception_ptr error;
    try {
        co_await runChatTurn(run.get(), workflowText, userText);
    } catch (...) {
        error = std::current_exception();
    }
    co_await run->finish(error);
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<> AgentExecutionService::runChatTurn(AgentRun *run, QString workflowText,
                                                 QString userText)
{
    const std::shared_ptr<Agent> agent = run->agent();
    std::vector<Json> tools = co_await m_toolResolver.resolveToolsForLlmCall(agent);
    const WorkflowHandoffSteps steps = WorkflowHandoffSteps::of(workflowText);
    RunToolResolver::appendHandoffDefinitions(tools, steps);

    co_await rotateActiveLlmSessionIfNeeded(agent);
    const bool ongoing = !isBlank(agent->activeLlmSessionId);
    const QString inventory = co_await m_agentWorkspaceService.buildWorkspaceInventory(agent->id);
    const QString prompt = buildUserPromptWithWorkspace(ongoing, userText, inventory);
    const std::optional<QString> phaseText = RuntimeInstructions::composePhaseInstructions(
        {RuntimeInstructions::userPromptRuntimeInstructions(),
         RuntimeInstructions::handoffDirectiveRuntimeInstructions(steps)});
    const QString instructions = co_await m_instructions.buildRuntimeAgentInstructions(
        agent->id, agent->instructions, phaseText, QStringList());

    run->start(u"Starting run"_s, u"Preparing instructions, tools, and workspace context."_s);
    run->trackRunStarted(Json::object());
    run->takeToken();

    LlmExecutionOptions options;
    options.reusableSessionId = agent->activeLlmSessionId;
    options.triggerType = u"userPrompt"_s;
    options.initialPromptMode = ongoing ? u"ongoing_chat_turn"_s : u"new_llm_session"_s;
    options.useWebSearch = agent->useWebSearch;
    options.useCodegen = agent->useCodegen;
    options.suppressExtraPrompting = agent->suppressExtraPrompting;
    options.llmId = agent->preferredLlmId;
    options.callbacks = run->callbacks();
    options.onExecutionCreated = [this, run, steps](const QString &executionId) {
        const AgentExecutionUiBindings &bindings = run->bindings();
        if (!bindings.isMounted() || run->isCancelled()) {
            return;
        }
        const QString agentId = run->agent()->id;
        if (steps.sendMessage) {
            m_toolsService.setSendMessageExecutionContext(
                agentId, {.runId = executionId, .triggerType = u"userPrompt"_s});
        }
        if (steps.delegateWork) {
            m_toolsService.setDelegateWorkExecutionContext(agentId, {.runId = executionId});
        }
        if (steps.chatMessage) {
            m_toolsService.setChatMessageExecutionContext(agentId, {.runId = executionId});
        }
        run->markSessionLive(executionId, u"Run created"_s,
                             u"Execution session is live and ready to stream."_s);
    };
    std::optional<std::vector<Json>> offered;
    if (!tools.empty()) {
        offered = std::move(tools);
    }
    QCoro::Task<LlmExecutionResponse> request = m_llmService.executeRequest(
        agent->id, instructions, agent->mcpServers, prompt, std::move(offered), std::move(options));
    const LlmExecutionResponse response = co_await std::move(request);

    const std::optional<Json> workflowAction = runAgentWorkflowAction(response);
    if (!workflowAction) {
        co_await run->close(response);
        co_await run->trackRunOutcome(response);
        co_return;
    }
    co_await run->markHandedToSavedWorkflow(response);
    co_await run->trackRunOutcome(response);
    const std::optional<QString> instruction = optionalTextFormOf(*workflowAction, "instruction");
    const std::optional<QString> reason = optionalTextFormOf(*workflowAction, "reason");
    co_await runSavedWorkflowForUserPrompt(agent, workflowText, userText, run->bindings(),
                                           instruction, reason, run);
}

bool AgentExecutionService::shouldRouteUserPromptToSavedWorkflow(const QString &userText)
{
    QSet<QString> words;
    QString word;
    for (const QChar character : userText.toLower()) {
        const char16_t code = character.unicode();
        if ((code >= u'a' && code <= u'z') || (code >= u'0' && code <= u'9')) {
            word.append(character);
        } else if (!word.isEmpty()) {
            words.insert(word);
            word.clear();
        }
    }
    if (!word.isEmpty()) {
        words.insert(word);
    }
    const auto holdsAny = [&words](std::initializer_list<const char16_t *> candidates) {
        return std::any_of(candidates.begin(), candidates.end(), [&words](const char16_t *text) {
            return words.contains(QString::fromUtf16(text));
        });
    };
    return holdsAny({u"workflow", u"plan", u"procedure"})
           && holdsAny({u"run", u"execute", u"follow", u"start", u"use"})
           && !holdsAny({u"edit", u"update", u"change", u"inspect", u"show", u"read", u"review",
                         u"explain"});
}

QCoro::Task<> AgentExecutionService::rotateActiveLlmSessionIfNeeded(std::shared_ptr<Agent> agent)
{
    if (isBlank(agent->activeLlmSessionId) || agent->waitingRunExecutionId) {
        co_return;
    }
    const QString sessionId = EcmaText::trimmed(*agent->activeLlmSessionId);
    const std::optional<ExecutionSession> session =
        co_await m_executionSessions.readSession(agent->id, sessionId);
    if (!session || qsizetype(session->messages.size()) >= kMaxContinuedSessionMessages) {
        agent->activeLlmSessionId.reset();
    }
}

QString AgentExecutionService::buildUserPromptWithWorkspace(bool ongoing, const QString &userText,
                                                            const QString &inventory)
{
    QStringList lines;
    for (const QString &line : {ongoing ? u"Latest user request:"_s : u"User request:"_s,
                                EcmaText::trimmed(userText), EcmaText::trimmed(inventory)}) {
        if (!line.isEmpty()) {
            lines.append(line);
        }
    }
    return lines.join(u'\n');
}

std::optional<Json>
AgentExecutionService::runAgentWorkflowAction(const LlmExecutionResponse &response)
{
    if (!response.runtimeAction || !response.runtimeAction->is_object()
        || textFormOf(*response.runtimeAction, "type") != u"run_agent_workflow"_s) {
        return std::nullopt;
    }
    return response.runtimeAction;
}

QCoro::Task<> AgentExecutionService::runSavedWorkflowForUserPrompt(
    std::shared_ptr<Agent> agent, QString workflowText, QString userText,
    AgentExecutionUiBindings bindings, std::optional<QString> instruction,
    std::optional<QString> reason, AgentRun *handingOver)
{
    Q_UNUSED(agent)
    Q_UNUSED(workflowText)
    Q_UNUSED(userText)
    Q_UNUSED(bindings)
    Q_UNUSED(instruction)
    Q_UNUSED(reason)
    Q_UNUSED(handingOver)
    throw Exception(u"Saved-workflow runs are not available yet."_s);
    co_return;
}

QCoro::Task<> AgentExecutionService::requestStopExecution(std::shared_ptr<Agent> agent,
                                                          StopCallback stopCallback,
                                                          AgentExecutionUiBindings bindings)
{
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    bindings.updateUi([&agent, &stopCallback] {
        if (stopCallback) {
            stopCallback(agent->id);
        }
        agent->activePlanExecutionId.reset();
        agent->waitingRunExecutionId.reset();
        AgentRunOutcome::markRunStopped(*agent);
    });
    if (executionId) {
        WorkFailure failure;
        failure.code = u"supervisor_wait_cancelled"_s;
        failure.message = u"The supervisor stopped waiting for this delegated Work."_s;
        failure.runId = *executionId;
        failure.occurredAt = Timestamp::now();
        co_await m_delegationWaits.cancelUnresolvedForRun(failure, agent->id, *executionId);
        co_await m_llmService.cancelExecution(agent->id, *executionId);
    }
    co_await bindings.persistTrackedAgent(agent);
    const Json properties = AgentRun::buildAgentEventProperties(*agent, m_llmService);
    m_tasks.start(u"agent_run_cancelled"_s,
                  TelemetryService::instance().track(u"agent_run_cancelled"_s, properties));
}

QCoro::Task<> AgentExecutionService::clearChatHistory(std::shared_ptr<Agent> agent,
                                                      AgentExecutionUiBindings bindings)
{
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    bindings.updateUi([&agent] {
        Agent &target = *agent;
        target.messages.clear();
        target.activePlanExecutionId.reset();
        target.activeLlmSessionId.reset();
        target.waitingRunExecutionId.reset();
        target.unreadCount = 0;
        target.executionStatus = u"idle"_s;
        target.lastExecutionSummary.reset();
        target.lastExecutionError.reset();
        target.activeRunLabel.reset();
        target.activeRunDetail.reset();
        target.activeRunStartedAt.reset();
    });
    if (executionId) {
        co_await m_llmService.cancelExecution(agent->id, *executionId);
    }
    co_await bindings.persistTrackedAgent(agent);
}

} // namespace tovrin
