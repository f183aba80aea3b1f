// The agent-to-agent tools (send_message, delegate_work, chat_message), the run contexts they send
// under, the announcement of new work and the fan-out of published intake events.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "services/a2a/incoming_work_notifier.h"
#include "services/tools/tools_logging.h"
#include "services/tools/tools_service.h"
#include "services/tools/tools_service_arguments.h"

#include <QLoggingCategory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using tools_service_arguments::argumentOf;
using tools_service_arguments::textArgument;

} // namespace

// ---- Run contexts -------------------------------------------------------------------------

void ToolsService::setSendMessageExecutionContext(const QString &agentId,
                                                  SendMessageExecutionContext context)
{
    // Contexts are held per agent id, and a second call for the same agent replaces the first. An
    // entry stays until the matching clear call, so a caller that leaves it in place lets later
    // send_message calls of that agent go out under the same context.
    m_sendMessageContexts.insert(agentId, std::move(context));
}

void ToolsService::setDelegateWorkExecutionContext(const QString &agentId,
                                                   DelegateWorkExecutionContext context)
{
    // executeDelegateWork() looks this entry up when the tool is called and refuses the call when
    // it is missing, so it has to be set before the agent's run can delegate.
    m_delegateWorkContexts.insert(agentId, std::move(context));
}

void ToolsService::setChatMessageExecutionContext(const QString &agentId,
                                                  ChatMessageExecutionContext context)
{
    // Each of the three tools has its own table. An agent with only a delegate context is still
    // refused by chat_message, and clearing one context leaves the other two as they are.
    m_chatMessageContexts.insert(agentId, std::move(context));
}

void ToolsService::clearSendMessageExecutionContext(const QString &agentId)
{
    // Removing an id that has no entry does nothing. Afterwards send_message still works for the
    // agent, but with a default-constructed context.
    m_sendMessageContexts.remove(agentId);
}

void ToolsService::clearDelegateWorkExecutionContext(const QString &agentId)
{
    // From here on delegate_work is refused for this agent. A call that has already done its
    // lookup holds its own copy of the context and goes on with it.
    m_delegateWorkContexts.remove(agentId);
}

void ToolsService::clearChatMessageExecutionContext(const QString &agentId)
{
    m_chatMessageContexts.remove(agentId);
}

namespace {

// Shared lookup of the three getters below. It returns a copy and not a pointer into the hash,
// because the tools keep the context across a co_await, during which the entry may be replaced or
// cleared.
template <typename Context>
std::optional<Context> contextOf(const QHash<QString, Context> &contexts, const QString &agentId)
{
    const auto found = contexts.constFind(agentId);
    // No entry is a normal answer and not an error: executeSendMessage() falls back to a default
    // context, while the two supervised tools turn it into a failed result.
    if (found == contexts.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace

std::optional<SendMessageExecutionContext>
ToolsService::sendMessageExecutionContext(const QString &agentId) const
{
    return contextOf(m_sendMessageContexts, agentId);
}

std::optional<DelegateWorkExecutionContext>
ToolsService::delegateWorkExecutionContext(const QString &agentId) const
{
    return contextOf(m_delegateWorkContexts, agentId);
}

std::optional<ChatMessageExecutionContext>
ToolsService::chatMessageExecutionContext(const QString &agentId) const
{
    return contextOf(m_chatMessageContexts, agentId);
}

// ---- Agent-to-agent tools -----------------------------------------------------------------

namespace {

// The recipient as the model wrote it: "recipientAlias", else "recipient", untrimmed.
QString recipientArgument(const Json &arguments)
{
    // With neither key given the result is an empty string. Nothing in this unit rejects it; the
    // sending methods put it into the request as it is.
    return textOf(arguments, {"recipientAlias", "recipient"}).value_or(QString());
}

// Objects give their "path" and "kind" (default a workspace file), texts a workspace file path;
// other elements and a value that is no list give nothing. The kind is checked by the sender.
std::vector<WorkAttachmentRef> attachmentArguments(const Json &arguments)
{
    std::vector<WorkAttachmentRef> attachments;
    const Json *list = argumentOf(arguments, "attachments");
    // The null test has to come first, as argumentOf() gives null for a missing argument or for
    // arguments that are no object.
    if (list == nullptr || !list->is_array()) {
        return attachments;
    }
    // The order of the list is kept. For example ["a.txt", {"path": "b.txt"}, 7] gives two
    // workspace files, a.txt and b.txt, and the number is skipped without an error.
    for (const Json &element : *list) {
        if (element.is_object()) {
            attachments.push_back(
                {textFormOf(element, "path"),
                 optionalTextFormOf(element, "kind").value_or(WorkAttachment::kWorkspaceFile)});
        } else if (element.is_string()) {
            attachments.push_back({element.get<QString>(), WorkAttachment::kWorkspaceFile});
        }
    }
    return attachments;
}

// "expectedOutputs", else "expected_outputs", every element as text; none unless a list.
QStringList expectedOutputArguments(const Json &arguments)
{
    QStringList names;
    const Json *list = firstPresent(arguments, {"expectedOutputs", "expected_outputs"});
    // The list test looks only at the one value firstPresent() picked. If that value is no list,
    // the other spelling is not tried and the result is empty.
    if (list != nullptr && list->is_array()) {
        for (const Json &element : *list) {
            // Unlike the attachments, no element is skipped here, so the result has as many
            // entries as the list and in the same order.
            names.append(textForm(element));
        }
    }
    return names;
}

// Adds the entry only when the value is there.
void putPresent(Json &object, const char *key, const std::optional<QString> &value)
{
    // A missing value leaves the key out instead of writing a JSON null, so readers can test for
    // the key. An empty string counts as present and is written.
    if (value) {
        object[key] = utf8ForJson(*value);
    }
}

// How a supervised tool names its side of the exchange in its answer.
struct SupervisedTool
{
    const char *toolName;
    // The two peer keys apply to the metadata only. The runtime action built in supervisedResult()
    // uses the worker keys for both tools.
    const char *peerIdKey;
    const char *peerAliasKey;
    // Error code for a failed start that brings none of its own.
    const char *fallbackCode;
};

constexpr SupervisedTool kDelegateWorkTool{"delegate_work", "workerAgentId", "workerAlias",
                                           "delegate_work_failed"};
constexpr SupervisedTool kChatMessageTool{"chat_message", "recipientAgentId", "recipientAlias",
                                          "chat_message_failed"};

// The answer to a supervised start: a pause on a created item, the failed result of a refusal
// for the model to read at once, or a failure. The peer is the worker or the chat recipient.
template <typename Start>
ToolExecutionResult supervisedResult(const SupervisedTool &tool, const Start &start,
                                     const std::optional<QString> &peerId,
                                     const std::optional<QString> &peerAlias, qint64 startMicros)
{
    Json metadata = Json::object();
    metadata["tool_name"] = tool.toolName;
    // All three conditions are needed: the start was refused, the run may go on at once, and there
    // is a result to read. If one is missing, the refusal falls through to the plain failure
    // below.
    if (!start.ok && start.resumeReady && start.immediateResult) {
        putPresent(metadata, "supervisorRunId", start.supervisorRunId);
        metadata["resumeReady"] = true;
        putPresent(metadata, "errorCode", start.errorCode);
        // Reported as a success so that the model gets the refusal as ordinary tool output, in
        // JSON form. No runtime_action is set, since no item was created that the run could wait
        // for. The refusal's code is still found in the metadata under errorCode.
        return ToolExecutionResult::success(
            start.message, dumpCompact(start.immediateResult->toJson()), std::move(metadata),
            ToolsService::durationMsSince(startMicros));
    }
    // Filled in before the ok test, so a failure also reports whatever item, peer, chain and
    // supervisor run were known when the start failed.
    putPresent(metadata, "agent2AgentItemId", start.agent2AgentItemId);
    putPresent(metadata, tool.peerIdKey, peerId);
    putPresent(metadata, tool.peerAliasKey, peerAlias);
    putPresent(metadata, "chainId", start.chainId);
    putPresent(metadata, "supervisorRunId", start.supervisorRunId);
    if (!start.ok) {
        return ToolExecutionResult::failure(
            start.errorCode.value_or(QString::fromLatin1(tool.fallbackCode)), start.message,
            QString(), std::move(metadata), {}, ToolsService::durationMsSince(startMicros));
    }
    metadata["resumeReady"] = start.resumeReady;
    // The action repeats the ids from the metadata, so that its reader needs nothing outside this
    // object. A chat recipient therefore appears as recipientAgentId in the metadata and as
    // workerAgentId here; code that reads the action must look for the worker keys with either
    // tool.
    Json action = Json::object();
    action["type"] = tool.toolName;
    putPresent(action, "agent2AgentItemId", start.agent2AgentItemId);
    putPresent(action, "workerAgentId", peerId);
    putPresent(action, "workerAlias", peerAlias);
    putPresent(action, "chainId", start.chainId);
    putPresent(action, "supervisorRunId", start.supervisorRunId);
    action["resumeReady"] = start.resumeReady;
    metadata["runtime_action"] = std::move(action);
    return ToolExecutionResult::success(start.message, start.message, std::move(metadata),
                                        ToolsService::durationMsSince(startMicros));
}

// The answer when the agent has no prepared context. It is a failed result and not an exception,
// and nothing has been sent at this point.
ToolExecutionResult contextMissing(const char *toolName, const QString &code,
                                   const QString &message, qint64 startMicros)
{
    Json metadata = Json::object();
    metadata["tool_name"] = toolName;
    return ToolExecutionResult::failure(code, message, QString(), std::move(metadata), {},
                                        ToolsService::durationMsSince(startMicros));
}

} // namespace

void ToolsService::clearIncomingWorkNotifier(const IncomingWorkNotifier *notifier)
{
    // Clears only the notifier the caller names. If A was replaced by B and A then signs off, the
    // pointers differ and B stays in place. The argument is compared by address and not
    // dereferenced.
    if (m_incomingWorkNotifier == notifier) {
        m_incomingWorkNotifier = nullptr;
    }
}

QCoro::Task<> ToolsService::announceIncomingWork(QString agentId)
{
    // Without a notifier, or with an empty id, the announcement is dropped silently. The work item
    // itself was stored or sent before this call, so only the prompt wake-up is lost.
    if (m_incomingWorkNotifier != nullptr && !agentId.isEmpty()) {
        co_await m_incomingWorkNotifier->notifyIncomingWorkAvailable(agentId);
    }
}

QCoro::Task<ToolExecutionResult> ToolsService::executeSendMessage(LocalToolCall call)
{
    SendMessageRequest request;
    request.senderAgentId = call.agentId;
    // The arguments are read in their raw form, not from call.normalized. The agent id is copied
    // and not moved, because call is needed again for the metadata and the duration.
    request.recipientAlias = recipientArgument(call.arguments);
    request.message = textArgument(call.arguments, "message");
    request.attachments = attachmentArguments(call.arguments);
    // Outside a prepared run the message still goes, starting a chain of its own.
    request.executionContext =
        sendMessageExecutionContext(call.agentId).value_or(SendMessageExecutionContext{});
    const SendMessageResult sent = co_await m_agent2Agent.sendMessage(std::move(request));
    // The recipient is told only after a send that succeeded, and before the tool answers. Nothing
    // is caught here, so an exception from the send or the announcement reaches whoever awaits
    // this call.
    if (sent.ok && sent.recipientAgentId) {
        co_await announceIncomingWork(*sent.recipientAgentId);
    }

    Json metadata = toolMetadata(call);
    putPresent(metadata, "agent2AgentItemId", sent.agent2AgentItemId);
    putPresent(metadata, "recipientAgentId", sent.recipientAgentId);
    putPresent(metadata, "recipientAlias", sent.recipientAlias);
    putPresent(metadata, "chainId", sent.chainId);
    // The metadata is complete by now, so a refused send still shows the ids that were resolved.
    if (!sent.ok) {
        co_return ToolExecutionResult::failure(sent.errorCode.value_or(u"send_message_failed"_s),
                                               sent.message, QString(), std::move(metadata), {},
                                               durationMsSince(call.startMicros));
    }
    co_return ToolExecutionResult::success(sent.message, sent.message, std::move(metadata),
                                           durationMsSince(call.startMicros));
}

namespace {

// An agent that gets the namespace's events from another agent: active, subscribed in exactly
// this spelling and reachable by an alias.
bool receivesIntakeEvents(const Agent &agent, const QString &intakeNamespace,
                          const QString &publisherAgentId)
{
    // The publisher is left out so that it does not get its own event back. The alias must be
    // tested for presence before it is read, and one made of blanks counts as none. A subscription
    // to "News" does not match the namespace "news".
    return !agent.archived && agent.id != publisherAgentId
           && agent.subscribedNamespaces.contains(intakeNamespace, Qt::CaseSensitive) && agent.alias
           && !EcmaText::trimmed(*agent.alias).isEmpty();
}

} // namespace

QCoro::Task<> ToolsService::fanOutIntakeEventToSubscribers(Json event, QString intakeNamespace,
                                                           QString publisherAgentId)
{
    const QString eventId = optionalTextFormOf(event, "event_id").value_or(QString());
    // The three texts go into a single arg() call, which replaces all markers in one pass. With
    // chained calls a "%2" inside the namespace or the message would itself be replaced. Namespace
    // news, id e1 and message hi give: New intake event on "news" (e1): hi.
    const QString text = u"New intake event on \"%1\" (%2): %3"_s.arg(intakeNamespace, eventId,
                                                                      textFormOf(event, "message"));
    std::vector<WorkAttachmentRef> attachments;
    // The event's attachment path, if there is one, becomes a workspace file reference that is
    // copied into the request of each subscriber.
    if (const std::optional<QString> copy = optionalTextFormOf(event, "attachment_absolute_path")) {
        attachments.push_back({*copy, WorkAttachment::kWorkspaceFile});
    }

    QList<std::shared_ptr<Agent>> agents;
    std::optional<QString> listError;
    try {
        agents = co_await m_agents.loadAgents();
    } catch (const std::exception &caught) {
        listError = errorText(caught);
    }
    // Without the agent list there is nobody to send to. The fan-out ends with a warning and the
    // caller sees no exception.
    if (listError) {
        qCWarning(lcTools).noquote()
            << u"Intake fan-out on \"%1\" failed: %2"_s.arg(intakeNamespace, *listError);
        co_return;
    }

    // One after the other, each delivery and its announcement awaited. The event is recorded
    // already, so a subscriber that fails is passed by and the others still get it.
    for (const std::shared_ptr<Agent> &agent : agents) {
        if (!agent || !receivesIntakeEvents(*agent, intakeNamespace, publisherAgentId)) {
            continue;
        }
        // The alias can be read without a test because receivesIntakeEvents() has just checked it.
        // The send uses the trimmed form.
        const QString alias = EcmaText::trimmed(*agent->alias);
        // No execution context is set, even when the publisher has one prepared, unlike in
        // executeSendMessage().
        SendMessageRequest request;
        request.senderAgentId = publisherAgentId;
        request.recipientAlias = alias;
        request.message = text;
        request.attachments = attachments;
        // Declared inside the loop, so the error of one subscriber is not logged again for the
        // next.
        std::optional<QString> error;
        try {
            // A refused send is passed by: the recipient got nothing to announce.
            const SendMessageResult sent = co_await m_agent2Agent.sendMessage(std::move(request));
            if (sent.ok && sent.recipientAgentId) {
                co_await announceIncomingWork(*sent.recipientAgentId);
            }
        } catch (const std::exception &caught) {
            error = errorText(caught);
        }
        if (error) {
            qCWarning(lcTools).noquote() << u"Intake fan-out to %1 failed: %2"_s.arg(alias, *error);
        }
    }
}

QCoro::Task<ToolExecutionResult> ToolsService::executeDelegateWork(LocalToolCall call)
{
    // The context is required here, unlike for send_message. It is copied out before the first
    // co_await, so clearing it while the delegation is under way does not affect this request.
    std::optional<DelegateWorkExecutionContext> context =
        delegateWorkExecutionContext(call.agentId);
    if (!context) {
        co_return contextMissing(kDelegateWorkTool.toolName, u"delegate_work_context_missing"_s,
                                 u"delegate_work is not available for this run."_s,
                                 call.startMicros);
    }
    DelegateWorkRequest request;
    request.senderAgentId = call.agentId;
    request.recipientAlias = recipientArgument(call.arguments);
    request.message = textArgument(call.arguments, "message");
    request.attachments = attachmentArguments(call.arguments);
    request.expectedOutputs = expectedOutputArguments(call.arguments);
    request.executionContext = std::move(*context);
    const DelegateWorkStartResult start = co_await m_agent2Agent.delegateWork(std::move(request));
    // A refusal creates no work for the worker to pick up, so only a successful start is
    // announced.
    if (start.ok && start.workerAgentId) {
        co_await announceIncomingWork(*start.workerAgentId);
    }
    co_return supervisedResult(kDelegateWorkTool, start, start.workerAgentId, start.workerAlias,
                               call.startMicros);
}

QCoro::Task<ToolExecutionResult> ToolsService::executeChatMessage(LocalToolCall call)
{
    std::optional<ChatMessageExecutionContext> context = chatMessageExecutionContext(call.agentId);
    if (!context) {
        co_return contextMissing(kChatMessageTool.toolName, u"chat_message_context_missing"_s,
                                 u"chat_message is not available for this run."_s,
                                 call.startMicros);
    }
    // A chat request takes neither attachments nor expected outputs; if the model passes them they
    // are ignored.
    ChatMessageRequest request;
    request.senderAgentId = call.agentId;
    request.recipientAlias = recipientArgument(call.arguments);
    request.message = textArgument(call.arguments, "message");
    request.executionContext = std::move(*context);
    const ChatMessageStartResult chat = co_await m_agent2Agent.chatMessage(std::move(request));
    if (chat.ok && chat.recipientAgentId) {
        co_await announceIncomingWork(*chat.recipientAgentId);
    }
    // Same path as delegate_work from here, with the recipient as the peer: a successful start
    // pauses the run, a refusal with an immediate result is read at once.
    co_return supervisedResult(kChatMessageTool, chat, chat.recipientAgentId, chat.recipientAlias,
                               call.startMicros);
}

} // namespace tovrin
