#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Which supervisor run delegates through the delegate_work tool.
struct DelegateWorkExecutionContext
{
    QString runId;
    std::optional<QString> agent2AgentItemId;
    std::optional<QString> chainId;
    // The delegated item whose result this run was resumed with; its own wait does not count as
    // an active wait of the run.
    std::optional<QString> resumedAgent2AgentItemId;

    friend bool operator==(const DelegateWorkExecutionContext &,
                           const DelegateWorkExecutionContext &) = default;
};

} // namespace tovrin
