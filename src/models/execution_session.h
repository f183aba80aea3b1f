#pragma once

#include "models/json_support.h"
#include "models/timestamp.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tovrin {

// A list of JSON objects as sessions keep them (conversation messages, tool snapshots, grants).
using JsonObjectList = std::vector<Json>;

// The persisted state of one agent run: the model conversation, the run's status, what it waits
// for, the tool snapshots it was offered and the file-access grants made for it.
struct ExecutionSession
{
    QString id;
    QString agentId;
    std::optional<QString> triggerType;
    QString status = QStringLiteral("running");
    JsonObjectList messages;
    std::optional<QString> lastResponseId;
    bool awaitingUserInput = false;
    std::optional<QString> llmSessionId;
    std::optional<QString> initialPromptMode;
    std::optional<QString> waitingPrompt;
    std::optional<QString> waitingDeveloperMessage;
    JsonObjectList workspaceReadEvents;
    std::optional<QString> terminalStatus;
    Timestamp createdAt;
    Timestamp updatedAt;
    std::optional<QString> lastError;
    std::optional<QString> continuationPrompt;
    std::optional<QString> continuationDeveloperMessage;
    JsonObjectList remoteToolSnapshots;
    std::optional<Json> pendingRuntimeToolCall;
    JsonObjectList pendingSiblingToolOutputs;
    JsonObjectList mcpAccessGrants;

    // The changes copyWith applies. A field left empty (or given as JSON null) keeps the current
    // value; the clear flags are the only way to empty a field.
    struct Changes
    {
        std::optional<QString> triggerType;
        std::optional<QString> status;
        std::optional<JsonObjectList> messages;
        std::optional<QString> lastResponseId;
        std::optional<bool> awaitingUserInput;
        std::optional<QString> initialPromptMode;
        std::optional<QString> waitingPrompt;
        std::optional<QString> waitingDeveloperMessage;
        std::optional<QString> terminalStatus;
        std::optional<Timestamp> updatedAt;
        std::optional<QString> lastError;
        std::optional<QString> continuationPrompt;
        std::optional<QString> continuationDeveloperMessage;
        std::optional<JsonObjectList> remoteToolSnapshots;
        std::optional<Json> pendingRuntimeToolCall;
        std::optional<JsonObjectList> pendingSiblingToolOutputs;
        std::optional<JsonObjectList> mcpAccessGrants;
        // Nulls the waiting and continuation prompts and developer messages (given values ignored).
        bool clearContinuationData = false;
        bool clearLastError = false;
        // Nulls the pending tool call and empties the sibling outputs (given values ignored).
        bool clearPendingRuntimeToolCall = false;
    };

    // Throws FormatException for a missing or non-text "id", "agentId", "createdAt" or
    // "updatedAt", an unparsable time, or an optional field of the wrong JSON type. List elements
    // that are not objects are dropped; a pending tool call that is not an object is none.
    static ExecutionSession fromJson(const Json &json);
    // All 22 keys in their fixed order, absent values as JSON null.
    Json toJson() const;
    // id, agentId, llmSessionId, workspaceReadEvents and createdAt never change.
    ExecutionSession copyWith(const Changes &changes) const;
};

} // namespace tovrin
