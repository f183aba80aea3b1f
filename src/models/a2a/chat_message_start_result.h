/*
 * Carries the outcome of starting a chat back to the caller as plain data. Both flags start as
 * false, so an untouched result reports neither a pause nor a ready reply.
 */
#pragma once

#include "models/a2a/delegated_work_result.h"
#include "models/a2a/delegation_wait.h"

#include <QString>

#include <optional>

namespace tovrin {

// The outcome of starting chat_message; as DelegateWorkStartResult, naming the recipient.
struct ChatMessageStartResult
{
    bool ok = false;
    bool resumeReady = false;
    QString message;
    std::optional<QString> errorCode;
    std::optional<QString> agent2AgentItemId;
    std::optional<QString> recipientAgentId;
    std::optional<QString> recipientAlias;
    std::optional<QString> chainId;
    std::optional<QString> supervisorRunId;
    std::optional<DelegationWait> wait;
    // May be empty although resumeReady is true, since after a failed delivery the result is on
    // disk.
    std::optional<DelegatedWorkResult> immediateResult;
};

} // namespace tovrin
