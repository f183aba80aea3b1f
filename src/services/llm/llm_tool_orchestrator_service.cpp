/*
 * Drives a conversation with a model: it sends the messages, runs the tool calls in the reply one
 * after another, feeds their outputs back and repeats. The loop ends when a reply has no calls,
 * when a call pauses the run, or by an exception. The state of a run lives in locals of
 * runToolLoop, while the members hold the tool dispatch, the file access rules and the usage log.
 * Two tool names are handled in the loop itself and turned into pauses; other names go through
 * executeTool. Usage records are written alongside the loop, and waitForUsageWrites waits for
 * them.
 */
#include "services/llm/llm_tool_orchestrator_service.h"

#include "models/exceptions.h"
#include "models/tool_call.h"
#include "models/usage_event.h"
#include "services/llm/llm_logging.h"
#include "services/llm/tool_call_repair.h"
#include "services/llm/usage_pricing.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The most recent access denials a turn keeps for file-access requests.
constexpr std::size_t kMaxRecentAccessDenials = 8;

// A model that reads a refusal picks an offered tool at its next call; one that keeps naming
// tools the run does not offer is not reading them, and every further turn is paid for.
constexpr int kMaxRefusedCallsInARow = 5;

// Matches the two error codes that executeTool sets for a tool outside the offered list. The codes
// must stay the same in both places, or the loop would no longer count refusals and could not stop
// on them.
bool isRefusedCall(const ToolExecutionResult &result)
{
    const std::optional<QString> &error = result.error();
    return !result.success() && error
           && (*error == u"tool_not_available"_s || *error == u"tool_not_found"_s);
}

// Serves both as the event output and as the tool result the model reads, hence the instruction to
// issue the call again.
const QString kDeferredText = QStringLiteral(
    "Skipped: another pausing action already claimed this turn. Reissue this call once that "
    "completes.");

Json toolNameMetadata(const QString &name)
{
    Json metadata = Json::object();
    metadata["tool_name"] = name;
    return metadata;
}

Json assistantMessage(const QString &content)
{
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = content;
    return message;
}

Json appended(Json list, const Json &more)
{
    for (const Json &item : more) {
        list.push_back(item);
    }
    return list;
}

} // namespace

LlmToolOrchestratorService::LlmToolOrchestratorService(AppPaths &paths,
                                                       std::unique_ptr<LlmToolDispatch> tools)
    : m_tools(std::move(tools))
    , m_usage(paths)
{
}

// Covers the appends that recordUsage has started; runToolLoop returns without waiting for them.
QCoro::Task<> LlmToolOrchestratorService::waitForUsageWrites()
{
    co_await m_usageWrites.waitForAll();
}

// The result holds "message", "response_id" and "usage"; a pause adds "runtime_action",
// "pending_tool_call" and "sibling_tool_outputs". A failing tool becomes a message for the model,
// whereas a failure of sendTurn leaves this method as an exception. The request is taken by value,
// so its callbacks and messages stay valid across suspensions.
QCoro::Task<Json> LlmToolOrchestratorService::runToolLoop(LoopRequest request)
{
    throwIfCancelled(request);
    TokenUsage usage;
    Json conversation = request.messages.is_array() ? request.messages : Json::array();
    // The sender gets both the whole conversation and the part that is new since
    // previousResponseId. On the first pass these are equal; afterwards the delta holds just the
    // tool outputs of the previous turn.
    Json delta = conversation;
    std::optional<QString> previousResponseId = request.previousResponseId;
    std::vector<Json> recentAccessDenials;
    // Only the offered tools may run, and only they are candidates of name inference.
    const std::vector<Json> offeredList = ToolCallRepair::mergeTools(request.tools, {});
    // Shared ownership lets executeTool keep the list, and the schema pointer it takes into it,
    // alive while it is suspended.
    const auto offered = std::make_shared<const std::vector<Json>>(offeredList);

    // Counts over the whole run, not per reply. A tool result that is not a refusal sets it back
    // to 0, while deferred calls, the two pausing tools and calls that end in the catch-all below
    // leave it as it is.
    int refusedInARow = 0;

    // One model turn per pass, as many as the model needs: a turn ends with a final reply, a
    // pause, an error, or a model that keeps calling tools that were not offered.
    while (true) {
        QCoro::Task<Json> sending = request.sendTurn(conversation, delta, previousResponseId);
        const Json received = co_await std::move(sending);
        // Anything but an object is read as an empty reply, which has no calls and therefore ends
        // the loop as a final answer.
        const Json reply = received.is_object() ? received : Json::object();
        const QString responseId = textFormOf(reply, "response_id");
        const QString text = textFormOf(reply, "text");
        const std::vector<Json> calls = extractToolCalls(reply);
        const auto usageJson = reply.find("usage");
        const TokenUsage turnUsage = usageJson != reply.end() && usageJson->is_object()
                                         ? TokenUsage::fromJson(*usageJson)
                                         : TokenUsage();
        usage = usage + turnUsage;
        // Recorded per turn and before the calls run, so a later cancellation or error does not
        // lose the tokens already spent. The running total goes into the result instead.
        recordUsage(request, turnUsage);

        if (calls.empty()) {
            Json result = Json::object();
            result["message"] = assistantMessage(text);
            result["response_id"] = responseId;
            result["usage"] = usage.toJson();
            co_return result;
        }

        std::vector<Json> repaired;
        repaired.reserve(calls.size());
        // The repaired calls are used both for execution and for the assistant message added to
        // the history, so the two agree on what was called.
        for (const Json &call : calls) {
            repaired.push_back(ToolCallRepair::repairToolCall(call, *offered));
        }
        // Collected before this reply joins the conversation, so a path that appears only in its
        // call arguments is not among them.
        const QSet<QString> promptPaths = m_fileAccess.extractPromptPaths(conversation);
        Json toolMessages = Json::array();
        // Starts with the denials of earlier turns and grows during this one, so a file access
        // request can refer to a denial from a call earlier in the same reply. The copy is carried
        // on only when the loop goes round again.
        std::vector<Json> denials = recentAccessDenials;
        std::optional<Pause> pause;

        for (const Json &call : repaired) {
            // Checked before each call and once more after a tool has run, so a cancellation that
            // arrives meanwhile discards that tool's result.
            throwIfCancelled(request);
            // A const lookup with operator[] does not create a missing key, so repairToolCall has
            // to deliver "function" with "arguments" inside.
            const Json &function = call["function"];
            const QString name = textFormOf(function, "name").trimmed();
            const Json arguments = ToolCallRepair::decodeArgs(function["arguments"]);
            const QString callId = textFormOf(call, "id");
            const QString argumentsText = dumpCompact(arguments);
            // Unless the run is cancelled, a "result" or "error" event with the same call id
            // follows this one.
            emitEvent(request, "call_started", callId, name, argumentsText, QString());
            try {
                // The first pausing call claims the turn, and later ones are answered without
                // being run, because the model expects an output for every call it made. With
                // calls A, request_user_input and B in that order, A runs, the second pauses and B
                // gets the deferred text.
                if (pause) {
                    emitEvent(request, "result", callId, name, argumentsText, kDeferredText);
                    toolMessages.push_back(deferredToolHistoryEntry(callId, name));
                } else if (name == u"request_user_input"_s) {
                    pause = requestUserInput(request, arguments, callId, name, argumentsText,
                                             promptPaths, denials);
                } else if (name == u"request_file_access"_s) {
                    pause = requestFileAccess(request, arguments, callId, name, argumentsText,
                                              promptPaths, denials, toolMessages);
                } else {
                    QCoro::Task<ToolExecutionResult> running =
                        executeTool(name, arguments, request.agentId, request.executionId,
                                    request.mcpServerIds, offered, callId);
                    const ToolExecutionResult result = co_await std::move(running);
                    throwIfCancelled(request);
                    refusedInARow = isRefusedCall(result) ? refusedInARow + 1 : 0;
                    if (request.onToolResult) {
                        request.onToolResult(result);
                    }
                    const Json &metadata = result.metadata();
                    const auto denial = metadata.find("mcp_access_denied");
                    if (denial != metadata.end() && denial->is_object()) {
                        denials.push_back(*denial);
                        // The ninth denial pushes out the oldest, so the latest eight remain.
                        if (denials.size() > kMaxRecentAccessDenials) {
                            denials.erase(denials.begin());
                        }
                    }
                    emitEvent(request, "result", callId, name, argumentsText,
                              formatToolEventResult(result));
                    // An executed tool can pause the run as well, through its metadata. Its call
                    // is then reported as pending and gets no tool message here.
                    const auto action = metadata.find("runtime_action");
                    if (action != metadata.end() && action->is_object()) {
                        pause = Pause{*action, result.summary(), callId, name};
                    } else {
                        toolMessages.push_back(toolMessage(callId, name, result));
                    }
                }
            } catch (const ExecutionCancelledException &) {
                // Without this clause the catch-all below would turn a cancellation into a failed
                // tool message and the loop would carry on.
                throw;
            } catch (...) {
                // Since executeTool turns its own failures into results, errors arriving here come
                // from the steps around it, such as a callback. The model still gets an answer for
                // the call, and the remaining calls go on.
                const QString error = currentErrorText();
                qCWarning(lcLlm).noquote() << u"Error executing tool %1: %2"_s.arg(name, error);
                emitEvent(request, "error", callId, name, argumentsText, error);
                const ToolExecutionResult failed = ToolExecutionResult::failure(
                    error, u"Error executing tool: "_s + error, QString(), Json::object());
                toolMessages.push_back(toolMessage(callId, name, failed));
            }
        }

        // Tested only after the remaining calls have been answered. The pause text replaces the
        // model's own text as the message, and the outputs of the sibling calls travel in the
        // result because the local conversation ends here.
        if (pause) {
            Json pending = Json::object();
            pending["call_id"] = pause->callId;
            pending["tool_name"] = pause->toolName;
            Json result = Json::object();
            result["message"] = assistantMessage(pause->text);
            result["response_id"] = responseId;
            result["runtime_action"] = pause->action;
            result["pending_tool_call"] = std::move(pending);
            result["sibling_tool_outputs"] = toolMessages;
            result["usage"] = usage.toJson();
            co_return result;
        }

        // Comes after the pause test, so a pause in the same reply takes precedence. The
        // comparison is not for equality because the count can jump past the limit between checks:
        // a first reply with seven refused calls takes it from 0 to 7.
        if (refusedInARow >= kMaxRefusedCallsInARow) {
            qCWarning(lcLlm).noquote()
                << u"Ending the turn of agent %1: %2 calls in a row named tools not offered"_s
                       .arg(request.agentId)
                       .arg(refusedInARow);
            throw Exception(
                u"The model called tools that this run does not offer %1 times in a "
                u"row, so the turn was stopped. Check the agent's tools and workflow."_s.arg(
                    refusedInARow));
        }

        // The assistant message with the calls must stand before their outputs in the history. The
        // outputs are copied into the conversation first and moved into the delta afterwards; the
        // other way round there would be nothing left to append.
        Json next = conversation;
        next.push_back(buildAssistantMessage(text, repaired));
        conversation = appended(std::move(next), toolMessages);
        delta = std::move(toolMessages);
        previousResponseId = responseId;
        recentAccessDenials = std::move(denials);
    }
}

// Builds a pause from whatever arguments arrive and rejects none of them. An empty prompt stays
// empty in the action, while the event and the pause text fall back to fixed sentences. The input
// kind is compared exactly, so "choice" is kept but "Choice" becomes "free_text".
LlmToolOrchestratorService::Pause LlmToolOrchestratorService::requestUserInput(
    const LoopRequest &request, const Json &arguments, const QString &callId, const QString &name,
    const QString &argumentsText, const QSet<QString> &promptPaths,
    const std::vector<Json> &recentAccessDenials) const
{
    const QString prompt = textFormOf(arguments, "prompt").trimmed();
    Json action = Json::object();
    action["type"] = "request_user_input";
    action["prompt"] = prompt;
    action["reason"] = textFormOf(arguments, "reason").trimmed();
    const auto kind = arguments.find("inputKind");
    const bool choice =
        kind != arguments.end() && kind->is_string() && kind->get<QString>() == u"choice"_s;
    action["inputKind"] = choice ? "choice" : "free_text";
    const auto options = arguments.find("options");
    Json normalized = m_fileAccess.normalizeUserInputOptions(
        options == arguments.end() ? Json() : *options, request.executionId, promptPaths,
        recentAccessDenials);
    // The key is left out when no option remains, so its presence means there is at least one.
    if (!normalized.empty()) {
        action["options"] = std::move(normalized);
    }
    emitEvent(request, "result", callId, name, argumentsText,
              prompt.isEmpty() ? u"User input requested."_s : prompt);
    return Pause{std::move(action),
                 prompt.isEmpty() ? u"Please provide the required input."_s : prompt, callId, name};
}

// An accepted request gives a pause and leaves toolMessages untouched. A rejected one appends a
// failed result with the reason and returns nothing, so the loop continues with the next call and
// the model can read why it was turned down.
std::optional<LlmToolOrchestratorService::Pause> LlmToolOrchestratorService::requestFileAccess(
    const LoopRequest &request, const Json &arguments, const QString &callId, const QString &name,
    const QString &argumentsText, const QSet<QString> &promptPaths,
    const std::vector<Json> &recentAccessDenials, Json &toolMessages) const
{
    const FileAccessRequestValidation validation =
        m_fileAccess.validateFileAccessRequest(arguments, promptPaths, recentAccessDenials);
    if (validation.accepted) {
        const QString text = u"File access approval requested for %1."_s.arg(validation.path);
        emitEvent(request, "result", callId, name, argumentsText, text);
        Json action = FileAccessRequestRules::fileAccessAction(
            validation, textFormOf(arguments, "reason").trimmed(), request.executionId);
        return Pause{std::move(action), text, callId, name};
    }
    Json metadata = toolNameMetadata(name);
    metadata["reason"] = validation.message;
    const ToolExecutionResult rejected = ToolExecutionResult::failure(
        u"file_access_request_rejected"_s, validation.message, QString(), std::move(metadata));
    if (request.onToolResult) {
        request.onToolResult(rejected);
    }
    emitEvent(request, "error", callId, name, argumentsText, validation.message);
    toolMessages.push_back(toolMessage(callId, name, rejected));
    return std::nullopt;
}

// Looks up the name in the offered list, then runs the tool through the dispatch. Every failure
// except a cancellation comes back as a failed result, so the loop can pass it to the model. The
// parameters are taken by value because the coroutine may be suspended while the tool runs.
QCoro::Task<ToolExecutionResult> LlmToolOrchestratorService::executeTool(
    QString name, Json arguments, QString agentId, QString executionId, QStringList mcpServerIds,
    std::shared_ptr<const std::vector<Json>> offered, QString callId)
{
    try {
        const Json *schema = nullptr;
        for (const Json &candidate : *offered) {
            // The name must match exactly, and the first match decides which schema is used.
            if (ToolCallRepair::toolName(candidate) == name) {
                schema = &candidate;
                break;
            }
        }
        if (!schema) {
            // Only tools the run offered may run; the catalogue tells a tool the agent was not
            // given from a name the model made up.
            QCoro::Task<LlmToolDispatch::SharedToolList> listing =
                m_tools->availableTools(agentId, mcpServerIds);
            const LlmToolDispatch::SharedToolList catalogue = co_await std::move(listing);
            bool known = false;
            for (const Json &candidate : *catalogue) {
                known = known || ToolCallRepair::toolName(candidate) == name;
            }
            if (known) {
                co_return ToolExecutionResult::failure(
                    u"tool_not_available"_s, u"Tool %1 is not available in this run."_s.arg(name),
                    QString(), toolNameMetadata(name));
            }
            co_return ToolExecutionResult::failure(u"tool_not_found"_s,
                                                   u"Tool %1 not found."_s.arg(name), QString(),
                                                   toolNameMetadata(name));
        }
        const Json &function = (*schema)["function"];
        // The mere presence of the key sends the call to an MCP server; its value is not looked
        // at.
        if (!function.contains("mcpServerName")) {
            // The other arguments are moved but the name is copied, because the catch block below
            // still needs it for its error text.
            QCoro::Task<ToolExecutionResult> running = m_tools->executeLocalTool(
                name, std::move(arguments), std::move(agentId), std::move(executionId));
            ToolExecutionResult result = co_await std::move(running);
            co_return result;
        }
        QCoro::Task<ToolExecutionResult> running =
            m_tools->executeMcpTool(name, std::move(arguments), std::move(agentId),
                                    std::move(mcpServerIds), std::move(executionId), callId);
        ToolExecutionResult result = co_await std::move(running);
        co_return result;
    } catch (const ExecutionCancelledException &) {
        throw;
    } catch (...) {
        const QString error = currentErrorText();
        co_return ToolExecutionResult::failure(error,
                                               u"Error executing tool %1: %2"_s.arg(name, error),
                                               QString(), toolNameMetadata(name));
    }
}

// A turn that reports no tokens in any of the four counters leaves no record. One with only 200
// cache-read tokens is still written.
void LlmToolOrchestratorService::recordUsage(const LoopRequest &request,
                                             const TokenUsage &turnUsage)
{
    if (turnUsage.inputTokens == 0 && turnUsage.outputTokens == 0
        && turnUsage.cacheCreationInputTokens == 0 && turnUsage.cacheReadInputTokens == 0) {
        return;
    }
    // An empty id is stored as absent, so a turn outside a session is not filed under a blank one.
    const std::optional<QString> executionId =
        request.executionId.isEmpty() ? std::nullopt : std::optional(request.executionId);
    UsageEvent event =
        UsageEvent::fromUsage(request.agentId, executionId, turnUsage, estimatedCostUsd(turnUsage));
    m_usageWrites.start(u"Usage append"_s, m_usage.append(std::move(event)));
}

// A request without the callback cannot be cancelled here. Otherwise the exception the request
// carries is thrown, so the caller decides its content.
void LlmToolOrchestratorService::throwIfCancelled(const LoopRequest &request) const
{
    if (request.shouldCancel && request.shouldCancel()) {
        throw request.cancellationException;
    }
}

// Accepts two reply shapes. A non-empty "tool_calls" array settles the matter and "output" is not
// read; otherwise "function_call" items of "output" are rebuilt in the same nested form. An item
// with call_id "c1" and name "x" becomes a call with id "c1" whose "function" has the name "x".
std::vector<Json> LlmToolOrchestratorService::extractToolCalls(const Json &reply)
{
    std::vector<Json> calls;
    const auto toolCalls = reply.find("tool_calls");
    if (toolCalls != reply.end() && toolCalls->is_array() && !toolCalls->empty()) {
        return objectElements(*toolCalls);
    }
    const auto output = reply.find("output");
    if (output == reply.end() || !output->is_array()) {
        return calls;
    }
    for (const Json &item : *output) {
        if (!item.is_object() || textFormOf(item, "type") != u"function_call"_s) {
            continue;
        }
        const auto arguments = item.find("arguments");
        Json function = Json::object();
        // A missing name becomes null and the call is kept, which leaves it to the later repair
        // step to deal with it.
        function["name"] = item.contains("name") ? item["name"] : Json();
        function["arguments"] =
            ToolCall::argumentsText(arguments == item.end() ? nullptr : &*arguments);
        Json call = Json::object();
        call["id"] = item.contains("call_id") ? item["call_id"] : Json();
        call["type"] = "function";
        call["function"] = std::move(function);
        calls.push_back(std::move(call));
    }
    return calls;
}

// Empty text and an empty call list are left out as keys instead of being written as empty values.
Json LlmToolOrchestratorService::buildAssistantMessage(const QString &text,
                                                       const std::vector<Json> &calls)
{
    Json message = Json::object();
    message["role"] = "assistant";
    if (!text.isEmpty()) {
        message["content"] = text;
    }
    if (!calls.empty()) {
        Json entries = Json::array();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            entries.push_back(ToolCall::fromJson(calls[i]).toConversationEntry(int(i)));
        }
        message["tool_calls"] = std::move(entries);
    }
    return message;
}

// The call id ties the output to its call in the assistant message. The content is the result's
// model-facing form, which is separate from the text shown in events.
Json LlmToolOrchestratorService::toolMessage(const QString &callId, const QString &toolName,
                                             const ToolExecutionResult &result)
{
    Json message = Json::object();
    message["role"] = "tool";
    message["call_id"] = callId;
    message["tool_name"] = toolName;
    message["content"] = result.toModelOutput();
    return message;
}

// Marked as a failure so the model does not take the call as done. It is not reported to
// onToolResult, since no tool ran.
Json LlmToolOrchestratorService::deferredToolHistoryEntry(const QString &callId,
                                                          const QString &toolName)
{
    const ToolExecutionResult deferred = ToolExecutionResult::failure(
        u"deferred_pending_action"_s, kDeferredText, QString(), Json::object());
    return toolMessage(callId, toolName, deferred);
}

// Raw output wins unless it is blank: output of a single line break is trimmed to nothing, and the
// summary is shown.
QString LlmToolOrchestratorService::formatToolEventResult(const ToolExecutionResult &result)
{
    const QString raw = result.rawOutput().trimmed();
    return raw.isEmpty() ? result.summary().trimmed() : raw;
}

// Does nothing when the request has no event callback, so callers need not test for one.
void LlmToolOrchestratorService::emitEvent(const LoopRequest &request, const char *kind,
                                           const QString &callId, const QString &name,
                                           const QString &arguments, const QString &output)
{
    if (request.onToolEvent) {
        request.onToolEvent(
            ToolStreamEvent{QString::fromLatin1(kind), callId, name, arguments, output});
    }
}

} // namespace tovrin
