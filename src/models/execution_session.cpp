#include "models/execution_session.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The object elements of a stored list, each copied; other elements are dropped.
JsonObjectList objectElements(const std::optional<Json> &list)
{
    JsonObjectList result;
    if (!list) {
        return result;
    }
    for (const Json &element : *list) {
        if (element.is_object()) {
            result.push_back(element);
        }
    }
    return result;
}

Json listJson(const JsonObjectList &list)
{
    Json array = Json::array();
    for (const Json &element : list) {
        array.push_back(element);
    }
    return array;
}

Json optionalJson(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

template <typename Field, typename Value>
void keepUnlessGiven(Field &field, const std::optional<Value> &given)
{
    if (given) {
        field = *given;
    }
}

} // namespace

ExecutionSession ExecutionSession::fromJson(const Json &json)
{
    ExecutionSession session;
    session.id = requiredString(json, "id");
    session.agentId = requiredString(json, "agentId");
    session.triggerType = strictOptionalString(json, "triggerType");
    session.status = strictOptionalString(json, "status").value_or(u"running"_s);
    session.messages = objectElements(strictOptionalArray(json, "messages"));
    session.lastResponseId = strictOptionalString(json, "lastResponseId");
    session.awaitingUserInput = strictOptionalBool(json, "awaitingUserInput").value_or(false);
    session.llmSessionId = strictOptionalString(json, "llmSessionId");
    session.initialPromptMode = strictOptionalString(json, "initialPromptMode");
    session.continuationPrompt = strictOptionalString(json, "continuationPrompt");
    session.continuationDeveloperMessage =
        strictOptionalString(json, "continuationDeveloperMessage");
    // Older files carry only the continuation texts; they stand for the waiting ones too.
    session.waitingPrompt = strictOptionalString(json, "waitingPrompt");
    if (!session.waitingPrompt) {
        session.waitingPrompt = session.continuationPrompt;
    }
    session.waitingDeveloperMessage = strictOptionalString(json, "waitingDeveloperMessage");
    if (!session.waitingDeveloperMessage) {
        session.waitingDeveloperMessage = session.continuationDeveloperMessage;
    }
    session.workspaceReadEvents = objectElements(strictOptionalArray(json, "workspaceReadEvents"));
    session.terminalStatus = strictOptionalString(json, "terminalStatus");
    session.createdAt = Timestamp::parse(requiredString(json, "createdAt"));
    session.updatedAt = Timestamp::parse(requiredString(json, "updatedAt"));
    session.lastError = strictOptionalString(json, "lastError");
    session.remoteToolSnapshots = objectElements(strictOptionalArray(json, "remoteToolSnapshots"));
    const auto pending = json.find("pendingRuntimeToolCall");
    if (pending != json.end() && pending->is_object()) {
        session.pendingRuntimeToolCall = *pending;
    }
    session.pendingSiblingToolOutputs =
        objectElements(strictOptionalArray(json, "pendingSiblingToolOutputs"));
    session.mcpAccessGrants = objectElements(strictOptionalArray(json, "mcpAccessGrants"));
    return session;
}

Json ExecutionSession::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["agentId"] = agentId;
    json["triggerType"] = optionalJson(triggerType);
    json["status"] = status;
    json["messages"] = listJson(messages);
    json["lastResponseId"] = optionalJson(lastResponseId);
    json["awaitingUserInput"] = awaitingUserInput;
    json["llmSessionId"] = optionalJson(llmSessionId);
    json["initialPromptMode"] = optionalJson(initialPromptMode);
    json["waitingPrompt"] = optionalJson(waitingPrompt);
    json["waitingDeveloperMessage"] = optionalJson(waitingDeveloperMessage);
    json["workspaceReadEvents"] = listJson(workspaceReadEvents);
    json["terminalStatus"] = optionalJson(terminalStatus);
    json["createdAt"] = createdAt.toIso8601();
    json["updatedAt"] = updatedAt.toIso8601();
    json["lastError"] = optionalJson(lastError);
    json["continuationPrompt"] = optionalJson(continuationPrompt);
    json["continuationDeveloperMessage"] = optionalJson(continuationDeveloperMessage);
    json["remoteToolSnapshots"] = listJson(remoteToolSnapshots);
    json["pendingRuntimeToolCall"] =
        pendingRuntimeToolCall ? *pendingRuntimeToolCall : Json(nullptr);
    json["pendingSiblingToolOutputs"] = listJson(pendingSiblingToolOutputs);
    json["mcpAccessGrants"] = listJson(mcpAccessGrants);
    return json;
}

ExecutionSession ExecutionSession::copyWith(const Changes &changes) const
{
    ExecutionSession next = *this;
    keepUnlessGiven(next.triggerType, changes.triggerType);
    keepUnlessGiven(next.status, changes.status);
    keepUnlessGiven(next.messages, changes.messages);
    keepUnlessGiven(next.lastResponseId, changes.lastResponseId);
    keepUnlessGiven(next.awaitingUserInput, changes.awaitingUserInput);
    keepUnlessGiven(next.initialPromptMode, changes.initialPromptMode);
    keepUnlessGiven(next.terminalStatus, changes.terminalStatus);
    keepUnlessGiven(next.updatedAt, changes.updatedAt);
    keepUnlessGiven(next.remoteToolSnapshots, changes.remoteToolSnapshots);
    keepUnlessGiven(next.mcpAccessGrants, changes.mcpAccessGrants);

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

    if (changes.clearLastError) {
        next.lastError.reset();
    } else {
        keepUnlessGiven(next.lastError, changes.lastError);
    }

    if (changes.clearPendingRuntimeToolCall) {
        next.pendingRuntimeToolCall.reset();
        next.pendingSiblingToolOutputs.clear();
    } else {
        if (changes.pendingRuntimeToolCall && !changes.pendingRuntimeToolCall->is_null()) {
            next.pendingRuntimeToolCall = *changes.pendingRuntimeToolCall;
        }
        keepUnlessGiven(next.pendingSiblingToolOutputs, changes.pendingSiblingToolOutputs);
    }
    return next;
}

} // namespace tovrin
