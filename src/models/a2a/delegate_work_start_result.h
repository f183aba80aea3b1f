#pragma once

#include "models/a2a/delegated_work_result.h"
#include "models/a2a/delegation_wait.h"

#include <QString>

#include <optional>

namespace tovrin {

// The outcome of starting delegate_work. ok means the supervisor pauses; resumeReady means a
// result is already there (immediateResult for a refusal, on disk after a failed delivery).
struct DelegateWorkStartResult
{
    bool ok = false;
    bool resumeReady = false;
    QString message;
    std::optional<QString> errorCode;
    std::optional<QString> agent2AgentItemId;
    std::optional<QString> workerAgentId;
    std::optional<QString> workerAlias;
    std::optional<QString> chainId;
    std::optional<QString> supervisorRunId;
    std::optional<DelegationWait> wait;
    std::optional<DelegatedWorkResult> immediateResult;
};

} // namespace tovrin
