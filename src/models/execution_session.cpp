/*
 * Moves a session between its stored JSON and memory and derives changed copies of it. fromJson
 * reads through a strict reader, then fills gaps in the waiting texts from the continuation texts,
 * and toJson writes both pairs back under their own keys. copyWith leaves the source session
 * untouched: it copies everything, lays the given changes over the copy and lets each clear flag
 * win over values given for the same fields.
 */
#include "models/execution_session.h"

#include "models/keep_unless_given.h"
#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

ExecutionSession ExecutionSession::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"execution session"_s);
    ExecutionSession session;
    session.id = reader.requiredString("id");
    session.agentId = reader.requiredString("agentId");
    session.triggerType = reader.optionalString("triggerType");
    session.status = reader.stringOr("status", u"running"_s);
    session.messages = reader.objectList("messages");
    session.lastResponseId = reader.optionalString("lastResponseId");
    session.awaitingUserInput = reader.boolOr("awaitingUserInput", false);
    session.llmSessionId = reader.optionalString("llmSessionId");
    session.initialPromptMode = reader.optionalString("initialPromptMode");
    session.continuationPrompt = reader.optionalString("continuationPrompt");
    session.continuationDeveloperMessage = reader.optionalString("continuationDeveloperMessage");
    // Older files carry only the continuation texts; they stand for the waiting ones too.
    session.waitingPrompt = reader.optionalString("waitingPrompt");
    if (!session.waitingPrompt) {
        session.waitingPrompt = session.continuationPrompt;
    }
    session.waitingDeveloperMessage = reader.optionalString("waitingDeveloperMessage");
    // The two texts fall back separately. A file with its own waitingPrompt but no
    // waitingDeveloperMessage keeps that prompt and borrows only the developer message.
    if (!session.waitingDeveloperMessage) {
        session.waitingDeveloperMessage = session.continuationDeveloperMessage;
    }
    session.workspaceReadEvents = reader.objectList("workspaceReadEvents");
    session.terminalStatus = reader.optionalString("terminalStatus");
    session.createdAt = reader.requiredTime("createdAt");
    session.updatedAt = reader.requiredTime("updatedAt");
    session.lastError = reader.optionalString("lastError");
    session.remoteToolSnapshots = reader.objectList("remoteToolSnapshots");
    // Looked up directly instead of through the reader, so a text, list or null here leaves the
    // field unset and the session still loads.
    const auto pending = json.find("pendingRuntimeToolCall");
    if (pending != json.end() && pending->is_object()) {
        session.pendingRuntimeToolCall = *pending;
    }
    // Read whether or not a pending call was found above, so outputs can be present without one.
    session.pendingSiblingToolOutputs = reader.objectList("pendingSiblingToolOutputs");
    session.mcpAccessGrants = reader.objectList("mcpAccessGrants");
    return session;
}

Json ExecutionSession::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["agentId"] = agentId;
    json["triggerType"] = jsonOrNull(triggerType);
    json["status"] = status;
    json["messages"] = jsonArray(messages);
    json["lastResponseId"] = jsonOrNull(lastResponseId);
    json["awaitingUserInput"] = awaitingUserInput;
    json["llmSessionId"] = jsonOrNull(llmSessionId);
    json["initialPromptMode"] = jsonOrNull(initialPromptMode);
    // After a load that used the fallback, these hold the borrowed texts. A file with only
    // continuationPrompt "go on" is saved with "go on" under both keys.
    json["waitingPrompt"] = jsonOrNull(waitingPrompt);
    json["waitingDeveloperMessage"] = jsonOrNull(waitingDeveloperMessage);
    json["workspaceReadEvents"] = jsonArray(workspaceReadEvents);
    json["terminalStatus"] = jsonOrNull(terminalStatus);
    // Times are written as held, with no conversion to UTC here.
    json["createdAt"] = createdAt.toIso8601();
    json["updatedAt"] = updatedAt.toIso8601();
    json["lastError"] = jsonOrNull(lastError);
    json["continuationPrompt"] = jsonOrNull(continuationPrompt);
    json["continuationDeveloperMessage"] = jsonOrNull(continuationDeveloperMessage);
    json["remoteToolSnapshots"] = jsonArray(remoteToolSnapshots);
    json["pendingRuntimeToolCall"] = jsonOrNull(pendingRuntimeToolCall);
    json["pendingSiblingToolOutputs"] = jsonArray(pendingSiblingToolOutputs);
    json["mcpAccessGrants"] = jsonArray(mcpAccessGrants);
    return json;
}

ExecutionSession ExecutionSession::copyWith(const Changes &changes) const
{
    // Starting from a full copy carries over the fields that Changes does not offer, such as id
    // and createdAt.
    ExecutionSession next = *this;
    keepUnlessGiven(next.triggerType, changes.triggerType);
    keepUnlessGiven(next.status, changes.status);
    keepUnlessGiven(next.messages, changes.messages);
    keepUnlessGiven(next.lastResponseId, changes.lastResponseId);
    keepUnlessGiven(next.awaitingUserInput, changes.awaitingUserInput);
    keepUnlessGiven(next.initialPromptMode, changes.initialPromptMode);
    keepUnlessGiven(next.terminalStatus, changes.terminalStatus);
    // The time is not moved on by itself: a caller that wants the copy to count as updated must
    // pass a new updatedAt.
    keepUnlessGiven(next.updatedAt, changes.updatedAt);
    keepUnlessGiven(next.remoteToolSnapshots, changes.remoteToolSnapshots);
    keepUnlessGiven(next.mcpAccessGrants, changes.mcpAccessGrants);

    // All four texts go together. If only the waiting ones were emptied, the next fromJson would
    // fill them again from the continuation texts.
    if (changes.clearContinuationData) {
        next.waitingPrompt.reset();
        next.waitingDeveloperMessage.reset();
        next.continuationPrompt.reset();
        next.continuationDeveloperMessage.reset();
    } else {
        keepUnlessGiven(next.waitingPrompt, changes.waitingPrompt);
        keepUnlessGiven(next.waitingDeveloperMessage, changes.waitingDeveloperMessage);
        keepUnlessGiven(next.continuationPrompt, changes.continuationPrompt);
        keepUnlessGiven(next.continuationDeveloperMessage, changes.continuationDeveloperMessage);
    }

    // An unset lastError in the changes means "keep", so removing an old error takes the flag.
    // With "timeout" stored, empty changes leave "timeout", and the flag gives none even if a new
    // text is passed.
    if (changes.clearLastError) {
        next.lastError.reset();
    } else {
        keepUnlessGiven(next.lastError, changes.lastError);
    }

    // The sibling outputs are dropped with the call, so none stay behind for a call that is gone.
    if (changes.clearPendingRuntimeToolCall) {
        next.pendingRuntimeToolCall.reset();
        next.pendingSiblingToolOutputs.clear();
    } else {
        // The optional can hold a JSON null, which counts as not given. Testing only whether it is
        // set would overwrite a stored call with null.
        if (changes.pendingRuntimeToolCall && !changes.pendingRuntimeToolCall->is_null()) {
            next.pendingRuntimeToolCall = *changes.pendingRuntimeToolCall;
        }
        keepUnlessGiven(next.pendingSiblingToolOutputs, changes.pendingSiblingToolOutputs);
    }
    return next;
}

} // namespace tovrin
