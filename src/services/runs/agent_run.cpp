/*
 * Applies the progress of one model call to a shared agent and its message list. The start change
 * leaves a placeholder message whose index the run remembers; streamed text rewrites that message,
 * tool messages are inserted ahead of it, and the closing change puts the final reply there. The
 * execution token tells whether the run still owns the agent, so takeToken belongs after start and
 * before the model call. finish must come last, because it returns the token and reports a failure
 * only for a run that started and never settled. AgentRunOutcome supplies the wording and status
 * fields, while the bindings carry out the view updates and saves.
 */
#include "services/runs/agent_run.h"

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/account/remote_run_console_sync_service.h"
#include "services/config/local_runtime_readiness.h"
#include "services/llm/llm_service.h"
#include "services/runs/agent_run_outcome.h"
#include "services/task_scope.h"
#include "services/telemetry/telemetry_service.h"
#include "services/tools/tools_service.h"

#include <nlohmann/json.hpp>

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A failure that exists only as text. Telemetry reports an error by its class name, so this
// one reads as "String".
class String final : public Exception
{
public:
    using Exception::Exception;
    QString toText() const override { return message(); }
};

// Folds absent and blank into one case, so callers need a single test: "  " gives nothing and " a
// " gives "a".
std::optional<QString> trimmedOrNone(const std::optional<QString> &value)
{
    if (!value) {
        return std::nullopt;
    }
    QString trimmed = EcmaText::trimmed(*value);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Nobody awaits this task, so the agent, message and strings are taken by value and live in the
// coroutine frame. Only sync is a reference and has to outlive the task.
QCoro::Task<> publish(RemoteRunConsoleSyncService &sync, std::shared_ptr<Agent> agent,
                      Message message, QString runId, QString status)
{
    co_await sync.publishMessage(std::move(agent), std::move(message), std::move(runId),
                                 std::move(status));
}

} // namespace

AgentRun::AgentRun(AgentRunServices services, std::shared_ptr<Agent> agent,
                   AgentExecutionUiBindings bindings, AgentRunKind kind)
    : m_services(services)
    , m_agent(std::move(agent))
    , m_bindings(std::move(bindings))
    , m_kind(kind)
{
}

// Only the "ollama" provider is checked; for the others the call returns without suspending. The
// blocked path writes its own final status and never touches m_started, so a later finish has no
// failure to add.
QCoro::Task<bool> AgentRun::passLocalRuntimePreflight()
{
    if (m_services.llmService.llmProvider() != u"ollama"_s) {
        co_return true;
    }
    const QString model = m_services.llmService.model();
    const OllamaSetupStatus status = co_await m_services.ollamaSetupService.checkReadiness(model);
    if (status.state == OllamaSetupState::ready) {
        co_return true;
    }
    const QString message = AgentRunOutcome::buildRuntimeBlockedMessage(status);
    Agent &agent = *m_agent;
    m_bindings.updateUi([&agent, &message] {
        agent.messages.append(AgentRunOutcome::assistantMessage(message));
        AgentRunOutcome::markRunBlocked(agent, message);
        // The schedule fields are written whatever m_kind is, so a blocked chat turn sets them as
        // well.
        agent.lastScheduleError = message;
        agent.lastScheduleOutcome = u"Local runtime not ready"_s;
    });
    co_await m_bindings.persistTrackedAgent(m_agent);
    co_return false;
}

// Does not open a UI change itself; the callers here are already inside updateUi. Each appended
// message also raises the unread count, lead messages and the placeholder included.
void AgentRun::appendMessage(Message message)
{
    m_agent->messages.append(std::move(message));
    m_bindings.incrementUnreadForAgentOutput(m_agent);
}

void AgentRun::start(const QString &label, const QString &detail,
                     const QList<Message> &leadMessages)
{
    // The callback borrows the parameters by reference, so it relies on updateUi running it before
    // returning.
    m_bindings.updateUi([&] {
        AgentRunOutcome::markRunStarting(*m_agent);
        AgentRunOutcome::setRunActivity(*m_agent, detail, label);
        for (const Message &message : leadMessages) {
            appendMessage(message);
        }
        // The placeholder has to be appended last, since its index is taken from the end of the
        // list. With 3 messages already there and 2 lead messages, it lands at index 5.
        appendMessage(AgentRunOutcome::assistantMessage(AgentRunOutcome::kPlaceholder.toString()));
        m_placeholderIndex = m_agent->messages.size() - 1;
    });
    // Set only after the change is made, so finish never reports a failure into a placeholder that
    // was not created.
    m_started = true;
}

// Needs start to have run, because markRunStarting is what sets activeRunStartedAt. The run keeps
// its own copy of that time: the closing change clears the agent's field, and trackRunOutcome
// still needs it for the duration.
int AgentRun::takeToken()
{
    m_token = m_bindings.markExecutionStarted(m_agent->id);
    m_startTime = m_agent->activeRunStartedAt;
    return *m_token;
}

// Before takeToken the question is asked with 0 in place of a token.
bool AgentRun::isCancelled() const
{
    return m_bindings.isExecutionCancelled(m_agent->id, m_token.value_or(0));
}

// The callbacks hold a plain pointer to this run, so the run must outlive the model call that uses
// them. The class can be neither copied nor moved, which keeps that pointer at one address.
LlmTurnCallbacks AgentRun::callbacks()
{
    LlmTurnCallbacks callbacks;
    callbacks.onTextDelta = [this](const QString &delta) { onTextDelta(delta); };
    callbacks.onToolEvent = [this](const ToolStreamEvent &event) { onToolEvent(event); };
    callbacks.onToolResult = [this](const ToolExecutionResult &result) { onToolResult(result); };
    callbacks.shouldCancel = [this] { return isCancelled(); };
    return callbacks;
}

void AgentRun::onTextDelta(const QString &delta)
{
    if (isCancelled()) {
        return;
    }
    // Collected before the mounted check, so text that arrives while the screen is gone is still
    // in the buffer for the next visible delta and for finalText.
    m_buffer.append(delta);
    if (m_bindings.isMounted()) {
        m_bindings.updateUi([this] {
            AgentRunOutcome::setRunActivity(
                *m_agent, u"Receiving streamed output from the model."_s, u"Drafting response"_s);
            // A view, not a copy: only the new end of the reply is copied into the message.
            const QStringView shown =
                QStringView(m_buffer).first(AgentRunOutcome::shownLength(m_buffer));
            // The incremental path needs to know how much of the message is already reply text.
            // Before the first delta the message holds the placeholder "...", not a part of the
            // reply, so m_shownLength is -1 and the whole text is set instead.
            if (m_bindings.setStreamedAssistantTextAt && m_shownLength >= 0) {
                m_bindings.setStreamedAssistantTextAt(m_agent, m_placeholderIndex, shown,
                                                      m_shownLength);
            } else {
                m_bindings.setAssistantMessageAt(m_agent, m_placeholderIndex, shown, false,
                                                 std::nullopt);
            }
            // This can shrink. With "Done. " and a status marker lacking its last bracket, all 35
            // characters are shown; once the bracket arrives the marker is recognised and the
            // shown length falls to 5.
            m_shownLength = shown.size();
        });
    }
    m_bindings.scheduleAgentSave(m_agent, false);
}

void AgentRun::onToolEvent(const ToolStreamEvent &event)
{
    if (isCancelled()) {
        return;
    }
    if (m_bindings.isMounted()) {
        m_bindings.updateUi([this, &event] {
            AgentRunOutcome::setRunActivity(*m_agent, AgentRunOutcome::summarizeToolEvent(event),
                                            u"Using tool"_s);
            // An insertion pushes the placeholder down, so the returned index must be kept, or the
            // next delta would overwrite the tool message.
            m_placeholderIndex = applyToolEvent(event, m_placeholderIndex);
        });
    }
    m_bindings.scheduleAgentSave(m_agent, true);
}

// Handled without the cancellation check that the text and tool event callbacks make.
void AgentRun::onToolResult(const ToolExecutionResult &result)
{
    handleToolResult(result);
}

// Events with the same identity key share one message: the first inserts it and later ones rewrite
// it in place. Insertions happen at the placeholder, behind the earlier tool messages, so the
// indexes already recorded stay valid.
qsizetype AgentRun::applyToolEvent(const ToolStreamEvent &event, qsizetype placeholderIndex)
{
    const QString text = event.toDisplayText();
    const QString key = event.identityKey();
    const auto known = m_toolEventIndex.constFind(key);
    // The range check covers a list that has become shorter since the index was recorded; the
    // event is then inserted anew and its key points to the new place.
    if (known != m_toolEventIndex.cend() && *known >= 0 && *known < m_agent->messages.size()) {
        m_bindings.setAssistantMessageAt(m_agent, *known, text, false, std::nullopt);
        return placeholderIndex;
    }
    const qsizetype next = m_bindings.insertToolEventBeforeMessage(m_agent, placeholderIndex, text);
    // The placeholder now sits right after the inserted message. If it was at 4, next is 5 and the
    // tool message is recorded at 4.
    m_toolEventIndex.insert(key, next - 1);
    return next;
}

void AgentRun::handleToolResult(const ToolExecutionResult &result)
{
    if (textFormOf(result.metadata(), "type") == u"workflow_update"_s) {
        m_bindings.onWorkflowUpdated(m_agent);
    }
}

// Only the streamed buffer is stripped of its status line; a response text is used exactly as it
// came. The test is for empty, not blank, so a response of spaces still wins over the buffer.
QString AgentRun::finalText(const LlmExecutionResponse &response) const
{
    return response.text.isEmpty() ? AgentRunOutcome::stripStatusLine(m_buffer) : response.text;
}

// The change tries three cases in order: the run no longer owns the agent, it was cancelled, or it
// ended normally. Only the last one writes the reply and reaches markRunFinished.
QCoro::Task<> AgentRun::close(LlmExecutionResponse response,
                              std::function<void(const LlmExecutionResponse &)> finishingHook)
{
    // Set before anything can return or throw, so finish will not put a failure on top of a run
    // that has reached its closing step, even when the screen is gone.
    m_settled = true;
    if (!m_bindings.isMounted()) {
        co_return;
    }
    const QString text = finalText(response);
    m_bindings.updateUi([&] {
        Agent &agent = *m_agent;
        // Comes before the ownership test, so dropped and stopped workflow runs record their time
        // too.
        if (m_kind == AgentRunKind::savedWorkflow) {
            agent.lastExecutionTime = Timestamp::now();
        }
        // Another run may own the agent by now, so this branch leaves the execution status,
        // summary and error alone and rewrites only this run's own placeholder. A run without a
        // token also counts as dropped here.
        if (!m_token || !m_bindings.isCurrentExecution(agent.id, *m_token)) {
            m_bindings.setAssistantMessageAt(m_agent, m_placeholderIndex,
                                             AgentRunOutcome::kExecutionDropped.toString(), false,
                                             std::nullopt);
            if (m_kind == AgentRunKind::chatTurn || m_kind == AgentRunKind::savedWorkflow) {
                agent.activePlanExecutionId.reset();
                agent.waitingRunExecutionId.reset();
            }
            // Leaves only the callback; the save after it still runs, here as in the cancelled
            // case.
            return;
        }
        if (m_bindings.isExecutionCancelled(agent.id, *m_token)) {
            m_bindings.setAssistantMessageAt(m_agent, m_placeholderIndex,
                                             AgentRunOutcome::kExecutionStopped.toString(), false,
                                             std::nullopt);
            agent.activePlanExecutionId.reset();
            agent.waitingRunExecutionId.reset();
            AgentRunOutcome::markRunStopped(agent);
            if (m_kind == AgentRunKind::continuation) {
                agent.lastScheduleOutcome = u"Scheduled run stopped"_s;
                agent.lastScheduleError.reset();
            }
            return;
        }
        std::optional<Json> usage;
        if (response.usage) {
            usage = response.usage->toJson();
        }
        m_bindings.setAssistantMessageAt(m_agent, m_placeholderIndex, text, true, usage);
        const bool waitsForWork = response.status == u"waiting_for_delegated_work"_s;
        // A resumed run turns its reply into a request message only while it waits for delegated
        // work; the other kinds do so for any matching action.
        if (m_kind != AgentRunKind::resume || waitsForWork) {
            AgentRunOutcome::applyRuntimeActionMessage(agent, m_placeholderIndex, response);
        }
        // A paused run stores the same id in all three fields, so that the run can be found and
        // continued. A finished one keeps it only as the session id and clears the two run ids.
        if (waitsForWork || response.awaitingUserInput) {
            agent.activePlanExecutionId = response.activePlanExecutionId;
            agent.waitingRunExecutionId = response.activePlanExecutionId;
            agent.activeLlmSessionId = response.activePlanExecutionId;
            if (waitsForWork) {
                appendDelegatedWaitMarker(response);
            }
        } else {
            agent.activePlanExecutionId.reset();
            agent.waitingRunExecutionId.reset();
            agent.activeLlmSessionId = response.activePlanExecutionId;
            // A chat turn ends with its reply; the other kinds add a closing note as a message of
            // its own.
            if (m_kind != AgentRunKind::chatTurn) {
                appendMessage(AgentRunOutcome::assistantMessage(
                    AgentRunOutcome::kExecutionFinished.toString()));
            }
        }
        if (m_kind == AgentRunKind::savedWorkflow && finishingHook) {
            finishingHook(response);
        }
        // Has to stay last: publishing falls back on the run ids set above, and its status comes
        // from the execution status that this call writes.
        markRunFinished(response, text);
    });
    co_await m_bindings.flushAgentSave(m_agent);
}

void AgentRun::markSessionLive(const QString &executionId, const QString &label,
                               const QString &detail)
{
    if (!m_bindings.isMounted() || isCancelled()) {
        return;
    }
    m_bindings.updateUi([&] {
        m_agent->activePlanExecutionId = executionId;
        m_agent->activeLlmSessionId = executionId;
        AgentRunOutcome::setRunActivity(*m_agent, detail, label);
    });
    m_bindings.scheduleAgentSave(m_agent, true);
}

QCoro::Task<> AgentRun::markHandedToSavedWorkflow(LlmExecutionResponse response)
{
    if (!m_bindings.isMounted()) {
        co_return;
    }
    m_bindings.updateUi([&] {
        Agent &agent = *m_agent;
        agent.activePlanExecutionId.reset();
        agent.waitingRunExecutionId.reset();
        // The session id is replaced only while this run is current, so a superseded run does not
        // overwrite the session of the one that followed it.
        if (m_token && m_bindings.isCurrentExecution(agent.id, *m_token)) {
            m_bindings.setAssistantMessageAt(m_agent, m_placeholderIndex,
                                             AgentRunOutcome::kRunningSavedWorkflow.toString(),
                                             false, std::nullopt);
            agent.activeLlmSessionId = response.activePlanExecutionId;
        } else {
            m_bindings.setAssistantMessageAt(m_agent, m_placeholderIndex,
                                             AgentRunOutcome::kExecutionDropped.toString(), false,
                                             std::nullopt);
        }
    });
    co_await m_bindings.flushAgentSave(m_agent);
}

QCoro::Task<> AgentRun::finish(std::exception_ptr error)
{
    // A run may throw between start and takeToken. Having no token therefore counts as current
    // here, whereas close treats it as dropped.
    const bool tokenCurrent = !m_token || m_bindings.isCurrentExecution(m_agent->id, *m_token);
    if (error && m_started && !m_settled && tokenCurrent && m_bindings.isMounted()) {
        QString text;
        // An exception_ptr can be read only by rethrowing it. Anything not derived from
        // std::exception carries no text to show and becomes "Unknown error".
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &caught) {
            text = errorText(caught);
        } catch (...) {
            text = u"Unknown error"_s;
        }
        m_settled = true;
        // Done while the token is still held, before it is given back below.
        m_bindings.updateUi([this, &text] {
            AgentRunOutcome::markRunFailedByException(*m_agent, m_placeholderIndex, text);
        });
        co_await m_bindings.flushAgentSave(m_agent);
    }
    // The contexts are keyed by agent id and cleared on success and failure alike.
    m_services.toolsService.clearSendMessageExecutionContext(m_agent->id);
    m_services.toolsService.clearDelegateWorkExecutionContext(m_agent->id);
    m_services.toolsService.clearChatMessageExecutionContext(m_agent->id);
    if (m_token) {
        m_bindings.markExecutionFinished(m_agent->id, *m_token);
    }
    // Woken only now: the wake-up runs at once up to its first suspension and may already
    // resume this agent, whose paused state and token must be final by then.
    if (m_workerToWake) {
        // The member is emptied before the call, so a re-entrant or repeated finish does not wake
        // the same worker twice.
        const QString workerId = *std::exchange(m_workerToWake, std::nullopt);
        m_bindings.notifyIncomingWorkAvailable(workerId);
    }
}

QCoro::Task<> AgentRun::finishAfter(QCoro::Task<> steps)
{
    // C++ does not allow co_await inside a catch handler, so the exception is stored and the final
    // step awaited after the block.
    std::exception_ptr error;
    try {
        co_await std::move(steps);
    } catch (...) {
        error = std::current_exception();
    }
    co_await finish(error);
    if (error) {
        std::rethrow_exception(error);
    }
}

// The order matters: the first call sets agent.executionStatus, from which publishRemoteRunOutput
// derives the status it sends.
void AgentRun::markRunFinished(const LlmExecutionResponse &response, const QString &finalText)
{
    AgentRunOutcome::markRunFinished(*m_agent, response, finalText);
    const QString text = response.text.isEmpty() ? finalText : response.text;
    publishRemoteRunOutput(response, text);
}

// Takes the first id that is not blank: the response's own, then the waiting run, the active run
// and the session. Without one, nothing is published.
void AgentRun::publishRemoteRunOutput(const LlmExecutionResponse &response, const QString &text)
{
    const Agent &agent = *m_agent;
    std::optional<QString> runId = trimmedOrNone(response.activePlanExecutionId);
    for (const auto *candidate :
         {&agent.waitingRunExecutionId, &agent.activePlanExecutionId, &agent.activeLlmSessionId}) {
        if (!runId) {
            runId = trimmedOrNone(*candidate);
        }
    }
    if (!runId) {
        return;
    }
    QString published = text;
    // A reply without visible text is represented by the activity label, such as "Run completed",
    // which the final status has just set.
    if (EcmaText::trimmed(published).isEmpty()) {
        published = agent.activeRunLabel.value_or(QString());
    }
    if (EcmaText::trimmed(published).isEmpty()) {
        return;
    }
    // Read now rather than inside the task, because the shared agent may already have moved on to
    // another status when the task continues.
    const QString status =
        RemoteRunConsoleSyncService::statusForExecutionStatus(agent.executionStatus);
    m_services.tasks.start(u"Remote run console publish"_s,
                           publish(m_services.remoteRunConsoleSyncService, m_agent,
                                   AgentRunOutcome::assistantMessage(published), *runId, status));
}

void AgentRun::appendDelegatedWaitMarker(const LlmExecutionResponse &response)
{
    const std::optional<QString> marker = AgentRunOutcome::delegatedWaitMarker(response);
    if (marker) {
        // The marker text contains the item id, so pausing again on the same item finds the
        // earlier marker, while another item gets one of its own.
        const bool present =
            std::any_of(m_agent->messages.cbegin(), m_agent->messages.cend(),
                        [&marker](const Message &message) { return message.text == *marker; });
        if (!present) {
            appendMessage(AgentRunOutcome::assistantMessage(*marker));
        }
    }
    // Noted apart from the marker, so a worker is woken even when the marker was already present
    // or could not be built.
    const QString workerId = AgentRunOutcome::waitedWorkerAgentId(response);
    if (!workerId.isEmpty()) {
        m_workerToWake = workerId;
    }
}

void AgentRun::trackRunStarted(const Json &extraProperties)
{
    Json properties = buildAgentEventProperties(*m_agent, m_services.llmService);
    // Extra properties are merged last and win over an agent property with the same key; a value
    // that is not an object is ignored.
    if (extraProperties.is_object()) {
        for (auto it = extraProperties.begin(); it != extraProperties.end(); ++it) {
            properties[it.key()] = it.value();
        }
    }
    m_services.tasks.start(u"agent_run_started"_s,
                           TelemetryService::instance().track(u"agent_run_started"_s, properties));
}

QCoro::Task<> AgentRun::trackRunOutcome(LlmExecutionResponse response, bool scheduled)
{
    // A delegated pause is not an outcome; the run is still open and reports nothing yet.
    if (response.status == u"waiting_for_delegated_work"_s) {
        co_return;
    }
    Json properties = buildAgentEventProperties(*m_agent, m_services.llmService);
    properties["status"] = response.status;
    properties["scheduled"] = scheduled;
    const std::optional<qint64> duration = durationMs(m_startTime);
    // A run that never took a token has no start time and reports null, so the key is present
    // either way.
    properties["duration_ms"] = duration ? Json(*duration) : Json(nullptr);
    TelemetryService &telemetry = TelemetryService::instance();
    if (response.status == u"failed"_s) {
        co_await telemetry.track(u"agent_run_failed"_s, properties);
        // Nothing is thrown: the text is wrapped in an exception only because trackError takes
        // one.
        const std::exception_ptr error = std::make_exception_ptr(String(response.text));
        co_await telemetry.trackError(u"agent_run_error"_s, error, properties);
    } else if (response.status == u"cancelled"_s) {
        co_await telemetry.track(u"agent_run_cancelled"_s, properties);
    } else {
        // Takes every remaining status, so a run that stopped to ask the user counts as finished.
        co_await telemetry.track(u"agent_run_finished"_s, properties);
    }
}

Json AgentRun::buildAgentEventProperties(const Agent &agent, const LlmService &llmService)
{
    Json properties = Json::object();
    properties["agent_id"] = agent.id;
    // A blank template field leaves its key out altogether instead of sending an empty value.
    if (const std::optional<QString> templateId = trimmedOrNone(agent.templateId)) {
        properties["agent_template_id"] = *templateId;
    }
    if (const std::optional<QString> templateName = trimmedOrNone(agent.templateName)) {
        properties["agent_template_name"] = *templateName;
    }
    properties["llm_provider"] = llmService.llmProvider();
    properties["model"] = llmService.model();
    return properties;
}

std::optional<qint64> AgentRun::durationMs(const std::optional<Timestamp> &startTime)
{
    if (!startTime) {
        return std::nullopt;
    }
    // Integer division drops the fraction: 1,234,567 microseconds become 1234 milliseconds.
    return (Timestamp::now().microsSinceEpoch() - startTime->microsSinceEpoch()) / 1000;
}

} // namespace tovrin
