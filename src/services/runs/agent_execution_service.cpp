/*
 * Drives an agent's runs from first prompt to settled outcome: chat turns, saved workflows,
 * scheduled runs, incoming Work, continuations and resumes with a delegated result. A run passes a
 * local runtime preflight, resolves tools and instructions, then awaits a response, while an
 * AgentRun holds its status, token and callbacks. The workflow kinds differ in the
 * WorkflowRunRequest they fill in, which runWorkflow then executes. A chat turn or continuation
 * whose response asks for run_agent_workflow hands over to that path. The waiting execution ids on
 * the shared Agent decide whether later input continues, resumes or cancels a run.
 */
#include "services/runs/agent_execution_service.h"

#include "models/a2a/agent2agent_coordination_mode.h"
#include "models/a2a/work_failure.h"
#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/timestamp.h"
#include "services/a2a/incoming_run_registry.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_run_outcome.h"
#include "services/runs/runs_logging.h"
#include "services/runs/workflow_handoff_steps.h"
#include "services/telemetry/telemetry_service.h"
#include "services/tools/tools_service.h"
#include "services/workflow/planner_service.h"
#include "services/workspace/agent_workspace_service.h"

#include <QLoggingCategory>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

Q_LOGGING_CATEGORY(lcRuns, "tovrin.runs")

namespace {

// The waiting execution of the agent: "waitingRunExecutionId", else "activePlanExecutionId".
std::optional<QString> waitingExecutionId(const Agent &agent)
{
    // An id that is present but empty counts as absent, so an empty waitingRunExecutionId still
    // falls through to activePlanExecutionId. Callers read nullopt as nothing to continue, resume
    // or cancel.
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

// Absent, empty and whitespace-only text all count as blank, so a caller that gets false may
// dereference the optional.
bool isBlank(const std::optional<QString> &text)
{
    return !text || EcmaText::trimmed(*text).isEmpty();
}

// The developer text of a workflow's second slice: the post-input rules, and the end-workflow
// rules when that slice ends the workflow.
std::optional<QString> secondSliceInstructions(const InteractivePlanSegments &segments)
{
    QStringList phases{RuntimeInstructions::postUserInputPhaseInstructions()};
    if (segments.afterEndsWorkflow) {
        phases.append(RuntimeInstructions::endWorkflowPhaseInstructions());
    }
    return RuntimeInstructions::composePhaseInstructions(phases);
}

// The delegate-work and chat-message contexts of Run Console and scheduled runs: the run id once
// the session exists, none before.
std::optional<DelegateWorkExecutionContext>
delegateWorkContextWithRunId(const std::optional<QString> &runId)
{
    // Nullopt makes storeWorkflowRunContexts skip the setter, so its first call, made before the
    // session exists, stores nothing for this kind of context.
    if (!runId) {
        return std::nullopt;
    }
    return DelegateWorkExecutionContext{.runId = *runId};
}

std::optional<ChatMessageExecutionContext>
chatMessageContextWithRunId(const std::optional<QString> &runId)
{
    if (!runId) {
        return std::nullopt;
    }
    return ChatMessageExecutionContext{.runId = *runId};
}

} // namespace

// The compiled-workflow attempt starts as a plain CompiledWorkflowAttempt, so runWorkflowSteps has
// an object to ask even if setCompiledWorkflowAttempt is not called.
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
    , m_work(AppPaths::instance())
    , m_paths(AppPaths::instance())
    , m_compiledWorkflowAttempt(std::make_unique<CompiledWorkflowAttempt>(llmService))
    , m_instructions(agentWorkspaceService, skillService)
    , m_toolResolver(toolsService, skillService)
{
}

AgentExecutionService::~AgentExecutionService() = default;

// Builds the run object without starting it; status, token and callbacks follow when the caller
// goes through start, takeToken and callbacks. The caller owns the result and must keep it alive
// for as long as a coroutine holds the raw pointer taken from it.
std::unique_ptr<AgentRun> AgentExecutionService::beginRun(std::shared_ptr<Agent> agent,
                                                          AgentExecutionUiBindings bindings,
                                                          AgentRunKind kind)
{
    const AgentRunServices services{m_llmService, m_ollamaSetupService,
                                    m_remoteRunConsoleSyncService, m_toolsService, m_tasks};
    return std::make_unique<AgentRun>(services, std::move(agent), std::move(bindings), kind);
}

// The arguments are taken by value because a coroutine can outlive the expression that called it;
// the shared pointer keeps the agent alive across the awaits. The same holds for the other
// coroutines here that take an agent.
QCoro::Task<> AgentExecutionService::startNewConversation(std::shared_ptr<Agent> agent,
                                                          QString userText,
                                                          AgentExecutionUiBindings bindings)
{
    std::unique_ptr<AgentRun> run = beginRun(agent, bindings, AgentRunKind::chatTurn);
    const bool ready = co_await run->passLocalRuntimePreflight();
    if (!ready) {
        co_return;
    }
    // Read before the routing test because both paths need it: the workflow path as the text to
    // execute, the chat path to find the handoff steps.
    const QString workflowText = co_await m_plannerService.readPlan(agent->id);
    // A prompt that plainly asks for the workflow goes straight to it, with no model call to
    // decide. The run created above is not started on this path, since runWorkflow creates its
    // own, and the null last argument says that no earlier run has to be settled.
    if (shouldRouteUserPromptToSavedWorkflow(userText)) {
        co_await runSavedWorkflowForUserPrompt(agent, workflowText, userText, bindings,
                                               std::nullopt, std::nullopt, nullptr);
        co_return;
    }
    // The unique pointer stays in this frame until finishAfter completes, which keeps the raw
    // pointer inside runChatTurn valid.
    co_await run->finishAfter(runChatTurn(run.get(), workflowText, userText));
}

QCoro::Task<> AgentExecutionService::runChatTurn(AgentRun *run, QString workflowText,
                                                 QString userText)
{
    const std::shared_ptr<Agent> agent = run->agent();
    // The handoff definitions are appended after resolving because they depend on the steps found
    // in the workflow text, not on the agent's tool selection.
    std::vector<Json> tools = co_await m_toolResolver.resolveToolsForLlmCall(agent);
    const WorkflowHandoffSteps steps = WorkflowHandoffSteps::of(workflowText);
    RunToolResolver::appendHandoffDefinitions(tools, steps);

    // Must come before the test for an ongoing session. Rotation may clear the session id, and the
    // prompt heading, the initial prompt mode and the reusable session id must all agree on
    // whether this turn opens a new session.
    co_await rotateActiveLlmSessionIfNeeded(agent);
    const bool ongoing = !isBlank(agent->activeLlmSessionId);
    const QString inventory = co_await m_agentWorkspaceService.buildWorkspaceInventory(agent->id);
    const QString prompt = buildUserPromptWithWorkspace(ongoing, userText, inventory);
    const std::optional<QString> phaseText = RuntimeInstructions::composePhaseInstructions(
        {RuntimeInstructions::userPromptRuntimeInstructions(),
         RuntimeInstructions::handoffDirectiveRuntimeInstructions(steps)});
    const QString instructions = co_await m_instructions.buildRuntimeAgentInstructions(
        agent->id, agent->instructions, phaseText, QStringList());

    // Tools, inventory and instructions are all awaited before this point, so an exception from
    // one of them leaves the run not yet started.
    run->start(u"Starting run"_s, u"Preparing instructions, tools, and workspace context."_s);
    run->trackRunStarted(Json::object());
    // The run paths here take the token before they ask for the run's callbacks; keep that order
    // when adding steps.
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
    // The session id is known only once the service reports it, so the tool contexts are stored
    // from this hook. If the UI is gone or the run was cancelled meanwhile, both steps are
    // skipped, so a late session neither replaces the agent's tool contexts nor shows as live. The
    // hook holds the raw run pointer, which the caller of this coroutine keeps valid.
    options.onExecutionCreated = [this, run, steps](const QString &executionId) {
        const AgentExecutionUiBindings &bindings = run->bindings();
        if (!bindings.isMounted() || run->isCancelled()) {
            return;
        }
        storeRunContexts(run->agent()->id, steps, executionId, u"userPrompt"_s);
        run->markSessionLive(executionId, u"Run created"_s,
                             u"Execution session is live and ready to stream."_s);
    };
    // With no tools the request gets nullopt rather than an empty vector. The vector is moved from
    // here, so it must not be read further down.
    std::optional<std::vector<Json>> offered;
    if (!tools.empty()) {
        offered = std::move(tools);
    }
    QCoro::Task<LlmExecutionResponse> request = m_llmService.executeRequest(
        agent->id, instructions, agent->mcpServers, prompt, std::move(offered), std::move(options));
    const LlmExecutionResponse response = co_await std::move(request);

    // An ordinary answer closes the run here. With a run_agent_workflow action the run is not
    // closed but passed on, because the saved workflow takes over the same user request.
    if (!runAgentWorkflowAction(response)) {
        co_await run->close(response);
        co_await run->trackRunOutcome(response);
        co_return;
    }
    co_await handOverToSavedWorkflow(run, response, workflowText, userText);
}

// Marks the finished turn as handed over and tracks its outcome before the workflow begins. The
// run is passed along so that runWorkflowSteps can mark it settled once the workflow's own run has
// started.
QCoro::Task<> AgentExecutionService::handOverToSavedWorkflow(AgentRun *run,
                                                             LlmExecutionResponse response,
                                                             QString workflowText, QString userText)
{
    // Both callers have already checked that the action exists; the empty object merely keeps the
    // two field reads below valid, and they then find no instruction and no reason.
    const Json action = runAgentWorkflowAction(response).value_or(Json::object());
    co_await run->markHandedToSavedWorkflow(response);
    co_await run->trackRunOutcome(response);
    const std::optional<QString> instruction = optionalTextFormOf(action, "instruction");
    const std::optional<QString> reason = optionalTextFormOf(action, "reason");
    co_await runSavedWorkflowForUserPrompt(run->agent(), workflowText, userText, run->bindings(),
                                           instruction, reason, run);
}

// Decides by whole words: the text needs one of the nouns and one of the verbs, and none of the
// words that point to editing or reading. "Run the workflow" is routed. "Show how to run the plan"
// is not, because of "show", and "run my workflows" is not, because "workflows" is a different
// word from "workflow".
bool AgentExecutionService::shouldRouteUserPromptToSavedWorkflow(const QString &userText)
{
    QSet<QString> words;
    QString word;
    for (const QChar character : userText.toLower()) {
        const char16_t code = character.unicode();
        // Whatever is not an ASCII letter or digit ends a word, so "run-plan" gives "run" and
        // "plan". Accented letters split words as well.
        if ((code >= u'a' && code <= u'z') || (code >= u'0' && code <= u'9')) {
            word.append(character);
        } else if (!word.isEmpty()) {
            words.insert(word);
            word.clear();
        }
    }
    // The loop stores a word when a separator follows it, so a word at the very end is still
    // pending here. Without this, "run the plan" would lose "plan" and not be routed.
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

// Clears the session id when the session cannot be found or has reached the limit: with 19
// messages it is continued, with 20 the next turn starts over. While waitingRunExecutionId is set
// the id is kept whatever the length. The change is made on the shared Agent, where runChatTurn
// reads it straight afterwards.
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

// Joins heading, request and inventory with line breaks and leaves out parts that trim to nothing.
// An ongoing turn with " fix the test " and a blank inventory gives "Latest user request:"
// followed by "fix the test" on the next line.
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
    // The order of the tests matters: the action must be present before it is dereferenced, and an
    // object before its type is read. An absent action, a non-object and another type all give
    // nullopt, so callers can use the result as a yes or no.
    if (!response.runtimeAction || !response.runtimeAction->is_object()
        || textFormOf(*response.runtimeAction, "type") != u"run_agent_workflow"_s) {
        return std::nullopt;
    }
    return response.runtimeAction;
}

// Turns a user prompt into a workflow request, reached either by the word test in
// startNewConversation or by a handover from a model response. In the first case instruction,
// reason and handingOver are empty, and the prompt then has just the user request and the
// workflow.
QCoro::Task<> AgentExecutionService::runSavedWorkflowForUserPrompt(
    std::shared_ptr<Agent> agent, QString workflowText, QString userText,
    AgentExecutionUiBindings bindings, std::optional<QString> instruction,
    std::optional<QString> reason, AgentRun *handingOver)
{
    const QString body = PlannerService::workflowExecutionBody(workflowText);
    if (EcmaText::trimmed(body).isEmpty()) {
        // With nothing to execute, the user gets an assistant message and a blocked status instead
        // of a workflow run. The agent is persisted after the update so that the message and
        // status are both included.
        const QString message = u"No saved workflow exists for this agent."_s;
        bindings.updateUi([&agent, &bindings, &message] {
            agent->messages.append(AgentRunOutcome::assistantMessage(message));
            bindings.incrementUnreadForAgentOutput(agent);
            AgentRunOutcome::markRunBlocked(*agent, message);
        });
        co_await bindings.persistTrackedAgent(agent);
        co_return;
    }
    const InteractivePlanSegments segments = PlannerService::splitOnUserInputDirective(body);

    QStringList lines{u"User request that triggered saved workflow execution:"_s,
                      EcmaText::trimmed(userText)};
    if (!isBlank(instruction)) {
        lines.append({u"User-scoped workflow instruction:"_s, EcmaText::trimmed(*instruction)});
    }
    if (!isBlank(reason)) {
        lines.append({u"Invocation reason:"_s, EcmaText::trimmed(*reason)});
    }
    lines.append({u"Saved workflow:"_s, EcmaText::trimmed(segments.beforeUserInput)});
    // A null QString compares equal to an empty one, so this drops the parts that trimmed to
    // nothing. The headings are not empty and stay.
    lines.removeAll(QString());

    WorkflowRunRequest request;
    // The request carries the full text, from which runWorkflowSteps takes skills, handoff steps
    // and segments. The content below holds just the part of the execution body before the user
    // input directive, so the model does not see the later steps too early.
    request.workflowText = workflowText;
    request.content = lines.join(u'\n');
    request.triggerType = u"llmRouted"_s;
    request.startingLabel = u"Running plan"_s;
    request.startingDetail = u"Executing the saved workflow for the current user request."_s;
    request.liveLabel = u"Plan running"_s;
    request.liveDetail = u"Execution session is live and following the saved workflow."_s;
    request.telemetryProperties["trigger"] = "llmRouted";
    request.telemetryProperties["workflow_execution"] = true;
    request.telemetryProperties["source_tool"] = "run_agent_workflow";
    request.phaseInstructions = {RuntimeInstructions::userPromptWorkflowPhaseInstructions()};
    // Both continuation fields are set from the execution body. If they stayed unset,
    // runWorkflowSteps would fill them from a split of the full workflow text instead.
    if (segments.hasUserInput) {
        request.continuationPrompt = segments.afterUserInput;
        request.continuationDeveloperMessage = secondSliceInstructions(segments);
    }
    request.sendMessageContextFor =
        [](const std::optional<QString> &runId) -> std::optional<SendMessageExecutionContext> {
        // This is called once before the session exists and again with its id. Nullopt the first
        // time means that no send context without a run id is stored for a routed workflow.
        if (!runId) {
            return std::nullopt;
        }
        return SendMessageExecutionContext{.runId = runId, .triggerType = u"llmRouted"_s};
    };
    request.delegateWorkContextFor = delegateWorkContextWithRunId;
    request.chatMessageContextFor = chatMessageContextWithRunId;
    co_await runWorkflow(agent, std::move(request), bindings, handingOver);
}

QCoro::Task<> AgentExecutionService::executeScheduledRun(std::shared_ptr<Agent> agent,
                                                         AgentExecutionUiBindings bindings)
{
    // The run made here serves the preflight alone. As a temporary it lives to the end of the full
    // expression, and so through the await; runWorkflow creates the run that does the work.
    const bool ready = co_await beginRun(agent, bindings, AgentRunKind::savedWorkflow)
                           ->passLocalRuntimePreflight();
    if (!ready) {
        co_return;
    }
    QString text = co_await m_plannerService.readPlan(agent->id);
    qCDebug(lcRuns).noquote() << u"Executing scheduled run for agent %1 with plan:%2"_s.arg(
        agent->name, text);
    // An agent without a saved plan is run on its own instructions. If those are blank too, the
    // scheduled run ends before a request is built, and the schedule outcome keeps its earlier
    // value.
    if (EcmaText::trimmed(text).isEmpty()) {
        text = agent->instructions;
    }
    if (EcmaText::trimmed(text).isEmpty()) {
        co_return;
    }
    const InteractivePlanSegments segments = PlannerService::splitOnUserInputDirective(text);

    WorkflowRunRequest request;
    request.workflowText = text;
    // Holds the plan up to the user input directive. The continuation fields stay unset here, and
    // runWorkflowSteps fills them from the same split when the plan has such a directive.
    request.content = segments.beforeUserInput;
    request.triggerType = u"schedule"_s;
    request.startingLabel = u"Running plan"_s;
    request.startingDetail = u"Executing the saved plan against the current workspace."_s;
    request.liveLabel = u"Plan running"_s;
    request.liveDetail = u"Execution session is live and following the saved plan."_s;
    request.telemetryProperties["scheduled"] = true;
    request.scheduled = true;
    // Ignores the run id and returns a context both times it is asked, so the send context is in
    // place before the session exists and carries the trigger type but no run id.
    request.sendMessageContextFor = [](const std::optional<QString> &) {
        return std::optional<SendMessageExecutionContext>(
            SendMessageExecutionContext{.triggerType = u"schedule"_s});
    };
    request.delegateWorkContextFor = delegateWorkContextWithRunId;
    request.chatMessageContextFor = chatMessageContextWithRunId;
    // Called from within the run's close through runWorkflowSteps, with the response and the final
    // text.
    request.onRunFinished = recordScheduleOutcome;
    co_await runWorkflow(agent, std::move(request), bindings, nullptr);
}

// Turns the response into the schedule fields of the agent. Only the failed branch keeps an error
// text; the others clear it, so that an error from an earlier schedule does not stand beside a
// newer outcome.
void AgentExecutionService::recordScheduleOutcome(Agent &agent,
                                                  const LlmExecutionResponse &response,
                                                  const QString &finalText)
{
    if (response.status == u"waiting_for_delegated_work"_s) {
        // A chat message and delegated Work share one waiting status, so the type of the runtime
        // action tells them apart.
        const bool chat = response.runtimeAction
                          && textFormOf(*response.runtimeAction, "type") == u"chat_message"_s;
        agent.lastScheduleOutcome =
            chat ? u"Waiting for chat reply"_s : u"Waiting for delegated Work"_s;
        agent.lastScheduleError.reset();
    } else if (response.awaitingUserInput) {
        agent.lastScheduleOutcome = u"Waiting for input"_s;
        agent.lastScheduleError.reset();
    } else if (response.status == u"failed"_s) {
        agent.lastScheduleOutcome = u"Scheduled run failed"_s;
        agent.lastScheduleError = finalText;
    } else {
        agent.lastScheduleOutcome = u"Scheduled run completed"_s;
        agent.lastScheduleError.reset();
    }
}

// Sends the user's text into the waiting execution if there is one, and otherwise treats it as a
// new conversation.
QCoro::Task<> AgentExecutionService::continuePlanExecution(std::shared_ptr<Agent> agent,
                                                           AgentExecutionUiBindings bindings,
                                                           QString userText)
{
    qCDebug(lcRuns).noquote() << u"Continuing plan execution for agent %1 with input:%2"_s.arg(
        agent->name, userText);
    qCDebug(lcRuns).noquote() << u"using agent capabilities: "_s
                                     + agent->selectedCapabilityKeys.join(u", "_s);
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    bool waiting = false;
    // An id on the agent does not prove that its session still waits, so the stored session is
    // asked. Without an id there is nothing to ask and waiting stays false.
    if (executionId) {
        waiting = co_await m_executionSessions.isWaitingForUser(agent->id, *executionId);
    }
    // Both ids are cleared before falling back. If waitingRunExecutionId were left set,
    // rotateActiveLlmSessionIfNeeded would skip its check and an overlong session would be
    // continued.
    if (!waiting) {
        agent->waitingRunExecutionId.reset();
        agent->activePlanExecutionId.reset();
        co_await startNewConversation(agent, userText, bindings);
        co_return;
    }
    std::unique_ptr<AgentRun> run = beginRun(agent, bindings, AgentRunKind::continuation);
    const bool ready = co_await run->passLocalRuntimePreflight();
    if (!ready) {
        co_return;
    }
    // Dereferencing the id is valid here because waiting can be true only if an id was found.
    co_await run->finishAfter(runContinuation(run.get(), *executionId, userText));
}

// Feeds the user's text into an execution that already exists. Unlike a chat turn, it starts the
// run and takes the token before its first await, so the status changes before the plan and tools
// are loaded.
QCoro::Task<> AgentExecutionService::runContinuation(AgentRun *run, QString executionId,
                                                     QString userText)
{
    const std::shared_ptr<Agent> agent = run->agent();
    run->start(u"Continuing run"_s, u"Sending your follow-up back into the active execution."_s);
    run->takeToken();

    QString workflowText = co_await m_plannerService.readPlan(agent->id);
    // The same fallback as in a scheduled run: without a saved plan, the agent's instructions
    // supply the required skills and handoff steps.
    if (EcmaText::trimmed(workflowText).isEmpty()) {
        workflowText = agent->instructions;
    }
    RunToolResolver::Request resolving;
    resolving.requiredSkills = PlannerService::extractSkillsNeeded(workflowText);
    std::vector<Json> tools = co_await m_toolResolver.resolveToolsForLlmCall(agent, resolving);
    const WorkflowHandoffSteps steps = WorkflowHandoffSteps::of(workflowText);
    RunToolResolver::appendHandoffDefinitions(tools, steps);
    // The execution id is already known, so the tool contexts are stored before the model call
    // instead of from a creation hook.
    storeRunContexts(agent->id, steps, executionId, u"continuation"_s);

    QCoro::Task<LlmExecutionResponse> continuing = m_llmService.continueExecution(
        agent->id, executionId, agent->preferredLlmId, agent->mcpServers, run->callbacks(),
        std::move(tools), userText);
    const LlmExecutionResponse response = co_await std::move(continuing);
    // The follow-up may itself lead to the saved workflow. The run is then handed over, and the
    // steps in closeContinuedRun, including the settling of incoming Work, are not reached on this
    // path.
    if (runAgentWorkflowAction(response)) {
        co_await handOverToSavedWorkflow(run, response, workflowText, userText);
        co_return;
    }
    co_await closeContinuedRun(run, response, executionId);
}

// Common ending of continuations and resumes: it closes the run, tracks the outcome and then
// settles the incoming Work that the run may serve. The token must have been taken by then,
// because it is dereferenced below.
QCoro::Task<> AgentExecutionService::closeContinuedRun(AgentRun *run, LlmExecutionResponse response,
                                                       QString executionId)
{
    const std::shared_ptr<Agent> agent = run->agent();
    const QString finalText = run->finalText(response);
    co_await run->close(response);
    co_await run->trackRunOutcome(response);
    const AgentExecutionUiBindings &bindings = run->bindings();
    // The two awaits above leave time for the run to be cancelled or another to become current. In
    // either case this run must not settle the Work, so the test comes after them and directly
    // before the settling.
    if (bindings.isCurrentExecution(agent->id, *run->token()) && !run->isCancelled()) {
        co_await finalizeContinuedIncomingWork(agent->id, finalText, response, executionId);
    }
}

// Settles the incoming Work that was started under this execution id, if there is such Work. An
// ordinary conversation serves none and ends at the first test.
QCoro::Task<> AgentExecutionService::finalizeContinuedIncomingWork(QString agentId,
                                                                   QString finalText,
                                                                   LlmExecutionResponse response,
                                                                   QString executionId)
{
    const std::optional<IncomingWorkSummary> served =
        co_await m_agent2Agent.findIncomingWorkByTriggeredRunId(agentId, executionId);
    // Only Work still marked as running is settled, so an outcome recorded earlier is not
    // overwritten.
    if (!served || !served->payload || served->payload->executionStatus != u"running"_s) {
        co_return;
    }
    const Agent2AgentItem &item = served->item;
    // Failed and cancelled runs mark the Work as failed, the latter with its own code. A wait for
    // delegated Work leaves it running, to be settled by a later resume, and a status not named
    // below counts as completion.
    const QString &status = response.status;
    if (status == u"failed"_s) {
        const QString message =
            response.text.isEmpty() ? u"Recipient run failed."_s : response.text;
        co_await m_work.markRunFailed(message, item, executionId);
    } else if (status == u"cancelled"_s) {
        co_await m_work.markRunFailed(u"Recipient run cancelled."_s, item, executionId,
                                      u"recipient_run_cancelled"_s);
    } else if (status == u"waiting_for_user"_s) {
        // A delegated worker may not ask the user, so waiting for one fails the Work. In the other
        // modes nothing is marked and the Work stays open for the user's answer.
        if (item.coordinationMode == Agent2AgentCoordinationMode::kDelegated) {
            const QString message =
                response.text.isEmpty()
                    ? u"Worker requested user input, which is not permitted for delegated Work."_s
                    : response.text;
            co_await m_work.markRunFailed(message, item, executionId, u"user_input_not_allowed"_s);
        }
    } else if (status != u"waiting_for_delegated_work"_s) {
        co_await m_work.markRunCompleted(finalText, item, executionId);
    }
}

// ---- Incoming Work ---------------------------------------------------------------------------

namespace {

// How an incoming run names its work, by the item's coordination mode.
QString workKindOf(const std::optional<Agent2AgentItem> &item)
{
    // formatIncomingWorkPromptDetails compares its argument with these exact strings to choose a
    // heading, so a change of wording has to be made in both places. Without an item the general
    // name is used.
    if (item && item->coordinationMode == Agent2AgentCoordinationMode::kDelegated) {
        return u"delegated Work"_s;
    }
    if (item && item->coordinationMode == Agent2AgentCoordinationMode::kChat) {
        return u"chat message"_s;
    }
    return u"incoming Work"_s;
}

// What the incoming run's hooks share with the run: its id (the trigger id until the execution
// session exists) and the start mark of that session, started by the hook and awaited later.
struct IncomingRunState
{
    QString runId;
    // Stays empty when the run ends before its session exists, or when there is no item to mark.
    std::optional<QCoro::Task<>> pendingStart;
};

// The task is moved out and the slot emptied before the await, so a second call finds nothing to
// wait for. The shared state is taken by value to keep it alive until the task is done.
QCoro::Task<> awaitPendingStart(std::shared_ptr<IncomingRunState> state)
{
    if (state->pendingStart) {
        QCoro::Task<> pending = std::move(*state->pendingStart);
        state->pendingStart.reset();
        co_await std::move(pending);
    }
}

} // namespace

// Shows both names where both exist: "Builder" with the alias "b1" gives "Builder (b1)". One alone
// is shown by itself, and with neither the text is "unknown agent".
QString AgentExecutionService::formatAgentDisplaySnapshot(const AgentDisplaySnapshot &snapshot)
{
    const QString name = EcmaText::trimmed(snapshot.displayName);
    const QString alias = EcmaText::trimmed(snapshot.alias.value_or(QString()));
    if (!name.isEmpty() && !alias.isEmpty()) {
        return name + u" ("_s + alias + u")"_s;
    }
    if (!name.isEmpty()) {
        return name;
    }
    return alias.isEmpty() ? u"unknown agent"_s : alias;
}

std::optional<QString>
AgentExecutionService::formatIncomingWorkPromptDetails(const AgentRunTrigger &trigger,
                                                       const QString &workKind)
{
    // Blank prompt text gives nullopt, so the caller adds no lead message rather than a heading
    // with nothing under it.
    const QString text = EcmaText::trimmed(trigger.promptContext.text);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QString heading = workKind == u"delegated Work"_s ? u"Delegated Work prompt"_s
                            : workKind == u"chat message"_s ? u"Chat message prompt"_s
                                                            : u"Incoming Work prompt"_s;
    return heading + u":\n"_s + text;
}

QCoro::Task<> AgentExecutionService::executeTriggeredRun(std::shared_ptr<Agent> agent,
                                                         AgentRunTrigger trigger,
                                                         AgentExecutionUiBindings bindings)
{
    co_await executeIncomingWorkTriggeredRun(std::move(agent), std::move(trigger),
                                             std::move(bindings));
}

// Wraps runIncomingWork with the registration and the start mark of the item. Without an item id,
// or when the lookup finds nothing, the run still takes place but there is no Work to register or
// mark.
QCoro::Task<> AgentExecutionService::executeIncomingWorkTriggeredRun(
    std::shared_ptr<Agent> agent, AgentRunTrigger trigger, AgentExecutionUiBindings bindings)
{
    const QString itemId = textFormOf(trigger.source, "agent2AgentItemId");
    std::optional<Agent2AgentItem> item;
    if (!itemId.isEmpty()) {
        item = co_await m_agent2Agent.getAgent2AgentItem(agent->id, itemId);
    }
    if (!item) {
        co_await runIncomingWork(std::move(agent), std::move(trigger), std::move(bindings),
                                 std::nullopt);
        co_return;
    }
    // While the run is under way, a rebuild of the agent's index leaves this Work alone.
    IncomingRunRegistry &registry = IncomingRunRegistry::instance();
    registry.registerRun(agent->id, item->id);
    // Copied because the agent is moved into runIncomingWork below, while unregisterRun still
    // needs its id afterwards.
    const QString agentId = agent->id;
    std::exception_ptr error;
    try {
        // No execution exists yet, so the start is recorded under the trigger id. Once the session
        // is created, the hook in runIncomingWork records it again under the execution id.
        co_await m_work.markRunStarted(*item, trigger.id);
        co_await runIncomingWork(std::move(agent), std::move(trigger), std::move(bindings), item);
    } catch (...) {
        error = std::current_exception();
    }
    // Reached on success and failure alike, since the exception is held back until after this
    // call. Without it, a failed run would stay registered and index rebuilds would go on leaving
    // this Work alone.
    IncomingRunRegistry::instance().unregisterRun(agentId, item->id);
    if (error) {
        std::rethrow_exception(error);
    }
}

// Runs the recipient's workflow with the sender's prompt in front of it, then records the result
// on the item. The early exits for a failed preflight and an empty workflow also mark the item as
// failed, so that the Work does not remain running with no run behind it.
QCoro::Task<> AgentExecutionService::runIncomingWork(std::shared_ptr<Agent> agent,
                                                     AgentRunTrigger trigger,
                                                     AgentExecutionUiBindings bindings,
                                                     std::optional<Agent2AgentItem> item)
{
    const bool ready =
        co_await beginRun(agent, bindings, AgentRunKind::triggered)->passLocalRuntimePreflight();
    if (!ready) {
        if (item) {
            // The agent's last execution error gives the more exact reason where there is one; the
            // fixed text stands in when it is absent.
            const QString message =
                agent->lastExecutionError.value_or(u"Recipient runtime is not ready."_s);
            co_await m_work.markRunFailed(message, *item, trigger.id,
                                          u"recipient_run_start_failed"_s);
            bindings.notifyIncomingWorkAvailable(agent->id);
        }
        co_return;
    }

    const QString workflowText = co_await m_plannerService.readPlan(agent->id);
    // Incoming Work has no fallback to the agent's instructions, unlike a scheduled run: without a
    // saved workflow it is refused, with a message in the chat and a failure on the item.
    if (EcmaText::trimmed(workflowText).isEmpty()) {
        const QString message =
            u"Incoming Work could not start because agent_workflow.md is empty."_s;
        bindings.updateUi([&agent, &message] {
            agent->messages.append(AgentRunOutcome::assistantMessage(message));
            AgentRunOutcome::markRunBlocked(*agent, message);
        });
        co_await bindings.persistTrackedAgent(agent);
        if (item) {
            co_await m_work.markRunFailed(message, *item, trigger.id,
                                          u"recipient_run_start_failed"_s);
            bindings.notifyIncomingWorkAvailable(agent->id);
        }
        co_return;
    }
    const InteractivePlanSegments segments =
        PlannerService::splitOnUserInputDirective(workflowText);

    const QString workKind = workKindOf(item);
    const QString itemId = textFormOf(trigger.source, "agent2AgentItemId");
    QStringList lines{EcmaText::trimmed(trigger.promptContext.text), u"Recipient workflow:"_s,
                      EcmaText::trimmed(segments.beforeUserInput)};
    lines.removeAll(QString());
    // The two-argument form of arg fills both places in one pass, so a percent sign inside a value
    // is not taken for a placeholder. Delegated item 42 from "Builder (b1)" gives "[Trigger:
    // delegated Work 42 from Builder (b1)]". The marker becomes a lead message and is not part of
    // the content sent to the model.
    QString marker = u"[Trigger: %1 %2"_s.arg(workKind, itemId);
    if (item) {
        marker += u" from "_s + formatAgentDisplaySnapshot(item->senderDisplaySnapshot);
    }
    marker += u"]"_s;

    WorkflowRunRequest request;
    request.workflowText = workflowText;
    request.content = lines.join(u'\n');
    // runWorkflowSteps tests this type to decide whether to add the automatic file access tool.
    request.triggerType = QString(AgentRunTrigger::kIncomingWork);
    request.startingLabel = u"Running incoming Work"_s;
    request.startingDetail = u"Executing the saved workflow with the incoming Work context."_s;
    request.liveLabel = u"Incoming Work running"_s;
    request.liveDetail = u"Execution session is live and following the saved workflow."_s;
    request.leadMessages.append(AgentRunOutcome::assistantMessage(marker));
    if (const std::optional<QString> details = formatIncomingWorkPromptDetails(trigger, workKind)) {
        request.leadMessages.append(AgentRunOutcome::assistantMessage(*details));
    }
    request.telemetryProperties["trigger"] = "incomingWork";
    request.telemetryProperties["agent2agent_item_id"] = utf8ForJson(itemId);
    request.phaseInstructions = {RuntimeInstructions::incomingWorkPhaseInstructions(
        item ? std::optional(item->coordinationMode) : std::nullopt)};
    request.scheduled = false;
    // A delegated worker is not offered the user input tool, in keeping with
    // finalizeContinuedIncomingWork, which fails delegated Work that waits for a user.
    request.allowUserInputTool =
        !item || item->coordinationMode != Agent2AgentCoordinationMode::kDelegated;

    const QString triggerId = trigger.id;
    const std::optional<QString> chainId = optionalString(trigger.metadata, "chainId");
    // Unlike the contexts of routed workflows, those for incoming Work are returned even without a
    // run id, with the trigger id in its place. Tools can therefore be tied to the item before the
    // session exists, and the second call replaces the trigger id with the execution id.
    request.sendMessageContextFor = [triggerId, itemId,
                                     chainId](const std::optional<QString> &runId) {
        return std::optional(SendMessageExecutionContext{.runId = runId.value_or(triggerId),
                                                         .triggerType = u"incomingWork"_s,
                                                         .agent2AgentItemId = itemId,
                                                         .chainId = chainId});
    };
    request.delegateWorkContextFor = [triggerId, itemId,
                                      chainId](const std::optional<QString> &runId) {
        return std::optional(DelegateWorkExecutionContext{
            .runId = runId.value_or(triggerId), .agent2AgentItemId = itemId, .chainId = chainId});
    };
    request.chatMessageContextFor = [triggerId, itemId](const std::optional<QString> &runId) {
        return std::optional(ChatMessageExecutionContext{.runId = runId.value_or(triggerId),
                                                         .agent2AgentItemId = itemId});
    };
    // Shared because the hook, which is copied along with the request, writes what this coroutine
    // reads later. The id begins as the trigger id, so a failure before the session exists can
    // still be recorded under a known id.
    auto state = std::make_shared<IncomingRunState>();
    state->runId = triggerId;
    // Switches the Work from the trigger id to the execution id. That matters for a run that goes
    // on later: finalizeContinuedIncomingWork looks the Work up by the execution id.
    request.onExecutionCreated = [this, state, item](const QString &executionId) {
        state->runId = executionId;
        if (item) {
            // Runs alongside the model call; awaited before the Work is settled.
            state->pendingStart.emplace(m_work.markRunStarted(*item, executionId));
        }
    };

    WorkflowRunResult outcome;
    std::exception_ptr error;
    QString errorText;
    try {
        outcome = co_await runWorkflow(agent, std::move(request), bindings, nullptr);
    } catch (...) {
        // A catch handler cannot contain co_await, and recording the failure needs one, so the
        // exception is kept for later. Its text is read here, while it is still the current
        // exception.
        error = std::current_exception();
        errorText = currentErrorText();
    }
    // Without an item there is nothing to settle, and an error simply goes on to the caller.
    if (!item) {
        if (error) {
            std::rethrow_exception(error);
        }
        co_return;
    }
    // The start mark must be finished before an outcome is written. Otherwise it could land after
    // the failure or completion and show settled Work as started again.
    co_await awaitPendingStart(state);
    if (error) {
        co_await m_work.markRunFailed(errorText, *item, state->runId);
        bindings.notifyIncomingWorkAvailable(agent->id);
        // Rethrown after the failure is recorded, so executeIncomingWorkTriggeredRun can
        // unregister the run before the error goes further.
        std::rethrow_exception(error);
    }

    const LlmExecutionResponse &response = outcome.response;
    // The id in the response comes first, then the one reported by the hook, and the trigger id if
    // no session was created.
    const QString runId = response.activePlanExecutionId.value_or(state->runId);
    // Failed and cancelled runs fail the Work, and the two waiting statuses leave it open, so that
    // closeContinuedRun can settle it when the run goes on. The remaining statuses complete it
    // with the final text.
    if (response.status == u"failed"_s) {
        co_await m_work.markRunFailed(
            agent->lastExecutionError.value_or(u"Recipient run failed."_s), *item, runId);
    } else if (response.status == u"cancelled"_s) {
        co_await m_work.markRunFailed(u"Recipient run cancelled."_s, *item, runId,
                                      u"recipient_run_cancelled"_s);
    } else if (response.status != u"waiting_for_user"_s
               && response.status != u"waiting_for_delegated_work"_s) {
        co_await m_work.markRunCompleted(outcome.finalText, *item, runId);
    }
    bindings.notifyIncomingWorkAvailable(agent->id);
}

// ---- Delegated-result resume ------------------------------------------------------------------

QString AgentExecutionService::buildDelegatedResultRunInput(const DelegatedWorkResult &result)
{
    // Writes the worker's result as plain text for the waiting supervisor's model;
    // delegatedCompletionMarker builds the separate version for the chat. Sections without content
    // are left out, and the empty strings put a blank line before each section that follows the
    // header lines.
    QStringList lines{u"Delegated Work result:"_s,
                      u"agent2AgentItemId: "_s + result.agent2AgentItemId,
                      u"status: "_s + result.status, u"workerAgentId: "_s + result.workerAgentId,
                      u"worker: "_s + formatAgentDisplaySnapshot(result.workerDisplaySnapshot)};
    if (!isBlank(result.triggeredRunId)) {
        lines.append(u"workerRunId: "_s + *result.triggeredRunId);
    }
    if (!result.expectedOutputs.isEmpty()) {
        lines.append({QString(), u"Expected outputs:"_s});
        for (const QString &name : result.expectedOutputs) {
            lines.append(u"- "_s + name);
        }
    }
    if (!result.resolvedOutputs.empty()) {
        lines.append({QString(), u"Resolved outputs:"_s});
        for (const auto &[name, value] : result.resolvedOutputs) {
            lines.append(u"- "_s + name + u": "_s + value);
        }
    }
    if (result.failure) {
        lines.append({QString(), u"Failure:"_s, u"code: "_s + result.failure->code,
                      u"message: "_s + result.failure->message});
    }
    const QString output = EcmaText::trimmed(result.finalOutput);
    // An empty output is stated as "(empty)", so the model can tell a worker that returned nothing
    // from a missing section.
    lines.append({QString(), u"Worker final output:"_s, output.isEmpty() ? u"(empty)"_s : output});
    return lines.join(u'\n');
}

QString AgentExecutionService::delegatedCompletionMarker(const DelegatedWorkResult &result)
{
    // Prefers the short alias, then the display name, then the agent id, so the marker names the
    // worker by its id when the snapshot holds no name.
    QString worker = EcmaText::trimmed(result.workerDisplaySnapshot.alias.value_or(QString()));
    if (worker.isEmpty()) {
        worker = EcmaText::trimmed(result.workerDisplaySnapshot.displayName);
    }
    if (worker.isEmpty()) {
        worker = result.workerAgentId;
    }
    const QString output = EcmaText::trimmed(result.finalOutput);
    if (result.coordinationMode == Agent2AgentCoordinationMode::kChat) {
        // A chat reply is shown as the worker's name, a blank line and the text. The failure is
        // used only when there is no text: code "timeout" with message "No answer" gives "Failed:
        // timeout - No answer".
        QString reply = output;
        if (reply.isEmpty()) {
            reply = result.failure
                        ? u"Failed: %1 - %2"_s.arg(result.failure->code, result.failure->message)
                        : u"No reply content."_s;
        }
        return worker + u"\n\n"_s + reply;
    }
    // An empty status reads as completed, so item 42 from worker "b1" gives "[Delegated Work
    // completed 42 from b1]". The worker output is left out below when empty, unlike in the text
    // for the model.
    const QString status = result.status.isEmpty() ? u"completed"_s : result.status;
    QStringList lines{u"[Delegated Work %1 %2 from %3]"_s.arg(
        status, EcmaText::trimmed(result.agent2AgentItemId), worker)};
    if (!isBlank(result.triggeredRunId)) {
        lines.append(u"workerRunId: "_s + EcmaText::trimmed(*result.triggeredRunId));
    }
    if (!result.expectedOutputs.isEmpty()) {
        lines.append(u"Expected outputs:"_s);
        for (const QString &name : result.expectedOutputs) {
            lines.append(u"- "_s + name);
        }
    }
    if (!result.resolvedOutputs.empty()) {
        lines.append(u"Resolved outputs:"_s);
        for (const auto &[name, value] : result.resolvedOutputs) {
            lines.append(u"- "_s + name + u": "_s + value);
        }
    }
    if (result.failure) {
        lines.append(u"Failure: %1 - %2"_s.arg(result.failure->code, result.failure->message));
    }
    if (!output.isEmpty()) {
        lines.append({u"Worker final output:"_s, output});
    }
    return lines.join(u'\n');
}

// Gives false when no execution waits for delegated Work, when the preflight does not pass, or
// when the continued run ends as failed or cancelled.
QCoro::Task<bool> AgentExecutionService::resumeDelegatedWorkResult(
    std::shared_ptr<Agent> agent, DelegatedWorkResult result, AgentExecutionUiBindings bindings)
{
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    if (!executionId) {
        co_return false;
    }
    const bool waiting =
        co_await m_executionSessions.isWaitingForDelegatedWork(agent->id, *executionId);
    if (!waiting) {
        co_return false;
    }
    std::unique_ptr<AgentRun> run = beginRun(agent, bindings, AgentRunKind::resume);
    const bool ready = co_await run->passLocalRuntimePreflight();
    if (!ready) {
        co_return false;
    }
    bool done = false;
    // The flag lives in this frame and is written through the pointer while finishAfter is
    // awaited. It stays false unless runResume gets as far as a response.
    co_await run->finishAfter(runResume(run.get(), *executionId, std::move(result), &done));
    co_return done;
}

QCoro::Task<> AgentExecutionService::runResume(AgentRun *run, QString executionId,
                                               DelegatedWorkResult result, bool *done)
{
    const std::shared_ptr<Agent> agent = run->agent();
    // The marker is passed as a lead message for the chat, while the model receives the fuller
    // text from buildDelegatedResultRunInput further down.
    run->start(u"Resuming delegated Work"_s,
               u"Applying the worker result to the waiting supervisor run."_s,
               {AgentRunOutcome::assistantMessage(delegatedCompletionMarker(result))});

    const QString workflowText = co_await m_plannerService.readPlan(agent->id);
    RunToolResolver::Request resolving;
    resolving.requiredSkills = PlannerService::extractSkillsNeeded(workflowText);
    // The resumed run is not offered the handover to the saved workflow, and its response is
    // accordingly not tested for one.
    resolving.allowRunAgentWorkflowTool = false;
    // The supervisor may itself be a worker for another agent. If the Work it serves is delegated,
    // it must not ask the user either, so the lookup decides whether that tool is offered.
    const std::optional<IncomingWorkSummary> served =
        co_await m_agent2Agent.findIncomingWorkByTriggeredRunId(agent->id, executionId);
    resolving.allowUserInputTool =
        !served || served->item.coordinationMode != Agent2AgentCoordinationMode::kDelegated;
    std::vector<Json> tools = co_await m_toolResolver.resolveToolsForLlmCall(agent, resolving);
    const WorkflowHandoffSteps steps = WorkflowHandoffSteps::of(workflowText);
    RunToolResolver::appendHandoffDefinitions(tools, steps);
    // Set here rather than through storeRunContexts because the delegate and chat contexts must
    // also name the item being resumed, which that method does not fill in.
    if (steps.sendMessage) {
        m_toolsService.setSendMessageExecutionContext(
            agent->id, {.runId = executionId, .triggerType = u"continuation"_s});
    }
    if (steps.delegateWork) {
        m_toolsService.setDelegateWorkExecutionContext(
            agent->id,
            {.runId = executionId, .resumedAgent2AgentItemId = result.agent2AgentItemId});
    }
    if (steps.chatMessage) {
        m_toolsService.setChatMessageExecutionContext(
            agent->id,
            {.runId = executionId, .resumedAgent2AgentItemId = result.agent2AgentItemId});
    }
    run->takeToken();

    QCoro::Task<LlmExecutionResponse> continuing = m_llmService.continueExecution(
        agent->id, executionId, agent->preferredLlmId, agent->mcpServers, run->callbacks(),
        std::move(tools), buildDelegatedResultRunInput(result));
    // A run that comes back waiting again still counts as done, since the result was taken in;
    // just the failed and cancelled statuses report false.
    const LlmExecutionResponse response = co_await std::move(continuing);
    *done = response.status != u"failed"_s && response.status != u"cancelled"_s;
    // The Work this run serves is settled now, as after a continuation: left to the next index
    // rebuild, a supervisor that delegated it would wait until something else touched this agent.
    co_await closeContinuedRun(run, response, executionId);
}

// The result lives in this frame and is filled through a pointer by runWorkflowSteps, so it keeps
// its default values if the steps end before a response. Callers read the response status from it
// to settle what they track.
QCoro::Task<WorkflowRunResult> AgentExecutionService::runWorkflow(std::shared_ptr<Agent> agent,
                                                                  WorkflowRunRequest request,
                                                                  AgentExecutionUiBindings bindings,
                                                                  AgentRun *handingOver)
{
    std::unique_ptr<AgentRun> run = beginRun(agent, bindings, AgentRunKind::savedWorkflow);
    WorkflowRunResult result;
    co_await run->finishAfter(
        runWorkflowSteps(run.get(), std::move(request), handingOver, &result));
    co_return result;
}

// The common path of the workflow kinds: resolve tools, compose instructions, start the run, try
// the compiled form, otherwise call the model, then close and track. What differs between the
// kinds comes in through the request's fields and callbacks.
QCoro::Task<> AgentExecutionService::runWorkflowSteps(AgentRun *run, WorkflowRunRequest request,
                                                      AgentRun *handingOver,
                                                      WorkflowRunResult *result)
{
    const std::shared_ptr<Agent> agent = run->agent();
    const InteractivePlanSegments segments =
        PlannerService::splitOnUserInputDirective(request.workflowText);
    RunToolResolver::Request resolving;
    resolving.availableTools =
        co_await m_toolsService.getAvailableTools(agent->id, agent->mcpServers);
    resolving.requiredSkills = PlannerService::extractSkillsNeeded(request.workflowText);
    // The workflow is already being executed here, so the model is not offered the tool that would
    // start it again.
    resolving.allowRunAgentWorkflowTool = false;
    resolving.allowUserInputTool = request.allowUserInputTool;
    const QStringList requiredSkills = resolving.requiredSkills;
    std::vector<Json> tools = co_await m_toolResolver.resolveToolsForLlmCall(agent, resolving);

    const WorkflowHandoffSteps steps = WorkflowHandoffSteps::of(request.workflowText);
    RunToolResolver::appendHandoffDefinitions(tools, steps);
    // The first of two calls. Without a run id, only those request callbacks that can do without
    // one store a context; the creation hook repeats the call with the real id.
    storeWorkflowRunContexts(agent->id, request, steps, std::nullopt);
    if (request.triggerType == u"incomingWork"_s) {
        tools.push_back(ToolsService::autoFileAccessDefinition());
    }

    QStringList phases = request.phaseInstructions;
    phases.append(RuntimeInstructions::handoffDirectiveRuntimeInstructions(steps));
    // These rules cover the slice before the user input directive. If the workflow ends in the
    // slice after it, secondSliceInstructions adds the end rules there instead.
    if (segments.hasUserInput) {
        phases.append(RuntimeInstructions::preUserInputPhaseInstructions());
    }
    if (segments.beforeEndsWorkflow) {
        phases.append(RuntimeInstructions::endWorkflowPhaseInstructions());
    }
    const std::optional<QString> phaseText = RuntimeInstructions::composePhaseInstructions(phases);
    const QString instructions = co_await m_instructions.buildRuntimeAgentInstructions(
        agent->id, agent->instructions, phaseText, requiredSkills);

    QList<Message> leadMessages{
        AgentRunOutcome::assistantMessage(AgentRunOutcome::kExecutionStarted.toString())};
    // The request's own messages, such as the trigger marker of incoming Work, come after the
    // general start message.
    leadMessages.append(request.leadMessages);
    run->start(request.startingLabel, request.startingDetail, leadMessages);
    // Done after this run has started, so an exception in the steps above leaves the earlier run
    // not yet marked as settled.
    if (handingOver) {
        handingOver->markSettled();
    }
    run->trackRunStarted(request.telemetryProperties);
    run->takeToken();

    // The compiled form is tried first. Nullopt means it gave no response and the model executes
    // the workflow; otherwise its response is used and the options and hook below are not set up.
    QCoro::Task<std::optional<LlmExecutionResponse>> attempt =
        m_compiledWorkflowAttempt->tryRunCompiledWorkflow(agent, request, run->placeholderIndex(),
                                                          run->bindings(),
                                                          run->callbacks().shouldCancel);
    std::optional<LlmExecutionResponse> compiled = co_await std::move(attempt);
    LlmExecutionResponse response;
    if (compiled) {
        response = std::move(*compiled);
    } else {
        LlmExecutionOptions options;
        options.triggerType = request.triggerType;
        options.useWebSearch = agent->useWebSearch;
        options.useCodegen = agent->useCodegen;
        options.suppressExtraPrompting = agent->suppressExtraPrompting;
        options.allowUserInputTool = request.allowUserInputTool;
        options.llmId = agent->preferredLlmId;
        options.continuationPrompt = request.continuationPrompt;
        options.continuationDeveloperMessage = request.continuationDeveloperMessage;
        // Values given by the request win. The split of the workflow text fills the gaps, which is
        // how scheduled runs and incoming Work get their second slice.
        if (segments.hasUserInput && !options.continuationPrompt) {
            options.continuationPrompt = segments.afterUserInput;
        }
        if (segments.hasUserInput && !options.continuationDeveloperMessage) {
            options.continuationDeveloperMessage = secondSliceInstructions(segments);
        }
        options.callbacks = run->callbacks();
        // The hook keeps its own copies of the request and steps, while the run is a raw pointer
        // that runWorkflow keeps alive. The contexts and the caller's hook come first, so tools
        // and incoming Work know the execution id before the session is shown as live.
        options.onExecutionCreated = [this, run, request, steps](const QString &executionId) {
            storeWorkflowRunContexts(run->agent()->id, request, steps, executionId);
            if (request.onExecutionCreated) {
                request.onExecutionCreated(executionId);
            }
            run->markSessionLive(executionId, request.liveLabel, request.liveDetail);
        };
        QCoro::Task<LlmExecutionResponse> calling =
            m_llmService.executeRequest(agent->id, instructions, agent->mcpServers, request.content,
                                        std::move(tools), std::move(options));
        response = co_await std::move(calling);
    }

    *result = {response, run->finalText(response)};
    const QString finalText = result->finalText;
    // Lets the caller change the agent as part of closing, as recordScheduleOutcome does. The
    // lambda holds references to locals of this frame, which remain valid because close is awaited
    // here.
    const auto onRunFinished = request.onRunFinished;
    co_await run->close(response,
                        [&agent, &onRunFinished, &finalText](const LlmExecutionResponse &finished) {
                            if (onRunFinished) {
                                onRunFinished(*agent, finished, finalText);
                            }
                        });
    co_await run->trackRunOutcome(response, request.scheduled);
}

// Used by chat turns and continuations. A context is stored only for the handoff steps the
// workflow contains, so the others keep what was set before.
void AgentExecutionService::storeRunContexts(const QString &agentId,
                                             const WorkflowHandoffSteps &steps,
                                             const QString &runId, const QString &sendTriggerType)
{
    if (steps.sendMessage) {
        m_toolsService.setSendMessageExecutionContext(
            agentId, {.runId = runId, .triggerType = sendTriggerType});
    }
    if (steps.delegateWork) {
        m_toolsService.setDelegateWorkExecutionContext(agentId, {.runId = runId});
    }
    if (steps.chatMessage) {
        m_toolsService.setChatMessageExecutionContext(agentId, {.runId = runId});
    }
}

// Stores a context when three things hold: the workflow has that step, the request has a callback
// for it, and the callback returns a value. A nullopt from the callback means not yet, and leaves
// the stored context as it is.
void AgentExecutionService::storeWorkflowRunContexts(const QString &agentId,
                                                     const WorkflowRunRequest &request,
                                                     const WorkflowHandoffSteps &steps,
                                                     const std::optional<QString> &runId)
{
    if (steps.sendMessage && request.sendMessageContextFor) {
        if (std::optional<SendMessageExecutionContext> context =
                request.sendMessageContextFor(runId)) {
            m_toolsService.setSendMessageExecutionContext(agentId, std::move(*context));
        }
    }
    if (steps.delegateWork && request.delegateWorkContextFor) {
        if (std::optional<DelegateWorkExecutionContext> context =
                request.delegateWorkContextFor(runId)) {
            m_toolsService.setDelegateWorkExecutionContext(agentId, std::move(*context));
        }
    }
    if (steps.chatMessage && request.chatMessageContextFor) {
        if (std::optional<ChatMessageExecutionContext> context =
                request.chatMessageContextFor(runId)) {
            m_toolsService.setChatMessageExecutionContext(agentId, std::move(*context));
        }
    }
}

// The argument must not be null, since runWorkflowSteps calls through the pointer without a test.
// The previous attempt is destroyed here, so no run may still be awaiting it.
void AgentExecutionService::setCompiledWorkflowAttempt(
    std::unique_ptr<CompiledWorkflowAttempt> attempt)
{
    m_compiledWorkflowAttempt = std::move(attempt);
}

QCoro::Task<> AgentExecutionService::requestStopExecution(std::shared_ptr<Agent> agent,
                                                          StopCallback stopCallback,
                                                          AgentExecutionUiBindings bindings)
{
    // Read before the update below clears both ids; afterwards nothing would say which execution
    // to cancel.
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    bindings.updateUi([&agent, &stopCallback] {
        // The callback runs while the ids are still set on the agent, before it is marked as
        // stopped.
        if (stopCallback) {
            stopCallback(agent->id);
        }
        agent->activePlanExecutionId.reset();
        agent->waitingRunExecutionId.reset();
        AgentRunOutcome::markRunStopped(*agent);
    });
    if (executionId) {
        // This failure is recorded for the delegated Work that the stopped run has not yet seen
        // resolved. The waits are cancelled first and the execution itself afterwards.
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
    // Telemetry is handed to m_tasks instead of being awaited, so stopping an agent does not wait
    // for it.
    m_tasks.start(u"agent_run_cancelled"_s,
                  TelemetryService::instance().track(u"agent_run_cancelled"_s, properties));
}

QCoro::Task<> AgentExecutionService::clearChatHistory(std::shared_ptr<Agent> agent,
                                                      AgentExecutionUiBindings bindings)
{
    // As in requestStopExecution, the id has to be read before the reset, or the waiting execution
    // could no longer be cancelled.
    const std::optional<QString> executionId = waitingExecutionId(*agent);
    // Resets messages, ids, status and run labels in one update. Clearing activeLlmSessionId makes
    // the next message open a new session, so the model does not continue from the deleted
    // conversation. The schedule outcome fields are left as they are.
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
    // Persisted last, after the cancellation, so what is saved is the cleared agent.
    co_await bindings.persistTrackedAgent(agent);
}

} // namespace tovrin
