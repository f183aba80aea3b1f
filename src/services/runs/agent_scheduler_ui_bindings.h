#pragma once

#include "models/agent.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

// The callbacks through which the cron scheduler reaches the home screen; a fresh record for
// every scheduler call.
struct AgentSchedulerUiBindings
{
    using Change = std::function<void()>;

    // Runs the change at once, then repaints.
    std::function<void(const Change &change)> updateUi;
    // Writes the agent now when the screen tracks it.
    std::function<QCoro::Task<>(std::shared_ptr<Agent> agent)> persistTrackedAgent;
    // Whether a run of the agent holds an execution token.
    std::function<bool(const QString &agentId)> isAgentExecuting;
};

} // namespace tovrin
